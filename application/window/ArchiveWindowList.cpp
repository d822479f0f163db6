// The archive window's list and what surrounds it: the rows of the shown
// folder of the top level (its filter applied, the selection kept across a
// rebuild), the path bar, the banner, the note of an empty archive and the
// status line, and what a command acts on (the selection, or the row
// right-clicked outside it). Everything here reads the top level's listing
// in memory; nothing asks the archive.
#include <QItemSelection>
#include <QLabel>
#include <QLineEdit>
#include <algorithm>

#include "engines/Engines.h"
#include "model/Prefs.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/ElidedLabel.h"
#include "window/PathBar.h"
#include "window/WindowKeyboard.h"
#include "window/WindowTexts.h"

namespace tarnwell {

void ArchiveWindowController::refreshRows() {
  if (closed_) return;
  Level& top = levels_.top();
  const std::shared_ptr<const FolderIndex> index = top.session->index();
  // Comes first: the folder shown may be gone from a new listing, and the model below is filled
  // from top.folder.
  levels_.settleFolder(*index);

  // Kept by path, since a rebuild can give the same entry another row number.
  QStringList selected;
  for (const QModelIndex& i : table_->selectionModel()->selectedRows())
    if (i.row() < model_->rowCount()) selected << model_->entryAt(i.row()).path;

  model_->showFolder(index, top.folder, filter_);

  if (!selected.isEmpty()) {
    QItemSelection again;
    for (const QString& path : selected) {
      // Negative for a path no longer shown, which then drops out of the selection. Whole rows are
      // selected, because selectedRows() reports only rows with every column selected.
      const int row = model_->rowOf(path);
      if (row >= 0) again.select(model_->index(row, 0), model_->index(row, ArchiveTableModel::columns - 1));
    }
    if (!again.isEmpty()) table_->selectionModel()->select(again, QItemSelectionModel::ClearAndSelect);
  }

  // The status line counts the rows and the selection, so it comes after both are rebuilt.
  updatePathBar();
  updateBanner();
  updateEmptyNote();
  updateStatusLine();
  validateActions();
}

void ArchiveWindowController::updateEmptyNote() {
  const ArchiveSession& top = topSession();
  // Judged by the whole listing, not the shown rows: a filter without matches brings no note.
  const bool empty = top.index()->all().empty();
  QLabel* note = table_->emptyNote();
  note->setText(windowText::emptyNote(top.readOnlyReason().has_value()));
  note->setVisible(empty && !busy());
}

std::optional<QString> ArchiveWindowController::changesWith() {
  const ArchiveSession& top = topSession();
  if (top.readOnlyReason()) return std::nullopt;
  // The writer is looked up again only when another session is on top; having none is remembered
  // too.
  if (writerFor_ != &top) {
    writerFor_ = &top;
    Engine* writer =
        Engines::writer(top.ref().format, Engines::Choices::fromPrefs(Prefs::shared()), top.engines());
    writerName_ = writer ? std::optional<QString>(writer->info().name) : std::nullopt;
  }
  return writerName_;
}

void ArchiveWindowController::updateStatusLine() {
  if (closed_) return;
  const Level& level = levels_.top();
  const ArchiveSession& top = *level.session;
  const std::shared_ptr<const FolderIndex> index = top.index();
  windowText::StatusParts parts;
  parts.rows = model_->rowCount();
  parts.hidden = index->hiddenCount(level.folder);
  const std::vector<ArchiveEntry> selected = selectedEntries();
  parts.selected = int(selected.size());
  for (const ArchiveEntry& e : selected) {
    // A folder counts with the files below it, and unknown sizes add nothing: a folder holding
    // files of 100 and 200 bytes plus a selected file of 50 gives 350 bytes for 2 selected.
    if (e.isDirectory) {
      for (const ArchiveEntry& below : index->descendants(e.path))
        if (!below.isDirectory && below.size) parts.selectedBytes += *below.size;
    } else {
      parts.selectedBytes += e.size.value_or(0);
    }
  }
  parts.fileCount = index->fileCount();
  parts.totalSize = index->totalSize();
  parts.hasPackedSizes = index->hasPackedSizes();
  parts.totalPacked = index->totalPacked();
  if (Engine* lister = top.listedBy()) parts.readWith = lister->info().name;
  if (top.listedBy() || top.isNew()) parts.changesWith = changesWith();
  parts.memoryBytes = top.memoryBytes();
  parts.busy = busy();
  const QString line = windowText::statusLine(parts);
  status_->setText(line);
  // Whole where a narrow window shortens it.
  status_->setToolTip(line);
  status_->update();
}

void ArchiveWindowController::updatePathBar() {
  QList<PathBar::Item> items;
  for (const LevelStack::PathItem& item : levels_.pathItems()) {
    // item.level picks the session the item belongs to, so nested archives each show the icon of
    // their own format.
    const QIcon icon =
        item.isArchive ? icons_.format(levels_.at(item.level).session->ref().format) : icons_.folder();
    items.append({item.title, icon});
  }
  pathBar_->setItems(items);
  windowKeyboard::link(table_, filterField(), pathBar_);
}

void ArchiveWindowController::updateBanner() {
  const ArchiveSession& top = topSession();
  // The name passed is the outermost archive's, whichever level is on top; an empty text hides the
  // banner.
  const QString text =
      windowText::banner(top.readOnlyReason(), levels_.count(), levels_.at(0).session->displayName(),
                         top.isNew(), top.index()->anyEncrypted());
  banner_->setText(text);
  banner_->setVisible(!text.isEmpty());
}

std::vector<ArchiveEntry> ArchiveWindowController::selectedEntries() const {
  std::vector<ArchiveEntry> entries;
  const int count = model_->rowCount();
  // The table's own clicked row goes first, clickedRow_ is the fallback. A click outside the
  // selection acts alone: with rows 2 and 3 selected, clicking 5 gives row 5, clicking 3 gives 2
  // and 3.
  const int clicked = table_->clickedRow() >= 0 ? table_->clickedRow() : clickedRow_;
  if (clicked >= 0 && clicked < count && !table_->selectionModel()->isRowSelected(clicked, QModelIndex())) {
    entries.push_back(model_->entryAt(clicked));
    return entries;
  }
  QList<int> rows;
  for (const QModelIndex& i : table_->selectionModel()->selectedRows()) rows << i.row();
  // The selection model promises no order; sorted, the entries come as listed, and startDragOut
  // takes the first for its picture.
  std::sort(rows.begin(), rows.end());
  for (int row : rows)
    if (row < count) entries.push_back(model_->entryAt(row));
  return entries;
}

void ArchiveWindowController::selectRow(const QString& path) {
  const int row = model_->rowOf(path);
  if (row < 0) return;
  const QModelIndex index = model_->index(row, 0);
  // Moves the current index as well, so the arrow keys go on from here; Rows widens the single
  // cell to its row.
  table_->selectionModel()->setCurrentIndex(index,
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  table_->scrollTo(index);
}

QLineEdit* ArchiveWindowController::filterField() const {
  return toolbar_ ? toolbar_->filterField() : nullptr;
}

void ArchiveWindowController::focusFilter() {
  if (!windowKeyboard::focusFilter(filterField())) systemBeep();
}

void ArchiveWindowController::clearFilter() {
  filter_.clear();
  if (QLineEdit* field = filterField()) {
    // Blocked so that clearing the field does not announce a change; callers rebuild the rows
    // themselves once the folder or level is set.
    const QSignalBlocker quiet(field);
    field->clear();
  }
}

void ArchiveWindowController::setFilter(const QString& text) {
  // The same text again causes no rebuild.
  if (text == filter_) return;
  filter_ = text;
  refreshRows();
}

QString ArchiveWindowController::kindText(const ArchiveEntry& entry) {
  return kinds_.kindOf(entry);
}

QIcon ArchiveWindowController::entryIcon(const ArchiveEntry& entry) {
  // Goes by the name and the folder mark alone, so no contents are read for an icon.
  return icons_.of(entry.isDirectory, kinds_.extensionId(entry.name()));
}

}  // namespace tarnwell
