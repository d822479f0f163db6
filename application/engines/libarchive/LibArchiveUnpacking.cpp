#include "engines/libarchive/LibArchiveUnpacking.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/LibArchiveReading.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileDescriptor.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell::unpacking {

namespace {

using namespace reading;
namespace fs = std::filesystem;

// Data on its way to a file on disk goes in smaller pieces: a piece that
// still sits in the processor's cache when it is written costs half as much
// as a megabyte that has to come back from memory.
constexpr size_t filePieceSize = 64 * 1024;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

QString fromNative(const QByteArray& bytes) {
  return NativeNames::decode(bytes);
}

// Removes whatever is at the path; never follows a symbolic link.
void removeItem(const QString& path) {
  std::error_code ignored;
  fs::remove_all(fs::path(native(path).toStdString()), ignored);
}

void setModified(const QString& path, qint64 seconds, int fd = -1) {
  if (fd >= 0) {
    setModifiedAt(fd, seconds);
    return;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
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

// Files at least this large are written beside the reading.
constexpr qint64 writtenBeside = 256 * 1024;

int filePermissions(archive_entry* e) {
  const int perm = int(archive_entry_perm(e)) & 0777;
  return perm != 0 ? (perm | 0600) : 0644;
}

// Writes the current entry's data into a new file `name` in the folder
// `folder` (whatever was there is removed first, a link itself and never
// what it points at). Returns the number of bytes written.
qint64 writeNewFile(archive* a, archive_entry* e, int folder, const QByteArray& name, const QString& path,
                    const QString& target, Unpacking& run, Job& job) {
  FileDescriptor file(createFileAt(run.folders, folder, name, path, target, mode_t(filePermissions(e))));
  char* buffer = run.buffer.get();
  CancelMeter meter{job};
  qint64 total = 0;
  const std::optional<qint64> declared = declaredSize(e);
  EntryData data(a);
  if (run.writer && declared && *declared >= writtenBeside) {
    BackgroundWrites& writer = *run.writer;
    writer.begin(file.get(), target);
    file.release();
    for (;;) {
      size_t room = 0;
      char* into = writer.room(room);
      const la_ssize_t n = data.read(into, room);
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
    const la_ssize_t n = data.read(buffer, filePieceSize);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    checkWithin(total + n, declared, path);
    writeAll(file.get(), buffer, size_t(n), target);
    total += n;
    meter.add(n);
  }
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.get());
  return total;
}

// Writes `first` and then the rest of the current entry's data (of `path`,
// read through `data`) to `fd`.
void writeRest(int fd, const char* first, size_t firstLength, EntryData& data, archive* a,
               const QString& path, const QString& target, Job& job) {
  writeAll(fd, first, firstLength, target);
  std::unique_ptr<char[]> buffer(new char[pieceSize]);
  CancelMeter meter{job};
  for (;;) {
    const la_ssize_t n = data.read(buffer.get(), pieceSize);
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
  EntryData data(a);
  const la_ssize_t n = data.read(first.get(), pieceSize);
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
        if (file.get() < 0) throw FileSystemError::fromErrno(target, QStringLiteral("write"));
        writeRest(file.get(), first.get(), size_t(n), data, a, path, target, job);
        // Written now: the file's date is the archive's again.
        if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.get());
      }
      run.writtenFiles.insert(path);
      return;
    }
  }
  const FileDescriptor file(
      ::open(t.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create the file"));
  if (n > 0) writeRest(file.get(), first.get(), size_t(n), data, a, path, target, job);
  // The archive's mode, less what the user's file-creation mask takes away
  // (as openat does for every other file); without the mask it stays 0600.
  if (run.umask) ::fchmod(file.get(), mode_t(filePermissions(e)) & ~*run.umask);
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.get());
  if (n > 0)
    run.writtenFiles.insert(path);
  else
    run.pendingLinks[linkPath].append(target);
}

// Whether the entry of `path` (a folder or not) depends on no entry met
// before it, nor one met before on it: its path was not met (a folder may
// be met again as a folder), and nothing above it is anything but a folder.
// Records it, and the folders above it.
bool meetsNothing(Unpacking& run, const QString& path, bool folder) {
  bool clear = true;
  if (const auto it = run.met.constFind(path); it != run.met.cend()) clear = folder && it.value();
  run.met.insert(path, folder);
  for (qsizetype slash = path.lastIndexOf('/'); slash > 0; slash = path.lastIndexOf('/', slash - 1)) {
    const QString above = path.left(slash);
    if (const auto it = run.met.constFind(above); it != run.met.cend()) {
      if (!it.value()) clear = false;
      // What is above a folder met before was met with it; past a non-folder
      // the entry waits anyway.
      break;
    }
    run.met.insert(above, true);
  }
  return clear;
}

// The current entry's data, whole, for a file of `declared` bytes.
QByteArray readWhole(archive* a, qint64 declared, const QString& path, Unpacking& run) {
  QByteArray content(qsizetype(declared), Qt::Uninitialized);
  qint64 total = 0;
  for (;;) {
    // Past the declared size only to see that nothing more comes.
    char* into = total < declared ? content.data() + total : run.buffer.get();
    const size_t room = total < declared ? size_t(declared - total) : filePieceSize;
    const la_ssize_t n = archive_read_data(a, into, room);
    if (n == 0) break;
    if (n < 0) throw readError(a, path);
    checkWithin(total + n, declared, path);
    total += n;
  }
  content.truncate(qsizetype(total));
  return content;
}

// Tells that the run itself begins the file of `path`.
void begins(Unpacking& run, const QString& path, Job& job) {
  if (run.statuses)
    run.statuses->begins(run.worker, path);
  else
    reportStatus(&job, QStringLiteral("Unpacking ") + path);
}

}  // namespace

