#pragma once

// The reading side of the libarchive engine: a reader of an archive (from
// its file, its volumes or a decompressor's plain stream), its headers, its
// errors as ArchiveErrors, and the way through a decompressor with libarchive
// alone behind it.

#include <archive.h>
#include <archive_entry.h>

#include <functional>
#include <memory>
#include <optional>

#include "engines/Decompressor.h"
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
// The same with what the stream's own header says of a single compressed
// file, as libarchive's filter would have told it.
bool nextHeader(archive* a, archive_entry** entry, const Decompressor* decompressor);

// Runs `work` over the plain stream a decompressor gives, when one serves
// the archive (work(nullptr) reads the archive as libarchive alone does).
// The stream counts only when the decompressor ended well once all of it
// was read. Anything that fails on that way is done again by libarchive
// alone, from the start: a damaged or truncated stream fails just as it
// always did, with the same texts, and what libarchive forgives stays
// forgiven; `undo` first takes away what the first way made. Stop and a
// full disk are told at once.
template <class Work>
auto throughDecompressor(const ArchiveRef& ref, const DecompressorTools& tools, Work&& work,
                         const std::function<void()>& undo = {}) -> decltype(work(nullptr)) {
  std::unique_ptr<Decompressor> decompressor;
  if (ref.volumes.isEmpty() && Decompressor::mayServe(ref.format))
    decompressor = Decompressor::start(ref.url, tools);
  if (!decompressor) return work(nullptr);
  try {
    auto result = work(decompressor.get());
    if (decompressor->finish()) return result;
  } catch (const ArchiveError& e) {
    if (e.kind() == ArchiveError::Kind::cancelled || e.kind() == ArchiveError::Kind::diskSpace) throw;
  }
  decompressor.reset();
  if (undo) undo();
  return work(nullptr);
}

}  // namespace tarnwell::reading
