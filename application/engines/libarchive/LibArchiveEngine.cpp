#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>
#include <archive_entry.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringDecoder>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engines/TarRewrite.h"
#include "engines/libarchive/CpioLinks.h"
#include "engines/libarchive/LibArchiveLister.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "engines/libarchive/LibArchiveWriting.h"
#include "engines/libarchive/LibArchiveZipSlices.h"
#include "engines/libarchive/ParallelZip.h"
#include "engines/libarchive/UnpackFolders.h"
#include "formats/streams/BackgroundWrites.h"
#include "formats/streams/Decompressor.h"
#include "formats/zip/ZipDirectory.h"
#include "formats/zip/ZipListing.h"
#include "formats/zip/ZipRewrite.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileSystemError.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"
#include "model/RunLimits.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"

namespace tarnwell {

namespace {

using namespace reading;
using namespace writing;
using namespace zipslices;
using F = ArchiveFormat;
namespace fs = std::filesystem;

// Data on its way to a file on disk goes in smaller pieces: a piece that
// still sits in the processor's cache when it is written costs half as much
// as a megabyte that has to come back from memory.
constexpr size_t filePieceSize = 64 * 1024;

// A file descriptor closed on every path.
struct FileDescriptor {
  int fd = -1;
  explicit FileDescriptor(int f) : fd(f) {}
  ~FileDescriptor() {
    if (fd >= 0) ::close(fd);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
};

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}
QString fromNative(const QByteArray& bytes) {
  return NativeNames::decode(bytes);
}


void writeAll(int fd, const char* bytes, size_t length, const QString& path) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
    bytes += n;
    length -= size_t(n);
  }
}

// Removes whatever is at the path; never follows a symbolic link.
void removeItem(const QString& path) {
  std::error_code ignored;
  fs::remove_all(fs::path(native(path).toStdString()), ignored);
}

