#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "shell/UninstallTraces.h"
#include "window/AlertSpec.h"

namespace tarnwell {

class AppDelegate;
class UserDefaults;

// "Uninstall Tarnwell…": removes every trace Tarnwell keeps in the user's
// folders (UninstallTraces), gives each archive type back to the application
// that had it, takes the file-manager menu and Tarnwell's desktop entry away
// and names the other copies it finds, then shows this program in the file
// manager and ends the process. The user's archives and files and every
// other program's files stay as they are.
//
// One synchronous command on the main thread. Nothing is changed until the
// user has passed the quit check and confirmed; from then on nothing is
// asked again, and before anything is removed no request can start a job
// and no job is running.
class Uninstaller {
public:
  // What the shell provides. Empty hooks do what a program without that
  // machinery needs: nothing, or the plain default said below.
  struct Hooks {
    // The quit check, asking only (busy jobs, changed files): false when the
    // user cancels. Empty: go on.
    std::function<bool()> confirmQuit;
    // Stops the request server and every window's change watcher.
    std::function<void()> stopRequests;
    // Cancels every queued and running job and waits until all have ended.
    std::function<void()> stopJobs;
    // Hides the archive windows, empties their sessions' memory and removes
    // their work folders when "clean up on close" is on.
    std::function<void()> closeWindows;
    // Gives back every archive type that is ours, waiting at most
    // `limitMs`. Empty: FileTypes on the desktop.
    std::function<void(int limitMs)> giveBackFileTypes;
    // Runs a system tool (update-desktop-database, update-mime-database) and
    // waits for it. Empty: Run::run with its output discarded.
    std::function<void(const QString& tool, const QStringList& args)> runTool;
    // Shows the program in the file manager and ends the process at once
    // with status 0 (no quit check, no clean-up at quit). Empty: the
    // desktop's reveal, then _exit(0).
    std::function<void(const QString& program)> revealAndExit;

    // The running application's: its quit questions, its request server
    // and windows' change watchers, its jobs and its archive windows.
    static Hooks of(AppDelegate& app);
  };

  struct Setup {
    QString version;
    QString build;
    // This copy's program: named in the report and shown at the end.
    QString program;
    // TarnwellFinder of this copy: its --menu-state names the programs the
    // menus run, its --remove-menus takes them away. None: neither.
    std::optional<QString> finderProgram;
    UninstallPlaces places;
    // The settings store whose files go last (UserDefaults).
    std::shared_ptr<UserDefaults> settings;
    Hooks hooks;

    // This copy: the build's version, the running program, its
    // TarnwellFinder, the places of the environment, the shared settings.
    static Setup standard();
  };

  enum class Outcome { cancelled, done };

  explicit Uninstaller(Setup setup);

  // The whole command. Returns cancelled when the quit check or the
  // confirmation was not passed (then nothing was changed); done only when
  // revealAndExit returned (tests).
  Outcome run();

  // After run(): what was found and done.
  const QStringList& otherCopies() const { return otherCopies_; }
  int removedCount() const { return removed_; }
  const QStringList& failures() const { return failed_; }

  // ---- The texts ---------------------------------------------------------

  // "Uninstall 1.0 (build 7)?" with what goes, the other copies' count and
  // what happens afterwards; buttons "Uninstall" (destructive) and
  // "Cancel".
  static AlertSpec confirmation(const QString& version, const QString& build, int otherCopies);
  // "1.0 (build 7): its data is removed." (or "most of its data"), the
  // count, what stayed, the other copies and the last step; one button.
  static AlertSpec report(const QString& version, const QString& build, int removed,
                          const QStringList& failed, const QStringList& otherCopies, const QString& program);

  // The menus' programs from a --menu-state output ("+<TAB>PROGRAM" lines).
  static QStringList menuPrograms(const QByteArray& menuState);

private:
  QStringList readMenuPrograms();
  void removeMenus();
  void runTool(const QString& tool, const QStringList& args);

  Setup setup_;
  QStringList otherCopies_;
  int removed_ = 0;
  QStringList failed_;
};

// Runs the uninstaller for this copy with the given hooks.
void runUninstaller(Uninstaller::Hooks hooks = {});

}  // namespace tarnwell
