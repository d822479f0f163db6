#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "window/KindTexts.h"
#include "window/NameCollator.h"

namespace tarnwell {

// The columns of the list, in column order, by the key that orders them.
enum class SortKey { name, size, packed, ratio, modified, kind };

namespace sortKey {
// "name", "size", "packed", "ratio", "modified", "kind".
QString rawValue(SortKey key);
std::optional<SortKey> fromRawValue(const QString& text);
}  // namespace sortKey

// One row of the shown folder: which entry (an index into the listing's
// entries), its name (the characters of the entry's own path, not a copy),
// the name's rank among the folder's names and its extension's number.
struct ShownRow {
  int entry = 0;
  int nameRank = 0;
  int extensionId = 0;
  // The row's place in the folder as made (makeRows), whatever the order
  // since: a key for what is kept per row.
  int slot = 0;
  QString name;
};

// How the rows of one folder are made and ordered: folders always before
// files, then by the key in the direction asked, and rows of equal value by
// name, ascending whatever the direction. Names are ranked once per folder
// (NameCollator::ranks), so ordering by any column compares integers only.
//
// Absent values: a size or packed size counts as -1, a date as the distant
// past; two folders are equal by size and by ratio. A file's ratio is
// max(0, 1 - packed / size) when its size is at least 1 and its packed size
// is known, else -1.
class RowOrder final {
public:
  // The rows of the entries at `shown` (indexes into `entries`, which must
  // outlive the rows: the names point into the entries' paths), in that
  // order, names ranked.
  static std::vector<ShownRow> makeRows(const std::vector<ArchiveEntry>& entries,
                                        const std::vector<int>& shown, const NameCollator& collator,
                                        KindTexts& kinds);
  // Orders the rows by the key and direction.
  static void sort(std::vector<ShownRow>& rows, const std::vector<ArchiveEntry>& entries, SortKey key,
                   bool ascending, const NameCollator& collator, KindTexts& kinds);
  // A file's ratio as ordering sees it.
  static double ratioOf(const ArchiveEntry& entry);
};

}  // namespace tarnwell
