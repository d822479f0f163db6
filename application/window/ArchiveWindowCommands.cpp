// The archive window's commands: editing (Add Files, Delete, New Folder,
// Rename, Reload), opening and Open With, extracting, saving as a new
// archive, testing and showing the file, and adding items from outside.
#include <QFileInfo>
#include <QMainWindow>
#include <cerrno>
#include <memory>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/DesktopServices.h"
#include "session/CreateArchive.h"
#include "session/SessionFiles.h"
#include "window/Alert.h"
#include "window/ArchiveMainWindow.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/Choosers.h"
#include "window/CommandTexts.h"
#include "window/ExtractWholeArchive.h"
#include "window/NewArchiveDialog.h"
#include "window/OpenPlan.h"
#include "window/OwnArchiveFiles.h"
#include "window/ProgressController.h"
#include "window/RenameCheck.h"

namespace tarnwell {

namespace {

// The bytes the files of `index` hold, of those at or below the chosen
// entries when there is a choice.
qint64 bytesToPack(const FolderIndex& index, const std::optional<std::vector<ArchiveEntry>>& chosen) {
  // An entry whose size is unknown adds nothing, so the sum is a lower bound: files of 100 bytes,
  // unknown size and 50 bytes give 150.
  qint64 total = 0;
  auto add = [&total](const ArchiveEntry& e) {
    if (!e.isDirectory && e.size) total += *e.size;
  };
  if (!chosen) {
    for (const ArchiveEntry& e : index.all()) add(e);
    return total;
  }
  // A chosen folder counts for nothing itself, since `add` skips directories; its files come in
  // through the descendants. Choosing the folder docs, with files of 10 and 20 bytes at any depth
  // below it, gives 30.
  for (const ArchiveEntry& c : *chosen) {
    add(c);
    if (c.isDirectory)
      for (const ArchiveEntry& e : index.descendants(c.path)) add(e);
  }
  return total;
}

QString folderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

// Paths inside an archive have no leading slash, and the top folder is the empty string. So
// "a.txt" placed in "" stays "a.txt", while in "docs" it becomes "docs/a.txt"; joining without the
// test would give "/a.txt", which the index lookups would not match.
QString placed(const QString& folder, const QString& name) {
  return folder.isEmpty() ? name : folder + '/' + name;
}

QStringList namesOf(const std::vector<ArchiveEntry>& entries) {
  QStringList names;
  // As the list shows them.
  for (const ArchiveEntry& e : entries) names << e.decodedName();
  return names;
}

}  // namespace

// ---- Adding ------------------------------------------------------------------------

void ArchiveWindowController::addFiles() {
  // `top` serves only until the chooser opens. The chooser runs an event loop in which the user
  // may move about, so the target folder is read from `levels_` again afterwards.
  const Level& top = levels_.top();
  const QString label = top.folder.isEmpty() ? top.session->displayName() : top.folder;
  // The chooser starts beside the outermost archive. The file of an inner one is a copy in a
  // folder of its own, which is removed when the window closes, so it is no place to send the
  // user.
  const std::optional<QStringList> chosen = choosers::chooseItems(
      commandText::addFilesMessage(label), folderOf(levels_.at(0).session->fileURL()), window_);
  // The window may have closed while the chooser was up; `closed_` is tested after a dialog before
  // anything more is done with the window.
  if (!chosen || closed_) return;
  addItems(*chosen, levels_.top().folder);
}

void ArchiveWindowController::addItems(const QStringList& urls, const QString& folder,
                                       std::optional<QString> cleanup) {
  ArchiveSession& top = topSession();
  // Adding also has callers that do not go through the command's enabled state, so the read-only
  // case is met here, with its reason, rather than by silence.
  if (const std::optional<QString> reason = top.readOnlyReason()) {
    Alert::run(commandText::cannotChange(*reason), window_);
    return;
  }
  if (top.ref().format.isSingleFile()) return;

  // Nothing of the archives shown here goes into them: not their files
  // (under any path), nor a folder that holds one, which would pack the
  // archive being written beside it.
  QStringList own;
  // Every level counts, not only the one shown: an edit to an inner archive is written back
  // through all the archives around it, so each of their files is about to change. A split archive
  // brings in all its parts.
  for (const Level& level : levels_.levels()) {
    own << level.session->fileURL();
    if (level.session->split()) own << level.session->split()->parts;
  }
  const OwnArchiveFiles ownFiles(own);
  QStringList kept;
  for (const QString& url : urls)
    if (!ownFiles.excludes(url)) kept << url;
  if (kept.isEmpty()) return;

  // Conflicts are looked up by full path in the folder that receives the items, but told by name.
  // Adding /tmp/a.txt to docs looks for "docs/a.txt" and lists "a.txt".
  const std::shared_ptr<const FolderIndex> index = top.index();
  QStringList conflicts;
  for (const QString& url : kept) {
    const QString name = QFileInfo(url).fileName();
    if (index->contains(placed(folder, name))) conflicts << name;
  }
  // Answer 0 is the consent to replace; any other answer ends the adding, and the folder to clean
  // up goes at once because no job will follow to remove it.
  if (!conflicts.isEmpty() && Alert::run(commandText::replaceItems(conflicts), window_) != 0) {
    if (cleanup) SessionFiles::removeQuietly(*cleanup);
    return;
  }
  // An edit job as runEdit makes it, which first names an item that went
  // away since it was chosen.
  const std::vector<Level> working = levels_.levels();
  // The job gets its own copy of the level stack and of the operations. Moving to another level
  // while it runs therefore does not change which archives it writes; the shared pointers in the
  // copy keep their sessions alive.
  const std::vector<EditOp> ops{EditOp::add(kept, folder)};
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      commandText::addingTitle(int(kept.size())),
      [working, ops, kept](Job& job) {
        // All items are checked before the first archive is touched, so one missing item ends the
        // job with its name and with nothing changed.
        for (const QString& url : kept)
          if (!SessionFiles::existsNoFollow(url)) throw FileSystemError(url, ENOENT, QStringLiteral("add"));
        applyToLevels(job, working, ops);
      },
      [weak, cleanup](const JobError& error) {
        if (weak) weak->editFinished(error, cleanup, {});
      });
}

