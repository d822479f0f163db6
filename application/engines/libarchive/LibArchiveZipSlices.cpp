#include "engines/libarchive/LibArchiveZipSlices.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "engines/libarchive/LibArchiveReading.h"
#include "model/ArchiveError.h"
#include "model/RunLimits.h"

namespace tarnwell::zipslices {

using namespace reading;

namespace {

// Whether the entries to unpack can go side by side with the same result as
// one after the other: no path twice, and nothing below an entry that is no
// folder (a link, then a file through it), so that no entry depends on what
// another one made or replaced.
bool independent(const std::vector<ArchiveEntry>& entries, const std::vector<qint64>& chosen) {
  QSet<QStringView> paths;
  QSet<QStringView> notFolders;
  paths.reserve(qsizetype(chosen.size()));
  for (const qint64 i : chosen) {
    const ArchiveEntry& e = entries[size_t(i)];
    if (paths.contains(e.path)) return false;
    paths.insert(e.path);
    if (!e.isDirectory) notFolders.insert(e.path);
  }
  if (notFolders.isEmpty()) return true;
  for (const qint64 i : chosen) {
    const QStringView path = entries[size_t(i)].path;
    for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1))
      if (notFolders.contains(path.left(slash))) return false;
  }
  return true;
}

// What a libarchive reader of a ZIP keeps per header of its directory, with
// room to spare (libarchive 3.6 keeps about 160 bytes), and besides the
// headers (its buffers, its inflater).
constexpr qint64 readerBytesPerHeader = 256;
constexpr qint64 readerBytes = qint64(1) << 20;
// What one more entry costs a worker besides its data, in bytes of data: a
// file made, its name looked up, its date set.
constexpr qint64 entryCost = 32 * 1024;
// The most packed bytes one header counts for in the shares' balance.
constexpr qint64 maxWeight = qint64(1) << 34;

// `count` contiguous runs of the headers of about the same weight each.
std::vector<Slice> cut(const std::vector<qint64>& weight, qint64 total, int count) {
  const qint64 headers = qint64(weight.size());
  std::vector<Slice> slices;
  qint64 begin = 0, done = 0;
  for (qint64 h = 0; h < headers && qint64(slices.size()) + 1 < count; ++h) {
    done += weight[size_t(h)];
    if (done * count >= total * (qint64(slices.size()) + 1)) {
      slices.push_back(Slice{begin, h + 1, nullptr});
      begin = h + 1;
    }
  }
  slices.push_back(Slice{begin, headers, nullptr});
  return slices;
}

}  // namespace

std::vector<Slice> slicesOf(const ZipListing::Listing& listing, const std::optional<QSet<QString>>& wanted,
                            int most) {
  std::optional<qint64> ceiling;
  struct rlimit data {};
  if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
    ceiling = qint64(std::min<rlim_t>(data.rlim_cur, rlim_t(1) << 62));
  return slicesOf(listing, wanted, most, ceiling);
}

std::vector<Slice> slicesOf(const ZipListing::Listing& listing, const std::optional<QSet<QString>>& wanted,
                            int most, std::optional<qint64> ceiling) {
  const qint64 headers = qint64(listing.headers.size());
  std::vector<Slice> one{Slice{0, headers, nullptr}};
  std::vector<qint64> chosen;
  std::vector<qint64> weight(size_t(headers), 0);
  qint64 total = 0;
  for (qint64 h = 0; h < headers; ++h) {
    const qint64 entry = listing.headers[size_t(h)].entry;
    if (entry < 0) continue;
    if (wanted && !wanted->contains(listing.entries[size_t(entry)].path)) continue;
    chosen.push_back(entry);
    // A header may claim any size: counted up to a bound that keeps the sums
    // below from overflowing, whatever the count of headers.
    weight[size_t(h)] = std::clamp<qint64>(listing.headers[size_t(h)].packed, 0, maxWeight) + entryCost;
    total += weight[size_t(h)];
  }
  most = int(std::min<qint64>(most, qint64(chosen.size()) / 4));
  if (most < 2 || !independent(listing.entries, chosen)) return one;
  // A quarter of the memory ceiling for the readers.
  const std::optional<qint64> share = ceiling ? std::optional<qint64>(*ceiling / 4) : std::nullopt;
  const qint64 directory = headers * readerBytesPerHeader;
  // Each reader through a view of its own slice: the directory once.
  const qint64 viewed =
      share ? std::min<qint64>(most, std::max<qint64>(0, *share - directory) / readerBytes) : most;
  if (viewed >= 2) {
    std::vector<Slice> slices = cut(weight, total, int(viewed));
    const std::vector<qint64> ends = ZipSliceView::headerEnds(listing);
    bool all = true;
    for (Slice& slice : slices) {
      std::optional<ZipSliceView> view = ZipSliceView::of(listing, ends, slice.begin, slice.end);
      if (!view) {
        all = false;
        break;
      }
      slice.view = std::make_shared<const ZipSliceView>(std::move(*view));
    }
    if (all) return slices;
  }
  // Each reader of the whole file holds the whole directory.
  const qint64 whole = share ? std::min<qint64>(most, *share / (directory + readerBytes)) : most;
  if (whole < 2) return one;
  return cut(weight, total, int(whole));
}