Unpacking::Unpacking(const QString& destination, qsizetype keptFolders)
    : dest(destination),
      folders(destination, keptFolders),
      umask(currentUmask()),
      buffer(new char[filePieceSize]) {}

QString resolvedFolder(const QString& folder) {
  char buffer[PATH_MAX];
  if (!::realpath(native(folder).constData(), buffer))
    throw FileSystemError::fromErrno(folder, QStringLiteral("open the folder"));
  return fromNative(QByteArray(buffer));
}

void settle(Unpacking& run) {
  if (run.writer) run.writer->settle();
  if (run.pool) run.pool->settle(run.worker);
}

[[noreturn]] void rethrowFirst(Unpacking& run) {
  // The pool's files came before the one large file on its way (a large
  // file is whole before anything after it is handed over).
  const std::exception_ptr pooled = run.pool ? run.pool->settleQuietly(run.worker) : nullptr;
  const std::exception_ptr large = run.writer ? run.writer->settleQuietly() : nullptr;
  if (pooled) std::rethrow_exception(pooled);
  if (large) std::rethrow_exception(large);
  throw;
}

[[noreturn]] void rethrowFirst(Unpacking& run, bool decrypted) {
  try {
    rethrowFirst(run);
  } catch (...) {
    rethrowProving(decrypted);
  }
}

void removeMade(const QString& dest, const std::vector<std::pair<QString, bool>>& made) {
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    const QStringList parts = it->first.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty()) continue;
    int folder = ::open(native(dest).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (qsizetype i = 0; folder >= 0 && i + 1 < parts.size(); ++i) {
      const int next =
          ::openat(folder, native(parts[i]).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// Every name is looked up in its folder's descriptor with O_NOFOLLOW (see
// UnpackFolders): a link on the way refuses the entry, a link at the target
// itself is replaced, never written through.
void unpackEntry(archive* a, archive_entry* e, const QString& path, Unpacking& run, Job& job) {
  // The large file before is whole before anything of this entry is done.
  if (run.writer) run.writer->settle();
  // Refused before anything is made for it.
  if (path.startsWith('/') || (path.contains(QLatin1String("..")) && hasParentComponent(path)))
    throw ArchiveError::unsafePath(path);
  const qsizetype slash = path.lastIndexOf('/');
  const QString leaf = path.mid(slash + 1);
  if (leaf.isEmpty() || leaf == QLatin1String(".") || leaf == QLatin1String(".."))
    throw ArchiveError::unsafePath(path);
  const mode_t type = archive_entry_filetype(e);
  const std::optional<QString> link = type == AE_IFDIR ? std::nullopt : hardlinkPath(e);
  const bool hardlink = link && *link != path;
  if (run.pool) {
    // A hard link finds its target whole; an entry that depends on one
    // before it, or that one before it depends on, waits for the writers.
    const bool clear = run.independent || meetsNothing(run, path, type == AE_IFDIR);
    if (!clear || hardlink) {
      run.pool->settle(run.worker);
    } else if (type == AE_IFREG) {
      const std::optional<qint64> declared = declaredSize(e);
      const bool awaited = archive_entry_nlink(e) > 1 && declared == qint64(0);
      if (declared && *declared <= FileWriters::largestFile && !awaited) {
        FileWriters::File file{path, readWhole(a, *declared, path, run), mode_t(filePermissions(e)), {}};
        if (archive_entry_mtime_is_set(e)) file.modified = qint64(archive_entry_mtime(e));
        if (run.made) run.made->emplace_back(path, false);
        run.writtenFiles.insert(path);
        run.statuses->handsOver(path);
        run.pool->add(std::move(file), run.worker);
        return;
      }
    }
  }
  const int folder = run.folders.open(slash < 0 ? QString() : path.left(slash), path);
  const QString target = run.dest + '/' + path;
  const QByteArray name = native(leaf);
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

  begins(run, path, job);
  if (hardlink) {
    // Works on paths; the folders on the way were checked just now.
    run.folders.forget(path);
    unpackHardlink(a, e, path, *link, target, run, job);
    return;
  }
  const qint64 bytes = writeNewFile(a, e, folder, name, path, target, run, job);
  run.writtenFiles.insert(path);
  if (bytes == 0 && archive_entry_nlink(e) > 1) run.awaitingData.insert(path, target);
}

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
  writeAll(file.get(), data.constData(), size_t(data.size()), target);
  if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.get());
}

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
        writeAll(file.get(), data.constData(), size_t(data.size()), target);
        if (archive_entry_mtime_is_set(e)) setModified(target, qint64(archive_entry_mtime(e)), file.get());
      }
    }
    for (auto it = next.begin(); it != next.end(); ++it) run.pendingLinks[it.key()] += it.value();
  }
}

void setFolderDates(const Unpacking& run) {
  for (const auto& [folder, date] : run.folderDates)
    if (noLinkOnTheWay(run.dest, folder)) setModified(folder, date);
}

}  // namespace tarnwell::unpacking
