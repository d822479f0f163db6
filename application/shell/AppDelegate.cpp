/*
 * Wires the running application together: socket requests, menu commands and start-window buttons
 * become callbacks that mostly end in one FrontDoors object, with the dispatcher and the actions
 * built around it. The delegate also filters the application's events, noting the main window last
 * active and judging, a loop turn after one hides, whether the run should end. User quits go
 * through requestQuit(), which asks, stops serving and waits for jobs before finishQuit() cleans
 * up; a signal skips the questions but ends in finishQuit() too. The quitting_ flag, set early on
 * each of these paths, turns late requests, last-window checks and repeated quits into no-ops.
 */
#include "shell/AppDelegate.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFileInfo>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <atomic>

#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/DesktopServices.h"
#include "platform/FinderProgram.h"
#include "platform/RequestServer.h"
#include "session/ArchiveSession.h"
#include "settings/FileTypes.h"
#include "settings/SettingsWindow.h"
#include "settings/TempCleanup.h"
#include "shell/AboutPanel.h"
#include "shell/AppIcons.h"
#include "shell/AppInfo.h"
#include "shell/BackgroundTask.h"
#include "shell/CommandLine.h"
#include "shell/FinderRegistration.h"
#include "shell/FrontDoors.h"
#include "shell/LicenseTexts.h"
#include "shell/MainMenu.h"
#include "shell/RequestDispatcher.h"
#include "shell/RequestListener.h"
#include "shell/ShellServices.h"
#include "shell/StartWindow.h"
#include "window/Alert.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/JoinSplitParts.h"
#include "window/PasswordPrompt.h"
#include "window/ProgressController.h"

