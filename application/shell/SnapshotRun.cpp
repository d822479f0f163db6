/*
 * Drives the application through a fixed tour of its windows and saves a picture of each, with no
 * user present. exec() runs a private event loop in which each step takes its picture and
 * schedules the next by timer: the archive window, the start window, the Settings tabs, then
 * credits and help, until finish() cleans up and leaves the loop. Steps that depend on the archive
 * window wait in afterIdle for it to settle. A picture that cannot be made is recorded in failed_
 * and the tour goes on, so one failure costs only the exit status.
 */
#include "shell/SnapshotRun.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>
#include <cstdio>

#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/UserDefaults.h"
#include "session/ArchiveSession.h"
#include "session/JobQueue.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/CreditsWindows.h"
#include "shell/Panels.h"
#include "shell/Snapshots.h"
#include "shell/StartWindow.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/Choosers.h"
#include "window/NewArchiveDialog.h"
#include "window/NewArchiveModel.h"
#include "window/NewArchiveView.h"
#include "window/PasswordPrompt.h"

namespace tarnwell {

namespace {

constexpr int pollMs = 25;

QString quoted(const QString& text) {
  return QStringLiteral("“%1”").arg(text);
}

// The answer to an alert that changes nothing: its "Cancel", else (with
// several buttons, or a destructive one) none of them, as Escape gives,
// else its one harmless button.
int safeAnswer(const AlertSpec& alertSpec) {
  const int cancel = int(alertSpec.buttons.indexOf(QStringLiteral("Cancel")));
  if (cancel >= 0) return cancel;
  // A lone "OK" with no destructive index gives 0; a lone "Delete" whose destructive index is 0
  // gives -1, and so do "Delete" and "Keep" together.
  if (alertSpec.buttons.size() == 1 && alertSpec.destructive != 0) return 0;
  return -1;
}

// `answer` must be -1 or a valid index into the buttons, since at() does not accept others.
QString alertLine(const AlertSpec& alertSpec, int answer) {
  QString line = QStringLiteral("alert: ") + alertSpec.message;
  if (!alertSpec.informative.isEmpty()) line += ' ' + alertSpec.informative;
  line += answer >= 0 ? QStringLiteral(" (answered %1)").arg(quoted(alertSpec.buttons.at(answer)))
                      : QStringLiteral(" (dismissed)");
  return line.simplified();  // one line, even with a tool's output in it
}

// Qt takes a plain function as handler, so the one to pass messages on to is kept outside the
// object; exec() sets it and puts it back.
QtMessageHandler earlierHandler = nullptr;

// The offscreen platform says for every raise and resize hint that it has no
// window system to ask; that is no news in this mode.
void messageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message.startsWith(QLatin1String("This plugin does not support"))) return;
  if (earlierHandler) earlierHandler(type, context, message);
}

}  // namespace

SnapshotRun::SnapshotRun(QString archive, QString folder, ShellHooks hooks, Delays delays)
    : archive_(QDir::cleanPath(QFileInfo(archive).absoluteFilePath())),
      folder_(QDir::cleanPath(QFileInfo(folder).absoluteFilePath())),
      hooks_(std::move(hooks)),
      delays_(delays) {
  // The program does this before it carries the earlier settings over; here
  // it holds for any maker of a run.
  UserDefaults::keepAllInMemory();
}

SnapshotRun::~SnapshotRun() {
  // The answerers are set for the whole process, so they must not stay behind for whatever shows
  // an alert or panel next.
  Alert::setAnswerer({});
  PasswordPrompt::setAnswerer({});
  Panels::setAnswerer({});
  choosers::setItemsAnswerer({});
  choosers::setFolderAnswerer({});
  choosers::setAppAnswerer({});
  NewArchiveDialog::setAnswerer({});
  // The window has no parent to delete it. It goes here, ahead of the members, because its view
  // refers to optionsModel_.
  delete optionsWindow_.data();
}