void setModified(const QString& path, qint64 seconds, int fd = -1) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  if (fd >= 0)
    ::futimens(fd, times);
  else
    ::utimensat(AT_FDCWD, native(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

// True while every folder between `dest` and `path` (a path below it) is a
// real folder. Later entries may have put a link where a folder was; what is
// written or dated afterwards is checked again.
bool noLinkOnTheWay(const QString& dest, const QString& path) {
  if (!path.startsWith(dest + '/')) return false;
  const QStringList parts = path.mid(dest.size() + 1).split('/', Qt::SkipEmptyParts);
  QString walk = dest;
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    walk += '/' + parts[i];
    struct stat st {};
    if (::lstat(native(walk).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  }
  return true;
}

// Opens a file this run made, to put its content in: refused when a link
// has come onto the way since.
int reopenForContent(const QString& dest, const QString& target) {
  if (!noLinkOnTheWay(dest, target)) throw ArchiveError::unsafePath(target.mid(dest.size() + 1));
  const int fd = ::open(native(target).constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("write"));
  return fd;
}

// The real path of an existing folder.
QString resolvedFolder(const QString& folder) {
  char buffer[PATH_MAX];
  if (!::realpath(native(folder).constData(), buffer))
    throw FileSystemError::fromErrno(folder, QStringLiteral("open the folder"));
  return fromNative(QByteArray(buffer));
}

// The process's file-creation mask, read without changing it; none when
// the system does not tell.
std::optional<mode_t> currentUmask() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return std::nullopt;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (!line.startsWith("Umask:")) continue;
    bool ok = false;
    const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
    if (ok) return mode_t(mask);
  }
  return std::nullopt;
}

// One unpacking run: the destination and its open folders, the folder dates
// to set at the end, the regular files written so far (hard links may point
// at them) and the hard links whose target was not written by this run.
struct Unpacking {
  explicit Unpacking(const QString& destination, qsizetype keptFolders = 256)
      : dest(destination),
        folders(destination, keptFolders),
        umask(currentUmask()),
        buffer(new char[filePieceSize]) {}
  QString dest;
  UnpackFolders folders;
  std::optional<mode_t> umask;
  std::unique_ptr<char[]> buffer;  // filePieceSize bytes, for the files' data
  std::vector<std::pair<QString, qint64>> folderDates;
  QSet<QString> writtenFiles;
  // link target path in the archive → the files that want its content
  QHash<QString, QStringList> pendingLinks;
  // Files written empty that have other links: new-style cpio carries their
  // content with a later link (entry path → file on disk).
  QHash<QString, QString> awaitingData;
  // When given: the entry paths of the items this run makes, in order (a
  // folder only when it was not there), so that they can be taken away
  // again (removeMade).
  std::vector<std::pair<QString, bool>>* made = nullptr;  // path, is a folder
  // When given: large files' content is written on a thread of its own.
  std::unique_ptr<BackgroundWrites> writer;
};

// Files at least this large are written beside the reading.
constexpr qint64 writtenBeside = 256 * 1024;

// Everything written so far is whole; the writer's error is thrown.
void settle(Unpacking& run) {
  if (run.writer) run.writer->settle();
}

// For a reader that failed: the writer's error, which came first, is thrown
// in place of the reader's, else the reader's.
[[noreturn]] void rethrowFirst(Unpacking& run) {
  if (run.writer)
    if (const std::exception_ptr first = run.writer->settleQuietly()) std::rethrow_exception(first);
  throw;
}

// rethrowFirst, and what the failure proves of the password.
[[noreturn]] void rethrowFirst(Unpacking& run, bool decrypted) {
  try {
    rethrowFirst(run);
  } catch (...) {
    rethrowProving(decrypted);
  }
}

// Takes away what an unpacking run made, the last first: every folder on the
// way opened without following links, so nothing outside the destination
// is touched whatever the run left there.
void removeMade(const QString& dest, const std::vector<std::pair<QString, bool>>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const QStringList parts = it->first.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) continue;
    int folder = ::open(native(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
      const int next = ::openat(folder, native(parts[i]).constData(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      ::close(folder);
      folder = next;
    }
    if (folder < 0) continue;
    const QByteArray leaf = native(parts.last());
    struct stat st {};
    if (::fstatat(folder, leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode) == it->second)
      ::unlinkat(folder, leaf.constData(), it->second ? AT_REMOVEDIR : 0);
    ::close(folder);
  }
}

int filePermissions(archive_entry* e) {
  const int perm = int(archive_entry_perm(e)) & 0777;
  return perm != 0 ? (perm | 0600) : 0644;
}

// Writes the current entry's data into a new file `name` in the folder
// `folder` (whatever was there is removed first, a link itself and never
// what it points at). Returns the number of bytes written.
qint64 writeNewFile(archive* a, archive_entry* e, int folder, const QByteArray& name, const QString& path,
                    const QString& target, Unpacking& run, Job& job) {
  const mode_t mode = mode_t(filePermissions(e));
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder, name.constData(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    run.folders.remove(folder, name, path);
    fd = ::openat(folder, name.constData(), flags, mode);
  }
  FileDescriptor file(fd);
  if (file.fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create the file"));
  char* buffer = run.buffer.get();
  CancelMeter meter{job};
  qint64 total = 0;
  const std::optional<qint64> declared = declaredSize(e);
  if (run.writer && declared && *declared >= writtenBeside) {
    BackgroundWrites& writer = *run.writer;
    writer.begin(file.fd, target);
    file.fd = -1;
    for (;;) {
      size_t room = 0;
      char* into = writer.room(room);
      const la_ssize_t n = archive_read_data(a, into, room);
      if (n == 0) break;
      if (n < 0) throw readError(a, path);
      checkWithin(total + n, declared, path);
      writer.filled(size_t(n));
      total += n;
      meter.add(n);
    }
    std::optional<qint64> modified;
    if (archive_entry_mtime_is_set(e)) modified = qint64(archive_entry_mtime(e));
    writer.end(modified);
    return total;
  }
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer, filePieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    checkWithin(total + n, declared, path);
    writeAll(file.fd, buffer, size_t(n), target);
    total += n;
    meter.add(n);
  }
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.fd);
  return total;
}

// Writes `first` and then the rest of the current entry's data (of `path`)
// to `fd`.
void writeRest(int fd, const char* first, size_t firstLength, archive* a, const QString& path,
               const QString& target, Job& job) {
  writeAll(fd, first, firstLength, target);
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  CancelMeter meter{job};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.get(), pieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    writeAll(fd, buffer.get(), size_t(n), target);
    meter.add(n);
  }
}

bool copyFile(const QString& from, const QString& to) {
  std::error_code ec;
  fs::copy_file(fs::path(native(from).toStdString()), fs::path(native(to).toStdString()),
                fs::copy_options::overwrite_existing, ec);
  return !ec;
}