namespace tarnwell {

namespace {

// The delegate instance() returns. The constructor sets it, and the destructor clears it only if
// it still points to the object being destroyed.
AppDelegate* current = nullptr;
// Atomic and outside the class instance because the registration task reads it off the main
// thread, without touching a delegate that may be going away.
std::atomic<bool> finderLaunched{false};

// Holds the folder in a function-local static, built on first use. Returning a reference lets
// setLicenseFolder() write through the same function that licenseFolder() reads.
QString& licenseFolderOverride() {
  static QString folder;
  return folder;
}

}  // namespace

// The order matters little to the callbacks, which read doors_ and dispatcher_ only when called,
// but the static hooks set below hold state beyond this object's life and must be undone in the
// destructor. The front doors, dispatcher and actions are parented to this object, so QObject
// deletes them after the destructor's body has run.
AppDelegate::AppDelegate(ShellHooks hooks, QObject* parent)
    : QObject(parent), hooks_(std::move(hooks)), services_(std::make_shared<ShellServices>()) {
  current = this;
  // The flag is process-wide and outlives a delegate, so each new one starts it from false; it
  // must therefore be set after construction, not before.
  finderLaunched.store(false);
  doors_ = new FrontDoors([this] { activate(); }, this);

  RequestActions requests;
  requests.openItems = [this](const QStringList& items, RequestActions::Done done) {
    doors_->openItems(items, std::move(done));
  };
  requests.compressItems = [this](const QStringList& items, RequestActions::Done done) {
    doors_->compressItems(items, std::move(done));
  };
  requests.unpackArchives = [this](const QStringList& archives, const std::optional<QString>& destination,
                                   bool eachInFolder, RequestActions::Done done) {
    doors_->unpackArchives(archives, destination, eachInFolder, std::move(done));
  };
  requests.joinSplitParts = [](const QStringList& items, RequestActions::Done done) {
    joinSplitParts(items, std::nullopt, std::move(done));
  };
  requests.addToArchive = [this](const QStringList& items, ArchiveFormat format, const QString& name,
                                 RequestActions::Done done) {
    doors_->addToArchive(items, format, name, std::move(done));
  };
  // Copied rather than moved out of hooks_, since the menu handlers and the start window take
  // their callbacks from the same struct later.
  requests.showCredits = hooks_.showCreditsWindow;
  requests.activate = [this] { activate(); };
  requests.launch = [this](const QStringList& items) { launch(items); };
  requests.launchedForFinder = [this] { return launchedForFinderRequest(); };
  requests.nothingOnScreen = [this] { return nothingOnScreen(); };
  requests.quit = [this] { requestQuit(); };
  dispatcher_ = new RequestDispatcher(std::move(requests), this);

  AppActions::Handlers h;
  h.showAbout = [this] { showAbout(); };
  h.checkForUpdates = hooks_.runUpdateCheck;
  h.showSettings = [this] { showSettings(SettingsTab::general); };
  h.showTools = [this] { showSettings(SettingsTab::tools); };
  h.showFileTypes = [this] { showSettings(SettingsTab::fileTypes); };
  h.clearTemp = [this] { clearTemp(); };
  h.uninstall = hooks_.runUninstaller;
  h.terminate = [this] { requestQuit(); };
  h.newArchive = [this] { doors_->newArchive(); };
  h.openArchive = [this] { doors_->chooseArchivesToOpen(); };
  h.compressFiles = [this] { doors_->compressFiles(); };
  h.showStart = [this] { showStartWindow(); };
  h.joinParts = [this] { doors_->joinParts(QApplication::activeWindow()); };
  h.toggleJunk = [this] { doors_->toggleJunk(); };
  h.showHelp = hooks_.showHelpWindow;
  h.openWebsite = [this] { openWebsite(); };
  h.showCredits = hooks_.showCreditsWindow;
  h.openLicense = [this](const QString& title) { openLicense(title); };
  h.openRecent = [this](const QString& path) { doors_->openItems({path}); };
  actions_ = new AppActions(std::move(h), this);
  AppActions::setShared(actions_);

  ArchiveWindowController::setMainMenuHook([](ArchiveWindowController& controller) {
    buildMainMenu(controller);
    // Keys go to the list when the window comes up, not to the filter field.
    if (controller.table()) controller.table()->setFocus();
  });
  // In a run started for the file manager, a finished job may have been the last thing keeping the
  // process alive, so its end schedules a check.
  ProgressController::setFinishedObserver([this] {
    if (launchedForFinderRequest()) dispatcher_->scheduleQuitCheck();
  });
  quitHandler_ = [](int status) { QCoreApplication::exit(status); };

  // Installed on the application object, the filter sees events for every widget on the main
  // thread, which is how hides and activations of main windows are noticed without each window
  // reporting them.
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  // Qt's own quit on the last closed window would bypass the questions and the cleanup;
  // checkLastWindow() decides instead. The cast gives null under a plain QCoreApplication, which
  // has no such setting.
  if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
    gui->setQuitOnLastWindowClosed(false);
}

// Detaches everything that could call back into this object before its members go: the event
// filter, the background tasks, the listener, and the static hooks, one of which captures this.
AppDelegate::~AppDelegate() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  entryTask_.reset();
  registrationTask_.reset();
  listener_.reset();
  ArchiveWindowController::setMainMenuHook({});
  ProgressController::setFinishedObserver({});
  PasswordPrompt::setRefusing(false);
  // Unregisters the start window only if it is still the registered one, and before it is deleted,
  // so the controller class is not left with a dangling pointer.
  if (ArchiveWindowController::startWindow() == startWindow_.data())
    ArchiveWindowController::setStartWindow(nullptr);
  // Neither window has a parent, so they are deleted by hand. The QPointers read null if a window
  // is already gone, and deleting null does nothing.
  delete startWindow_.data();
  delete about_.data();
  if (current == this) current = nullptr;
}

AppDelegate* AppDelegate::instance() {
  return current;
}

// ---- Launching -------------------------------------------------------------------

void AppDelegate::setLaunchedForFinderRequest() {
  finderLaunched.store(true);
}

bool AppDelegate::launchedForFinderRequest() const {
  return finderLaunched.load();
}

bool AppDelegate::launchedForFinderRequestOnAnyThread() {
  return finderLaunched.load();
}

