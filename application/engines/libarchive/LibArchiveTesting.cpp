// How the libarchive engine tests an archive in this process: every
// entry's data read to its end the way unpacking reads it, and so as fast
// (a ZIP by several readers side by side, a compressed stream through its
// decompressor), nothing written; alone, or together with the listing in
// one read. The contract is LibArchiveInProcess's.

#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engines/libarchive/LibArchiveLister.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "engines/libarchive/LibArchiveZipSlices.h"
#include "formats/streams/Decompressor.h"
#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"
#include "model/Cores.h"

namespace tarnwell {

using namespace reading;
using namespace zipslices;
using F = ArchiveFormat;

namespace {

// Reads the current entry's data to its end, as unpacking would, and drops
// it: no more than its header declares. `decrypted` is set once an
// encrypted entry was read whole.
void testEntry(archive* a, archive_entry* e, const QString& path, char* buffer, bool& decrypted, Job& job) {
  if (archive_entry_filetype(e) == AE_IFDIR) return;
  reportStatus(&job, QStringLiteral("Checking ") + path);
  CancelMeter meter{job};
  const std::optional<qint64> declared = declaredSize(e);
  qint64 total = 0;
  EntryData data(a);
  for (;;) {
    const la_ssize_t n = data.read(buffer, pieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    total += n;
    checkWithin(total, declared, path);
    meter.add(n);
  }
  if (decrypts(e)) decrypted = true;
}

// One reader in the archive's order, of the plain stream `decompressor`
// gives when there is one, checked against the ZIP's directory when there
// is one.
void testInOrder(const ArchiveRef& ref, const std::optional<ZipListing::Listing>& listing, Job& job,
                 Decompressor* decompressor) {
  Reader reader = openReader(ref, decompressor);
  archive* a = reader.get();
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  // An encrypted entry read whole: the password is right, whatever fails
  // later.
  bool decrypted = false;
  try {
    archive_entry* e = nullptr;
    qint64 index = -1;
    while (nextHeader(a, &e)) {
      job.checkCancelled();
      ++index;
      if (!e) continue;
      const auto path = entryPath(a, e, ref);
      if (listing) checkAgainstDirectory(*listing, index, e, path);
      if (!path) continue;
      testEntry(a, e, *path, buffer.get(), decrypted, job);
    }
    if (listing && index + 1 < qint64(listing->headers.size())) fewerThanTheDirectory();
  } catch (const ArchiveError& error) {
    if (decrypted) throw error.withPasswordOpened();
    throw;
  }
}

// A ZIP's slices side by side, each worker with its own buffer.
void testSlices(const ArchiveRef& ref, const ZipListing::Listing& listing, const std::vector<Slice>& slices,
                Job& job) {
  std::vector<std::unique_ptr<char[]>> buffers;
  for (size_t k = 0; k < slices.size(); ++k) buffers.emplace_back(new char[pieceSize]);
  std::atomic<bool> decrypted{false};
  try {
    readSlices(ref, listing, std::nullopt, slices, job, {},
               [&](int k, archive* a, archive_entry* e, const QString& path, Job& workerJob) {
                 bool opened = false;
                 testEntry(a, e, path, buffers[size_t(k)].get(), opened, workerJob);
                 if (opened) decrypted = true;
               });
  } catch (const ArchiveError& error) {
    if (decrypted) throw error.withPasswordOpened();
    throw;
  }
}

}  // namespace

void LibArchiveInProcess::test(const ArchiveRef& ref, Job& job) const {
  test(ref, job, std::clamp(usableCores(), 1, 8));
}

void LibArchiveInProcess::test(const ArchiveRef& ref, Job& job, int workers) const {
  refuseEncryptedRar5(ref);
  // Read the way unpacking reads: a ZIP listed from its directory by
  // several readers side by side; a compressed stream through a
  // decompressor, so that it is read and checked to its end.
  std::optional<ZipListing::Listing> listing;
  if (ref.format == F::zip && ref.volumes.isEmpty()) listing = ZipListing::read(ref.url, job);
  if (workers > 1 && listing) {
    const std::vector<Slice> slices = slicesOf(*listing, std::nullopt, workers);
    if (slices.size() > 1) {
      testSlices(ref, *listing, slices, job);
      return;
    }
  }
  throughDecompressor(ref, tools_, [&](Decompressor* decompressor) {
    testInOrder(ref, listing, job, decompressor);
    return true;
  });
}

std::vector<ArchiveEntry> LibArchiveInProcess::testAndList(const ArchiveRef& ref, Job& job) const {
  return testAndList(ref, job, std::clamp(usableCores(), 1, 8));
}

std::vector<ArchiveEntry> LibArchiveInProcess::testAndList(const ArchiveRef& ref, Job& job,
                                                           int workers) const {
  refuseEncryptedRar5(ref);
  if (ref.format == F::zip && ref.volumes.isEmpty()) {
    test(ref, job, workers);
    return list(ref, job);
  }
  return throughDecompressor(ref, tools_, [&](Decompressor* decompressor) {
    Reader reader = openReader(ref, decompressor);
    archive* a = reader.get();
    Lister lister(ref, job);
    std::unique_ptr<char[]> buffer(new char[pieceSize]);
    bool decrypted = false;
    try {
      archive_entry* e = nullptr;
      while (nextHeader(a, &e, decompressor)) {
        job.checkCancelled();
        if (!e) continue;
        const auto path = entryPath(a, e, ref);
        if (!path) continue;
        lister.take(e, *path);
        testEntry(a, e, *path, buffer.get(), decrypted, job);
      }
    } catch (const ArchiveError& error) {
      if (decrypted) throw error.withPasswordOpened();
      throw;
    }
    return lister.finish();
  });
}

}  // namespace tarnwell
