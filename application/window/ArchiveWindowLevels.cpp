// The archive window's navigation and levels: the first listing, the
// folders shown and their history (Back, Up, the path bar), going into an
// archive inside the shown one and out of it again. The levels themselves
// and what each move does are LevelStack's; here the window carries the
// moves out. Going into an archive is a window job and pushes its level
// only once it was listed; going out asks about copies changed and not put
// back first, and a popped level's session and copy go as the queue's last
// task.
#include <QFileInfo>
#include <QMainWindow>
#include <QPointer>
#include <memory>

#include "session/SessionFiles.h"
#include "window/ArchiveMainWindow.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/KeepReadable.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

// The callers delete the folder this returns, so an extracted copy must have it to itself: for
// /tmp/a/in.zip it is /tmp/a.
QString folderOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

}  // namespace

// The job holds the session itself while its finish holds the window weakly, so a window closed
// during the listing does not take the session away from it.
void ArchiveWindowController::startLoading() {
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      windowText::openingTitle(session->displayName()), [session](Job& job) { session->load(job); },
      [weak, session](const JobError& error) {
        // The window closes only when there is nothing to show: after an error, with no listing
        // and not a new archive.
        if (!error || !weak || session->listedBy() || session->isNew()) return;
        weak->window_->setProperty(openFailedProperty, true);
        weak->window_->close();
      });
}

void ArchiveWindowController::showFolder(const QString& folder, bool remember) {
  if (!levels_.showFolder(folder, remember)) return;
  // Before refreshRows, which hands filter_ to the model. The scrolling and clearing come after
  // it, since it selects again the paths that were selected.
  clearFilter();
  refreshRows();
  table_->scrollToTop();
  table_->clearSelection();
}

void ArchiveWindowController::goUp() {
  const LevelStack::Step step = levels_.upStep();
  switch (step.move) {
    case LevelStack::Move::showFolder:
      showFolder(step.folder, true);
      // After showFolder, which clears the selection and brings in the rows this one is looked for
      // among.
      selectRow(step.select);
      return;
    case LevelStack::Move::beep:
      systemBeep();
      return;
    case LevelStack::Move::leaveLevel:
      leaveLevel();
      return;
  }
}

void ArchiveWindowController::goBack() {
  const LevelStack::Step step = levels_.backStep();
  switch (step.move) {
    case LevelStack::Move::showFolder:
      // The history entry is used up first and remember is false, so that Back does not record the
      // folder it leaves and swing between two folders.
      levels_.dropLastHistory();
      showFolder(step.folder, false);
      return;
    case LevelStack::Move::beep:
      systemBeep();
      return;
    case LevelStack::Move::leaveLevel:
      leaveLevel();
      return;
  }
}

void ArchiveWindowController::pathClicked(int position) {
  const std::vector<LevelStack::PathItem> items = levels_.pathItems();
  if (position < 0 || position >= int(items.size())) return;
  const LevelStack::PathItem target = items[size_t(position)];
  QPointer<ArchiveWindowController> weak(this);
  // Leaving a level may wait for an answer or for copies to be put back, so the walk goes on
  // through callbacks, each checking the window anew. A cancelled question does not call then, and
  // the walk ends at that level.
  LevelStack::walkTo(
      target.level, target.folder,
      [weak]() { return weak && !weak->closed_ ? weak->levels_.topIndex() : -1; },
      [weak](std::function<void()> then) {
        if (weak && !weak->closed_) weak->leaveLevel(std::move(then));
      },
      [weak](const QString& folder) {
        if (weak && !weak->closed_) weak->showFolder(folder, true);
      });
}

