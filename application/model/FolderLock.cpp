#include "model/FolderLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "model/NativeNames.h"

namespace tarnwell {

namespace {

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

// The open file is the one at `path` (not a file put there since).
bool sameFile(int fd, const QString& path) {
  struct stat opened, named;
  return ::fstat(fd, &opened) == 0 && ::lstat(native(path).constData(), &named) == 0 &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

namespace FolderLock {

QString pathFor(const QString& folder) {
  return folder + QStringLiteral(".lock");
}

int takeNew(const QString& folder) {
  const QString lockPath = pathFor(folder);
  const int fd =
      ::open(native(lockPath).constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A clean-up opened it and holds it for a moment: it removes it.
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK) ::unlink(native(lockPath).constData());
    errno = error == EWOULDBLOCK ? EAGAIN : error;
    return -1;
  }
  if (!sameFile(fd, lockPath)) {
    ::close(fd);
    errno = EAGAIN;
    return -1;
  }
  return fd;
}

void release(int fd, const QString& folder) {
  if (fd < 0) return;
  const QString lockPath = pathFor(folder);
  if (sameFile(fd, lockPath)) ::unlink(native(lockPath).constData());
  ::close(fd);
}

}  // namespace FolderLock

LeftLock::LeftLock(const QString& folder) : folder_(folder) {
  fd_ = ::open(native(FolderLock::pathFor(folder)).constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat st;
  // Only a lock this user made proves anything: a second name of it could
  // stand for any folder.
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  if (::flock(fd_, LOCK_EX | LOCK_NB) == 0)
    state_ = State::taken;
  else if (errno == EWOULDBLOCK)
    state_ = State::held;
}

LeftLock::~LeftLock() {
  if (fd_ >= 0) ::close(fd_);
}

void LeftLock::removeFile() {
  if (state_ != State::taken) return;
  FolderLock::release(fd_, folder_);
  fd_ = -1;
  state_ = State::none;
}

}  // namespace tarnwell
