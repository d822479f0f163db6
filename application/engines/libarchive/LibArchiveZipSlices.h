#pragma once

// A ZIP read by several libarchive readers side by side, each over a run of
// its headers (a slice) with about the same work, and the check that keeps
// every reader of a ZIP to what its central directory lists. libarchive's
// reader takes names and kinds from the local headers, the listing the user
// saw (ZipListing) from the directory: each header a reader meets must be
// the directory's at that place, else a name shown as sound could be
// written as another one, or an entry chosen from the listing be passed
// over in silence. The slices rely on it as well: they are made independent
// on the directory's word. Unpacking and testing share them.
//
// Plain functions of their arguments; readSlices runs one thread per slice
// and has joined them all when it returns or throws.

#include <archive.h>
#include <archive_entry.h>

#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "engines/libarchive/LibArchiveInProcess.h"
#include "formats/zip/ZipListing.h"
#include "formats/zip/ZipSliceView.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"

namespace tarnwell::zipslices {

// The work of one worker: the headers from `begin` to `end` (exclusive) in
// the order of the walk, read through a view of them alone when there is
// one (else by a reader of the whole file that passes over the headers
// before them).
struct Slice {
  qint64 begin = 0;
  qint64 end = 0;
  std::shared_ptr<const ZipSliceView> view;
};

// The workers' slices: at most `most` of them, contiguous runs of the
// headers with about the same packed bytes (and entries) to unpack each,
// the entries `wanted` only (all without it), as many as the process's
// memory ceiling comfortably allows readers: each holds what libarchive
// keeps of its slice's headers (the directory once between them, through
// the views), or of the whole directory where the slices cannot be viewed
// alone. One slice when the work is too small to share or cannot be
// shared: a path twice, or something below an entry that is no folder (a
// link, then a file through it), so that no entry depends on what another
// one made or replaced.
std::vector<Slice> slicesOf(const ZipListing::Listing& listing, const std::optional<QSet<QString>>& wanted,
                            int most);
// The same under a memory ceiling of `ceiling` bytes (none: no ceiling) in
// place of the process's own.
std::vector<Slice> slicesOf(const ZipListing::Listing& listing, const std::optional<QSet<QString>>& wanted,
                            int most, std::optional<qint64> ceiling);

// Throws ArchiveError::failed unless the reader's header `e`, `index` in
// its order and with the entry path `path` (none: the header has none), is
// the directory's header at that place, of the same path and kind.
void checkAgainstDirectory(const ZipListing::Listing& listing, qint64 index, archive_entry* e,
                           const std::optional<QString>& path);

// Throws ArchiveError::failed: the reader ended before the directory's last
// header.
[[noreturn]] void fewerThanTheDirectory();

// What a worker does with each header of its slice that is wanted: the
// worker's number, the reader at the header, its entry path, its own job.
using SliceWork =
    std::function<void(int worker, archive* a, archive_entry* e, const QString& path, Job& job)>;

// What a worker does at the end of its slice, on its own thread, whether
// its walk went to the end or `failed`: it may throw an error that came
// before the end (or before the walk's own failure), which is then the
// worker's.
using SliceEnd = std::function<void(int worker, bool failed)>;

// Reads the slices side by side, each with its own reader, checking every
// header against the directory as one reader does. An error ends the
// workers after the one that met it; those before it go on, so that the
// error told is the first one in the archive's order, as for one reader
// (and says the password is right when any worker read an encrypted file
// whole). Stop reaches every worker; the workers' statuses reach `job`,
// those that begin a file ("Unpacking " and the path) `onWriting` instead
// when it is given. The workers are held to this thread's reading ceiling.
void readSlices(const ArchiveRef& ref, const ZipListing::Listing& listing,
                const std::optional<QSet<QString>>& wanted, const std::vector<Slice>& slices, Job& job,
                const LibArchiveInProcess::Writing& onWriting, const SliceWork& each,
                const SliceEnd& end = {});

}  // namespace tarnwell::zipslices