// A null server leaves any present listener as it is. The callback checks quitting_ itself, so
// bytes that arrive after quitting has begun are dropped even if the listener still delivers them.
void AppDelegate::serve(std::unique_ptr<RequestServer> server) {
  if (!server) return;
  listener_ = std::make_unique<RequestListener>(std::move(server), this, [this](const QByteArray& bytes) {
    if (!quitting_) dispatcher_->receive(bytes);
  });
}

// The items go first because a launch marker among them sets the file manager flag, which both the
// start window check and the idle check below depend on.
void AppDelegate::finishLaunching(const QStringList& items) {
  if (!items.isEmpty()) openURLs(items);
  QPointer<AppDelegate> self(this);
  QTimer::singleShot(0, this, [self] {
    // Judged again when the timer fires: by then the items may have opened a window, or a quit may
    // have begun.
    if (!self || self->quitting_ || self->launchedForFinderRequest()) return;
    if (!ArchiveWindowController::openWindows().isEmpty() || !MainWindows::visible().isEmpty()) return;
    self->showStartWindow();
  });
  if (launchedForFinderRequest())
    QTimer::singleShot(finderIdleCheckMs, this, [self] {
      if (self) self->dispatcher_->quitIfWorkDone();
    });
}

void AppDelegate::startDesktopChecks() {
  if (launchedForFinderRequest()) return;
  // A second after the launch, so as not to compete with the first window.
  entryTask_ = std::make_unique<BackgroundTask>(
      1000, [](const std::atomic<bool>&) { FileTypes::ensureDesktopEntry(); });
  registrationTask_ =
      std::make_unique<BackgroundTask>(FinderRegistration::delayMs, [](const std::atomic<bool>& cancelled) {
        // Checked when the task runs, not when it is made, since a request can mark the run as the
        // file manager's during the delay.
        if (cancelled.load() || launchedForFinderRequestOnAnyThread()) return;
        if (const std::optional<QString> finder = FinderProgram::find()) FinderRegistration::run(*finder);
      });
}

// Splits markers from files: a list of one marker and "a.zip" sets the flag and opens only
// "a.zip", while a list of markers alone opens nothing.
void AppDelegate::openURLs(const QStringList& items) {
  QStringList files;
  for (const QString& item : items) {
    if (CommandLine::isLaunchMarker(item))
      setLaunchedForFinderRequest();
    else
      files << item;
  }
  if (!files.isEmpty()) doors_->openItems(files);
}

void AppDelegate::launch(const QStringList& items) {
  if (items.isEmpty()) {
    reopen();
    return;
  }
  activate();
  // Set before the items are opened, so that a window closing on an archive that cannot be listed
  // already finds it true in checkLastWindow().
  keepsRunningAfterFailedOpen_ = true;
  openURLs(items);
}

void AppDelegate::reopen() {
  if (MainWindows::onScreen().isEmpty()) {
    showStartWindow();
    return;
  }
  activate();
}

void AppDelegate::activate() {
  // lastActive_ turns null when its window is destroyed, and a hidden window is no use as a
  // target; in both cases the last of the visible main windows is taken, and with none nothing
  // happens.
  QWidget* target = lastActive_ && lastActive_->isVisible() ? lastActive_.data() : nullptr;
  if (!target) {
    const QList<QWidget*> shown = MainWindows::visible();
    if (!shown.isEmpty()) target = shown.constLast();
  }
  if (!target) return;
  // Clears only the minimized bit, so a maximized or full-screen window comes back in that state.
  target->setWindowState(target->windowState() & ~Qt::WindowMinimized);
  target->raise();
  target->activateWindow();
}

// ---- Windows and commands ------------------------------------------------------------

