#include "model/WorkFolders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/FolderLock.h"
#include "model/Formatters.h"
#include "model/Prefs.h"

namespace tarnwell {

namespace fs = std::filesystem;

namespace {

const char* const markerName = ".tarnwell-temp-root";

QByteArray bytes(const QString& path) {
  return QFile::encodeName(path);
}
fs::path fsPath(const QString& path) {
  return fs::path(bytes(path).toStdString());
}

QString systemTempFolder() {
  const QString env = qEnvironmentVariable("TMPDIR");
  if (!env.isEmpty() && QDir::isAbsolutePath(env)) return QDir::cleanPath(env);
  return QStringLiteral("/tmp");
}

bool isChosenFolder(const QString& tempFolderPath) {
  return !tempFolderPath.isEmpty() && QDir::isAbsolutePath(tempFolderPath);
}

// Makes `path` and the folders above it, like mkdir -p, reporting the error
// of the first folder that could not be made.
void makePath(const QString& path) {
  struct stat st;
  if (::stat(bytes(path).constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw FileSystemError(path, ENOTDIR, QStringLiteral("create"));
  }
  const QString parent = QFileInfo(path).path();
  if (parent != path) makePath(parent);
  if (::mkdir(bytes(path).constData(), 0777) != 0 && errno != EEXIST)
    throw FileSystemError::fromErrno(path, QStringLiteral("create"));
}

bool hasMarker(const QString& root) {
  struct stat st;
  return ::lstat(bytes(root + QLatin1Char('/') + QLatin1String(markerName)).constData(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// A folder of ours: a real folder, not a symbolic link, owned by this user.
bool isOwnFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

// Makes the root when it is missing (0700, with the marker), or checks that
// the one there may be used.
void prepareRoot(const QString& root, bool perUser) {
  makePath(QFileInfo(root).path());
  const QByteArray rootBytes = bytes(root);
  if (::mkdir(rootBytes.constData(), 0700) == 0) {
    ::chmod(rootBytes.constData(), 0700);
    const QByteArray marker = bytes(root + QLatin1Char('/') + QLatin1String(markerName));
    const int fd = ::open(marker.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      static const char text[] = "Scratch space of Tarnwell. Everything here may be removed.\n";
      [[maybe_unused]] ssize_t ignored = ::write(fd, text, sizeof text - 1);
      ::close(fd);
    }
    return;
  }
  if (errno != EEXIST) throw FileSystemError::fromErrno(root, QStringLiteral("create"));
  struct stat st;
  if (::lstat(rootBytes.constData(), &st) != 0) throw FileSystemError::fromErrno(root, QStringLiteral("use"));
  if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
    throw FileSystemError(root, ENOTDIR, QStringLiteral("use"));
  if (st.st_uid != ::geteuid()) throw FileSystemError(root, EPERM, QStringLiteral("use"));
  // Ours, but open to others: close it (a folder of the user's own that we
  // did not make is left as it is).
  if ((st.st_mode & 077) != 0 && (perUser || hasMarker(root))) ::chmod(rootBytes.constData(), 0700);
}

bool isRemovableRoot(const QString& root) {
  struct stat st;
  return ::lstat(bytes(root).constData(), &st) == 0 && isOwnFolder(st) && hasMarker(root);
}

// Removes a folder with everything in it; symbolic links go as links, and
// nothing outside is ever touched.
void removeTree(const QString& root) {
  try {
    removeOwnItem(root);
  } catch (const FileSystemError&) {
  }
}

// ---- Holding the live work folders
//
// Every work folder "<root>/<name>" has a lock file "<root>/<name>.lock"
// beside it (FolderLock), held by the process that made the folder for as
// long as the process runs or the folder is there. Clean-ups, in any copy of
// the program, remove only folders whose lock nobody holds. A folder without
// a lock is held by nobody: the root is this user's alone.

const QString lockSuffix = QStringLiteral(".lock");

// The locks this process holds, by folder path; guarded by its mutex.
struct Holds {
  std::mutex mutex;
  std::map<QString, int> fds;
};

Holds& holds() {
  static Holds h;
  return h;
}

// Lets go of a lock of ours and removes its file (only while it is still
// the file locked). Call with the mutex held.
void releaseLocked(std::map<QString, int>::iterator it) {
  FolderLock::release(it->second, it->first);
  holds().fds.erase(it);
}

// Lets go of the locks of folders that are gone (removed by whoever used
// them), so that a long run does not gather descriptors.
void releaseGone() {
  std::lock_guard<std::mutex> guard(holds().mutex);
  for (auto it = holds().fds.begin(); it != holds().fds.end();) {
    struct stat st;
    const auto next = std::next(it);
    if (::lstat(bytes(it->first).constData(), &st) != 0 && errno == ENOENT) releaseLocked(it);
    it = next;
  }
}

// Whether this process holds the folder; with `release`, lets go of it.
bool heldHere(const QString& folder, bool release) {
  std::lock_guard<std::mutex> guard(holds().mutex);
  const auto it = holds().fds.find(folder);
  if (it == holds().fds.end()) return false;
  if (release) releaseLocked(it);
  return true;
}

bool heldElsewhere(const QString& folder) {
  return LeftLock(folder).state() == LeftLock::State::held;
}

qint64 allocated(const struct stat& st) {
  return qint64(st.st_blocks) * 512;
}

}  // namespace

QString systemTempRoot() {
  const QString shared = systemTempFolder() + QStringLiteral("/tarnwell-") + QString::number(::geteuid());
  // Anyone may make that name in a shared temporary folder first; a root
  // that is not our own folder is never used, and the work goes to a place
  // only we can write to instead.
  struct stat st;
  if (::lstat(bytes(shared).constData(), &st) != 0 || isOwnFolder(st)) return shared;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && ::lstat(bytes(runtime).constData(), &st) == 0 &&
      isOwnFolder(st))
    return QDir::cleanPath(runtime) + QStringLiteral("/tarnwell-temp");
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + QStringLiteral("/.cache");
  return QDir::cleanPath(cache) + QStringLiteral("/tarnwell/temp");
}

QString tempRoot(const QString& tempFolderPath) {
  if (isChosenFolder(tempFolderPath)) return QDir::cleanPath(tempFolderPath) + QStringLiteral("/tarnwell");
  return systemTempRoot();
}

QString tempRoot() {
  return tempRoot(Prefs::shared().tempFolderPath());
}

QString makeWorkFolder(const QString& prefix, const QString& tempFolderPath) {
  releaseGone();
  const QString root = tempRoot(tempFolderPath);
  prepareRoot(root, !isChosenFolder(tempFolderPath));
  QString path;
  int lastError = EEXIST;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    path = root + QLatin1Char('/') + prefix + QLatin1Char('-') + id;
    const QByteArray pathBytes = bytes(path);
    const int lock = FolderLock::takeNew(path);
    if (lock < 0) {
      lastError = errno;
      if (errno == EEXIST || errno == EAGAIN) continue;
      // Another copy's clean-up may have removed the root just now.
      if (errno == ENOENT) {
        prepareRoot(root, !isChosenFolder(tempFolderPath));
        continue;
      }
      throw FileSystemError::fromErrno(FolderLock::pathFor(path), QStringLiteral("create"));
    }
    if (::mkdir(pathBytes.constData(), 0700) == 0) {
      ::chmod(pathBytes.constData(), 0700);
      std::lock_guard<std::mutex> guard(holds().mutex);
      holds().fds[path] = lock;
      return path;
    }
    lastError = errno;
    FolderLock::release(lock, path);
    if (lastError != EEXIST) throw FileSystemError(path, lastError, QStringLiteral("create"));
  }
  throw FileSystemError(path, lastError, QStringLiteral("create"));
}

void letGoOfWorkFolder(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  std::lock_guard<std::mutex> guard(holds().mutex);
  const auto it = holds().fds.find(path);
  if (it == holds().fds.end()) return;
  struct stat st;
  if (::lstat(bytes(path).constData(), &st) != 0 && errno == ENOENT) releaseLocked(it);
}

bool isHeldWorkFolder(const QString& folder) {
  const QString path = QDir::cleanPath(folder);
  if (heldHere(path, false)) return true;
  return heldElsewhere(path);
}

QString makeWorkFolder(const QString& prefix) {
  return makeWorkFolder(prefix, Prefs::shared().tempFolderPath());
}

namespace {

// Removes what lies in `folder` except the kept paths, the folders on the
// way to them and, at the top, the marker, the work folders another running
// copy holds and their locks. At the top, a work folder this process holds
// and does not keep is let go of and removed. Returns the bytes removed.
qint64 removeAllBut(const QString& folder, const QStringList& keep, bool top) {
  qint64 freed = 0;
  std::error_code ec;
  std::vector<fs::path> items;
  for (auto it = fs::directory_iterator(fsPath(folder), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    items.push_back(it->path());
  for (const fs::path& item : items) {
    const QString path = QFile::decodeName(QByteArray::fromStdString(item.string()));
    if (top && item.filename() == markerName) continue;
    if (keep.contains(path)) continue;
    struct stat st;
    if (::lstat(item.c_str(), &st) != 0) continue;
    if (top && S_ISREG(st.st_mode) && path.endsWith(lockSuffix)) {
      // A lock goes with its folder; one whose folder is gone goes when
      // nobody holds it.
      const QString lockedFolder = path.chopped(lockSuffix.size());
      struct stat folderSt;
      if (::lstat(bytes(lockedFolder).constData(), &folderSt) == 0 || heldHere(lockedFolder, false)) continue;
      LeftLock(lockedFolder).removeFile();
      continue;
    }
    const QString inside = path + QLatin1Char('/');
    const bool leadsToKept =
        S_ISDIR(st.st_mode) &&
        std::any_of(keep.begin(), keep.end(), [&](const QString& k) { return k.startsWith(inside); });
    if (leadsToKept) {
      freed += removeAllBut(path, keep, false);
      continue;
    }
    const qint64 size = sizeOnDisk(path);
    if (S_ISDIR(st.st_mode)) {
      if (top && heldHere(path, false)) {
        removeTree(path);
        heldHere(path, true);
      } else if (top) {
        LeftLock lock(path);
        if (lock.state() == LeftLock::State::held) continue;  // another running copy's live work
        removeTree(path);
        lock.removeFile();
      } else {
        removeTree(path);
      }
    } else {
      ::unlink(item.c_str());
    }
    freed += size - sizeOnDisk(path);
  }
  return freed;
}

// Empties a root as above and removes it, marker and all, when nothing
// another copy holds is left in it.
qint64 removeRoot(const QString& root, const QStringList& keep) {
  const qint64 freed = removeAllBut(root, keep, true);
  if (!keep.isEmpty()) return freed;
  const QString marker = root + QLatin1Char('/') + QLatin1String(markerName);
  std::error_code ec;
  for (auto it = fs::directory_iterator(fsPath(root), ec); !ec && it != fs::directory_iterator();
       it.increment(ec))
    if (it->path().filename() != markerName) return freed;
  const qint64 markerSize = sizeOnDisk(marker);
  ::unlink(bytes(marker).constData());
  if (::rmdir(bytes(root).constData()) == 0) return freed + markerSize;
  // Another copy made a work folder in between: the root stays ours.
  const int fd =
      ::open(bytes(marker).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  return freed;
}

}  // namespace

qint64 removeTempFolders(const QString& tempFolderPath) {
  return removeTempFoldersExcept({}, tempFolderPath);
}

bool isMarkedTempRoot(const QString& root) {
  return isRemovableRoot(root);
}

qint64 removeTempFolders() {
  return removeTempFolders(Prefs::shared().tempFolderPath());
}

qint64 removeTempFoldersExcept(const QStringList& keep, const QString& tempFolderPath) {
  QStringList kept;
  for (const QString& path : keep)
    if (!path.isEmpty()) kept << QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString root = tempRoot(tempFolderPath);
  qint64 freed = 0;
  if (isRemovableRoot(root)) freed += removeRoot(root, kept);
  const QString perUser = systemTempRoot();
  if (perUser != root && isRemovableRoot(perUser)) freed += removeRoot(perUser, kept);
  return freed;
}

qint64 removeTempFoldersExcept(const QStringList& keep) {
  return removeTempFoldersExcept(keep, Prefs::shared().tempFolderPath());
}

QString makeTempRoot(const QString& tempFolderPath) {
  const QString root = tempRoot(tempFolderPath);
  prepareRoot(root, !isChosenFolder(tempFolderPath));
  return root;
}

QString makeTempRoot() {
  return makeTempRoot(Prefs::shared().tempFolderPath());
}

qint64 addSizes(qint64 a, qint64 b) {
  a = std::max<qint64>(a, 0);
  b = std::max<qint64>(b, 0);
  return a > std::numeric_limits<qint64>::max() - b ? std::numeric_limits<qint64>::max() : a + b;
}

qint64 sizeOnDisk(const QString& path) {
  struct stat st;
  if (::lstat(bytes(path).constData(), &st) != 0) return 0;
  if (S_ISREG(st.st_mode)) return allocated(st);
  if (!S_ISDIR(st.st_mode)) return 0;
  qint64 total = 0;
  std::error_code ec;
  for (auto it =
           fs::recursive_directory_iterator(fsPath(path), fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    struct stat item;
    if (::lstat(it->path().c_str(), &item) == 0 && !S_ISDIR(item.st_mode))
      total = addSizes(total, allocated(item));
  }
  return total;
}

qint64 tempFilesSize(const QString& root) {
  const qint64 all = sizeOnDisk(root);
  struct stat st;
  const QByteArray marker = bytes(root + QLatin1Char('/') + QLatin1String(markerName));
  if (::lstat(marker.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return all;
  return std::max<qint64>(0, all - allocated(st));
}

std::optional<qint64> freeBytes(const QString& path) {
  QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  struct stat st;
  while (::stat(bytes(p).constData(), &st) != 0) {
    const QString parent = QFileInfo(p).path();
    if (parent == p) break;
    p = parent;
  }
  struct statvfs vfs;
  if (::statvfs(bytes(p).constData(), &vfs) != 0) return std::nullopt;
  const unsigned long long avail = static_cast<unsigned long long>(vfs.f_bavail);
  const unsigned long long unit = static_cast<unsigned long long>(vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize);
  const unsigned long long limit = static_cast<unsigned long long>(std::numeric_limits<qint64>::max());
  if (unit != 0 && avail > limit / unit) return std::numeric_limits<qint64>::max();
  return static_cast<qint64>(avail * unit);
}

void checkFreeSpace(qint64 needed, std::optional<qint64> free, int minFreeDiskGB) {
  if (!free) return;
  const qint64 maxGB = std::numeric_limits<qint64>::max() >> 30;
  // A margin too large to count in bytes can never be kept.
  const qint64 margin = minFreeDiskGB <= 0
                            ? 0
                            : (qint64(minFreeDiskGB) > maxGB ? std::numeric_limits<qint64>::max()
                                                             : qint64(minFreeDiskGB) << 30);
  const qint64 need = std::max<qint64>(needed, 0);
  if (*free - need >= margin) return;
  throw ArchiveError::diskSpace(
      QStringLiteral("Not enough free disk space: this needs about ") + byteFormatter().string(needed) +
      QStringLiteral(", ") + byteFormatter().string(*free) + QStringLiteral(" is free, and Settings keeps ") +
      QString::number(minFreeDiskGB) + QStringLiteral(" GB free."));
}

void ensureFreeSpace(qint64 needed, const QString& path, int minFreeDiskGB) {
  checkFreeSpace(needed, freeBytes(path), minFreeDiskGB);
}

void ensureFreeSpace(qint64 needed, const QString& path) {
  ensureFreeSpace(needed, path, Prefs::shared().minFreeDiskGB());
}

}  // namespace tarnwell
