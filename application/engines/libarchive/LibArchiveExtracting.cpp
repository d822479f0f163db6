// How the libarchive engine unpacks archives in this process: the entries
// asked for, or all of them, into a destination folder through one
// unpacking run (LibArchiveUnpacking) in the archive's order, or a ZIP's
// through one run per worker side by side (LibArchiveZipSlices); and the
// listing and the unpacking in one read of an archive read from start to
// end. Under every run a pool of writers (FileWriters) makes the small
// files. A way through a decompressor that fails takes away what it made
// before the next way starts. The contract is LibArchiveInProcess's.

#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <QSet>
#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engines/libarchive/FileWriters.h"
#include "engines/libarchive/LibArchiveLister.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "engines/libarchive/LibArchiveUnpacking.h"
#include "engines/libarchive/LibArchiveZipSlices.h"
#include "formats/streams/BackgroundWrites.h"
#include "formats/streams/Decompressor.h"
#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"
#include "model/Cores.h"
#include "model/EntryPaths.h"
#include "model/NativeNames.h"
#include "model/WorkFolders.h"

namespace tarnwell {

namespace {

using namespace reading;
using namespace unpacking;
using namespace zipslices;
using F = ArchiveFormat;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

// The writers under one unpacking, with what it tells: workers numbered
// from `firstNumber` (the readers' own come before). No writer on one core.
struct Writers {
  Writers(const QString& dest, Job& job, const LibArchiveInProcess::Writing& onWriting, int firstNumber)
      : statuses(job, onWriting) {
    if (const int count = FileWriters::current(); count > 0) pool.emplace(dest, count, firstNumber, statuses);
  }
  // The run, worker number `worker`, hands its small files to the pool.
  void serve(Unpacking& run, int worker) {
    run.statuses = &statuses;
    run.pool = pool ? &*pool : nullptr;
    run.worker = worker;
  }
  UnpackStatuses statuses;
  std::optional<FileWriters> pool;
};

// Unpacks the slices side by side, each worker with its own folders,
// through the same rules as one run, the small files of all of them made by
// one pool of writers. The folders' dates are set once every file is in
// place.
void unpackSlices(const ArchiveRef& ref, const ZipListing::Listing& listing,
                  const std::optional<QSet<QString>>& wanted, const std::vector<Slice>& slices,
                  const QString& dest, Job& job, const LibArchiveInProcess::Writing& onWriting) {
  Writers writers(dest, job, onWriting, int(slices.size()));
  std::vector<std::unique_ptr<Unpacking>> runs;
  const qsizetype keptFolders = std::max<qsizetype>(16, 256 / qsizetype(slices.size()));
  for (size_t k = 0; k < slices.size(); ++k) {
    runs.push_back(std::make_unique<Unpacking>(dest, keptFolders));
    writers.serve(*runs.back(), int(k));
    // The directory says the entries are independent: checked as they come.
    runs.back()->independent = true;
  }
  readSlices(
      ref, listing, wanted, slices, job, onWriting,
      [&](int k, archive* a, archive_entry* e, const QString& path, Job& workerJob) {
        unpackEntry(a, e, path, *runs[size_t(k)], workerJob);
      },
      [&](int k, bool failed) {
        // A file the writers failed came before whatever the worker met
        // after handing it over.
        Unpacking& run = *runs[size_t(k)];
        if (!failed) {
          settle(run);
        } else if (run.pool) {
          if (const std::exception_ptr first = run.pool->settleQuietly(k)) std::rethrow_exception(first);
        }
      });
  for (const std::unique_ptr<Unpacking>& run : runs) setFolderDates(*run);
}

// One reader in the archive's order: the entries asked for (all without
// `wanted`), checked against the ZIP's directory when there is one.
void unpackInOrder(const ArchiveRef& ref, const std::optional<QSet<QString>>& wanted,
                   const std::optional<ZipListing::Listing>& listing, const QString& dest, Job& job,
                   Decompressor* decompressor, std::vector<std::pair<QString, bool>>* made,
                   const LibArchiveInProcess::Writing& onWriting) {
  Writers writers(dest, job, onWriting, 1);
  Unpacking run(dest);
  writers.serve(run, 0);
  run.made = made;
  run.writer = std::make_unique<BackgroundWrites>();
  qsizetype written = 0;
  QSet<QString> done;
  bool decrypted = false;
  try {
    Reader reader = openReader(ref, decompressor);
    archive* a = reader.get();
    archive_entry* e = nullptr;
    qint64 index = -1;
    bool whole = true;  // every header read
    while (nextHeader(a, &e, decompressor)) {
      job.checkCancelled();
      ++index;
      if (!e) continue;
      const auto path = entryPath(a, e, ref);
      if (listing) checkAgainstDirectory(*listing, index, e, path);
      if (!path) continue;
      if (wanted && !wanted->contains(*path)) {
        if (!run.awaitingData.isEmpty()) fillAwaitedData(a, e, run, job);
        continue;
      }
      unpackEntry(a, e, *path, run, job);
      if (decrypts(e)) decrypted = true;
      // Counted once per path: two entries of one path ("dir/" and "dir")
      // must not end the run before the rest of what was asked for.
      if (wanted && !done.contains(*path)) {
        done.insert(*path);
        ++written;
      }
      if (wanted && written >= wanted->size() && run.awaitingData.isEmpty()) {
        whole = false;
        break;
      }
    }
    settle(run);
    if (listing && whole && index + 1 < qint64(listing->headers.size())) fewerThanTheDirectory();
    // What comes after the entries asked for is not read; the stream is
    // judged before anything is done after it.
    if (decompressor && !decompressor->finish(whole ? qint64(64) << 20 : 0))
      throw ArchiveError::failed(QStringLiteral("The decompressor failed."));
  } catch (...) {
    rethrowFirst(run, decrypted);
  }
  fillPendingLinks(ref, run, job);
  setFolderDates(run);
}

}  // namespace

QString LibArchiveInProcess::safeTarget(const QString& entryPath, const QString& destination) {
  if (hasParentComponent(entryPath) || entryPath.startsWith('/')) throw ArchiveError::unsafePath(entryPath);
  const QString target = destination + '/' + entryPath;
  // Every folder on the way that exists must be a real folder: a link there,
  // made by an earlier entry or found, would carry the write elsewhere.
  QString path = destination;
  const QStringList parts = entryPath.split('/', Qt::SkipEmptyParts);
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    path += '/' + parts[i];
    struct stat st {};
    if (::lstat(native(path).constData(), &st) != 0) break;  // the rest is made fresh
    if (S_ISLNK(st.st_mode)) throw ArchiveError::unsafePath(entryPath);
  }
  return target;
}