// ---- Deleting, new folders, renaming, reloading ---------------------------------------

void ArchiveWindowController::deleteSelected() {
  // The selection is taken once, before the question, so what is deleted is exactly what the
  // question named, even if the selection changes while it is up.
  const std::vector<ArchiveEntry> selected = selectedEntries();
  // The list's keys reach `runCommand` without a look at whether the action is enabled, so the
  // command tests its own conditions and beeps when they do not hold.
  if (selected.empty() || topSession().readOnlyReason() || busy()) {
    systemBeep();
    return;
  }
  // With the preference off the first half is false and no question appears. Otherwise only answer
  // 0 goes on to delete.
  if (Prefs::shared().confirmDelete() &&
      Alert::run(commandText::deleteQuestion(namesOf(selected)), window_) != 0)
    return;
  if (closed_) return;
  QStringList paths;
  for (const ArchiveEntry& e : selected) paths << e.path;
  runEdit(commandText::deletingTitle(), {EditOp::remove(paths)});
}

void ArchiveWindowController::newFolder() {
  ArchiveSession& top = topSession();
  if (top.readOnlyReason() || top.ref().format.isSingleFile() || busy()) {
    systemBeep();
    return;
  }
  const QString folder = levels_.top().folder;
  // The search for a free name uses the index of the whole archive, not the rows shown, so an
  // entry hidden by the filter still counts as taken.
  const std::shared_ptr<const FolderIndex> index = top.index();
  QString path = placed(folder, QStringLiteral("New Folder"));
  // Numbering starts at 2, as the plain name stands for the first: with "New Folder" and "New
  // Folder 2" present, the loop stops at "New Folder 3".
  for (int n = 2; index->contains(path); ++n) path = placed(folder, QStringLiteral("New Folder %1").arg(n));
  QPointer<ArchiveWindowController> weak(this);
  runEdit(commandText::newFolderTitle(), {EditOp::newFolder(path)}, std::nullopt, std::nullopt, [weak, path] {
    if (!weak || weak->closed_) return;
    // By the time the job has ended the list may show another folder, or a filter may leave the
    // new one out. Without a row there is nothing to edit, and the folder simply keeps its name.
    if (weak->model_->rowOf(path) < 0) return;
    // Selecting comes first because `beginRename` takes its entry from the selection and refuses
    // unless exactly one is selected.
    weak->selectRow(path);
    weak->beginRename();
  });
}

void ArchiveWindowController::beginRename() {
  // This is the entry point for F2, the menus and a folder just made. It only checks that one
  // entry can be renamed now; `beginEditingName` opens the editor, and `finishRename` does the
  // work once the editor has closed.
  const std::vector<ArchiveEntry> selected = selectedEntries();
  if (selected.size() != 1 || topSession().readOnlyReason() || busy()) {
    systemBeep();
    return;
  }
  if (model_->rowOf(selected.front().path) < 0) {
    systemBeep();
    return;
  }
  beginEditingName(selected.front().path);
}

