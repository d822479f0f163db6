/*
 * Carries out requests on whole files and archives: opening, compressing, unpacking, joining, and
 * showing or hiding hidden files. Each request ends in an archive window, a panel or a job handed
 * to the job queue through ProgressController. The functions that take a completion run it also
 * when there is nothing to do, when the user declines the question or when a job reports an error,
 * so a caller can wait for it.
 */
#include "shell/FrontDoors.h"

#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <QSet>
#include <memory>

#include "engines/Engines.h"
#include "model/FileMoves.h"
#include "model/Prefs.h"
#include "platform/DesktopServices.h"
#include "platform/PlatformText.h"
#include "platform/VisibleNames.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"
#include "session/JobQueue.h"
#include "shell/ArchiveJobs.h"
#include "shell/Panels.h"
#include "window/Alert.h"
#include "window/ArchiveWindowController.h"
#include "window/ErrorAlert.h"
#include "window/JoinSplitParts.h"
#include "window/KeepReadable.h"
#include "window/PasswordPrompt.h"
#include "window/ProgressController.h"

namespace tarnwell {

namespace {

QString quoted(const QString& text) {
  return QStringLiteral("“") + visibleName(text) + QStringLiteral("”");
}

// In "/work", "docs/../a/" becomes "/work/a". Links are not resolved.
QString standardized(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The item's own name, also for a folder typed with a trailing "/".
QString fileNameOf(const QString& path) {
  return QFileInfo(QDir::cleanPath(path)).fileName();
}

// Runs `call` once, however often the returned function is called.
std::function<void()> once(std::function<void()> call) {
  auto box = std::make_shared<std::function<void()>>(std::move(call));
  return [box] {
    // Emptied before the call, so that a call that leads back here finds nothing left to run.
    // Copies of the returned function share the box. A moved-from std::function may still hold
    // something, hence the explicit null.
    std::function<void()> run = std::move(*box);
    *box = nullptr;
    if (run) run();
  };
}

void makeArchiveJob(const QString& target, ArchiveFormat format, const QStringList& items,
                    const CreateOptions& options, std::function<void()> done) {
  // Shared by the job, which fills it, and the finishing callback, which reads it; both outlive
  // this function's own variables.
  auto result = std::make_shared<QStringList>();
  const QString name = fileNameOf(target);
  ProgressController::start(
      JobQueue::shared(), QStringLiteral("Compressing to ") + name, nullptr,
      [target, format, items, options, result](Job& job) {
        *result = createArchive(target, format, items, nullptr, options, job);
      },
      [name, result, done = std::move(done)](JobError error) {
        if (error)
          showError(error, quoted(name) + QStringLiteral(" was not made."));
        else if (Prefs::shared().revealAfterCompress() && !result->isEmpty())
          DesktopServices::shared().reveal(*result);
        // Runs after an error too.
        if (done) done();
      });
}

}  // namespace

FrontDoors::FrontDoors(std::function<void()> activate, QObject* parent)
    : QObject(parent), activate_(std::move(activate)) {}

void FrontDoors::activate() {
  if (activate_) activate_();
}

QString FrontDoors::compressTitle(const QStringList& items) {
  if (items.size() == 1) return QStringLiteral("Compress ") + quoted(fileNameOf(items.constFirst()));
  return QStringLiteral("Compress %1 Items").arg(items.size());
}

// Gives the parts of one set the same key, whichever of them was handed over: the first part's
// canonical path, or its cleaned path if it cannot be resolved. With no parts listed, the item's
// folder and the split's name stand in, so "/work/x.002" with the name "x" gives "/work/x".
QString FrontDoors::splitKey(const Splitter::Split& split, const QString& item) {
  if (!split.parts.isEmpty()) {
    const QFileInfo first(split.parts.constFirst());
    const QString canonical = first.canonicalFilePath();
    return canonical.isEmpty() ? standardized(split.parts.constFirst()) : canonical;
  }
  return QFileInfo(standardized(item)).absolutePath() + '/' + split.name;
}

void FrontDoors::openItems(const QStringList& items, std::function<void()> done) {
  QStringList compress;
  for (const QString& item : items) {
    const QString path = standardized(item);
    const QFileInfo info(path);
    // Folders are sorted out first, since one called "old.zip" would otherwise pass for an archive
    // by its name.
    if (info.isDir()) {
      compress << path;
      continue;
    }
    // One of the three is enough. Given "a.zip", "notes.txt" and a folder, this opens a window for
    // the first and leaves the other two for one new archive.
    if (ArchiveFormat::byName(info.fileName()) || ArchiveFormat::byMagic(path) || Splitter::find(path)) {
      ArchiveWindowController::open(path);
      continue;
    }
    compress << path;
  }
  // Everything went to windows, so the request is over; otherwise compressItems() takes over the
  // completion.
  if (compress.isEmpty()) {
    if (done) done();
    return;
  }
  compressItems(compress, std::move(done));
}

void FrontDoors::chooseArchivesToOpen() {
  PanelSpec panelSpec;
  panelSpec.kind = PanelSpec::Kind::openFiles;
  panelSpec.message = QStringLiteral("Choose archives to open.");
  panelSpec.prompt = QStringLiteral("Open");
  panelSpec.multiple = true;
  if (const std::optional<QStringList> chosen = Panels::run(panelSpec)) openItems(*chosen);
}

void FrontDoors::compressItems(const QStringList& given, std::function<void()> done) {
  std::function<void()> finish = once(std::move(done));
  // A folder typed or handed over as "name/" is the folder "name": it names
  // the archive and the question.
  QStringList items;
  for (const QString& item : given) items << standardized(item);
  if (items.isEmpty()) {
    finish();
    return;
  }
  // One question and one archive for all the items together.
  const std::optional<archiveJobs::NewArchive> choice =
      archiveJobs::askNewArchive(items, compressTitle(items), QStringLiteral("Compress"));
  if (!choice) {
    finish();
    return;
  }
  makeArchiveJob(choice->path, choice->format, items, choice->options, finish);
}

void FrontDoors::unpackArchives(const QStringList& items, const std::optional<QString>& destination,
                                bool eachInFolder, std::function<void()> completion) {
  activate();
  // Starts at 1 for the loop itself, so a job that ends early cannot bring the count to 0 while
  // others are still being started. Two archives raise it to 3; the call after the loop and the
  // two jobs' ends bring it back to 0.
  auto pending = std::make_shared<int>(1);
  // What the whole batch unpacked, shown once in one file-manager window.
  auto unpacked = std::make_shared<QStringList>();
  auto finishOne = [pending, unpacked, completion = std::move(completion)] {
    if (--*pending != 0) return;
    if (Prefs::shared().revealAfterExtract() && !unpacked->isEmpty())
      DesktopServices::shared().reveal(*unpacked);
    if (completion) completion();
  };
  QSet<QString> keys;
  for (const QString& item : items) {
    const QString path = standardized(item);
    const std::optional<Splitter::Split> split = Splitter::find(path);
    if (split) {
      const QString key = splitKey(*split, path);
      // Several selected parts of one set start a single job.
      if (keys.contains(key)) continue;
      keys.insert(key);
    }
    const QString name = fileNameOf(path);
    std::shared_ptr<ArchiveSession> session;
    try {
      session = std::make_shared<ArchiveSession>(path);
    } catch (const std::exception& e) {
      // An archive that cannot be opened is reported and the rest go on. It has not been counted
      // yet, so the count stays right.
      showError(e, QStringLiteral("Tarnwell cannot unpack ") + quoted(name) + QStringLiteral("."));
      continue;
    }
    // The job asks through askMain(), which brings the prompt to the main thread. `name` is copied
    // because the session outlives this pass of the loop; the inner references hold because
    // askMain() returns with the answer.
    session->setAskPassword([name](bool again) -> std::optional<QString> {
      return JobQueue::askMain<QString>(
          [&]() -> std::optional<QString> { return promptForPassword(name, again); });
    });
    session->setAskKeep(keepReadablePrompt([name] { return name; }));
    // Counted before the start, so that even a job that ends at once finds itself in the count.
    ++*pending;
    // Without a destination each archive is unpacked beside itself.
    const QString folder = destination ? *destination : QFileInfo(path).absolutePath();
    const QString title = QStringLiteral("Extracting ") + (session->split() ? session->split()->name : name);
    auto result = std::make_shared<QStringList>();
    ProgressController::start(
        JobQueue::shared(), title, nullptr,
        [session, folder, eachInFolder, result](Job& job) {
          archiveJobs::extractWholeArchive(job, *session, folder, eachInFolder, *result);
        },
        [session, result, unpacked, finishOne](JobError error) {
          // Only archives that were unpacked without an error add to what is revealed at the end.
          if (error)
            archiveJobs::finishExtractWhole(error, *session, *result, {});
          else
            *unpacked += *result;
          // Closed before the count goes down, so the completion finds every session of the batch
          // closed.
          session->close();
          finishOne();
        });
  }
  // Takes back the loop's own 1. If no job was started, this is what runs the completion.
  finishOne();
}

void FrontDoors::addToArchive(const QStringList& items, ArchiveFormat format, const QString& name,
                              std::function<void()> done) {
  std::function<void()> finish = once(std::move(done));
  if (items.isEmpty()) {
    finish();
    return;
  }
  // Checked before a target is chosen or a job started, so a format without a writer ends in one
  // alert.
  if (!Engines::writer(format)) {
    AlertSpec alert;
    alert.message = platformText::noWriterForFormat(format.displayName());
    alert.informative = QStringLiteral("Settings ▸ Tools shows where to get one.");
    Alert::run(alert);
    finish();
    return;
  }
  // The first item decides the folder, also when the others lie elsewhere: "/work/a.txt" and
  // "/other/b.txt" go to an archive in "/work".
  const QString folder = QFileInfo(standardized(items.constFirst())).absolutePath();
  const QString target = uniqueURL(QDir(folder).filePath(name + '.' + format.extensions().constFirst()));
  makeArchiveJob(target, format, items, Engines::createOptionsFromPrefs(), finish);
}

void FrontDoors::newArchive() {
  // With no items to pack there is no job; the chosen path, format and options go to a new archive
  // window.
  const std::optional<archiveJobs::NewArchive> choice =
      archiveJobs::askNewArchive({}, QStringLiteral("New Archive"), QStringLiteral("Create"));
  if (choice) ArchiveWindowController::openNew(choice->path, choice->format, choice->options);
}

void FrontDoors::compressFiles() {
  PanelSpec panelSpec;
  panelSpec.kind = PanelSpec::Kind::openItems;
  panelSpec.message = QStringLiteral("Choose files and folders to pack into a new archive.");
  panelSpec.prompt = QStringLiteral("Choose");
  panelSpec.multiple = true;
  if (const std::optional<QStringList> chosen = Panels::run(panelSpec)) compressItems(*chosen);
}

void FrontDoors::joinParts(QWidget* front) {
  if (front) {
    for (ArchiveWindowController* controller : ArchiveWindowController::openWindows()) {
      // front->window() is the top-level window, so any widget inside an archive window will do as
      // `front`.
      if (controller->isClosed() || controller->window() != front->window()) continue;
      const ArchiveSession& first = *controller->levels().front().session;
      // The front window's archive is not split, so the user is asked for parts instead.
      if (!first.split()) break;
      const QString part =
          first.split()->parts.isEmpty() ? first.fileURL() : first.split()->parts.constFirst();
      joinSplitParts({part}, std::nullopt, {});
      return;
    }
  }
  chooseSplitPartsToJoin();
}

void FrontDoors::chooseSplitPartsToJoin() {
  activate();
  PanelSpec panelSpec;
  panelSpec.kind = PanelSpec::Kind::openFiles;
  panelSpec.message = QStringLiteral(
      "Choose a part of each split file (any part: .001, .z01, .zip, .r00, .part1.rar …). Tarnwell finds the "
      "others.");
  panelSpec.prompt = QStringLiteral("Join");
  panelSpec.multiple = true;
  const std::optional<QStringList> chosen = Panels::run(panelSpec);
  if (chosen && !chosen->isEmpty()) joinSplitParts(*chosen, std::nullopt, {});
}

void FrontDoors::toggleJunk() {
  Prefs& prefs = Prefs::shared();
  const bool on = !prefs.showHiddenFiles();
  // Saved before it is applied, so the setting already holds the new value when the open windows
  // redraw.
  prefs.setShowHiddenFiles(on);
  applyShowHidden(on);
}

void FrontDoors::applyShowHidden(bool on) {
  for (ArchiveWindowController* controller : ArchiveWindowController::openWindows()) {
    if (controller->isClosed()) continue;
    // All of a window's sessions are switched before its rows are read again. A session without an
    // index has nothing to switch.
    for (const std::shared_ptr<ArchiveSession>& session : controller->sessions())
      if (const std::shared_ptr<const FolderIndex> index = session->index()) index->setShowHidden(on);
    controller->refreshRows();
  }
}

}  // namespace tarnwell
