#pragma once

// libarchive's reading handles: a reader of an archive (from its file, its
// volumes, a decompressor's plain stream or a view of a ZIP's slice), its
// next header, an entry's
// names as stored, its data, and the error of a reader or writer as an
// ArchiveError.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

#include "formats/streams/Decompressor.h"
#include "formats/zip/ZipSliceView.h"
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
// The same without raw: the archives a file named as a single compressed
// file may be when it is not compressed.
void supportArchivesBesideAStream(archive* a);

// A reader of the archive; with `decompressor`, of the plain stream it gives
// (libarchive's filters stay on, for what is compressed inside it).
Reader openReader(const ArchiveRef& ref, Decompressor* decompressor = nullptr);

// A reader of the ZIP at `ref.url` seen through `view` (one slice of its
// headers as a ZIP of its own), with its source: the reader goes first.
struct ViewedReader {
  struct Source;
  ~ViewedReader();
  ViewedReader(ViewedReader&&) noexcept;
  ViewedReader& operator=(ViewedReader&&) = delete;
  std::unique_ptr<Source> source;
  Reader reader;

private:
  friend ViewedReader openReader(const ArchiveRef& ref, const ZipSliceView& view);
  ViewedReader();
};
ViewedReader openReader(const ArchiveRef& ref, const ZipSliceView& view);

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

// The data of the entry whose header was read last, as archive_read_data
// gives it (the holes of a sparse entry as zeros), but for the end of a
// XAR entry: libarchive's XAR reader gives, with the end of each entry, the
// count of all the data the archive gave so far, which archive_read_data
// takes for a hole up to there, so that every file after the first would
// end in as many zeros as the files before it held. A XAR entry ends where
// its last piece ends (its size and checksum are the reader's to check).
// One per entry, never mixed with archive_read_data on the same entry.
class EntryData {
public:
  explicit EntryData(archive* a);
  // Up to `size` bytes of the data into `buffer`: their count, 0 at the
  // end, or libarchive's (negative) result on an error, its text kept in
  // the reader.
  la_ssize_t read(void* buffer, size_t size);

private:
  archive* a_;
  // Read piece by piece here, rather than through archive_read_data.
  bool byPieces_;
  const char* piece_ = nullptr;
  size_t left_ = 0;
  // Where the rest of the piece lies in the entry, and how much was given.
  la_int64_t at_ = 0;
  la_int64_t given_ = 0;
  bool ended_ = false;
};

// The next header; false at the end. OK and WARN count as a header that was
// read; a result below ARCHIVE_WARN is a failure, and RETRY (a header that
// fails its own check, which libarchive would skip) is damage.
bool nextHeader(archive* a, archive_entry** entry);

}  // namespace tarnwell::reading