LibArchiveInProcess::ListedUnpacking LibArchiveInProcess::listAndExtract(const ArchiveRef& ref,
                                                                         const QString& destination,
                                                                         std::optional<qint64> budget,
                                                                         Job& job,
                                                                         const Writing& onWriting) const {
  const QString dest = resolvedFolder(destination);
  std::vector<std::pair<QString, bool>> made;
  return throughDecompressor(
      ref, tools_,
      [&](Decompressor* decompressor) {
        Writers writers(dest, job, onWriting, 1);
        Unpacking run(dest);
        writers.serve(run, 0);
        if (decompressor) run.made = &made;
        run.writer = std::make_unique<BackgroundWrites>();
        // The listing's statuses one at a time with the writers'; Stop is
        // read at every header below.
        Job listing;
        listing.onStatus = [&](const QString& text) { writers.statuses.say(text); };
        Lister lister(ref, listing);
        bool writing = true;
        qint64 listed = 0;
        try {
          Reader reader = openReader(ref, decompressor);
          archive* a = reader.get();
          archive_entry* e = nullptr;
          while (nextHeader(a, &e, decompressor)) {
            job.checkCancelled();
            if (!e) continue;
            const auto path = entryPath(a, e, ref);
            if (!path) continue;
            const ArchiveEntry& entry = lister.take(e, *path);
            if (writing && budget) {
              listed = addSizes(listed, entry.size.value_or(0));
              writing = listed <= *budget;
            }
            if (writing) unpackEntry(a, e, *path, run, job);
          }
          settle(run);
        } catch (...) {
          rethrowFirst(run);
        }
        // The stream is judged before anything is done after it.
        if (decompressor && !decompressor->finish())
          throw ArchiveError::failed(QStringLiteral("The decompressor failed."));
        if (writing) {
          fillPendingLinks(ref, run, job);
          setFolderDates(run);
        }
        return ListedUnpacking{lister.finish(), writing};
      },
      [&] { removeMade(dest, made); });
}

void LibArchiveInProcess::extract(const ArchiveRef& ref,
                                  const std::optional<std::vector<ArchiveEntry>>& entries,
                                  const QString& destination, Job& job) const {
  extract(ref, entries, destination, job, std::clamp(usableCores(), 1, 8));
}

void LibArchiveInProcess::extract(const ArchiveRef& ref,
                                  const std::optional<std::vector<ArchiveEntry>>& entries,
                                  const QString& destination, Job& job, int workers,
                                  const Writing& onWriting) const {
  refuseEncryptedRar5(ref);
  std::optional<QSet<QString>> wanted;
  if (entries) {
    wanted.emplace();
    for (const ArchiveEntry& entry : *entries) wanted->insert(entry.path);
  }
  const QString dest = resolvedFolder(destination);
  // A ZIP listed from its directory is unpacked as listed.
  std::optional<ZipListing::Listing> listing;
  if (ref.format == F::zip && ref.volumes.isEmpty()) listing = ZipListing::read(ref.url, job);
  // The entries of a ZIP are independent of each other: on several cores
  // when there is enough to share.
  if (workers > 1 && listing) {
    const std::vector<Slice> slices = slicesOf(*listing, wanted, workers);
    if (slices.size() > 1) {
      unpackSlices(ref, *listing, wanted, slices, dest, job, onWriting);
      return;
    }
  }
  std::vector<std::pair<QString, bool>> made;
  throughDecompressor(
      ref, tools_,
      [&](Decompressor* decompressor) {
        unpackInOrder(ref, wanted, listing, dest, job, decompressor, decompressor ? &made : nullptr,
                      onWriting);
        return true;
      },
      [&] { removeMade(dest, made); });
}

}  // namespace tarnwell
