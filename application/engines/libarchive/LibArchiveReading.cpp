/*
 * Gives libarchive walks their shared steps: refusing or marking encrypted RAR 5 files, moving to
 * the next header, reading an entry's data under a size limit, and turning failures into the error
 * to report. When a Decompressor feeds the reader, a failure can show on either side, so
 * judgeFailure weighs both before anything is thrown. Nothing is kept between calls; state lives
 * in the reader, the Job and the Decompressor passed in.
 */
#include "engines/libarchive/LibArchiveReading.h"

#include "formats/rar/Rar5Encryption.h"

namespace tarnwell::reading {

void refuseEncryptedRar5(const ArchiveRef& ref) {
  if (ref.format != ArchiveFormat::rar || !Rar5Encryption::ofFile(ref.url).anyEncrypted()) return;
  throw ArchiveError::unsupported(
      QStringLiteral("libarchive cannot unlock the encrypted files of a RAR 5 archive. RARLAB's unrar can."));
}

QSet<QByteArray> encryptedRar5Files(const ArchiveRef& ref) {
  if (ref.format != ArchiveFormat::rar) return {};
  return Rar5Encryption::ofFile(ref.url).encryptedFiles;
}

// The next header with what the stream's own header says of a single
// compressed file, as libarchive's filter would have told it.
bool nextHeader(archive* a, archive_entry** entry, const Decompressor* decompressor) {
  if (!nextHeader(a, entry)) return false;
  // Only the "raw" format lacks a header of its own for name and time; a TAR's entries keep
  // theirs.
  if (decompressor && *entry && qstrcmp(archive_format_name(a), "raw") == 0) {
    if (const auto time = decompressor->storedTime()) archive_entry_set_mtime(*entry, time_t(*time), 0);
    if (const auto name = decompressor->storedName()) archive_entry_copy_pathname(*entry, name->constData());
  }
  return true;
}

// Returns only when the decompressor's fault is not about the data, leaving the caller to throw
// its own error; every other outcome throws here.
void judgeFailure(Decompressor& decompressor, const ArchiveError* readerError) {
  using K = ArchiveError::Kind;
  if (readerError) {
    switch (readerError->kind()) {
      case K::cancelled:
      case K::diskSpace:
      case K::unsafePath:
      case K::notFound:
      case K::needsPassword:
      case K::wrongPassword:
        throw *readerError;
      default:
        break;
    }
    // The reader may stop before the decompressor has met its fault, so it is finished first and
    // damage() then has its verdict.
    if (decompressor.fault() == Decompressor::Fault::none) decompressor.finish();
  }
  if (std::optional<ArchiveError> damage =
          decompressor.damage(readerError ? readerError->damagedEntry() : QString()))
    throw *damage;
  if (decompressor.fault() == Decompressor::Fault::notAboutTheData) return;
  if (readerError) throw *readerError;
  throw ArchiveError::failed(QStringLiteral("The archive could not be decompressed."));
}

std::unique_ptr<Decompressor> startListing(const ArchiveRef& ref, const DecompressorTools& tools) {
  if (!ref.volumes.isEmpty() || (ref.format != ArchiveFormat::txz && ref.format != ArchiveFormat::tar) ||
      tools.direct)
    return nullptr;
  return Decompressor::startListing(ref.url, tools);
}

std::optional<qint64> declaredSize(archive_entry* e) {
  if (!archive_entry_size_is_set(e)) return std::nullopt;
  return qint64(archive_entry_size(e));
}

// Reaching the declared size passes, exceeding it throws: with 100 declared, 100 is accepted and
// 101 refused. Without a declared size nothing is checked.
void checkWithin(qint64 total, std::optional<qint64> declared, const QString& path) {
  if (declared && total > *declared) throw ArchiveError::oversized(path, *declared);
}

QByteArray readData(archive* a, Job& job, std::optional<qint64> limit, const QString& path) {
  QByteArray data;
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  CancelMeter meter{job};
  EntryData entry(a);
  for (;;) {
    const la_ssize_t n = entry.read(buffer.get(), pieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    // Checked before appending, so the data held never passes the limit: 90 bytes held plus a
    // piece of 20 against 100 throws at 110.
    checkWithin(qint64(data.size()) + n, limit, path);
    data.append(buffer.get(), qsizetype(n));
    meter.add(n);
  }
  return data;
}
// Call only inside a catch block: the bare throw needs a current exception, else the program
// terminates.
[[noreturn]] void rethrowProving(bool decrypted) {
  try {
    throw;
  } catch (const ArchiveError& error) {
    if (decrypted && error.kind() != ArchiveError::Kind::cancelled) throw error.withPasswordOpened();
    throw;
  }
}

bool decrypts(archive_entry* e) {
  // An empty file holds nothing a checksum could catch: a wrong ZipCrypto
  // password passes its one check byte once in 256 and "opens" it.
  return archive_entry_is_encrypted(e) && archive_entry_filetype(e) == AE_IFREG &&
         archive_entry_size_is_set(e) && archive_entry_size(e) > 0;
}

}  // namespace tarnwell::reading
