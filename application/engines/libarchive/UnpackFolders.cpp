#include "engines/libarchive/UnpackFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell {

namespace {

#ifdef O_PATH
constexpr int folderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#else
constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
#endif

int openFolderAt(int parent, const char* name) {
  int fd;
  do fd = ::openat(parent, name, folderFlags);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// `kept` is enough for the folders one archive fills at a time; past it every
// descriptor is closed and the folders are looked up again from the top.
UnpackFolders::UnpackFolders(const QString& dest, qsizetype kept)
    : dest_(dest), kept_(std::max<qsizetype>(kept, 1)) {
  root_ = ::open(NativeNames::encode(dest).constData(), folderFlags);
  if (root_ < 0) throw FileSystemError::fromErrno(dest, QStringLiteral("open the folder"));
}

UnpackFolders::~UnpackFolders() {
  closeAll();
  ::close(root_);
}

void UnpackFolders::closeAll() {
  for (const int fd : std::as_const(open_)) ::close(fd);
  open_.clear();
  if (looseFd_ >= 0) ::close(looseFd_);
  looseFd_ = -1;
  lastPath_.clear();
  lastFd_ = -1;
}

int UnpackFolders::open(const QString& folder, const QString& entry) {
  if (folder.isEmpty()) return root_;
  if (lastFd_ >= 0 && folder == lastPath_) return lastFd_;
  if (const auto found = open_.constFind(folder); found != open_.cend()) {
    lastPath_ = folder;
    lastFd_ = found.value();
    return lastFd_;
  }
  // Where the walk starts: the folder last looked up when this one lies
  // below it (the next entry of an archive most often does), else the
  // nearest folder above that the table holds, else the destination. A
  // descriptor kept out of the table is this walk's own: it goes on from
  // it, or closes it.
  int loose = looseFd_;
  looseFd_ = -1;
  const bool full = open_.size() >= kept_;
  const qsizetype lastLength = lastPath_.size();
  const bool belowLast = lastFd_ >= 0 && folder.size() > lastLength && folder.startsWith(lastPath_) &&
                         folder.at(lastLength) == QLatin1Char('/');
  int fd = root_;
  qsizetype done = 0;  // characters of `folder` reached
  bool fdOwned = false;
  if (belowLast) {
    if (lastFd_ == loose) {
      fd = std::exchange(loose, -1);
      fdOwned = true;
    } else if (full) {
      // The table is emptied below; the start is kept apart.
      const int copy = ::dup(lastFd_);
      if (copy >= 0) {
        fd = copy;
        fdOwned = true;
      }
    } else {
      fd = lastFd_;
    }
    if (fd != root_) done = lastLength + 1;
  }
  if (loose >= 0) ::close(loose);
  if (full) closeAll();
  if (done == 0 && !open_.isEmpty()) {
    if (folder.count(QLatin1Char('/')) <= open_.size()) {
      for (qsizetype slash = folder.lastIndexOf('/'); slash > 0; slash = folder.lastIndexOf('/', slash - 1)) {
        if (const auto found = open_.constFind(folder.left(slash)); found != open_.cend()) {
          fd = found.value();
          done = slash + 1;
          break;
        }
      }
    } else {
      // A path deeper than the table is large: looking each folder above up
      // would copy the path once per level, so the table is searched for
      // the longest folder above instead.
      for (auto it = open_.cbegin(); it != open_.cend(); ++it) {
        const QString& key = it.key();
        if (key.size() + 1 > done && folder.size() > key.size() && folder.at(key.size()) == QLatin1Char('/') &&
            folder.startsWith(key)) {
          fd = it.value();
          done = key.size() + 1;
        }
      }
    }
  }
  // Closes the walk's own descriptor on every way out.
  struct Owned {
    int& fd;
    bool& owned;
    ~Owned() {
      if (owned) ::close(fd);
    }
  } owned{fd, fdOwned};

  while (done < folder.size()) {
    qsizetype end = folder.indexOf('/', done);
    if (end < 0) end = folder.size();
    const QStringView part = QStringView(folder).mid(done, end - done);
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
      throw ArchiveError::unsafePath(entry);
    // The path so far, made only where it is needed (a deep path would cost
    // a copy per level).
    const auto path = [&] { return folder.left(end); };
    const QByteArray name = NativeNames::encode(part.toString());
    int next = openFolderAt(fd, name.constData());
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(fd, name.constData(), 0777) != 0 && errno != EEXIST)
        throw FileSystemError::fromErrno(dest_ + '/' + path(), QStringLiteral("create the folder"));
      next = openFolderAt(fd, name.constData());
    }
    if (next < 0) {
      const int error = errno;
      struct stat st {};
      if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        // Nothing is written through a link, wherever it points.
        if (S_ISLNK(st.st_mode)) throw ArchiveError::unsafePath(entry);
        if (!S_ISDIR(st.st_mode))
          throw FileSystemError(dest_ + '/' + path(), ENOTDIR, QStringLiteral("create the folder"));
      }
      throw FileSystemError(dest_ + '/' + path(), error, QStringLiteral("create the folder"));
    }
    if (fdOwned) ::close(fd);
    if (open_.size() < kept_) {
      const QString key = path();
      if (const auto stale = open_.constFind(key); stale != open_.cend()) ::close(stale.value());
      open_.insert(key, next);
      fdOwned = false;
    } else {
      // A deep path: past the table's size only the folder the walk stands
      // in stays open.
      fdOwned = true;
    }
    fd = next;
    done = end + 1;
  }
  if (fdOwned) looseFd_ = fd;
  fdOwned = false;
  lastPath_ = folder;
  lastFd_ = fd;
  return fd;
}

void UnpackFolders::remove(int fd, const QByteArray& name, const QString& path) {
  forget(path);
  if (::unlinkat(fd, name.constData(), 0) == 0 || errno == ENOENT) return;
  if (::unlinkat(fd, name.constData(), AT_REMOVEDIR) == 0 || errno == ENOENT) return;
  // A folder with things in it. remove_all never follows a link, and the
  // folders above were checked on the way here.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(NativeNames::encode(dest_ + '/' + path).toStdString()),
                              ignored);
}

void UnpackFolders::forget(const QString& path) {
  if (open_.isEmpty()) return;
  const QString below = path + '/';
  for (auto it = open_.begin(); it != open_.end();) {
    if (it.key() == path || it.key().startsWith(below)) {
      ::close(it.value());
      it = open_.erase(it);
    } else {
      ++it;
    }
  }
  if (lastPath_ == path || lastPath_.startsWith(below)) {
    lastPath_.clear();
    lastFd_ = -1;
  }
}

}  // namespace tarnwell