StartWindow* AppDelegate::showStartWindow() {
  // Built and placed once, then reused while it exists, so a later call leaves it where the user
  // moved it.
  if (!startWindow_) {
    StartWindow::Actions a;
    a.openArchive = [this] { doors_->chooseArchivesToOpen(); };
    a.newArchive = [this] { doors_->newArchive(); };
    a.compressFiles = [this] { doors_->compressFiles(); };
    a.showSettings = [this] { showSettings(SettingsTab::general); };
    a.showHelp = hooks_.showHelpWindow;
    a.openItems = [this](const QStringList& paths) { doors_->openItems(paths); };
    startWindow_ = new StartWindow(std::move(a));
    buildMainMenu(startWindow_);
    startWindow_->fitToContents();
    // Centres by subtracting the window's own centre from the screen's: with 1920×1080 available
    // at the origin and a 600×400 window, (959, 539) minus (299, 199) puts it at (660, 340). This
    // needs the final size, hence after fitToContents().
    if (QScreen* screen = startWindow_->screen())
      startWindow_->move(screen->availableGeometry().center() - startWindow_->rect().center());
  }
  ArchiveWindowController::setStartWindow(startWindow_);
  keepsRunningAfterFailedOpen_ = true;
  startWindow_->show();
  startWindow_->raise();
  startWindow_->activateWindow();
  static bool warmed = false;
  if (!warmed) {
    warmed = true;
    // While the user looks at it: the archive windows' icons need the theme.
    QTimer::singleShot(0, this, [] { AppIcons::warmTheme(); });
  }
  return startWindow_;
}

StartWindow* AppDelegate::startWindow() const {
  return startWindow_;
}

void AppDelegate::showSettings(SettingsTab tab) {
  showSettingsWindow(tab, services_);
}

AboutPanel* AppDelegate::showAbout() {
  // The credits text is fetched only when the panel is made, so a later change to it does not show
  // while the panel exists. Without a credits hook the panel gets an empty text.
  if (!about_) {
    about_ = new AboutPanel(hooks_.creditsText ? hooks_.creditsText() : QString());
    about_->adjustSize();
  }
  about_->show();
  about_->raise();
  about_->activateWindow();
  return about_;
}

void AppDelegate::clearTemp() {
  clearTempFiles(*services_, QApplication::activeWindow());
}

QString AppDelegate::licenseFolder() {
  // The override wins without a check that it exists. Otherwise the first candidate that is a
  // directory is used; if none is, the first candidate is returned anyway, or an empty string when
  // there are no candidates.
  if (!licenseFolderOverride().isEmpty()) return licenseFolderOverride();
  const QStringList folders = LicenseTexts::folders(LicenseTexts::thisProgram());
  for (const QString& folder : folders)
    if (QFileInfo(folder).isDir()) return folder;
  return folders.value(0);
}

void AppDelegate::setLicenseFolder(const QString& folder) {
  licenseFolderOverride() = folder;
}

void AppDelegate::openLicense(const QString& title) {
  const QString path = licenseFolder() + '/' + title + QStringLiteral(".txt");
  // The title becomes a file name, so one with a slash, which would point into another folder, is
  // refused along with an empty title or one whose text file does not exist.
  if (title.isEmpty() || title.contains('/') || !QFileInfo(path).isFile()) {
    systemBeep();
    return;
  }
  DesktopServices& desktop = DesktopServices::shared();
  const std::optional<DesktopServices::App> app = desktop.defaultApp(QStringLiteral("text/plain"));
  if (!app || desktop.open({path}, *app)) systemBeep();
}

void AppDelegate::openWebsite() {
  if (DesktopServices::shared().openLink(AppInfo::siteURL())) systemBeep();
}

// ---- Quitting ---------------------------------------------------------------------------

AlertSpec AppDelegate::busyAlert() {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  alertSpec.message = QStringLiteral("Tarnwell is still working.");
  alertSpec.informative =
      QStringLiteral("Quitting now stops the work; archives being changed are left as they were.");
  alertSpec.buttons = {QStringLiteral("Quit Anyway"), QStringLiteral("Cancel")};
  // The index of "Quit Anyway" in the buttons above. askToQuit() compares the alert's answer with
  // the same 0, so the button order must not change alone.
  alertSpec.destructive = 0;
  return alertSpec;
}

