#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "settings/SettingsTab.h"
#include "shell/ShellHooks.h"
#include "window/AlertSpec.h"

class QWidget;

namespace tarnwell {

class AboutPanel;
class AppActions;
class BackgroundTask;
class FrontDoors;
class RequestDispatcher;
class RequestListener;
class RequestServer;
class ShellServices;
class StartWindow;

// The running application: what happens to files handed to it, a later
// launch, the windows it keeps (start window, About panel, Settings), its
// menu commands, the request socket, and quitting. One per process, made
// after the application object; main thread only.
//
// Quitting: one path, requestQuit(), for Quit, the last of the main windows
// closing (judged a loop turn later) and the end of a run the file manager
// started. It asks while any job of any queue is queued or running ("Quit
// Anyway" stops them all and waits up to 10 s for them to end, answering
// every password question with none), then about files changed in other
// applications and not put back; a quit cancelled with nothing on screen
// brings the start window back. Then the socket goes, the sessions close,
// the temp root is removed (when the settings say so), and the quit handler
// ends the event loop. Signals quit without asking.
class AppDelegate final : public QObject {
  Q_OBJECT
public:
  static constexpr int quitWaitMs = 10000;
  static constexpr int finderIdleCheckMs = 20000;

  explicit AppDelegate(ShellHooks hooks, QObject* parent = nullptr);
  ~AppDelegate() override;
  static AppDelegate* instance();

  // ---- Launching ------------------------------------------------------------

  // The run was started for the file manager (a flag on the command line, a
  // launch marker, a service); only ever set, never cleared.
  void setLaunchedForFinderRequest();
  bool launchedForFinderRequest() const;
  // The same, from any thread.
  static bool launchedForFinderRequestOnAnyThread();

  // Serves the request socket from now on; the server is listening.
  void serve(std::unique_ptr<RequestServer> server);
  RequestListener* listener() const { return listener_.get(); }
  // The end of launching: the command line's files and markers, then, a
  // loop turn later, the start window unless the run is the file manager's
  // or something else is on screen. A run for the file manager that gets
  // no request at all checks 20 s later whether to quit.
  void finishLaunching(const QStringList& items);
  // The desktop checks of a normal launch, off the main thread: our desktop
  // entry at once, the file manager's menu 2 s later.
  void startDesktopChecks();

  // Files (and launch markers) handed to the application.
  void openURLs(const QStringList& items);
  // A later launch of the program: its items, in front; none at all is the
  // reopen.
  void launch(const QStringList& items);
  // The start window when nothing is on screen, else the last active window
  // in front.
  void reopen();
  // The application to the front: its last active window raised and active.
  void activate();

  // ---- Windows and commands ---------------------------------------------------

  StartWindow* showStartWindow();
  StartWindow* startWindow() const;
  void showSettings(SettingsTab tab);
  AboutPanel* showAbout();
  void clearTemp();
  void openLicense(const QString& title);
  void openWebsite();

  // ---- Quitting ---------------------------------------------------------------

  void requestQuit();
  // The questions alone: false when the user cancels.
  bool askToQuit();
  // The questions; true when the application may quit now (its jobs have
  // ended or were given up on after 10 s).
  bool confirmQuit();
  // Stops every job and waits for them (at most 10 s), every password
  // question answered with none from then on.
  void stopJobsAndWait();
  // The start of an end of the process that the caller carries out (the
  // uninstaller's): no more requests (the socket goes, and one read before
  // is dropped), no change watcher, and no quit of the application's own
  // when its last window goes.
  void stopServing();
  // Hides the archive windows and closes their sessions (their work folders
  // go when the settings say so).
  void closeArchiveWindows();
  // A signal: quits without asking, once the jobs have ended (at most 10 s).
  void quitOnSignal(int signalNumber);
  bool isQuitting() const { return quitting_; }
  // Ends the event loop with the status; QCoreApplication::exit by default.
  void setQuitHandler(std::function<void(int)> handler);
  // Whether the last main window closing quits (on by default; off for the
  // screenshot mode, which opens and closes windows on its own schedule and
  // ends the process itself).
  void setQuitsWithLastWindow(bool on) { quitsWithLastWindow_ = on; }
  // No archive window, no window or dialog on screen, no job: nothing keeps
  // a run the file manager started.
  bool nothingOnScreen() const;
  // Files handed from archives to other applications whose edits their
  // archives do not hold, over every level of every window, as closing the
  // window counts them (copies the user answered "Not Now" for included).
  int changedFileCount() const;

  static AlertSpec busyAlert();
  static AlertSpec changedFilesAlert(int count);

  // Where Help ▸ License Texts finds its files: share/tarnwell/licenses
  // beside the program (an installed prefix, or the build tree).
  static QString licenseFolder();
  static void setLicenseFolder(const QString& folder);

  FrontDoors& doors() const { return *doors_; }
  RequestDispatcher& dispatcher() const { return *dispatcher_; }
  AppActions& actions() const { return *actions_; }
  const std::shared_ptr<ShellServices>& services() const { return services_; }
  const ShellHooks& hooks() const { return hooks_; }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void checkLastWindow();
  void finishQuit(int status);
  void cleanUpAtQuit();
  void closeModalWindows();

  ShellHooks hooks_;
  std::shared_ptr<ShellServices> services_;
  FrontDoors* doors_ = nullptr;
  RequestDispatcher* dispatcher_ = nullptr;
  AppActions* actions_ = nullptr;
  QPointer<StartWindow> startWindow_;
  QPointer<AboutPanel> about_;
  QPointer<QWidget> lastActive_;
  std::unique_ptr<RequestListener> listener_;
  std::unique_ptr<BackgroundTask> entryTask_;
  std::unique_ptr<BackgroundTask> registrationTask_;
  std::function<void(int)> quitHandler_;
  bool quitting_ = false;
  bool askingToQuit_ = false;
  bool lastWindowCheckPending_ = false;
  bool quitsWithLastWindow_ = true;
  // The start window was shown, or a second launch opened files: a window
  // that closes because its archive could not be listed then brings the
  // start window back instead of ending the application.
  bool keepsRunningAfterFailedOpen_ = false;
  // The last main window that went was one whose archive could not be
  // listed.
  bool failedOpenClosed_ = false;
};

}  // namespace tarnwell
