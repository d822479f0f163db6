#pragma once

#include <QHash>
#include <QList>
#include <QString>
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
  FolderIndex(const FolderIndex& other);
  FolderIndex& operator=(const FolderIndex& other);

  // Every entry, synthesized folders included, in the order they were first
  // listed (synthesized folders after the listed entries).
  const std::vector<ArchiveEntry>& all() const { return entries_; }
  // The entry at exactly this path, or null.
  const ArchiveEntry* entry(const QString& path) const;
  bool contains(const QString& path) const { return byPath_.contains(path); }

  // The folder's direct children; hidden ones left out unless showHidden.
  QList<ArchiveEntry> children(const QString& folder) const;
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
  std::vector<ArchiveEntry> entries_;
  std::vector<bool> hidden_;
  QHash<QString, int> byPath_;
  QHash<QString, std::vector<int>> childrenByFolder_;
  qint64 totalSize_ = 0;
  qint64 totalPacked_ = 0;
  int fileCount_ = 0;
  bool hasPackedSizes_ = false;
  bool anyEncrypted_ = false;
  mutable std::atomic<bool> showHidden_{false};
};

}  // namespace tarnwell
