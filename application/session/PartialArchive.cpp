#include "session/PartialArchive.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QRegularExpression>
#include <cerrno>

#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "session/SessionFiles.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

const QString prefix = QStringLiteral(".tarnwell-");
const QString lockSuffix = QStringLiteral(".lock");

bool sameFile(int fd, const QString& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(native(path).constData(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool isOwnFile(const QString& path) {
  struct stat st;
  return ::lstat(native(path).constData(), &st) == 0 && st.st_uid == ::geteuid();
}

// A fresh, held lock at `lockPath`; -1 when the name is taken (EEXIST) or a
// clean-up took it before it was held (EAGAIN).
int takeLock(const QString& lockPath) {
  const int fd =
      ::open(native(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !sameFile(fd, lockPath)) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

}  // namespace

PartialArchive::PartialArchive(const QString& folder, const QString& archiveName)
    : PartialArchive(folder, archiveName, SF::shortID()) {}

PartialArchive::PartialArchive(const QString& folder, const QString& archiveName, const QString& firstId)
    : path([&] {
        removeLeftovers(folder);
        QString id = firstId;
        for (int attempt = 0;; ++attempt, id = SF::shortID()) {
          lockPath_ = folder + '/' + prefix + id + lockSuffix;
          lockFd_ = takeLock(lockPath_);
          if (lockFd_ >= 0) return folder + '/' + prefix + id + '-' + archiveName;
          if ((errno != EEXIST && errno != EAGAIN) || attempt == 100)
            throw FileSystemError::fromErrno(lockPath_, QStringLiteral("create"));
        }
      }()) {}

PartialArchive::~PartialArchive() {
  SF::removeQuietly(path);
  if (lockFd_ < 0) return;
  if (sameFile(lockFd_, lockPath_)) ::unlink(native(lockPath_).constData());
  ::close(lockFd_);
}

void PartialArchive::removeLeftovers(const QString& folder) {
  static const QRegularExpression lockName(QStringLiteral("^\\.tarnwell-([0-9A-F]{8})\\.lock$"));
  const QStringList names = SF::namesIn(folder);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = lockName.match(name);
    if (!match.hasMatch()) continue;
    const QString lockPath = folder + '/' + name;
    const int fd = ::open(native(lockPath).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // Held: its writer still runs. Another user's: not ours to judge.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      continue;
    }
    const QString partial = prefix + match.captured(1) + '-';
    for (const QString& other : names)
      if (other.startsWith(partial) && isOwnFile(folder + '/' + other))
        SF::removeQuietly(folder + '/' + other);
    if (sameFile(fd, lockPath)) ::unlink(native(lockPath).constData());
    ::close(fd);
  }
}

}  // namespace tarnwell
