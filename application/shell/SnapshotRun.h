#pragma once

#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "settings/SettingsTab.h"
#include "shell/ShellHooks.h"

class QWidget;

namespace tarnwell {

class AppDelegate;
class ArchiveWindowController;
class NewArchiveModel;

// The screenshot mode, "--snapshot ARCHIVE FOLDER": walks through the main
// windows one step after another and writes a picture of each into FOLDER
// (Snapshots::pictureNames, in that order): the new-archive options, the
// archive window at its top folder, in its first folder, inside the archive
// that lies in it and back out again, the start window, each Settings tab,
// Credits and Help.
//
// - Every step waits at least its delay; the archive window's steps also
//   wait until the window's jobs are done (at most idleCapMs, else that
//   picture fails), so a picture never shows a listing half made.
// - The windows are the ones the application holds (the delegate's start
//   window, the last Settings window, the credits windows), never looked up
//   by title.
// - Nothing waits for a person: every alert goes to standard error and takes
//   the answer that changes nothing (a "Cancel", else none of its buttons,
//   else its only harmless one); password questions are declined; panels and
//   choosers are cancelled.
// - Standard error gets one line per picture not made or not written; the
//   exit status is then 1, else 0. An archive without an archive inside is a
//   note only: those two pictures cannot exist.
// - Before the end every job is stopped, the sessions are closed and their
//   work folders removed (and the temp root, when this run made it and left
//   it empty). The settings are the user's, read but never written (the
//   program keeps every settings domain in memory in this mode).
//
// Main thread; one per process. Needs the application object.
class SnapshotRun final : public QObject {
public:
  // The least time from one step to the next, in ms.
  struct Delays {
    int options, root, folder, inner, backOut, start, startPicture, settings, textWindows;
    // How long an archive window's step waits for its jobs at most.
    int idleCap;
  };
  static constexpr Delays standardDelays{1000, 2000, 500, 2000, 500, 3000, 500, 800, 500, 20000};

  SnapshotRun(QString archive, QString folder, ShellHooks hooks, Delays delays = standardDelays);
  ~SnapshotRun() override;

  // Runs every step in an event loop of its own and returns the exit status.
  int exec();

  // The pictures that failed, in order (tests).
  const QStringList& failed() const { return failed_; }

private:
  void begin();
  void stepOptions();
  void stepRoot();
  void stepFolder();
  void stepInner();
  void stepBackOut();
  void stepStart();
  void stepStartPicture();
  void nextSettingsTab();
  void stepSettingsPicture(SettingsTab tab);
  void stepTextWindows();
  void finish();

  // Runs `step` `delayMs` from now, or later, once the archive window has
  // nothing to do; `idle` is false when it still had after idleCap.
  void afterIdle(int delayMs, std::function<void(bool idle)> step);
  // The archive window, while it is open.
  ArchiveWindowController* archiveWindow() const;

  void picture(QWidget* window, const QString& name);
  void missing(const QString& name, const QString& why);
  static void say(const QString& line);

  const QString archive_;
  const QString folder_;
  const ShellHooks hooks_;
  const Delays delays_;
  std::unique_ptr<AppDelegate> delegate_;
  std::unique_ptr<NewArchiveModel> optionsModel_;
  QPointer<QWidget> optionsWindow_;
  QPointer<ArchiveWindowController> window_;
  QList<SettingsTab> tabs_;
  QStringList failed_;
  QEventLoop loop_;
  bool tempRootExisted_ = false;
};

}  // namespace tarnwell
