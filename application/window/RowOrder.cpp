/*
 * Builds the rows of a listing and sorts them by one key. makeRows ranks the names once, and sort
 * then compares those integers instead of text. A row refers to its entry by index, so both calls
 * need the same entries in the same order.
 */
#include "window/RowOrder.h"

#include <QHash>
#include <algorithm>
#include <limits>

namespace tarnwell {

namespace sortKey {

QString rawValue(SortKey key) {
  switch (key) {
    case SortKey::name:
      return QStringLiteral("name");
    case SortKey::size:
      return QStringLiteral("size");
    case SortKey::packed:
      return QStringLiteral("packed");
    case SortKey::ratio:
      return QStringLiteral("ratio");
    case SortKey::modified:
      return QStringLiteral("modified");
    case SortKey::kind:
      return QStringLiteral("kind");
  }
  return {};
}

// Goes through rawValue, so the two directions cannot disagree; unknown text gives no key. A new
// SortKey has to be added to this list as well.
std::optional<SortKey> fromRawValue(const QString& text) {
  for (SortKey key :
       {SortKey::name, SortKey::size, SortKey::packed, SortKey::ratio, SortKey::modified, SortKey::kind})
    if (rawValue(key) == text) return key;
  return std::nullopt;
}

}  // namespace sortKey

std::vector<ShownRow> RowOrder::makeRows(const std::vector<ArchiveEntry>& entries,
                                         const std::vector<int>& shown, const NameCollator& collator,
                                         KindTexts& kinds) {
  std::vector<ShownRow> rows(shown.size());
  std::vector<QString> names(shown.size());
  for (size_t i = 0; i < shown.size(); ++i) {
    const QString& path = entries[size_t(shown[i])].path;
    // Without a slash this is -1, and the name starts at 0: the whole path. The names share the
    // path's memory, so the rows must not outlive the entries or a change to their paths.
    const qsizetype slash = path.lastIndexOf(u'/');
    // The name over the path's own characters: the listing keeps them.
    names[i] = QString::fromRawData(path.constData() + slash + 1, path.size() - slash - 1);
    rows[i].entry = shown[i];
    rows[i].slot = int(i);
    rows[i].extensionId = kinds.extensionId(names[i]);
  }
  const std::vector<int> ranks = collator.ranks(names);
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i].nameRank = ranks[i];
    rows[i].name = std::move(names[i]);
  }
  return rows;
}

// 200 bytes packed into 50 give 0.75; a file that grew gives 0. The -1 for an unknown ratio sorts
// below both, and the size test also keeps zero out of the division.
double RowOrder::ratioOf(const ArchiveEntry& e) {
  if (e.isDirectory || !e.size || *e.size < 1 || !e.packed) return -1;
  return std::max(0.0, 1.0 - double(*e.packed) / double(*e.size));
}

void RowOrder::sort(std::vector<ShownRow>& rows, const std::vector<ArchiveEntry>& entries, SortKey key,
                    bool ascending, const NameCollator& collator, KindTexts& kinds) {
  // The value of each row for the key, made once.
  struct Keyed {
    bool folder;
    qint64 value;
    double ratio;
    int nameRank;
    int entry;
    int position;
  };
  constexpr qint64 distantPast = std::numeric_limits<qint64>::min();

  // Kind texts ranked among themselves: a handful per folder.
  QHash<int, int> kindRank;  // extension id (folders -1, links -2) -> rank
  if (key == SortKey::kind) {
    std::vector<int> ids;
    std::vector<QString> texts;
    for (const ShownRow& row : rows) {
      const ArchiveEntry& e = entries[size_t(row.entry)];
      const int id = e.isDirectory ? -1 : e.isSymlink ? -2 : row.extensionId;
      if (kindRank.contains(id)) continue;
      // The 0 only marks the id as seen, so each kind is ranked once; the real rank replaces it
      // below.
      kindRank.insert(id, 0);
      ids.push_back(id);
      texts.push_back(kinds.kindOf(e.isDirectory, e.isSymlink, row.extensionId));
    }
    const std::vector<int> ranks = collator.ranks(texts);
    for (size_t i = 0; i < ids.size(); ++i) kindRank[ids[i]] = ranks[i];
  }

  std::vector<Keyed> keyed(rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const ShownRow& row = rows[i];
    const ArchiveEntry& e = entries[size_t(row.entry)];
    Keyed& k = keyed[i];
    k.folder = e.isDirectory;
    k.value = 0;
    k.ratio = 0;
    k.nameRank = row.nameRank;
    k.entry = row.entry;
    k.position = int(i);
    switch (key) {
      case SortKey::size:
        // An unknown size counts as -1, so it sorts apart from an empty file, before it when
        // ascending.
        k.value = e.isDirectory ? 0 : e.size.value_or(-1);
        break;
      case SortKey::packed:
        k.value = e.packed.value_or(-1);
        break;
      case SortKey::ratio:
        k.ratio = e.isDirectory ? 0 : ratioOf(e);
        break;
      case SortKey::modified:
        k.value = e.modified && e.modified->isValid() ? e.modified->toMSecsSinceEpoch() : distantPast;
        break;
      case SortKey::kind:
        k.value = kindRank.value(e.isDirectory ? -1 : e.isSymlink ? -2 : row.extensionId);
        break;
      case SortKey::name:
        k.value = row.nameRank;
        break;
    }
  }
  const bool byRatio = key == SortKey::ratio;
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    // Folders come first in both directions; only the key's own comparison turns round with
    // ascending, while ties always run by rising name rank.
    if (a.folder != b.folder) return a.folder;
    if (byRatio) {
      if (a.ratio != b.ratio) return ascending ? a.ratio < b.ratio : a.ratio > b.ratio;
    } else if (a.value != b.value) {
      return ascending ? a.value < b.value : a.value > b.value;
    }
    if (a.nameRank != b.nameRank) return a.nameRank < b.nameRank;
    // std::sort does not keep the order of equal elements, so this last test makes the result
    // repeatable.
    return a.entry < b.entry;  // names equal but for case: listing order
  });
  std::vector<ShownRow> sorted;
  sorted.reserve(rows.size());
  // Each position occurs once in keyed, so no row is moved from twice. The slot given in makeRows
  // travels with its row unchanged.
  for (const Keyed& k : keyed) sorted.push_back(std::move(rows[size_t(k.position)]));
  rows.swap(sorted);
}

}  // namespace tarnwell
