#pragma once

// The reading side of the libarchive engine, on libarchive's reading handles
// (formats/archive/ArchiveReading.h: the reader, its headers, names and
// errors): an entry's data held to its declared size, what a failure proves
// of the password, RAR 5 encryption, and the way through a decompressor with
// libarchive alone behind it.

#include <archive.h>
#include <archive_entry.h>

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "formats/archive/ArchiveReading.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"

namespace tarnwell::reading {

// libarchive reads RAR 5 without knowing of its encryption: it takes an
// encrypted file's bytes for packed data, and may "unpack" them into
// nonsense without an error. So the data of a RAR 5 archive with any
// encrypted file is never read here: throws ArchiveError::unsupported
// (the next reader is tried) for such an archive, and returns for every
// other one.
void refuseEncryptedRar5(const ArchiveRef& ref);
// The names, as stored, of a RAR 5 archive's files whose data is encrypted
// (none for other archives), for its listing.
QSet<QByteArray> encryptedRar5Files(const ArchiveRef& ref);

// The size of the pieces an entry's data is read in.
constexpr size_t pieceSize = 1024 * 1024;

// The entry's size as its header gives it; none when the header says nothing.
std::optional<qint64> declaredSize(archive_entry* e);

// Throws when `total` bytes of an entry run past its declared size: a header
// that lies about it never makes us read (or hold) more than it says.
void checkWithin(qint64 total, std::optional<qint64> declared, const QString& path);

// The current entry's data; with `limit`, refused as damaged once it runs
// past that many bytes.
QByteArray readData(archive* a, Job& job, std::optional<qint64> limit = std::nullopt,
                    const QString& path = QString());

// An entry whose data is read through a password, and whose reading
// therefore proves it: a file that holds something.
bool decrypts(archive_entry* e);

// Rethrows the error being handled, saying that the password is right when
// an encrypted file was read whole (its check passed) before the failure.
[[noreturn]] void rethrowProving(bool decrypted);

// The next header (reading::nextHeader) with what the stream's own header
// says of a single compressed file, as libarchive's filter would have told
// it.
bool nextHeader(archive* a, archive_entry** entry, const Decompressor* decompressor);

// Why a reading through `decompressor` failed, and what is told of it:
// `readerError` is what the reader threw, none when only the stream's end
// was refused. Throws the damage the stream was found to have (reading the
// rest of the stream first when the reader stopped before the decompressor
// found anything: bytes that damage turned into nonsense stop a reader
// before the check that tells the damage), the reader's own error on a
// stream that is whole, and Stop, a full disk, an unsafe path or a password
// at once. Returns only when the failure is not about the data: the stream
// is then read again another way. The one judgement for every reading that
// goes through a decompressor.
void judgeFailure(Decompressor& decompressor, const ArchiveError* readerError);

// For a listing only: the stream that keeps only what a TAR's reader reads
// while it lists (Decompressor::startListing), when one serves the archive:
// a TAR's, never a single compressed file's.
std::unique_ptr<Decompressor> startListing(const ArchiveRef& ref, const DecompressorTools& tools);

// Runs `work` over the plain stream a decompressor gives, when one serves
// the archive: the fastest of `tools` first, else the inline one (zlib,
// libarchive's own filters), which reads the stream to its end as well; a
// stream that is not compressed, or that neither way takes for reasons
// that are not about its data, is read by libarchive itself
// (work(nullptr)). With `lists`, the work only lists, and the stream that
// keeps only what a listing reads comes before them all (startListing).
// The stream counts only when the decompressor ended well once all of it
// was read; damage that it found fails the work (judgeFailure), and is
// never read again a way that cannot see it. A way that fails for other
// reasons is followed by the next one, from the start; `undo` first takes
// away what the failed way made.
template <class Work>
auto throughDecompressor(const ArchiveRef& ref, const DecompressorTools& tools, Work&& work,
                         const std::function<void()>& undo = {}, bool lists = false)
    -> decltype(work(nullptr)) {
  if (!ref.volumes.isEmpty() || !Decompressor::mayServe(ref.format) || tools.direct) return work(nullptr);
  for (int way = lists ? -1 : 0; way < 2; ++way) {
    std::unique_ptr<Decompressor> decompressor = way < 0    ? startListing(ref, tools)
                                                 : way == 0 ? Decompressor::start(ref.url, tools)
                                                            : Decompressor::startInline(ref.url);
    if (!decompressor) continue;
    try {
      auto result = work(decompressor.get());
      if (decompressor->finish()) return result;
      judgeFailure(*decompressor, nullptr);
    } catch (const ArchiveError& e) {
      judgeFailure(*decompressor, &e);
    }
    decompressor.reset();
    if (undo) undo();
  }
  return work(nullptr);
}

}  // namespace tarnwell::reading