// A hard link entry gets the content of the file it links to: a link to (or
// a copy of) that file when this run wrote it, after the same checks as any
// entry; else the entry's own data, or, when it has none, an empty file that
// a later pass fills (fillPendingLinks).
void unpackHardlink(archive* a, archive_entry* e, const QString& path, const QString& linkPath,
                    const QString& target, Unpacking& run, Job& job) {
  const QString linkTarget = LibArchiveInProcess::safeTarget(linkPath, run.dest);

  // Data carried by the link entry itself (some writers add it).
  std::unique_ptr<char[]> first(new char[pieceSize]);
  const la_ssize_t n = archive_read_data(a, first.get(), pieceSize);
  if (n < 0) throw readError(a, path);

  removeItem(target);
  const QByteArray t = native(target);
  if (run.writtenFiles.contains(linkPath)) {
    struct stat st {};
    const QByteArray from = native(linkTarget);
    if (::lstat(from.constData(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (::link(from.constData(), t.constData()) != 0 && !copyFile(linkTarget, target))
        throw FileSystemError::fromErrno(target, QStringLiteral("create the file"));
      if (n > 0) {
        const FileDescriptor file(::open(t.constData(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC));
        if (file.fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("write"));
        writeRest(file.fd, first.get(), size_t(n), a, path, target, job);
        // Written now: the file's date is the archive's again.
        if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.fd);
      }
      run.writtenFiles.insert(path);
      return;
    }
  }
  const FileDescriptor file(
      ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create the file"));
  if (n > 0) writeRest(file.fd, first.get(), size_t(n), a, path, target, job);
  // The archive's mode, less what the user's file-creation mask takes away
  // (as openat does for every other file); without the mask it stays 0600.
  if (run.umask) ::fchmod(file.fd, mode_t(filePermissions(e)) & ~*run.umask);
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.fd);
  if (n > 0)
    run.writtenFiles.insert(path);
  else
    run.pendingLinks[linkPath].append(target);
}

// Every name is looked up in its folder's descriptor with O_NOFOLLOW (see
// UnpackFolders): a link on the way refuses the entry, a link at the target
// itself is replaced, never written through.
void unpackEntry(archive* a, archive_entry* e, const QString& path, Unpacking& run, Job& job) {
  // What came before is whole before anything of this entry is done.
  settle(run);
  // Refused before anything is made for it.
  if (path.startsWith('/') || (path.contains(QLatin1String("..")) && hasParentComponent(path)))
    throw ArchiveError::unsafePath(path);
  const qsizetype slash = path.lastIndexOf('/');
  const QString leaf = path.mid(slash + 1);
  if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
    throw ArchiveError::unsafePath(path);
  const int folder = run.folders.open(slash < 0 ? QString() : path.left(slash), path);
  const QString target = run.dest + '/' + path;
  const QByteArray name = native(leaf);
  const mode_t type = archive_entry_filetype(e);
  std::optional<qint64> date;
  if (archive_entry_mtime_is_set(e)) date = qint64(archive_entry_mtime(e));

  if (run.made && type != AE_IFDIR) run.made->emplace_back(path, false);
  if (type == AE_IFLNK && archive_entry_symlink(e)) {
    const char* text = archive_entry_symlink(e);
    int result = ::symlinkat(text, folder, name.constData());
    if (result != 0 && errno == EEXIST) {
      run.folders.remove(folder, name, path);
      result = ::symlinkat(text, folder, name.constData());
    }
    if (result != 0) throw FileSystemError::fromErrno(target, QStringLiteral("create the link"));
    run.writtenFiles.remove(path);
    return;
  }
  if (type == AE_IFDIR) {
    if (::mkdirat(folder, name.constData(), 0777) == 0) {
      if (run.made) run.made->emplace_back(path, true);
    } else {
      if (errno != EEXIST) throw FileSystemError::fromErrno(target, QStringLiteral("create the folder"));
      struct stat st {};
      if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        run.folders.remove(folder, name, path);
        if (::mkdirat(folder, name.constData(), 0777) != 0 && errno != EEXIST)
          throw FileSystemError::fromErrno(target, QStringLiteral("create the folder"));
        if (run.made) run.made->emplace_back(path, true);
      }
      if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
        throw FileSystemError(target, EEXIST, QStringLiteral("create the folder"));
    }
    if (date) run.folderDates.emplace_back(target, *date);
    return;
  }

  reportStatus(&job, QStringLiteral("Unpacking ") + path);
  if (const auto link = hardlinkPath(e); link && *link != path) {
    // Works on paths; the folders on the way were checked just now.
    run.folders.forget(path);
    unpackHardlink(a, e, path, *link, target, run, job);
    return;
  }
  const qint64 bytes = writeNewFile(a, e, folder, name, path, target, run, job);
  run.writtenFiles.insert(path);
  if (bytes == 0 && archive_entry_nlink(e) > 1) run.awaitingData.insert(path, target);
}

// A header that is not unpacked itself may carry the content of a file that
// was written empty (the last link of new-style cpio).
void fillAwaitedData(archive* a, archive_entry* e, Unpacking& run, Job& job) {
  settle(run);
  const auto link = hardlinkPath(e);
  if (!link) return;
  const auto it = run.awaitingData.find(*link);
  if (it == run.awaitingData.end()) return;
  const QByteArray data = readData(a, job);
  if (data.isEmpty()) return;
  const QString target = it.value();
  run.awaitingData.erase(it);
  const FileDescriptor file(reopenForContent(run.dest, target));
  writeAll(file.fd, data.constData(), size_t(data.size()), target);
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.fd);
}