AlertSpec AppDelegate::changedFilesAlert(int count) {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  // The three parts agree in number: 1 gives "1 file opened from archives changed but was not put
  // back.", 3 gives "3 files opened from archives changed but were not put back."
  alertSpec.message = QStringLiteral("%1 file%2 opened from archives changed but %3 not put back.")
                          .arg(count)
                          .arg(count == 1 ? QString() : QStringLiteral("s"))
                          .arg(count == 1 ? QStringLiteral("was") : QStringLiteral("were"));
  alertSpec.informative = QStringLiteral(
      "Quitting removes Tarnwell’s temporary copies, and the changes with them. To keep them, cancel and "
      "close each archive window.");
  alertSpec.buttons = {QStringLiteral("Quit Anyway"), QStringLiteral("Cancel")};
  alertSpec.destructive = 0;
  return alertSpec;
}

int AppDelegate::changedFileCount() const {
  // Every copy that differs from what its archive holds, those the user
  // answered "Not Now" for included, as closing a window counts them.
  int count = 0;
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows()) {
    // A closed controller can still be in the list, so it is skipped here and in
    // nothingOnScreen().
    if (controller->isClosed()) continue;
    count += int(controller->allChangedFiles().size());
  }
  return count;
}

bool AppDelegate::nothingOnScreen() const {
  if (ProgressController::runningCount() > 0) return false;
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows())
    if (!controller->isClosed()) return false;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    const Qt::WindowType type = widget->windowType();
    // Only plain windows and dialogs count; menus and tooltips are top-level widgets too, but have
    // other window types and do not keep the run alive.
    if (widget->isVisible() && (type == Qt::Window || type == Qt::Dialog)) return false;
  }
  return true;
}

void AppDelegate::setQuitHandler(std::function<void(int)> handler) {
  quitHandler_ = std::move(handler);
}

void AppDelegate::requestQuit() {
  if (quitting_ || askingToQuit_) return;
  // Keeps a second quit, from the menu or from the last-window check, from starting while the
  // questions are up. When the answer is yes, quitting_ is already set by the time this is
  // cleared.
  askingToQuit_ = true;
  const bool go = confirmQuit();
  askingToQuit_ = false;
  if (!go) {
    if (MainWindows::onScreen().isEmpty()) showStartWindow();
    return;
  }
  finishQuit(0);
}

bool AppDelegate::askToQuit() {
  if (ProgressController::runningCount() > 0 && Alert::run(busyAlert()) != 0) return false;
  // Counted after the first question is answered, as a job may have put files back while that
  // alert was open.
  const int changed = changedFileCount();
  if (changed > 0 && Alert::run(changedFilesAlert(changed)) != 0) return false;
  return true;
}

bool AppDelegate::confirmQuit() {
  if (!askToQuit()) return false;
  // Going: a launch from now on starts a copy of its own rather than hand
  // its files to this one.
  stopServing();
  // Asked again because the jobs may have ended by themselves while the alerts were up.
  if (ProgressController::runningCount() > 0) stopJobsAndWait();
  return true;
}

void AppDelegate::stopServing() {
  // Set before the listener stops, so that requests already read are dropped and windows hidden
  // from here on do not lead to a quit.
  quitting_ = true;
  if (listener_) listener_->stop();
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows())
    controller->setWatching(false);
}

// Call after stopServing(). Hiding the last main window schedules checkLastWindow(), which would
// otherwise ask to quit in the middle of the caller's own shutdown.
void AppDelegate::closeArchiveWindows() {
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows()) {
    if (controller->window()) controller->window()->hide();
    for (const std::shared_ptr<ArchiveSession>& session : controller->sessions()) session->close();
  }
}

void AppDelegate::stopJobsAndWait() {
  // Refused before the jobs are stopped, so that a job needing a password gets no answer instead
  // of waiting on the user.
  PasswordPrompt::setRefusing(true);
  ProgressController::stopAll();
  QEventLoop loop;
  const QDeadlineTimer deadline(quitWaitMs);
  QTimer tick;
  tick.setInterval(20);
  QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
    // A job's completion may queue another (a put-back): stop those too.
    ProgressController::stopAll();
    if (ProgressController::runningCount() == 0 || deadline.hasExpired()) loop.quit();
  });
  tick.start();
  // The nested loop keeps events flowing so that jobs can report their end. It is left at the
  // first 20 ms tick that finds none running or the 10 s used up, so jobs may still be running on
  // return.
  if (ProgressController::runningCount() > 0) loop.exec();
}