void SnapshotRun::say(const QString& line) {
  const QByteArray bytes = QStringLiteral("tarnwell: %1\n").arg(line).toUtf8();
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

int SnapshotRun::exec() {
  earlierHandler = qInstallMessageHandler(messageHandler);
  // Queued so that begin() runs inside loop_; an exit() called before the loop runs would have no
  // effect.
  QTimer::singleShot(0, this, [this] { begin(); });
  loop_.exec();
  qInstallMessageHandler(earlierHandler);
  return failed_.isEmpty() ? 0 : 1;
}

// ---- The steps ----------------------------------------------------------------------------

void SnapshotRun::begin() {
  // Nothing on screen may wait for an answer.
  Alert::setAnswerer([](const AlertSpec& alertSpec) {
    // The line is printed for every alert, so the log shows what a user would have been asked.
    const int answer = safeAnswer(alertSpec);
    say(alertLine(alertSpec, answer));
    return answer;
  });
  PasswordPrompt::setAnswerer([](const QString& name, bool) -> std::optional<QString> {
    say(QStringLiteral("%1 asks for a password; declined.").arg(quoted(name)));
    return std::nullopt;
  });
  Panels::setAnswerer([](const PanelSpec& panelSpec) -> std::optional<QStringList> {
    say(QStringLiteral("panel %1 cancelled.").arg(quoted(panelSpec.message)));
    return std::nullopt;
  });
  choosers::setItemsAnswerer([](const QString& message) -> std::optional<QStringList> {
    say(QStringLiteral("chooser %1 cancelled.").arg(quoted(message)));
    return std::nullopt;
  });
  choosers::setFolderAnswerer([](const QString& message, const QString&) -> std::optional<QString> {
    say(QStringLiteral("chooser %1 cancelled.").arg(quoted(message)));
    return std::nullopt;
  });
  choosers::setAppAnswerer(
      [](const QString& message, const QList<DesktopServices::App>&) -> std::optional<choosers::AppChoice> {
        say(QStringLiteral("chooser %1 cancelled.").arg(quoted(message)));
        return std::nullopt;
      });
  NewArchiveDialog::setAnswerer([](NewArchiveDialog& dialog) {
    say(QStringLiteral("dialog %1 cancelled.").arg(quoted(dialog.windowTitle())));
    return false;
  });

  // The sessions' work folders go when they close.
  Prefs::shared().setCleanTempOnClose(true);
  // Noted before the delegate and the archive window exist, so that finish() can tell a root that
  // was there already from one made during the run.
  tempRootExisted_ = QFileInfo(tempRoot()).isDir();

  delegate_ = std::make_unique<AppDelegate>(hooks_);
  // Closing windows on the way must not end the tour, and the empty quit handler ignores quit
  // requests; finish() is what leaves the loop.
  delegate_->setQuitsWithLastWindow(false);
  delegate_->setQuitHandler([](int) {});

  const QFileInfo out(folder_);
  // Either message leaves the run going; the exit status follows from the pictures that fail, not
  // from this check.
  if (out.exists() && !out.isDir())
    say(QStringLiteral("the output folder %1 is a file; no picture can be written.").arg(quoted(folder_)));
  else if (!QDir().mkpath(folder_))
    say(QStringLiteral("the output folder %1 cannot be made; no picture can be written.")
            .arg(quoted(folder_)));

  // The options of a new archive, in a plain window of their own.
  optionsModel_ = std::make_unique<NewArchiveModel>(false);
  auto* options = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  // The window must survive being closed or hidden, since stepOptions() still needs it and the
  // destructor deletes it.
  options->setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(options);
  layout->setContentsMargins(0, 8, 0, 8);
  layout->addWidget(new NewArchiveView(*optionsModel_, options));
  options->adjustSize();
  options->show();
  optionsWindow_ = options;
  // This picture runs beside the main chain on its own timer, so its delay must be over before
  // finish() leaves the loop.
  QTimer::singleShot(delays_.options, this, [this] { stepOptions(); });

  ArchiveWindowController::open(archive_);
  const QList<ArchiveWindowController*>& windows = ArchiveWindowController::openWindows();
  // With no window open, window_ stays empty and stepRoot() reports the four archive pictures as
  // not made.
  if (!windows.isEmpty()) window_ = windows.constFirst();
  afterIdle(delays_.root, [this](bool idle) {
    if (!idle) {
      // The mid() ranges here and in the later steps rely on the order of pictureNames(): the
      // options picture first, then the four of the archive window. A name inserted among them
      // shifts every range.
      for (const QString& name : Snapshots::pictureNames().mid(1, 4))
        missing(name,
                QStringLiteral("the archive window was still busy after %1 s").arg(delays_.idleCap / 1000));
      QTimer::singleShot(delays_.start, this, [this] { stepStart(); });
      return;
    }
    stepRoot();
  });
}

void SnapshotRun::stepOptions() {
  // picture() itself copes with a window that is gone, so only the hide below needs the test.
  picture(optionsWindow_, QStringLiteral("0-new-archive-options.png"));
  if (optionsWindow_) optionsWindow_->hide();
}

void SnapshotRun::stepRoot() {
  ArchiveWindowController* c = archiveWindow();
  if (!c) {
    const QString why = QStringLiteral("no archive window (%1 did not open)").arg(quoted(archive_));
    for (const QString& name : Snapshots::pictureNames().mid(1, 4)) missing(name, why);
    // Waits for both delays because the folder step, which would have used up the first, is
    // skipped.
    QTimer::singleShot(delays_.folder + delays_.start, this, [this] { stepStart(); });
    return;
  }
  // Wide enough for the whole status line.
  if (auto* status = c->window()->findChild<QLabel*>(QStringLiteral("status"))) {
    // With a text 412 wide in a label of 380, 412 + 8 - 380 = 40, so the window grows by 40. This
    // local hides the method missing() inside the block.
    const int missing = status->fontMetrics().horizontalAdvance(status->text()) + 8 - status->width();
    if (missing > 0) c->window()->resize(c->window()->width() + missing, c->window()->height());
    // Lets the resize and the new layout take effect before the picture.
    QCoreApplication::processEvents();
  }
  picture(c->window(), QStringLiteral("1-archive-root.png"));
  QString first;
  if (const std::shared_ptr<const FolderIndex> index = c->levels().back().session->index())
    for (const ArchiveEntry& entry : index->children(QString()))
      if (entry.isDirectory) {
        first = entry.path;
        break;
      }
  // The first folder at the top level is shown; if there is none, `first` is still empty, the same
  // path that stood for the top level in children() above.
  c->showFolder(first, true);
  // The idle flag is ignored: a window still busy after the cap is pictured as it is.
  afterIdle(delays_.folder, [this](bool) { stepFolder(); });
}

void SnapshotRun::stepFolder() {
  ArchiveWindowController* c = archiveWindow();
  if (!c) {
    for (const QString& name : Snapshots::pictureNames().mid(2, 3))
      missing(name, QStringLiteral("the archive window closed"));
    QTimer::singleShot(delays_.start, this, [this] { stepStart(); });
    return;
  }
  picture(c->window(), QStringLiteral("2-archive-folder.png"));
  std::optional<ArchiveEntry> inner;
  if (const std::shared_ptr<const FolderIndex> index = c->levels().back().session->index())
    inner = Snapshots::innerArchiveChoice(index->all());
  // An archive without another inside is no failure: a note is printed, failed_ stays as it was
  // and the exit status is not affected.
  if (!inner) {
    say(QStringLiteral("note: %1 holds no archive, so there is no 2b-inner-archive.png or 2c-back-out.png.")
            .arg(quoted(QFileInfo(archive_).fileName())));
    QTimer::singleShot(delays_.start, this, [this] { stepStart(); });
    return;
  }
  // The folder that holds the inner archive is shown first, so that going back out has it as the
  // place to return to.
  c->showFolder(inner->parentPath(), true);
  c->openInnerArchive(*inner);
  afterIdle(delays_.inner, [this](bool idle) {
    // Only this step treats a timeout as failure, because a picture taken now would not show the
    // inner archive.
    if (!idle) {
      for (const QString& name : Snapshots::pictureNames().mid(3, 2))
        missing(
            name,
            QStringLiteral("the archive inside was still opening after %1 s").arg(delays_.idleCap / 1000));
      QTimer::singleShot(delays_.start - delays_.inner, this, [this] { stepStart(); });
      return;
    }
    stepInner();
  });
}

void SnapshotRun::stepInner() {
  ArchiveWindowController* c = archiveWindow();
  // delays_.start is the whole time from opening the inner archive to the start window, so the
  // waits in between are taken off. With 3000, 1200 and 800 ms, 1000 ms are left; a negative rest
  // becomes 0.
  const int later = std::max(0, delays_.start - delays_.inner - delays_.backOut);
  // levels() holds the outer archive plus one level for each archive opened inside it, so fewer
  // than two means that the opening failed.
  if (!c || c->levels().size() < 2) {
    const QString why =
        c ? QStringLiteral("the archive inside did not open") : QStringLiteral("the archive window closed");
    for (const QString& name : Snapshots::pictureNames().mid(3, 2)) missing(name, why);
    QTimer::singleShot(later + delays_.backOut, this, [this] { stepStart(); });
    return;
  }
  picture(c->window(), QStringLiteral("2b-inner-archive.png"));
  c->goUp();
  // stepBackOut() may fail without breaking the chain, because the start window is scheduled here
  // and not by it.
  afterIdle(delays_.backOut, [this, later](bool) {
    stepBackOut();
    QTimer::singleShot(later, this, [this] { stepStart(); });
  });
}

void SnapshotRun::stepBackOut() {
  ArchiveWindowController* c = archiveWindow();
  if (!c) return missing(QStringLiteral("2c-back-out.png"), QStringLiteral("the archive window closed"));
  // Exactly one level must be left; otherwise the picture would show the inner archive under the
  // wrong name.
  if (c->levels().size() != 1)
    return missing(QStringLiteral("2c-back-out.png"), QStringLiteral("the window did not go back out"));
  picture(c->window(), QStringLiteral("2c-back-out.png"));
}

void SnapshotRun::stepStart() {
  delegate_->showStartWindow();
  QTimer::singleShot(delays_.startPicture, this, [this] { stepStartPicture(); });
}

void SnapshotRun::stepStartPicture() {
  picture(delegate_->startWindow(), QStringLiteral("3-start.png"));
  // The tabs form a queue: nextSettingsTab() takes one, stepSettingsPicture() pictures it and
  // calls back, until none is left.
  for (SettingsTab tab : SettingsTab::all()) tabs_ << tab;
  nextSettingsTab();
}

void SnapshotRun::nextSettingsTab() {
  if (tabs_.isEmpty()) {
    // The hooks may be empty. stepTextWindows() follows all the same, and picture() records a
    // window that is not there.
    if (hooks_.showCreditsWindow) hooks_.showCreditsWindow();
    if (hooks_.showHelpWindow) hooks_.showHelpWindow();
    QTimer::singleShot(delays_.textWindows, this, [this] { stepTextWindows(); });
    return;
  }
  const SettingsTab tab = tabs_.takeFirst();
  delegate_->showSettings(tab);
  QTimer::singleShot(delays_.settings, this, [this, tab] { stepSettingsPicture(tab); });
}

void SnapshotRun::stepSettingsPicture(SettingsTab tab) {
  SettingsWindow* window = settingsWindow();
  const QString name = QStringLiteral("4-settings-%1.png").arg(tab.rawValue());
  // Without this test a refused change of tab would save one page under another's name.
  if (window && window->currentTab() != tab) {
    missing(name, QStringLiteral("the Settings window is not on that tab"));
  } else if (window) {
    // The whole page: the window is as long as the page for its picture.
    const QSize before = window->size();
    window->setKeepsSize(false);
    QWidget* page = window->tabs()->currentWidget();
    auto* area = page ? page->findChild<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    // A page 900 high in a viewport of 600 makes the window 300 taller. The new size can change
    // the page's own height, so it is measured again, at most three times.
    for (int round = 0; area && area->widget() && round < 3; ++round) {
      const int more = area->widget()->height() - area->viewport()->height();
      if (more <= 0) break;
      window->setMaximumHeight(QWIDGETSIZE_MAX);
      window->resize(window->width(), window->height() + more);
      // Posted layout requests must be delivered first, or the next round would measure the old
      // heights.
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
    picture(window, name);
    // The next tab starts from the usual size, not from the height this page needed.
    window->resize(before);
  } else {
    // The window is null here; the call records the picture as failed.
    picture(window, name);
  }
  nextSettingsTab();
}

void SnapshotRun::stepTextWindows() {
  picture(CreditsWindows::shared().creditsWindow(), QStringLiteral("8-credits.png"));
  picture(CreditsWindows::shared().helpWindow(), QStringLiteral("9-help.png"));
  finish();
}

void SnapshotRun::finish() {
  // No job outlives the run, and no session its work folder.
  delegate_->stopJobsAndWait();
  delegate_->closeArchiveWindows();
  JobQueue::waitAll(QDeadlineTimer(5000));
  const QString root = tempRoot();
  // Both conditions guard the recursive removal: a root that existed before the run stays, and so
  // does a folder without the marker.
  if (!tempRootExisted_ && isMarkedTempRoot(root)) {
    const QDir dir(root);
    // Only the marker left: the root this run made goes too.
    if (dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size() <= 1)
      QDir(root).removeRecursively();
  }
  // exec() does not use this value; its status comes from failed_.
  loop_.exit(0);
}

// ---- Helpers ------------------------------------------------------------------------------

ArchiveWindowController* SnapshotRun::archiveWindow() const {
  // Every step asks again, since the window can close between two timers; null stands for gone,
  // closed or without a widget.
  ArchiveWindowController* c = window_.data();
  return c && !c->isClosed() && c->window() ? c : nullptr;
}

// Waits delayMs, then polls until the archive window is idle or delays_.idleCap has passed, and
// calls `step` once. The cap is counted from the end of the delay. A window that is gone counts as
// idle, so `step` must check archiveWindow() itself.
void SnapshotRun::afterIdle(int delayMs, std::function<void(bool idle)> step) {
  QTimer::singleShot(delayMs, this, [this, step = std::move(step)] {
    const QDeadlineTimer cap(delays_.idleCap);
    auto* poll = new QTimer(this);
    poll->setInterval(pollMs);
    auto check = [this, poll, cap, step] {
      ArchiveWindowController* c = archiveWindow();
      const bool idle = !c || c->isIdle();
      if (!idle && !cap.hasExpired()) return;
      poll->stop();
      // The check runs inside the timer's own signal, and the connection holds the lambda being
      // executed, so the timer may be deleted only later.
      poll->deleteLater();
      step(idle);
    };
    connect(poll, &QTimer::timeout, this, check);
    poll->start();
  });
}

void SnapshotRun::picture(QWidget* window, const QString& name) {
  if (!window) return missing(name, QStringLiteral("its window is not there"));
  // A returned text means that the picture failed; it is printed as it comes, so it has to name
  // the picture itself.
  if (const std::optional<QString> problem = Snapshots::snapshotWindow(window, name, folder_)) {
    failed_ << name;
    say(*problem);
  }
}

void SnapshotRun::missing(const QString& name, const QString& why) {
  // This entry alone makes the exit status 1, so it belongs to pictures that were due, not to
  // those an archive gives no occasion for.
  failed_ << name;
  say(QStringLiteral("%1 not made: %2.").arg(name, why));
}

}  // namespace tarnwell
