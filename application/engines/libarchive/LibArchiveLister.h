#pragma once

// The listing of a libarchive reader's walk, one header at a time: the
// ArchiveEntry of each header, held to the listing limits, with what the
// format spreads over several headers put together (a hard link shows the
// size of the file it shares its content with; new-style cpio's earlier
// links show the size the last one carries) and, at the end, what a ZIP's
// central directory adds (packed sizes, CRCs, encryption flags), which
// libarchive's reader does not give. Entries can be given away in pieces
// as they are read, for formats whose later headers do not change earlier
// entries, so that a whole long listing is never held.
//
// One walk, one thread: not shared.

#include <archive_entry.h>

#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"
#include "model/ListingLimits.h"

namespace tarnwell::reading {

class Lister {
public:
  // Under the limits in force when the walk starts (ListingLimits::current()).
  Lister(const ArchiveRef& ref, Job& job);

  // The entry of a header with an entry path. Throws the listing limits'
  // refusal, and checks the Job every 500 entries.
  const ArchiveEntry& take(archive_entry* e, const QString& path);

  // The listing, with what a ZIP's directory adds.
  std::vector<ArchiveEntry> finish();

  // The entries read since the last time, given away: what a later hard
  // link needs of them (the size of the latest entry of each path) is kept
  // by the hash of the path.
  std::vector<ArchiveEntry>& giveAway();
  // Whether entries may be given away before the end: not for a ZIP (its
  // directory adds to them at the end) nor a cpio (a later link changes an
  // earlier one).
  bool streams() const;
  // How many entries are held.
  size_t held() const { return entries_.size(); }

private:
  static quint64 givenHash(QStringView path);

  // The size of the latest given-away entry of the path, if it had one.
  std::optional<qint64> givenSize(const QString& link);

  // The last entry of the path; the table is made once the first hard link
  // is met (most archives have none).
  ArchiveEntry* latestOf(const QString& link);

  const ArchiveRef& ref_;
  Job& job_;
  // A RAR 5 archive's encrypted files, which libarchive lists as plain.
  const QSet<QByteArray> encryptedRar5_;
  const ListingLimits limits_;
  std::vector<ArchiveEntry> entries_;
  std::optional<QHash<QString, size_t>> latest_;
  // The empty links to each target that are still held, waiting for a later
  // link that carries the content (new-style cpio).
  QHash<QString, std::vector<size_t>> emptyLinks_;
  // Given away before entries_: how many, and the hashes of their paths
  // with their sizes (-1: none).
  size_t given_ = 0;
  std::vector<std::pair<quint64, qint64>> given_sizes_;
  std::optional<QHash<quint64, qint64>> givenIndex_;
};

}  // namespace tarnwell::reading
