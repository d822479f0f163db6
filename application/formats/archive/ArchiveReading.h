#pragma once

// libarchive's reading handles: a reader of an archive (from its file, its
// volumes or a decompressor's plain stream), its next header, an entry's
// names as stored, and the error of a reader or writer as an ArchiveError.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"

namespace tarnwell::reading {

struct ReaderFree {
  void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderFree>;

// Counts bytes and reads the cancelled flag once per 64 MiB.
struct CancelMeter {
  Job& job;
  qint64 since = 0;
  void add(qint64 bytes) {
    since += bytes;
    if (since > (qint64(64) << 20)) {
      job.checkCancelled();
      since = 0;
    }
  }
};

// The ArchiveError for the last error of a reader or writer.
ArchiveError readError(archive* a);
// The same for an error met while reading the data of `entry`: damage names
// it as the entry that could not be read.
ArchiveError readError(archive* a, const QString& entry);

// Every reading format but mtree, plus raw, for a single compressed file.
void supportSingleFileFormats(archive* a);

// A reader of the archive; with `decompressor`, of the plain stream it gives
// (libarchive's filters stay on, for what is compressed inside it).
Reader openReader(const ArchiveRef& ref, Decompressor* decompressor = nullptr);

// True when the bytes are valid UTF-8.
bool isValidUtf8(const QByteArray& bytes);

// The entry's name as stored: ASCII and UTF-8 as their text, other bytes
// kept (NativeNames).
QString headerName(archive_entry* e);

// The entry-path rule: the stream of a single compressed file is named
// after the archive; everything else by its normal form.
std::optional<QString> entryPath(archive* a, archive_entry* e, const ArchiveRef& ref);

// The normal form of a hard link's target name, or none.
std::optional<QString> hardlinkPath(archive_entry* e);

// The next header; false at the end. A header result below ARCHIVE_WARN is a
// failure; OK, RETRY and WARN all count as a header that was read.
bool nextHeader(archive* a, archive_entry** entry);

}  // namespace tarnwell::reading