void ArchiveWindowController::finishRename(const QString& oldPath, const QString& typed) {
  // `renameEnded` queues this call, so the window may have closed in between. Editing left without
  // committing arrives here too, with the old name as `typed`.
  if (closed_) return;
  const std::shared_ptr<const FolderIndex> index = topSession().index();
  const RenameCheck check =
      RenameCheck::of(oldPath, typed, [&index](const QString& path) { return index->contains(path); });
  switch (check.outcome) {
    case RenameCheck::Outcome::nothing:
      // The list is rebuilt even though the archive stays as it was, so that the row shows the
      // entry's name and not what was typed. The refused case does the same after its alert.
      refreshRows();
      return;
    case RenameCheck::Outcome::refused:
      Alert::run(*check.alert, window_);
      refreshRows();
      return;
    case RenameCheck::Outcome::rename: {
      // The renamed row stays the selected one, so that F2 reaches it again.
      QPointer<ArchiveWindowController> weak(this);
      // Copied out of `check`, which is gone by the time the edit job ends and the row is
      // selected.
      const QString newPath = check.newPath;
      runEdit(commandText::renamingTitle(), {EditOp::rename(oldPath, newPath)}, std::nullopt, std::nullopt,
              [weak, newPath] {
                if (weak && !weak->closed_) weak->selectRow(newPath);
              });
      return;
    }
  }
}

void ArchiveWindowController::reload() {
  // The job holds the session itself, not the controller, so it can finish reading even when the
  // window goes away meanwhile.
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  runJob(commandText::readingTitle(session->displayName()), [session](Job& job) {
    // Caches go first, so that nothing read before is taken for the file's present contents. A new
    // session needs no more than that; one already listed is reloaded, and one that was never
    // listed gets its first load.
    session->dropCaches();
    if (session->isNew()) return;
    if (session->listedBy())
      session->reload(job);
    else
      session->load(job);
  });
}

// ---- Opening -------------------------------------------------------------------------

void ArchiveWindowController::openSelected() {
  // A selected folder that the plan names wins over all else. An inner archive is opened in the
  // window only when no file goes to an app, so a mixed selection does not change the level under
  // the user's eyes.
  const OpenPlan plan = OpenPlan::of(selectedEntries());
  if (plan.folder) {
    showFolder(*plan.folder, true);
    return;
  }
  for (const ArchiveEntry& entry : plan.inApps) openEntryInApp(entry);
  if (plan.inApps.empty() && plan.innerArchive) openInnerArchive(*plan.innerArchive);
}

void ArchiveWindowController::openEntryInApp(const ArchiveEntry& entry,
                                             std::optional<DesktopServices::App> app) {
  // Works in two steps: the job writes a copy of the entry to disk, then the completion, back with
  // the window, hands that copy to an app. Without `app`, the default one for the copy's type is
  // looked up.
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  // The box both steps share: the job fills in the path and the completion reads it. It must be on
  // the heap because this method has returned long before either runs.
  auto copy = std::make_shared<QString>();
  const QString name = entry.decodedName();
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      commandText::openingTitle(name),
      [session, entry, copy](Job& job) { *copy = session->openEntry(entry, job); },
      [weak, copy, name, app](const JobError& error) {
        // No alert here for a failed job: `jobEnded` has shown it before calling the completion.
        if (error || copy->isEmpty() || !weak) return;
        DesktopServices& desktop = DesktopServices::shared();
        std::optional<DesktopServices::App> opener = app;
        // Asked first, so that a file nothing opens gets a message rather
        // than silence.
        if (!opener) opener = desktop.defaultApp(DesktopServices::mimeTypeOf(*copy));
        if (!opener) {
          Alert::run(commandText::noAppOpens(name), weak->window_);
          return;
        }
        // `open` answers with a problem only when it fails, so an empty result means that the app
        // was started.
        if (const std::optional<QString> problem = desktop.open({*copy}, *opener))
          Alert::run(commandText::noAppOpens(name, *problem), weak->window_);
      });
}