namespace {

// Whether the reader's header is the listed entry: its path and its kind, as
// the listing of the walk would give them.
bool sameKind(archive_entry* e, const ArchiveEntry& listed, const QString& path) {
  if (path != listed.path) return false;
  const mode_t type = archive_entry_filetype(e);
  const char* name = archive_entry_pathname(e);
  const bool slash = name && *name && name[std::strlen(name) - 1] == '/';
  return (type == AE_IFDIR || slash) == listed.isDirectory && (type == AE_IFLNK) == listed.isSymlink;
}

}  // namespace

void checkAgainstDirectory(const ZipListing::Listing& listing, qint64 index, archive_entry* e,
                           const std::optional<QString>& path) {
  const qint64 expected = index < qint64(listing.headers.size()) ? listing.headers[size_t(index)].entry : -2;
  if (expected == -2 || path.has_value() != (expected >= 0) ||
      (path && !sameKind(e, listing.entries[size_t(expected)], *path)))
    throw ArchiveError::failed(
        QStringLiteral("libarchive read the entries of this ZIP otherwise than its "
                       "directory lists them."));
}

[[noreturn]] void fewerThanTheDirectory() {
  throw ArchiveError::failed(
      QStringLiteral("libarchive found fewer entries in this ZIP than its directory lists."));
}

void readSlices(const ArchiveRef& ref, const ZipListing::Listing& listing,
                const std::optional<QSet<QString>>& wanted, const std::vector<Slice>& slices, Job& job,
                const LibArchiveInProcess::Writing& onWriting, const SliceWork& each, const SliceEnd& end) {
  const int count = int(slices.size());
  std::mutex statusLock;
  std::mutex stateLock;
  std::condition_variable changed;
  int running = count;
  int stopAfter = count;  // workers after this one stop
  struct Worker {
    std::unique_ptr<Job> job = std::make_unique<Job>();
    std::exception_ptr error;
    bool decrypted = false;
  };
  std::vector<Worker> workers(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    workers[size_t(k)].job->onStatus = [&, k](const QString& text) {
      std::lock_guard guard(statusLock);
      if (onWriting && text.startsWith(QLatin1String("Unpacking ")))
        onWriting(k, text.mid(10));
      else
        job.status(text);
    };
  }
  // The workers' runs are held to this thread's reading ceiling.
  const std::optional<qint64> ceiling = ReadingCeiling::current();
  const auto work = [&](int k) {
    const ReadingCeiling carried(ceiling);
    Worker& w = workers[size_t(k)];
    try {
      const Slice& slice = slices[size_t(k)];
      // Through the view, the reader meets the slice's headers alone.
      std::optional<ViewedReader> viewed;
      Reader whole;
      if (slice.view)
        viewed.emplace(openReader(ref, *slice.view));
      else
        whole = openReader(ref);
      archive* a = viewed ? viewed->reader.get() : whole.get();
      archive_entry* e = nullptr;
      qint64 index = slice.view ? slice.begin - 1 : -1;
      while (index + 1 < slice.end && nextHeader(a, &e)) {
        ++index;
        if (index < slice.begin) continue;
        w.job->checkCancelled();
        if (!e) continue;
        const auto path = entryPath(a, e, ref);
        checkAgainstDirectory(listing, index, e, path);
        if (!path || (wanted && !wanted->contains(*path))) continue;
        each(k, a, e, *path, *w.job);
        if (decrypts(e)) w.decrypted = true;
      }
      if (index + 1 < slice.end) fewerThanTheDirectory();
    } catch (...) {
      w.error = std::current_exception();
    }
    if (end) {
      try {
        end(k, bool(w.error));
      } catch (...) {
        w.error = std::current_exception();
      }
    }
    std::lock_guard guard(stateLock);
    if (w.error && k < stopAfter) {
      stopAfter = k;
      for (int later = k + 1; later < count; ++later) workers[size_t(later)].job->cancel();
    }
    --running;
    changed.notify_all();
  };
  std::vector<std::thread> threads;
  threads.reserve(size_t(count));
  try {
    for (int k = 0; k < count; ++k) threads.emplace_back(work, k);
  } catch (...) {
    // No thread to be had: the ones that run are stopped.
    for (Worker& w : workers) w.job->cancel();
    for (std::thread& t : threads) t.join();
    throw;
  }
  {
    std::unique_lock guard(stateLock);
    while (running > 0) {
      changed.wait_for(guard, std::chrono::milliseconds(20));
      if (job.isCancelled())
        for (Worker& w : workers) w.job->cancel();
    }
  }
  for (std::thread& t : threads) t.join();
  job.checkCancelled();
  const bool decrypted =
      std::any_of(workers.begin(), workers.end(), [](const Worker& w) { return w.decrypted; });
  for (int k = 0; k < count; ++k) {
    if (!workers[size_t(k)].error) continue;
    try {
      std::rethrow_exception(workers[size_t(k)].error);
    } catch (...) {
      rethrowProving(decrypted);
    }
  }
}

}  // namespace tarnwell::zipslices
