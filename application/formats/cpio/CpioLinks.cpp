/*
 * Keeps the content of hard links when the link carrying it leaves a cpio. A first pass groups the
 * links by device and inode and notes which remaining header takes over which content; sourceOf
 * answers from that table, and copyContent reads the archive again to fetch the data. Both passes
 * must count headers alike, since the index is all that joins them.
 */
#include "formats/cpio/CpioLinks.h"

#include <archive_entry.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "formats/archive/ArchiveReading.h"
#include "formats/archive/ArchiveWriting.h"

namespace tarnwell {

using namespace reading;

CpioLinks CpioLinks::plan(const ArchiveRef& ref, const Fate& fate, Job& job) {
  struct Link {
    qint64 index = 0;
    qint64 size = 0;
    bool stays = false;
  };
  // The links of each file with more than one name, by device and inode.
  std::map<std::pair<quint64, quint64>, std::vector<Link>> groups;
  Reader reader = openReader(ref);
  archive* a = reader.get();
  archive_entry* e = nullptr;
  qint64 index = -1;
  while (nextHeader(a, &e)) {
    // Counted before anything is skipped, so that the index matches the one copyContent counts.
    ++index;
    if (index % 500 == 0) job.checkCancelled();
    if (!e || archive_entry_filetype(e) != AE_IFREG || archive_entry_nlink(e) < 2) continue;
    const std::optional<QString> path = entryPath(a, e, ref);
    // An entry without a usable path is never put to `fate` and counts as staying.
    const bool stays = !path || fate(*path).has_value();
    groups[{quint64(archive_entry_dev(e)), quint64(archive_entry_ino64(e))}].push_back(
        {index, archive_entry_size_is_set(e) ? qint64(archive_entry_size(e)) : 0, stays});
  }
  CpioLinks result;
  for (const auto& [file, links] : groups) {
    // The content is the last link's; it moves when that one goes.
    const Link& carrier = links.back();
    if (carrier.stays || carrier.size <= 0) continue;
    // With links at 3, 7 and 9 and the content at 9, dropping 9 gives it to 7, or to 3 if 7 goes
    // too; if none stays, nothing is recorded.
    for (auto it = links.rbegin(); it != links.rend(); ++it) {
      if (!it->stays) continue;
      result.moves_.insert(it->index, Source{carrier.index, carrier.size});
      break;
    }
  }
  return result;
}

std::optional<CpioLinks::Source> CpioLinks::sourceOf(qint64 index) const {
  const auto it = moves_.constFind(index);
  if (it == moves_.constEnd()) return std::nullopt;
  return it.value();
}

void CpioLinks::copyContent(const ArchiveRef& ref, qint64 source, archive* writer, Job& job) {
  Reader reader = openReader(ref);
  archive* a = reader.get();
  archive_entry* e = nullptr;
  // A fresh reader starts at the first header, so it steps forward to `source`; running out before
  // that means the archive is no longer the one planned from.
  for (qint64 index = 0;; ++index) {
    if (!nextHeader(a, &e))
      throw ArchiveError::failed(QStringLiteral("The archive changed while it was read."));
    if (index == source) break;
  }
  constexpr size_t pieceSize = 1 << 20;
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  CancelMeter meter{job};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.get(), pieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a);
    if (archive_write_data(writer, buffer.get(), size_t(n)) < 0) writing::throwWriterError(writer);
    meter.add(n);
  }
}

}  // namespace tarnwell
