/*
 * Serves one folder of a listing to a table view, filtered and sorted without a proxy.
 * showFolder() builds the full set of rows, order() sorts that set and applyFilter() copies the
 * matching ones into the rows the view sees, so a change of order must be followed by the filter.
 * Rows refer to entries by their number in the listing, which stays the same while rows move. Cell
 * texts are kept apart by slot and made when data() first asks for them.
 */
#include "window/ArchiveTableModel.h"

#include <QApplication>
#include <QPalette>

#include "model/NativeNames.h"
#include "window/WindowTexts.h"

namespace tarnwell {

ArchiveTableModel::ArchiveTableModel(KindTexts& kinds, EntryIcons& icons, QObject* parent)
    : QAbstractTableModel(parent), kinds_(kinds), icons_(icons) {
  // Read once, so that data() can hand the same brush to every cell outside the name column.
  secondary_ = QBrush(QApplication::palette().color(QPalette::Active, QPalette::PlaceholderText));
}

void ArchiveTableModel::showFolder(std::shared_ptr<const FolderIndex> index, const QString& folder,
                                   const QString& filter) {
  beginResetModel();
  // Compared with a remembered value, because the same listing object can come back with this
  // setting changed; comparing pointers alone would keep the old rows.
  const bool hidden = index && index->showHidden();
  if (index != index_ || folder != folder_ || hidden != showHidden_) {
    // Rows first, listing after: the old rows' names point into the old
    // listing.
    all_.clear();
    rows_.clear();
    texts_.clear();
    index_ = std::move(index);
    folder_ = folder;
    showHidden_ = hidden;
    if (index_) all_ = RowOrder::makeRows(index_->all(), index_->childIndexes(folder_), collator_, kinds_);
    // One set of texts for each child, not for each row that passes the filter, so that filtering
    // and sorting leave those already made in place.
    texts_.resize(all_.size());
    order();
  }
  filter_ = filter;
  applyFilter();
  endResetModel();
}

// Sorts the full set only; the visible rows keep their old order until applyFilter() runs. Without
// a listing there is nothing to sort.
void ArchiveTableModel::order() {
  if (index_) RowOrder::sort(all_, index_->all(), key_, ascending_, collator_, kinds_);
}

void ArchiveTableModel::applyFilter() {
  if (filter_.isEmpty()) {
    rows_ = all_;
    return;
  }
  // Walks the full set in its sorted order, so the kept rows need no sorting of their own.
  rows_.clear();
  for (const ShownRow& row : all_) {
    // The name as it is shown counts as well as the name as it is stored.
    const bool codePage437 = index_->all()[size_t(row.entry)].codePage437;
    // Case does not count. The second name is converted only for an entry flagged for it, and only
    // when the stored name did not match.
    if (row.name.contains(filter_, Qt::CaseInsensitive) ||
        (codePage437 && NativeNames::asCodePage437(row.name).contains(filter_, Qt::CaseInsensitive)))
      rows_.push_back(row);
  }
}

int ArchiveTableModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : int(rows_.size());
}

int ArchiveTableModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : columns;
}

// Checks neither the row nor the listing; callers pass a row below rowCount().
const ArchiveEntry& ArchiveTableModel::entryAt(int row) const {
  return index_->all()[size_t(rows_[size_t(row)].entry)];
}

// Compares whole paths row by row, so an entry that the filter hides gives -1 although it is in
// the folder.
int ArchiveTableModel::rowOf(const QString& path) const {
  if (!index_) return -1;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (index_->all()[size_t(rows_[i].entry)].path == path) return int(i);
  return -1;
}

QVariant ArchiveTableModel::data(const QModelIndex& index, int role) const {
  // An index past the last row, as one kept from a longer listing may be, gets an empty value
  // instead of a read outside the rows.
  if (!index.isValid() || size_t(index.row()) >= rows_.size()) return {};
  const ShownRow& row = rows_[size_t(index.row())];
  const ArchiveEntry& e = index_->all()[size_t(row.entry)];
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      switch (column) {
        case nameColumn:
          return windowText::nameText(windowText::shownName(row.name, e.codePage437), e.encrypted);
        case sizeColumn:
        case packedColumn:
        case ratioColumn:
        case modifiedColumn:
          return cellText(row, e, column);
        case kindColumn:
          return const_cast<KindTexts&>(kinds_).kindOf(e.isDirectory, e.isSymlink, row.extensionId);
      }
      return {};
    case Qt::EditRole:
      // Editing starts from the stored name, while the display shows a converted and perhaps
      // decorated one.
      if (column == nameColumn) return row.name;
      return {};
    case Qt::DecorationRole:
      if (column == nameColumn) return const_cast<EntryIcons&>(icons_).of(e.isDirectory, row.extensionId);
      return {};
    case Qt::TextAlignmentRole:
      if (column == sizeColumn || column == packedColumn || column == ratioColumn)
        return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    case Qt::ForegroundRole:
      if (column != nameColumn) return secondary_;
      return {};
    case Qt::ToolTipRole:
      if (column == nameColumn) return windowText::shownName(e.path, e.codePage437);
      return {};
  }
  return {};
}

