#pragma once

#include <QList>
#include <QString>
#include <QStringView>
#include <atomic>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// The folder tree of one listing: every entry by path, the direct children of
// every folder (the top level under ""), the folders deeper paths imply, the
// totals and the hidden rule. Built once per listing and then read-only,
// except showHidden, an atomic flag that owners flip from the main thread
// while job threads read the index.
class FolderIndex {
public:
  FolderIndex() = default;
  FolderIndex(const QList<ArchiveEntry>& entries, bool showHidden);
  // The same, taking the entries over.
  struct TakeOver {};
  FolderIndex(TakeOver, std::vector<ArchiveEntry>&& entries, bool showHidden);
  FolderIndex(const FolderIndex& other);
  FolderIndex& operator=(const FolderIndex& other);

  // Every entry, synthesized folders included, in the order they were first
  // listed (synthesized folders after the listed entries).
  const std::vector<ArchiveEntry>& all() const { return entries_; }
  // The entry at exactly this path, or null.
  const ArchiveEntry* entry(const QString& path) const;
  bool contains(const QString& path) const { return find(path) >= 0; }

  // The folder's direct children; hidden ones left out unless showHidden.
  QList<ArchiveEntry> children(const QString& folder) const;
  // The same children as indexes into all(), in the same order, without
  // copying an entry.
  std::vector<int> childIndexes(const QString& folder) const;
  // 0 when showHidden is on, else how many direct children are hidden.
  int hiddenCount(const QString& folder) const;
  // Every entry below the folder at any depth, hidden ones included.
  QList<ArchiveEntry> descendants(const QString& folder) const;

  qint64 totalSize() const { return totalSize_; }
  qint64 totalPacked() const { return totalPacked_; }
  int fileCount() const { return fileCount_; }
  bool hasPackedSizes() const { return hasPackedSizes_; }
  bool anyEncrypted() const { return anyEncrypted_; }

  bool showHidden() const { return showHidden_.load(std::memory_order_relaxed); }
  // Changes only the flag; safe while other threads read the index.
  void setShowHidden(bool on) const { showHidden_.store(on, std::memory_order_relaxed); }

  // The hidden rule: a component begins with "." or is "__MACOSX".
  static bool isHiddenPath(const QString& path);

private:
  // The entry with exactly this path, or -1.
  int find(QStringView path) const;
  int find(QStringView path, size_t hash) const;
  void insertSlot(size_t hash, int index);
  void growSlots();
  // The direct children of entry `parent` (or of the top level, root()) as
  // indexes into entries_.
  int root() const { return int(entries_.size()); }
  const int* childrenBegin(int parent) const { return childList_.data() + childStart_[size_t(parent)]; }
  const int* childrenEnd(int parent) const { return childList_.data() + childStart_[size_t(parent) + 1]; }
  int folderSlot(const QString& folder) const;

  std::vector<ArchiveEntry> entries_;
  std::vector<char> hidden_;
  // Open addressing over entries_ by path: the top 32 bits of the path's
  // hash above the entry's index + 1; 0 is an empty slot. The slot of a hash
  // is its top bits, so that filling the table in hash order runs through
  // memory once instead of jumping around in it, and a larger table places
  // the slots without hashing a path again.
  std::vector<quint64> slots_;
  int slotShift_ = 64;
  int slotsUsed_ = 0;
  // Children of entry i (the top level at root()): childList_ from
  // childStart_[i] to childStart_[i + 1], in the order of entries_.
  std::vector<int> childStart_;
  std::vector<int> childList_;
  qint64 totalSize_ = 0;
  qint64 totalPacked_ = 0;
  int fileCount_ = 0;
  bool hasPackedSizes_ = false;
  bool anyEncrypted_ = false;
  mutable std::atomic<bool> showHidden_{false};
};

}  // namespace tarnwell
