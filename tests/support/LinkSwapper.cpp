/*
 * Forks a child that keeps exchanging a folder and a symbolic link between two names. The pipes
 * and the shared counter are made before the fork, so that both processes have them. The child
 * reports "s" and later its total through one pipe, and the parent ends it by closing the other.
 * Call started() before stop(): it takes the "s" off the pipe from which stop() then reads the
 * total.
 */
#include "LinkSwapper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <string>

namespace tarnwell::test {

namespace {

constexpr long maxSwaps = 2'000'000;

}  // namespace

LinkSwapper::LinkSwapper(const OtherUser& user, const QString& item, const QString& target) {
  if (::pipe2(stopPipe_, O_CLOEXEC) != 0 || ::pipe2(reportPipe_, O_CLOEXEC) != 0) return;
  // A shared mapping stays the same memory after the fork; an ordinary variable would be copied
  // and the parent would see no swaps.
  void* shared = ::mmap(nullptr, sizeof(long), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) return;
  shared_ = static_cast<volatile long*>(shared);
  *shared_ = 0;
  volatile long* count = shared_;
  const std::string itemPath = QFile::encodeName(item).toStdString();
  const std::string sparePath = itemPath + ".spare";
  const std::string targetPath = QFile::encodeName(target).toStdString();
  const int stopRead = stopPipe_[0];
  const int report = reportPipe_[1];
  const int stopWrite = stopPipe_[1];
  const int reportRead = reportPipe_[0];
  child_ = user.spawn([=]() -> int {
    // Only the parent's end may keep the stop pipe open.
    ::close(stopWrite);
    ::close(reportRead);
    const auto ensureFolder = [](const char* path) {
      struct stat st;
      if (::lstat(path, &st) == 0) return;
      // mkdir() has the umask taken off its mode, so the full 07077 needs a chmod() of its own.
      if (::mkdir(path, 0700) == 0) ::chmod(path, 07077);
    };
    const auto ensureLink = [&](const char* path) {
      struct stat st;
      if (::lstat(path, &st) == 0) return;
      ::symlink(targetPath.c_str(), path);
    };
    ensureFolder(itemPath.c_str());
    ensureLink(sparePath.c_str());
    long swaps = 0;
    if (::write(report, "s", 1) != 1) return 1;
    pollfd stop{stopRead, POLLIN, 0};
    while (swaps < maxSwaps) {
      // Asked only while the count is a multiple of 16, to spend few system calls between swaps.
      // The parent's close makes poll() return nonzero.
      if ((swaps & 15) == 0 && ::poll(&stop, 1, 0) != 0) break;
      ensureFolder(itemPath.c_str());
      ensureLink(sparePath.c_str());
      // A failed exchange is not counted; the next round first makes again whichever name is gone.
      if (::renameat2(AT_FDCWD, itemPath.c_str(), AT_FDCWD, sparePath.c_str(), RENAME_EXCHANGE) == 0)
        *count = ++swaps;
    }
    if (::write(report, &swaps, sizeof swaps) != sizeof swaps) return 1;
    return 0;
  });
  ::close(stopPipe_[0]);
  stopPipe_[0] = -1;
  ::close(reportPipe_[1]);
  reportPipe_[1] = -1;
}

long LinkSwapper::swaps() const {
  return shared_ ? *shared_ : 0;
}

LinkSwapper::~LinkSwapper() {
  if (child_ > 0) stop();
  if (shared_) ::munmap(const_cast<long*>(shared_), sizeof(long));
  for (int fd : {stopPipe_[0], stopPipe_[1], reportPipe_[0], reportPipe_[1]})
    if (fd >= 0) ::close(fd);
}

bool LinkSwapper::started() {
  if (child_ <= 0) return false;
  char c = 0;
  return ::read(reportPipe_[0], &c, 1) == 1 && c == 's';
}

long LinkSwapper::stop() {
  if (child_ <= 0) return -1;
  ::close(stopPipe_[1]);
  stopPipe_[1] = -1;
  long swaps = -1;
  // Blocks until the child writes its total, or until end of file if it died before that, which
  // gives -1.
  if (::read(reportPipe_[0], &swaps, sizeof swaps) != sizeof swaps) swaps = -1;
  int status = 0;
  ::waitpid(child_, &status, 0);
  // A second stop(), or the destructor after stop(), then finds no child to wait for.
  child_ = -1;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return swaps;
}

}  // namespace tarnwell::test
