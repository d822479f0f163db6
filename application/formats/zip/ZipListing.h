#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/Job.h"

namespace tarnwell {

// The libarchive engine's listing of a ZIP, built straight from the central
// directory in a few large reads instead of a walk over every local header:
// the same entries, field for field, in the same order, as the walk through
// the system's libarchive (3.6) gives them, with the packed sizes and
// encryption flags the engine adds from the directory.
//
// The walk takes each entry's facts from its local header; this reading takes
// them from the directory, which repeats them in the archives of every
// writer. Names follow the walk's rules (UTF-8 when the flag says so, else
// the stored bytes kept as they are; the Info-ZIP Unicode path field when its
// checksum matches the name), dates too (the MS-DOS time in the local time
// zone, or the Info-ZIP time fields), kinds come from the external
// attributes, sizes from the Zip64 field where needed; entries come in the
// order of their data in the file, and data in front of the archive is
// allowed for.
//
// Where the directory is one the walk would read otherwise, or whose reading
// is not certain to come out the same (another libarchive, no end record in
// the last 16 KiB, headers that do not follow each other, a damaged extra
// field, a name with NUL, a "\" but no "/", or a UTF-8 flag on bytes that
// are no UTF-8, two headers of one local header), the answer is none and the
// caller walks the archive as before.
//
// No per-entry heap allocation beyond the entry's own name, no locale or
// environment look-up per entry; dates are turned into points in time with
// one time-zone look-up per day of the archive's dates. Stateless; any
// thread.
namespace ZipListing {

// One central directory header, in the order of the walk.
struct Header {
  // Its packed size as the directory gives it.
  qint64 packed = 0;
  // Its entry in Listing::entries; -1 when the walk passes it over (a name
  // that leaves no entry path).
  qint64 entry = -1;
  // Where its local header stands in the file (data in front of the archive
  // allowed for), and where this header itself stands.
  qint64 local = 0;
  qint64 central = 0;
};

struct Listing {
  std::vector<ArchiveEntry> entries;
  std::vector<Header> headers;
  // Where the directory's headers begin and end in the file, where the end
  // record stands, and by how much data in front of the archive moves every
  // offset the records give.
  qint64 directoryStart = 0;
  qint64 directoryEnd = 0;
  qint64 endRecord = 0;
  qint64 correction = 0;
};

// The listing, or none when the directory is not read here (see above).
// Checks the Job every 500 entries and sends "Reading the list… N items";
// throws ArchiveError::cancelled, and the failures of the listing limits
// (naming libarchive) as the walk does.
std::optional<Listing> read(const QString& archivePath, Job& job);

// read()'s entries.
std::optional<std::vector<ArchiveEntry>> entries(const QString& archivePath, Job& job);

// True when the system's libarchive is one whose walk this reading matches.
bool matchesThisLibrary();

}  // namespace ZipListing

}  // namespace tarnwell