// Fills the hard links whose target was not written in the first pass: one
// more read of the archive per level of links that point at links.
void fillPendingLinks(const ArchiveRef& ref, Unpacking& run, Job& job) {
  for (int pass = 0; pass < 8 && !run.pendingLinks.isEmpty(); ++pass) {
    Reader reader = openReader(ref);
    archive* a = reader.get();
    archive_entry* e = nullptr;
    QHash<QString, QStringList> next;
    while (!run.pendingLinks.isEmpty() && nextHeader(a, &e)) {
      job.checkCancelled();
      if (!e) continue;
      const auto path = entryPath(a, e, ref);
      if (!path) continue;
      const auto it = run.pendingLinks.find(*path);
      if (it == run.pendingLinks.end()) continue;
      const QStringList targets = it.value();
      run.pendingLinks.erase(it);
      const mode_t type = archive_entry_filetype(e);
      if (type == AE_IFDIR || type == AE_IFLNK) continue;
      const QByteArray data = readData(a, job);
      const auto link = hardlinkPath(e);
      if (data.isEmpty() && link && *link != *path) {
        if (hasParentComponent(*link)) throw ArchiveError::unsafePath(*link);
        next[*link] += targets;
        continue;
      }
      for (const QString& target : targets) {
        const FileDescriptor file(reopenForContent(run.dest, target));
        writeAll(file.fd, data.constData(), size_t(data.size()), target);
        if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.fd);
      }
    }
    for (auto it = next.begin(); it != next.end(); ++it) run.pendingLinks[it.key()] += it.value();
  }
}

// Unpacks the slices side by side, each worker with its own folders,
// through the same rules as one run. The folders' dates are set once every
// file is in place.
void unpackSlices(const ArchiveRef& ref, const ZipListing::Listing& listing,
                  const std::optional<QSet<QString>>& wanted, const std::vector<Slice>& slices,
                  const QString& dest, Job& job, const LibArchiveInProcess::Writing& onWriting) {
  std::vector<std::unique_ptr<Unpacking>> runs;
  const qsizetype keptFolders = std::max<qsizetype>(16, 256 / qsizetype(slices.size()));
  for (size_t k = 0; k < slices.size(); ++k) runs.push_back(std::make_unique<Unpacking>(dest, keptFolders));
  readSlices(ref, listing, wanted, slices, job, onWriting,
             [&](int k, archive* a, archive_entry* e, const QString& path, Job& workerJob) {
               unpackEntry(a, e, path, *runs[size_t(k)], workerJob);
             });
  for (const std::unique_ptr<Unpacking>& run : runs)
    for (const auto& [folder, date] : run->folderDates)
      if (noLinkOnTheWay(dest, folder)) setModified(folder, date);
}

}  // namespace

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

std::vector<ArchiveEntry> LibArchiveInProcess::list(const ArchiveRef& ref, Job& job) const {
  return throughDecompressor(ref, tools_, [&](Decompressor* decompressor) {
    Reader reader = openReader(ref, decompressor);
    archive* a = reader.get();
    Lister lister(ref, job);
    archive_entry* e = nullptr;
    while (nextHeader(a, &e, decompressor)) {
      if (!e) continue;
      if (const auto path = entryPath(a, e, ref)) lister.take(e, *path);
    }
    return lister.finish();
  });
}