void ArchiveWindowController::openWith() {
  std::optional<ArchiveEntry> file;
  // The first file in the selection is the one opened; folders are passed over. With a folder,
  // a.txt and b.txt selected, that is a.txt.
  for (const ArchiveEntry& e : selectedEntries())
    if (!e.isDirectory) {
      file = e;
      break;
    }
  if (!file) {
    systemBeep();
    return;
  }
  const QString name = file->name();
  // No copy of the entry exists yet, so the apps offered are those for the type its name suggests.
  const std::optional<choosers::AppChoice> choice =
      choosers::chooseApp(commandText::openWithMessage(name), DesktopServices::mimeTypeOf(name), window_);
  if (!choice || closed_) return;
  // The choice holds either a known app or, when `app` is empty, a file the user pointed to, which
  // must first be turned into an app.
  std::optional<DesktopServices::App> app = choice->app;
  if (!app) {
    QString problem;
    app = DesktopServices::shared().appFromFile(choice->otherFile, &problem);
    if (!app) {
      Alert::run(commandText::noAppOpens(name, problem), window_);
      return;
    }
  }
  openEntryInApp(*file, app);
}

// ---- Extracting --------------------------------------------------------------------------

void ArchiveWindowController::extractSelected() {
  // With nothing selected the command means the whole archive, and follows the rules of
  // `extractAll`, which leaves the window usable.
  const std::vector<ArchiveEntry> selected = selectedEntries();
  if (selected.empty()) {
    extractAll();
    return;
  }
  const std::optional<QString> folder = choosers::chooseFolder(
      commandText::extractMessage(namesOf(selected)), folderOf(levels_.at(0).session->fileURL()), window_);
  if (!folder || closed_) return;
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  // Filled by the job and read by its completion; shared ownership keeps it alive for both.
  auto results = std::make_shared<ResultsBox>();
  const QString destination = *folder;
  runJob(
      commandText::extractingTitle(),
      [session, selected, destination, results](Job& job) {
        results->urls = session->extract(selected, destination, job);
      },
      [results](const JobError& error) {
        if (!error && Prefs::shared().revealAfterExtract() && !results->urls.isEmpty())
          DesktopServices::shared().reveal(results->urls);
      });
}

void ArchiveWindowController::extractAll() {
  const QString name = topSession().displayName();
  const std::optional<QString> folder = choosers::chooseFolder(
      commandText::extractAllMessage(name), folderOf(levels_.at(0).session->fileURL()), window_);
  if (!folder || closed_) return;
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  auto results = std::make_shared<ResultsBox>();
  const QString destination = *folder;
  // The completion goes on even if the window has closed, since the files are extracted all the
  // same. This pointer then reads null, where `window_` could no longer be reached.
  QPointer<QMainWindow> parent(window_);
  // Not a window job: the window stays free to use while it runs.
  ProgressController::start(
      queue_, commandText::extractingAllTitle(name), window_,
      [session, destination, results](Job& job) {
        // Started on the same queue as the window's jobs but without `runJob`, so `jobs_` stays as
        // it is and the window is not busy. `isIdle` still sees it through the queue.
        extractWholeArchive(job, *session, destination, false, *results);
      },
      [session, results, parent](const JobError& error) {
        finishExtractWhole(error, *session, *results, {}, parent.data());
      });
}

// ---- Saving as a new archive ----------------------------------------------------------------

void ArchiveWindowController::recompress() {
  compressToNewArchive(std::nullopt);
}

void ArchiveWindowController::compressSelectionToNew() {
  // An empty selection stands for everything in the folder shown, not for the whole archive; at
  // the top level of the archive the two hold the same entries.
  std::vector<ArchiveEntry> selected = selectedEntries();
  if (selected.empty()) {
    const QList<ArchiveEntry> shown = topSession().index()->children(levels_.top().folder);
    selected.assign(shown.begin(), shown.end());
  }
  compressToNewArchive(selected);
}

