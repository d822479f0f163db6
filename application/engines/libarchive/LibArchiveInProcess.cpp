#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>

#include <QFile>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "engines/libarchive/LibArchiveLister.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"

namespace tarnwell {

using namespace reading;
using F = ArchiveFormat;

// ---- Capabilities ----------------------------------------------------------

LibArchiveInProcess::LibArchiveInProcess(ToolInfo info) : info_(std::move(info)) {}

LibArchiveInProcess::LibArchiveInProcess(ToolInfo info, DecompressorTools tools)
    : info_(std::move(info)), tools_(std::move(tools)) {}

LibArchiveInProcess::LibArchiveInProcess(ToolInfo info, DecompressorTools tools, CompressorTools compressors)
    : info_(std::move(info)), tools_(std::move(tools)), compressors_(std::move(compressors)) {}

std::optional<QString> LibArchiveInProcess::location() const {
  Dl_info found{};
  if (::dladdr(reinterpret_cast<void*>(&archive_version_number), &found) == 0 || !found.dli_fname)
    return std::nullopt;
  char buffer[PATH_MAX];
  if (::realpath(found.dli_fname, buffer)) return QFile::decodeName(buffer);
  return QFile::decodeName(found.dli_fname);
}

bool LibArchiveInProcess::canRead(ArchiveFormat f) const {
  return f != F::arj;
}

bool LibArchiveInProcess::canWrite(ArchiveFormat f) const {
  switch (f) {
    case F::zip:
    case F::sevenZip:
    case F::tar:
    case F::tgz:
    case F::tbz2:
    case F::txz:
    case F::gz:
    case F::bz2:
    case F::xz:
    case F::cpio:
      return true;
    default:
      return false;
  }
}

bool LibArchiveInProcess::canEncrypt(ArchiveFormat f) const {
  return f == F::zip;
}
bool LibArchiveInProcess::canSplit(ArchiveFormat) const {
  return false;
}

// ---- Reading ---------------------------------------------------------------

std::vector<ArchiveEntry> LibArchiveInProcess::list(const ArchiveRef& ref, Job& job) const {
  const auto walk = [&](Decompressor* decompressor) {
    Reader reader = openReader(ref, decompressor);
    archive* a = reader.get();
    Lister lister(ref, job);
    archive_entry* e = nullptr;
    while (nextHeader(a, &e, decompressor)) {
      if (!e) continue;
      if (const auto path = entryPath(a, e, ref)) lister.take(e, *path);
    }
    return lister.finish();
  };
  return throughDecompressor(ref, tools_, walk, {}, true);
}

void LibArchiveInProcess::listInBatches(const ArchiveRef& ref, Job& job, size_t batch,
                                        const Batch& take) const {
  // Entries handed on cannot be taken back. A listing that only its headers'
  // way began, and that way gave up, is read again the next way from the
  // start, and the entries it hands on again are dropped: the bytes it read
  // were the stream's own, so the same walk gives the same entries.
  size_t handed = 0;
  std::unique_ptr<Decompressor> headers = startListing(ref, tools_);
  if (headers) {
    try {
      listInBatches(ref, job, batch, take, headers.get(), handed, 0);
      return;
    } catch (const ArchiveError&) {
      if (headers->fault() != Decompressor::Fault::notAboutTheData) throw;
    }
    headers.reset();
  }
  // A failure on the decompressor's way that is not about the data is not
  // read again here: it is thrown, and the caller asks again without the
  // decompressors. Damage the decompressor found is damage.
  std::unique_ptr<Decompressor> decompressor;
  if (ref.volumes.isEmpty() && Decompressor::mayServe(ref.format) && !tools_.direct) {
    decompressor = Decompressor::start(ref.url, tools_);
    if (!decompressor) decompressor = Decompressor::startInline(ref.url);
  }
  size_t again = 0;
  listInBatches(ref, job, batch, take, decompressor.get(), again, handed);
}

void LibArchiveInProcess::listInBatches(const ArchiveRef& ref, Job& job, size_t batch, const Batch& take,
                                        Decompressor* decompressor, size_t& handed, size_t drop) const {
  const auto notDecompressed = [&] {
    return ArchiveError::failed(QStringLiteral("libarchive: ") + decompressor->faultText() +
                                QLatin1Char(' ') + decompressor->faultDetails());
  };
  // Hands entries on, past the first `drop` of them, which went before.
  const auto give = [&](std::vector<ArchiveEntry>& entries) {
    if (handed + entries.size() <= drop) {
      handed += entries.size();
      return;
    }
    if (handed < drop) {
      entries.erase(entries.begin(), entries.begin() + ptrdiff_t(drop - handed));
      handed = drop;
    }
    handed += entries.size();
    take(entries);
  };
  std::vector<ArchiveEntry> rest;
  try {
    Reader reader = openReader(ref, decompressor);
    archive* a = reader.get();
    Lister lister(ref, job);
    const bool streams = lister.streams();
    archive_entry* e = nullptr;
    while (nextHeader(a, &e, decompressor)) {
      if (!e) continue;
      if (const auto path = entryPath(a, e, ref)) lister.take(e, *path);
      if (streams && lister.held() >= batch) {
        std::vector<ArchiveEntry>& entries = lister.giveAway();
        give(entries);
        entries.clear();
      }
    }
    rest = lister.finish();
    if (decompressor && !decompressor->finish()) {
      judgeFailure(*decompressor, nullptr);
      throw notDecompressed();
    }
  } catch (const ArchiveError& e) {
    if (!decompressor || decompressor->fault() == Decompressor::Fault::notAboutTheData) throw;
    judgeFailure(*decompressor, &e);
    throw notDecompressed();
  }
  for (size_t at = 0; at < rest.size(); at += batch) {
    std::vector<ArchiveEntry> piece(
        std::make_move_iterator(rest.begin() + ptrdiff_t(at)),
        std::make_move_iterator(rest.begin() + ptrdiff_t(std::min(rest.size(), at + batch))));
    give(piece);
  }
}

QByteArray LibArchiveInProcess::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  refuseEncryptedRar5(ref);
  QString wanted = entry.path;
  // A hard link without data of its own is read from the file it links to,
  // which stands earlier in the archive: one more pass per link.
  for (int pass = 0; pass < 8; ++pass) {
    Reader reader = openReader(ref);
    archive* a = reader.get();
    archive_entry* e = nullptr;
    std::optional<QByteArray> data;
    std::optional<QString> link;
    bool awaitLaterLink = false;
    while (nextHeader(a, &e)) {
      job.checkCancelled();
      if (!e) continue;
      if (awaitLaterLink) {
        // New-style cpio: a later link carries the content.
        if (hardlinkPath(e) == std::optional<QString>(wanted)) {
          QByteArray later = readData(a, job);
          if (!later.isEmpty()) {
            data = std::move(later);
            break;
          }
        }
        continue;
      }
      const auto path = entryPath(a, e, ref);
      if (!path || *path != wanted) continue;
      // Never more than the header (or, when it says nothing, the listing)
      // gives as the entry's size.
      std::optional<qint64> limit = declaredSize(e);
      if (!limit && pass == 0) limit = entry.size;
      data = readData(a, job, limit, *path);
      if (data->isEmpty() && archive_entry_filetype(e) != AE_IFDIR) {
        if (const auto target = hardlinkPath(e); target && *target != *path)
          link = target;
        else if (archive_entry_nlink(e) > 1)
          awaitLaterLink = true;
      }
      if (!awaitLaterLink) break;
    }
    if (!data) throw ArchiveError::notFound(entry.path);
    if (!link) return *data;
    wanted = *link;
  }
  return {};
}

}  // namespace tarnwell