void ArchiveWindowController::openInnerArchive(const ArchiveEntry& entry) {
  if (busy()) {
    systemBeep();
    return;
  }
  std::optional<QString> note;
  // From the top outwards, so the nearest read-only archive is named: with level 0 read-only and
  // level 1 not, the note names level 0.
  for (int i = levels_.topIndex(); i >= 0; --i) {
    if (levels_.at(i).session->readOnlyReason()) {
      note = windowText::insideReadOnly(levels_.at(i).session->displayName());
      break;
    }
  }
  std::shared_ptr<ArchiveSession> outer = levels_.top().session;
  auto opened = std::make_shared<std::shared_ptr<ArchiveSession>>();
  const QString name = entry.name();
  const std::function<std::optional<QString>(bool)> prompt = passwordPrompt([name] { return name; });
  const ArchiveSession::KeepPrompt keep = keepReadablePrompt([name] { return name; });
  QPointer<ArchiveWindowController> weak(this);
  runJob(
      windowText::openingTitle(name),
      [outer, entry, note, opened, prompt, keep](Job& job) {
        const QString url = outer->extractInner(entry, job);
        std::shared_ptr<ArchiveSession> inner;
        try {
          inner = std::make_shared<ArchiveSession>(url);
          inner->setLockedBecause(note);
          if (note) inner->setReadOnlyReason(note);
          // The prompts go in before load, which may have to ask for a password.
          inner->setAskPassword(prompt);
          inner->setAskKeep(keep);
          inner->load(job);
        } catch (...) {
          // inner is null when its constructor threw; then only the folder of the copy goes. The
          // error is passed on, so the finish pushes no level.
          if (inner) {
            inner->close();
            SessionFiles::removeQuietly(inner->temp());
          }
          SessionFiles::removeQuietly(folderOf(url));
          throw;
        }
        *opened = std::move(inner);
      },
      [weak, entry, opened](const JobError& error) {
        if (error || !weak || !*opened) return;
        ArchiveWindowController& c = *weak;
        // The level starts at its root with no history; popLevel later uses the entry to select
        // this row again. Pushed before the refresh, which reads the top level.
        c.levels_.push(Level{*opened, entry, QString(), {}});
        c.clearFilter();
        c.refreshRows();
        c.table_->scrollToTop();
        c.table_->clearSelection();
        c.updateTitle();
        emit c.levelsChanged();
      });
}

void ArchiveWindowController::leaveLevel(std::function<void()> then) {
  // The outermost level cannot be left. then is not called here, so a walk along the path bar
  // stops too.
  if (levels_.count() < 2 || busy()) {
    systemBeep();
    return;
  }
  const int topIndex = levels_.topIndex();
  ArchiveSession& top = topSession();
  std::vector<ArchiveSession::Opened> changed;
  if (!top.readOnlyReason()) changed = top.unsavedOpened();
  if (changed.empty()) {
    popLevel();
    // After the pop, so that then already finds the outer level on top.
    if (then) then();
    return;
  }
  QStringList paths;
  for (const auto& record : changed) paths << PutBackWatch::shownPath(top, record);
  QPointer<ArchiveWindowController> weak(this);
  switch (askAboutChangedFiles(paths, true)) {
    case ChangedAnswer::update: {
      std::vector<ChangedItem> items;
      for (const auto& record : changed) items.push_back({topIndex, record});
      putBack(std::move(items), [weak, then] {
        if (!weak || weak->closed_) return;
        weak->popLevel();
        if (then) then();
      });
      return;
    }
    case ChangedAnswer::withoutUpdating:
      popLevel();
      if (then) then();
      return;
    case ChangedAnswer::cancel:
      return;
  }
}

void ArchiveWindowController::popLevel() {
  std::optional<Level> removed = levels_.pop();
  if (!removed) return;
  std::shared_ptr<ArchiveSession> session = removed->session;
  session->clearOpened();
  const QString copyFolder = folderOf(session->fileURL());
  // A job without the busy mark (Extract All) may still read the copy: the
  // session goes when the queue gets to it.
  queue_.addLast([session, copyFolder] {
    // Closed first, as the session's file lies in the folder removed next. The captured pointer
    // keeps the session alive until this runs.
    session->close();
    SessionFiles::removeQuietly(copyFolder);
  });
  clearFilter();
  refreshRows();
  if (removed->entry) selectRow(removed->entry->path);
  updateTitle();
  emit levelsChanged();
}

}  // namespace tarnwell