void ArchiveWindowController::compressToNewArchive(
    const std::optional<std::vector<ArchiveEntry>>& selection) {
  // No `selection` means the whole archive. The method first works out a title and a suggested
  // name, then asks for the target, and then runs one job that unpacks into a work folder and
  // packs from there.
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  const QString displayName = session->displayName();
  const QString base = ArchiveFormat::baseName(QStringLiteral("/") + displayName);
  QString title;
  QString prompt;
  QString name = base;
  bool singleFile = false;
  if (selection) {
    prompt = commandText::compressPrompt();
    // A single choice lends its name to the new archive, and only a file, not a folder, allows the
    // formats that hold one file.
    if (selection->size() == 1) {
      name = selection->front().name();
      singleFile = !selection->front().isDirectory;
      title = commandText::compressOneTitle(name);
    } else {
      title = commandText::compressManyTitle(int(selection->size()));
    }
  } else {
    prompt = commandText::savePrompt();
    title = commandText::saveAsTitle(displayName);
    const std::shared_ptr<const FolderIndex> index = session->index();
    const ArchiveEntry* only = nullptr;
    int files = 0;
    for (const ArchiveEntry& e : index->all())
      if (!e.isDirectory) {
        ++files;
        // Each file overwrites the last one noted, so `only` means something just when the count
        // ends at 1.
        only = &e;
      }
    // Both counts are needed: a lone file beside an empty folder gives one file but two top
    // entries, and such an archive does not count as a single file.
    if (files == 1 && index->children(QString()).size() == 1) {
      name = only->name();
      singleFile = true;
    }
  }

  // The archives open here are never the target: not under another path,
  // nor one of a split set's parts.
  QStringList own;
  for (const Level& level : levels_.levels()) {
    own << level.session->fileURL();
    if (level.session->split()) own << level.session->split()->parts;
  }
  auto ownFiles = std::make_shared<OwnArchiveFiles>(own);
  // Returning a text refuses the target with that reason; returning nothing accepts it. `isOwn` is
  // asked here, not `excludes` as when adding, because a target is one file and not a folder that
  // may hold others.
  const TargetCheck refuse = [ownFiles](const QString& target) -> std::optional<QString> {
    if (ownFiles->isOwn(target)) return commandText::isTheOpenArchive(QFileInfo(target).fileName());
    return std::nullopt;
  };
  const std::optional<NewArchiveChoice> choice = askNewArchive(
      {}, title, prompt, name, folderOf(levels_.at(0).session->fileURL()), singleFile, window_, refuse);
  if (!choice || closed_) return;

  const QString fileName = QFileInfo(choice->url).fileName();
  auto results = std::make_shared<ResultsBox>();
  const NewArchiveChoice target = *choice;
  // `selection` refers to the caller's vector, which is gone once this method returns, so the job
  // needs a copy.
  const std::optional<std::vector<ArchiveEntry>> chosen = selection;
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      commandText::compressingTitle(fileName),
      [session, chosen, target, results](Job& job) {
        // The size check below reads the index, so a session that has not been listed is loaded
        // first.
        if (!session->listedBy() && !session->isNew()) session->load(job);
        // What the writer refuses is told before the unpacking.
        checkCreating(target.format, nullptr, target.options, bytesToPack(*session->index(), chosen));
        const QString work = makeWorkFolder(QStringLiteral("recompress"));
        try {
          // Items are the unpacked paths in the work folder. The test for none sits inside the try
          // block, so that its exception removes the work folder as well.
          const QStringList items = session->extract(chosen, work, job);
          if (items.isEmpty()) throw ArchiveError::failed(commandText::nothingToCompress());
          results->urls = createArchive(target.url, target.format, items, nullptr, target.options, job);
        } catch (...) {
          // A failure in unpacking or packing ends up here; the half-filled folder goes, and the
          // exception travels on so that the job still counts as failed.
          SessionFiles::removeQuietly(work);
          throw;
        }
        SessionFiles::removeQuietly(work);
      },
      [weak, fileName, results](const JobError& error) {
        if (error) {
          showError(error, commandText::wasNotMade(fileName), weak ? weak->window_ : nullptr);
          return;
        }
        if (Prefs::shared().revealAfterCompress() && !results->urls.isEmpty())
          DesktopServices::shared().reveal(results->urls);
      });
}

// ---- Testing and showing ----------------------------------------------------------------------

void ArchiveWindowController::testArchive() {
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  // There is no archive file to test until a new archive has first been written.
  if (session->isNew()) {
    systemBeep();
    return;
  }
  const QString name = session->displayName();
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      commandText::checkingTitle(name), [session](Job& job) { session->test(job); },
      [weak, name](const JobError& error) {
        // A failed test has already had its alert from `jobEnded`; only the good result is told
        // here.
        if (error || !weak || weak->closed_) return;
        Alert::run(commandText::noProblems(name), weak->window_);
      });
}

void ArchiveWindowController::showInFinder() {
  // The outermost file is shown at every level, since the inner ones are copies the user did not
  // place. A missing file, or a desktop that cannot show it, gives a beep.
  const QString file = levels_.at(0).session->fileURL();
  if (!QFileInfo::exists(file) || !DesktopServices::shared().reveal({file})) systemBeep();
}

}  // namespace tarnwell
