#include "engines/libarchive/LibArchiveLister.h"

#include <archive.h>

#include <QDateTime>

#include "engines/libarchive/LibArchiveReading.h"
#include "formats/zip/ZipDirectory.h"
#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"

namespace tarnwell::reading {

namespace {

using F = ArchiveFormat;

// Packed sizes and encryption flags from the ZIP's central directory, which
// libarchive's reader does not give. When the directory is read as this
// reader reads it (ZipListing), each entry takes the facts of its own
// header; otherwise each entry whose path the directory holds takes those of
// the directory's last header of that path, the directory's names read with
// the reader's rules. A small open-addressing table over the paths' hashes
// keeps this cheap for hundreds of thousands of entries.
void addZipDirectoryFacts(std::vector<ArchiveEntry>& entries, const QString& archivePath) {
  Job quiet;
  std::optional<std::vector<ArchiveEntry>> listed;
  try {
    listed = ZipListing::entries(archivePath, quiet);
  } catch (const ArchiveError&) {
  }
  if (listed && listed->size() == entries.size()) {
    bool same = true;
    for (size_t i = 0; i < entries.size() && same; ++i) same = entries[i].path == (*listed)[i].path;
    if (same) {
      for (size_t i = 0; i < entries.size(); ++i) {
        entries[i].packed = (*listed)[i].packed;
        if (!entries[i].isDirectory && !entries[i].isSymlink) entries[i].crc = (*listed)[i].crc;
        entries[i].encrypted = entries[i].encrypted || (*listed)[i].encrypted;
      }
      return;
    }
  }
  const std::optional<std::vector<std::pair<QString, ZipDirectory::Info>>> info =
      ZipDirectory::infoInOrder(archivePath);
  if (!info || info->empty()) return;
  size_t capacity = 16;
  while (capacity < info->size() * 2) capacity <<= 1;
  const size_t mask = capacity - 1;
  std::vector<qsizetype> table(capacity, -1);  // index into *info
  std::vector<size_t> hashes(info->size());
  for (size_t i = 0; i < info->size(); ++i) {
    const size_t h = qHash((*info)[i].first);
    hashes[i] = h;
    for (size_t s = h & mask;; s = (s + 1) & mask) {
      if (table[s] < 0) {
        table[s] = qsizetype(i);
        break;
      }
      const size_t j = size_t(table[s]);
      if (hashes[j] == h && (*info)[j].first == (*info)[i].first) {
        table[s] = qsizetype(i);  // the later header wins
        break;
      }
    }
  }
  for (ArchiveEntry& entry : entries) {
    const size_t h = qHash(entry.path);
    for (size_t s = h & mask; table[s] >= 0; s = (s + 1) & mask) {
      const size_t j = size_t(table[s]);
      if (hashes[j] != h || (*info)[j].first != entry.path) continue;
      entry.packed = (*info)[j].second.packed;
      entry.encrypted = entry.encrypted || (*info)[j].second.encrypted;
      break;
    }
  }
}

}  // namespace

Lister::Lister(const ArchiveRef& ref, Job& job)
    : ref_(ref), job_(job), encryptedRar5_(encryptedRar5Files(ref)), limits_(ListingLimits::current()) {}

const ArchiveEntry& Lister::take(archive_entry* e, const QString& path) {
  const QString name = headerName(e);
  limits_.checkEntry(qint64(given_ + entries_.size()), name, QStringLiteral("libarchive"));
  ArchiveEntry entry(path);
  // Most names are their own normal form: one string serves as both.
  entry.raw = name == path ? path : name;
  const mode_t type = archive_entry_filetype(e);
  entry.isDirectory = type == AE_IFDIR || name.endsWith('/');
  entry.isSymlink = type == AE_IFLNK;
  if (archive_entry_size_is_set(e) && !entry.isDirectory) entry.size = qint64(archive_entry_size(e));
  if (archive_entry_mtime_is_set(e))
    entry.modified = QDateTime::fromSecsSinceEpoch(qint64(archive_entry_mtime(e)), Qt::UTC);
  entry.encrypted = archive_entry_is_encrypted(e) != 0 ||
                    (!encryptedRar5_.isEmpty() && encryptedRar5_.contains(QByteArray(archive_entry_pathname(e))));
  // A hard link shows the size of the file it shares its content with.
  if (!entry.isDirectory && entry.size.value_or(0) == 0) {
    if (const auto link = hardlinkPath(e); link && *link != path) {
      if (const ArchiveEntry* target = latestOf(*link))
        entry.size = target->size ? target->size : entry.size;
      else if (const std::optional<qint64> given = givenSize(*link))
        entry.size = given;
      if (entry.size == std::optional<qint64>(0)) emptyLinks_[*link].push_back(entries_.size());
    }
  }
  // New-style cpio carries the shared content with the last link only:
  // the earlier names show its size as well.
  if (entry.size.value_or(0) > 0) {
    if (const auto link = hardlinkPath(e); link && *link != path) {
      if (ArchiveEntry* target = latestOf(*link); target && target->size == std::optional<qint64>(0))
        target->size = entry.size;
      if (const auto waiting = emptyLinks_.find(*link); waiting != emptyLinks_.end()) {
        for (const size_t i : waiting.value())
          if (entries_[i].size == std::optional<qint64>(0)) entries_[i].size = entry.size;
        emptyLinks_.erase(waiting);
      }
    }
  }
  if (latest_) latest_->insert(entry.path, entries_.size());
  entries_.push_back(std::move(entry));
  if ((given_ + entries_.size()) % 500 == 0) {
    job_.checkCancelled();
    reportStatus(&job_, QStringLiteral("Reading the list… ") + QString::number(given_ + entries_.size()) +
                            QStringLiteral(" items"));
  }
  return entries_.back();
}

std::vector<ArchiveEntry> Lister::finish() {
  if (ref_.format == F::zip && ref_.volumes.isEmpty()) addZipDirectoryFacts(entries_, ref_.url);
  return std::move(entries_);
}

std::vector<ArchiveEntry>& Lister::giveAway() {
  for (const ArchiveEntry& entry : entries_) {
    const quint64 hash = givenHash(entry.path);
    const qint64 size = entry.size.value_or(-1);
    if (givenIndex_) givenIndex_->insert(hash, size);
    given_sizes_.push_back({hash, size});
  }
  given_ += entries_.size();
  latest_.reset();
  emptyLinks_.clear();
  return entries_;
}

bool Lister::streams() const {
  return !(ref_.format == F::zip && ref_.volumes.isEmpty()) && ref_.format != F::cpio;
}

quint64 Lister::givenHash(QStringView path) {
  return quint64(qHash(path, size_t(0x9e3779b97f4a7c15ull)));
}

std::optional<qint64> Lister::givenSize(const QString& link) {
  if (given_sizes_.empty()) return std::nullopt;
  if (!givenIndex_) {
    givenIndex_.emplace();
    givenIndex_->reserve(qsizetype(given_sizes_.size()));
    for (const auto& [hash, size] : given_sizes_) givenIndex_->insert(hash, size);
  }
  const auto it = givenIndex_->constFind(givenHash(link));
  if (it == givenIndex_->constEnd() || it.value() < 0) return std::nullopt;
  return it.value();
}

ArchiveEntry* Lister::latestOf(const QString& link) {
  if (!latest_) {
    latest_.emplace();
    for (size_t i = 0; i < entries_.size(); ++i) latest_->insert(entries_[i].path, i);
  }
  const auto it = latest_->constFind(link);
  return it == latest_->constEnd() ? nullptr : &entries_[it.value()];
}

}  // namespace tarnwell::reading
