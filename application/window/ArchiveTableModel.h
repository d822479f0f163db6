#pragma once

#include <QAbstractTableModel>
#include <QBrush>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/FolderIndex.h"
#include "window/EntryIcons.h"
#include "window/KindTexts.h"
#include "window/NameCollator.h"
#include "window/RowOrder.h"

namespace tarnwell {

// The rows of the folder an archive window shows: the folder's children in
// the listing (hidden ones left out as the listing says), those whose name
// contains the filter text, ordered by the column the header chose. Sorting
// is done here (no proxy model): names are ranked once per folder shown and
// every column then orders by integers.
//
// The model keeps the listing it shows alive (its snapshot), and a row is
// only an index into it: data() copies no entry and makes no object per row;
// names point into the listing's paths, kind texts and icons are shared per
// extension, and the other cells' texts are made once, when first shown.
//
// Renaming: only the name cell of the entry at renaming() is editable; a
// committed edit is handed to onRename (old path, typed text) and changes
// nothing here.
class ArchiveTableModel final : public QAbstractTableModel {
  Q_OBJECT

public:
  enum Column { nameColumn, sizeColumn, packedColumn, ratioColumn, modifiedColumn, kindColumn, columns };

  ArchiveTableModel(KindTexts& kinds, EntryIcons& icons, QObject* parent = nullptr);

  // Shows a folder of a listing (a reset). The folder's names are ranked
  // again only when the listing, the folder or the hidden setting changed.
  void showFolder(std::shared_ptr<const FolderIndex> index, const QString& folder, const QString& filter);
  const std::shared_ptr<const FolderIndex>& listing() const { return index_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  void sort(int column, Qt::SortOrder order) override;
  Qt::DropActions supportedDropActions() const override;
  Qt::DropActions supportedDragActions() const override;

  SortKey sortKey() const { return key_; }
  bool ascending() const { return ascending_; }
  static SortKey keyOfColumn(int column);

  // The entry of a row (row < rowCount()).
  const ArchiveEntry& entryAt(int row) const;
  // The row whose entry has this path, or -1.
  int rowOf(const QString& path) const;

  const std::optional<QString>& renaming() const { return renaming_; }
  void setRenaming(std::optional<QString> path);
  std::function<void(const QString& oldPath, const QString& text)> onRename;

  const NameCollator& collator() const { return collator_; }

private:
  void order();
  void applyFilter();
  const QString& cellText(const ShownRow& row, const ArchiveEntry& entry, int column) const;

  KindTexts& kinds_;
  EntryIcons& icons_;
  NameCollator collator_;
  std::shared_ptr<const FolderIndex> index_;
  QString folder_;
  bool showHidden_ = false;
  QString filter_;
  // Every shown child of the folder, ranked, in the current order; and the
  // rows the filter keeps (all of them without a filter).
  std::vector<ShownRow> all_;
  std::vector<ShownRow> rows_;
  // The texts of the size, packed, ratio and modified cells by row slot,
  // made the first time a cell is asked for and then shared.
  mutable std::vector<std::array<QString, 4>> texts_;
  SortKey key_ = SortKey::name;
  bool ascending_ = true;
  std::optional<QString> renaming_;
  QBrush secondary_;
};

}  // namespace tarnwell