void LibArchiveInProcess::listInBatches(const ArchiveRef& ref, Job& job, size_t batch, const Batch& take) const {
  // Batches already handed on cannot be taken back, so a failure on the
  // decompressor's way that is not about the data is not read again here: it
  // is thrown, and the caller asks again without the decompressors. Damage
  // the decompressor found is damage.
  std::unique_ptr<Decompressor> decompressor;
  if (ref.volumes.isEmpty() && Decompressor::mayServe(ref.format) && !tools_.direct) {
    decompressor = Decompressor::start(ref.url, tools_);
    if (!decompressor) decompressor = Decompressor::startInline(ref.url);
  }
  const auto notDecompressed = [&] {
    return ArchiveError::failed(QStringLiteral("libarchive: ") + decompressor->faultText() + QLatin1Char(' ') +
                                decompressor->faultDetails());
  };
  std::vector<ArchiveEntry> rest;
  try {
    Reader reader = openReader(ref, decompressor.get());
    archive* a = reader.get();
    Lister lister(ref, job);
    const bool streams = lister.streams();
    archive_entry* e = nullptr;
    while (nextHeader(a, &e, decompressor.get())) {
      if (!e) continue;
      if (const auto path = entryPath(a, e, ref)) lister.take(e, *path);
      if (streams && lister.held() >= batch) {
        std::vector<ArchiveEntry>& entries = lister.giveAway();
        take(entries);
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
    std::vector<ArchiveEntry> piece(std::make_move_iterator(rest.begin() + ptrdiff_t(at)),
                                    std::make_move_iterator(rest.begin() + ptrdiff_t(std::min(rest.size(), at + batch))));
    take(piece);
  }
}

LibArchiveInProcess::ListedUnpacking LibArchiveInProcess::listAndExtract(const ArchiveRef& ref,
                                                                         const QString& destination,
                                                                         std::optional<qint64> budget,
                                                                         Job& job) const {
  const QString dest = resolvedFolder(destination);
  std::vector<std::pair<QString, bool>> made;
  return throughDecompressor(
      ref, tools_,
      [&](Decompressor* decompressor) {
        Unpacking run(dest);
        if (decompressor) run.made = &made;
        run.writer = std::make_unique<BackgroundWrites>();
        Lister lister(ref, job);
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
          for (const auto& [folder, date] : run.folderDates)
            if (noLinkOnTheWay(run.dest, folder)) setModified(folder, date);
        }
        return ListedUnpacking{lister.finish(), writing};
      },
      [&] { removeMade(dest, made); });
}

void LibArchiveInProcess::extract(const ArchiveRef& ref,
                                  const std::optional<std::vector<ArchiveEntry>>& entries,
                                  const QString& destination, Job& job) const {
  extract(ref, entries, destination, job, std::clamp<int>(int(std::thread::hardware_concurrency()), 1, 8));
}

namespace {
void unpackInOrder(const ArchiveRef& ref, const std::optional<QSet<QString>>& wanted,
                   const std::optional<ZipListing::Listing>& listing, const QString& dest, Job& job,
                   Decompressor* decompressor, std::vector<std::pair<QString, bool>>* made);
}  // namespace

void LibArchiveInProcess::extract(const ArchiveRef& ref,
                                  const std::optional<std::vector<ArchiveEntry>>& entries,
                                  const QString& destination, Job& job, int workers,
                                  const Writing& onWriting) const {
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
        unpackInOrder(ref, wanted, listing, dest, job, decompressor, decompressor ? &made : nullptr);
        return true;
      },
      [&] { removeMade(dest, made); });
}

namespace {

// One reader in the archive's order: the entries asked for (all without
// `wanted`), checked against the ZIP's directory when there is one.
void unpackInOrder(const ArchiveRef& ref, const std::optional<QSet<QString>>& wanted,
                   const std::optional<ZipListing::Listing>& listing, const QString& dest, Job& job,
                   Decompressor* decompressor, std::vector<std::pair<QString, bool>>* made) {
  Unpacking run(dest);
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
  for (const auto& [folder, date] : run.folderDates)
    if (noLinkOnTheWay(run.dest, folder)) setModified(folder, date);
}

}  // namespace

QByteArray LibArchiveInProcess::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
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