void AppDelegate::closeModalWindows() {
  // Each pass closes the innermost modal window, which makes the one beneath it active. The limit
  // of 10 keeps a window that refuses to close from holding the loop forever; quitOnSignal() tries
  // again at each tick.
  for (int i = 0; i < 10; ++i) {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
  }
}

// quitting_ is set at once, so a second signal returns early and the dialogs closed below cannot
// start a quit with questions.
void AppDelegate::quitOnSignal(int) {
  if (quitting_) return;
  quitting_ = true;
  if (listener_) listener_->stop();
  PasswordPrompt::setRefusing(true);
  ProgressController::stopAll();
  closeModalWindows();
  // Waits without a loop of its own, so that the dialogs just closed can
  // return first.
  auto* tick = new QTimer(this);
  tick->setInterval(20);
  const QDeadlineTimer deadline(quitWaitMs);
  // Captures by value, since this function has returned by the time the timer fires.
  connect(tick, &QTimer::timeout, this, [this, tick, deadline] {
    ProgressController::stopAll();
    closeModalWindows();
    if (ProgressController::runningCount() > 0 && !deadline.hasExpired()) return;
    tick->stop();
    // Deleted later rather than here because the timer is still emitting the signal that runs this
    // code.
    tick->deleteLater();
    finishQuit(0);
  });
  tick->start();
}

// Closes the sessions before the temp folders are removed, and removes those only when the setting
// asks for it.
void AppDelegate::cleanUpAtQuit() {
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows())
    for (const std::shared_ptr<ArchiveSession>& session : controller->sessions()) session->close();
  if (Prefs::shared().cleanTempOnClose()) removeTempFolders();
}

// May follow stopServing() or quitOnSignal(), which have done part of this already. The quit
// handler comes last, since it ends the event loop and the cleanup has to be done by then.
void AppDelegate::finishQuit(int status) {
  quitting_ = true;
  if (listener_) listener_->stop();
  if (entryTask_) entryTask_->cancel();
  if (registrationTask_) registrationTask_->cancel();
  cleanUpAtQuit();
  if (listener_) listener_->release();
  if (quitHandler_) quitHandler_(status);
}

// ---- Windows coming and going ---------------------------------------------------------------

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
  if (!watched->isWidgetType()) return QObject::eventFilter(watched, event);
  auto* widget = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::Hide:
      // A spontaneous hide comes from the window system, as when a window is minimized, and does
      // not count as going away. The property is read now, while the widget still exists, and each
      // later hide overwrites it.
      if (widget->isWindow() && MainWindows::isMainWindow(widget) && !event->spontaneous())
        failedOpenClosed_ = widget->property(ArchiveWindowController::openFailedProperty).toBool();
      if (widget->isWindow() && MainWindows::isMainWindow(widget) && !event->spontaneous() &&
          !lastWindowCheckPending_) {
        // Several windows hiding in one turn share one check. Waiting a turn lets a window that
        // replaces the hidden one appear first.
        lastWindowCheckPending_ = true;
        QTimer::singleShot(0, this, [this] { checkLastWindow(); });
      }
      break;
    case QEvent::WindowActivate:
      if (widget->isWindow() && MainWindows::isMainWindow(widget)) lastActive_ = widget;
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

void AppDelegate::checkLastWindow() {
  // Cleared before the early returns; left set, it would block every later check.
  lastWindowCheckPending_ = false;
  if (quitting_ || askingToQuit_ || !quitsWithLastWindow_) return;
  if (!MainWindows::visible().isEmpty()) return;
  // The failure mark is used up here, so the start window's own closing then quits as usual.
  if (failedOpenClosed_ && keepsRunningAfterFailedOpen_) {
    failedOpenClosed_ = false;
    showStartWindow();
    return;
  }
  requestQuit();
}

}  // namespace tarnwell