const QString& ArchiveTableModel::cellText(const ShownRow& row, const ArchiveEntry& e, int column) const {
  // The four cached columns are numbered 1 to 4, so size lands at 0 and modified at 3. The name
  // and kind columns would fall outside the array and must not be passed here.
  QString& text = texts_[size_t(row.slot)][size_t(column - sizeColumn)];
  if (text.isNull()) {
    switch (column) {
      case sizeColumn:
        text = windowText::sizeText(e);
        break;
      case packedColumn:
        text = windowText::packedText(e);
        break;
      case ratioColumn:
        text = windowText::ratioText(e);
        break;
      default:
        text = windowText::modifiedText(e);
        break;
    }
    // Null means not made yet; without this step a cell with no text would be worked out again at
    // each paint.
    if (text.isNull()) text = QLatin1String("");  // made: empty, not null
  }
  return text;
}

QVariant ArchiveTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal) return {};
  if (role == Qt::DisplayRole) {
    switch (section) {
      case nameColumn:
        return QStringLiteral("Name");
      case sizeColumn:
        return QStringLiteral("Size");
      case packedColumn:
        return QStringLiteral("Packed");
      case ratioColumn:
        return QStringLiteral("Ratio");
      case modifiedColumn:
        return QStringLiteral("Modified");
      case kindColumn:
        return QStringLiteral("Kind");
    }
  }
  if (role == Qt::TextAlignmentRole) {
    if (section == sizeColumn || section == packedColumn || section == ratioColumn)
      return QVariant::fromValue(Qt::Alignment(Qt::AlignRight | Qt::AlignVCenter));
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  }
  return {};
}

Qt::ItemFlags ArchiveTableModel::flags(const QModelIndex& index) const {
  // The empty area of the table has no valid index; it takes drops too, not just the folder rows.
  if (!index.isValid()) return Qt::ItemIsDropEnabled;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
  if (entryAt(index.row()).isDirectory) f |= Qt::ItemIsDropEnabled;
  // Matched by path rather than by row, so the right cell stays editable when the rows are sorted
  // anew.
  if (index.column() == nameColumn && renaming_ && entryAt(index.row()).path == *renaming_)
    f |= Qt::ItemIsEditable;
  return f;
}

bool ArchiveTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::EditRole || !index.isValid() || index.column() != nameColumn || !renaming_) return false;
  if (entryAt(index.row()).path != *renaming_) return false;
  // Copied because the callback may call setRenaming() and so change the member while the old path
  // is still in use.
  const QString oldPath = *renaming_;
  if (onRename) onRename(oldPath, value.toString());
  // Tells the view that the edit was taken; the cell shows the old name until a new listing is
  // shown.
  return true;
}

// Sends no signal: flags() reads the new value when next asked, so set it before starting the
// editor.
void ArchiveTableModel::setRenaming(std::optional<QString> path) {
  renaming_ = std::move(path);
}

SortKey ArchiveTableModel::keyOfColumn(int column) {
  switch (column) {
    case sizeColumn:
      return SortKey::size;
    case packedColumn:
      return SortKey::packed;
    case ratioColumn:
      return SortKey::ratio;
    case modifiedColumn:
      return SortKey::modified;
    case kindColumn:
      return SortKey::kind;
    // Covers the name column and any number outside the columns, such as -1 for no sort column.
    default:
      return SortKey::name;
  }
}

void ArchiveTableModel::sort(int column, Qt::SortOrder sortOrder) {
  const SortKey key = keyOfColumn(column);
  const bool ascending = sortOrder == Qt::AscendingOrder;
  if (key == key_ && ascending == ascending_) return;
  // Comes before the persistent indexes are read, since views may add some of their own in answer
  // to this signal.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<int> entries;
  entries.reserve(size_t(before.size()));
  // Must be noted before order() and applyFilter() move the rows, as afterwards a row number no
  // longer leads to its old entry.
  for (const QModelIndex& i : before) entries.push_back(i.isValid() ? rows_[size_t(i.row())].entry : -1);
  key_ = key;
  ascending_ = ascending;
  order();
  applyFilter();
  // Persistent indexes (the selection, the current row) follow their
  // entries.
  if (!before.isEmpty()) {
    QHash<int, int> rowOfEntry;
    rowOfEntry.reserve(qsizetype(rows_.size()));
    for (size_t r = 0; r < rows_.size(); ++r) rowOfEntry.insert(rows_[r].entry, int(r));
    QModelIndexList after;
    after.reserve(before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
      // If an index stood at row 2 for entry 17 and that entry is now at row 5, it moves to row 5
      // in the same column. An entry without a row leaves its index invalid.
      const int row = entries[size_t(i)] < 0 ? -1 : rowOfEntry.value(entries[size_t(i)], -1);
      after.append(row < 0 ? QModelIndex() : createIndex(row, before[i].column()));
    }
    changePersistentIndexList(before, after);
  }
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

Qt::DropActions ArchiveTableModel::supportedDropActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

Qt::DropActions ArchiveTableModel::supportedDragActions() const {
  return Qt::CopyAction | Qt::MoveAction;
}

}  // namespace tarnwell
