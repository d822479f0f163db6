#include "model/FolderIndex.h"

#include "model/EntryPaths.h"

namespace tarnwell {

FolderIndex::FolderIndex(const QList<ArchiveEntry>& entries, bool showHidden) : showHidden_(showHidden) {
  entries_.reserve(size_t(entries.size()));
  byPath_.reserve(entries.size());

  // Merge duplicates: the later entry wins, but a folder stays a folder and a
  // missing size is taken from the earlier one.
  for (const ArchiveEntry& e : entries) {
    auto found = byPath_.constFind(e.path);
    if (found == byPath_.constEnd()) {
      byPath_.insert(e.path, int(entries_.size()));
      entries_.push_back(e);
    } else {
      ArchiveEntry& earlier = entries_[size_t(*found)];
      ArchiveEntry merged = e;
      merged.isDirectory = e.isDirectory || earlier.isDirectory;
      if (!merged.size) merged.size = earlier.size;
      earlier = std::move(merged);
    }
  }

  // Add the folders deeper paths imply; a climb stops at the first folder
  // that exists, so each is made once.
  const size_t listed = entries_.size();
  for (size_t i = 0; i < listed; ++i) {
    QString parent = entryParentPath(entries_[i].path);
    while (!parent.isEmpty() && !byPath_.contains(parent)) {
      ArchiveEntry folder(parent);
      folder.isDirectory = true;
      folder.synthesized = true;
      byPath_.insert(parent, int(entries_.size()));
      entries_.push_back(std::move(folder));
      parent = entryParentPath(parent);
    }
  }

  hidden_.resize(entries_.size());
  childrenByFolder_.reserve(qsizetype(entries_.size() / 4 + 1));
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ArchiveEntry& e = entries_[i];
    hidden_[i] = isHiddenPath(e.path);
    childrenByFolder_[entryParentPath(e.path)].push_back(int(i));
    if (e.isDirectory) continue;
    ++fileCount_;
    totalSize_ += e.size.value_or(0);
    if (e.packed) {
      totalPacked_ += *e.packed;
      hasPackedSizes_ = true;
    }
    if (e.encrypted) anyEncrypted_ = true;
  }
}

FolderIndex::FolderIndex(const FolderIndex& other)
    : entries_(other.entries_),
      hidden_(other.hidden_),
      byPath_(other.byPath_),
      childrenByFolder_(other.childrenByFolder_),
      totalSize_(other.totalSize_),
      totalPacked_(other.totalPacked_),
      fileCount_(other.fileCount_),
      hasPackedSizes_(other.hasPackedSizes_),
      anyEncrypted_(other.anyEncrypted_),
      showHidden_(other.showHidden()) {}

FolderIndex& FolderIndex::operator=(const FolderIndex& other) {
  if (this == &other) return *this;
  entries_ = other.entries_;
  hidden_ = other.hidden_;
  byPath_ = other.byPath_;
  childrenByFolder_ = other.childrenByFolder_;
  totalSize_ = other.totalSize_;
  totalPacked_ = other.totalPacked_;
  fileCount_ = other.fileCount_;
  hasPackedSizes_ = other.hasPackedSizes_;
  anyEncrypted_ = other.anyEncrypted_;
  showHidden_.store(other.showHidden());
  return *this;
}

const ArchiveEntry* FolderIndex::entry(const QString& path) const {
  auto found = byPath_.constFind(path);
  return found == byPath_.constEnd() ? nullptr : &entries_[size_t(*found)];
}

QList<ArchiveEntry> FolderIndex::children(const QString& folder) const {
  QList<ArchiveEntry> result;
  auto found = childrenByFolder_.constFind(folder);
  if (found == childrenByFolder_.constEnd()) return result;
  const bool all = showHidden();
  result.reserve(qsizetype(found->size()));
  for (int i : *found)
    if (all || !hidden_[size_t(i)]) result.append(entries_[size_t(i)]);
  return result;
}

int FolderIndex::hiddenCount(const QString& folder) const {
  if (showHidden()) return 0;
  auto found = childrenByFolder_.constFind(folder);
  if (found == childrenByFolder_.constEnd()) return 0;
  int n = 0;
  for (int i : *found)
    if (hidden_[size_t(i)]) ++n;
  return n;
}

QList<ArchiveEntry> FolderIndex::descendants(const QString& folder) const {
  QList<ArchiveEntry> result;
  std::vector<QString> stack{folder};
  while (!stack.empty()) {
    const QString path = std::move(stack.back());
    stack.pop_back();
    auto found = childrenByFolder_.constFind(path);
    if (found == childrenByFolder_.constEnd()) continue;
    for (int i : *found) {
      const ArchiveEntry& child = entries_[size_t(i)];
      result.append(child);
      if (child.isDirectory) stack.push_back(child.path);
    }
  }
  return result;
}

bool FolderIndex::isHiddenPath(const QString& path) {
  qsizetype start = 0;
  const qsizetype n = path.size();
  while (start <= n) {
    qsizetype end = path.indexOf('/', start);
    if (end < 0) end = n;
    if (end > start) {
      const QStringView part = QStringView(path).mid(start, end - start);
      if (part.startsWith('.') || part == QLatin1String("__MACOSX")) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace tarnwell
