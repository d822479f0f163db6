/*
 * Receives requests from other processes of the same user over a Unix stream socket, one request
 * per connection. Starting comes first: it takes an exclusive lock, clears the path, binds and
 * listens, then records the device and inode of the new socket file. Those two numbers let a later
 * withdrawal tell its own socket file from one that another process has since put at the same
 * path. The lock outlives listening and is given up when the object is destroyed.
 */
#include "platform/RequestServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnwell {

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype maxRequestBytes = 64 * 1024 * 1024;
constexpr int readSeconds = 5;

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// Never negative, since poll() takes a negative timeout as waiting without end. Fractions are cut
// off, so 0.9 ms left counts as 0.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return int(std::max<long long>(0, left));
}

// Reads until the sender shuts down its side; none when it takes too long or
// sends too much.
std::optional<QByteArray> readAll(int fd) {
  timeval tv{};
  tv.tv_sec = readSeconds;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The socket timeout ends a recv() on a silent sender; this deadline also stops one that keeps
  // sending a few bytes at a time, where each recv() starts a new timeout.
  const auto deadline = Clock::now() + std::chrono::seconds(readSeconds);
  QByteArray data;
  char buffer[65536];
  for (;;) {
    if (Clock::now() > deadline) return std::nullopt;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n == 0) return data;
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    // Checked before appending, so exactly 67108864 bytes still pass and one more ends the read.
    if (data.size() + n > maxRequestBytes) return std::nullopt;
    data.append(buffer, n);
  }
}

}  // namespace

RequestServer::RequestServer(QString socketPath) : path_(std::move(socketPath)) {}

RequestServer::~RequestServer() {
  stopListening();
  if (lockFd_ >= 0) ::close(lockFd_);
}

void RequestServer::stopListening() {
  if (listenFd_ < 0) return;
  ::close(listenFd_);
  listenFd_ = -1;
  withdraw();
}

void RequestServer::withdraw() {
  // Remove the socket only if it is still the one this object made.
  const dev_t device = socketDevice_.load();
  const ino_t inode = socketInode_.load();
  // Zero means that start() has recorded no socket, so nothing at the path is ours to remove.
  if (inode == 0) return;
  struct stat st {};
  const QByteArray native = QFile::encodeName(path_);
  if (::lstat(native.constData(), &st) == 0 && st.st_dev == device && st.st_ino == inode)
    ::unlink(native.constData());
}

RequestServer::Start RequestServer::start() {
  if (listenFd_ >= 0) return Start::listening;
  problem_.clear();
  const QString folder = QFileInfo(path_).path();
  if (QString why = privateFolderProblem(folder, true); !why.isEmpty()) {
    problem_ = why;
    return Start::failed;
  }

  const QByteArray native = QFile::encodeName(path_);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The comparison keeps room for the closing zero byte, which the zeroed address supplies.
  if (native.size() >= qsizetype(sizeof address.sun_path)) {
    problem_ = QStringLiteral("The socket path “%1” is too long.").arg(path_);
    return Start::failed;
  }
  std::memcpy(address.sun_path, native.constData(), native.size());

  // A descriptor from an earlier start is kept, so starting again after stopListening() finds the
  // lock already held by this object.
  if (lockFd_ < 0) {
    const QByteArray lockPath = native + ".lock";
    lockFd_ = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
      problem_ = QStringLiteral("The lock file “%1” cannot be opened: %2.")
                     .arg(QFile::decodeName(lockPath), errnoText(errno));
      return Start::failed;
    }
  }
  // The kernel drops this lock when the process ends, so a crash leaves only the lock file behind,
  // which does not block the next start.
  if (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
    problem_ = QStringLiteral("Another copy of Tarnwell serves “%1”.").arg(path_);
    return Start::inUse;
  }

  // With the lock held, whatever is at the path is left over from a copy
  // that has ended.
  if (::unlink(native.constData()) != 0 && errno != ENOENT) {
    problem_ = QStringLiteral("“%1” cannot be replaced: %2.").arg(path_, errnoText(errno));
    return Start::failed;
  }
  // Non-blocking, so that accept4() in receive() returns instead of hanging when a connection that
  // poll() reported has gone again.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    problem_ = QStringLiteral("No socket: %1.").arg(errnoText(errno));
    return Start::failed;
  }
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 64) != 0) {
    problem_ = QStringLiteral("Cannot listen on “%1”: %2.").arg(path_, errnoText(errno));
    ::close(fd);
    return Start::failed;
  }
  ::chmod(native.constData(), 0600);
  struct stat st {};
  if (::lstat(native.constData(), &st) == 0) {
    socketDevice_ = st.st_dev;
    socketInode_ = st.st_ino;
  }
  // Set last, so that a failed start leaves -1 here and can be tried again.
  listenFd_ = fd;
  return Start::listening;
}

std::optional<QByteArray> RequestServer::receive(int timeoutMs) {
  if (listenFd_ < 0) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{listenFd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    const int connection = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (millisecondsUntil(deadline) == 0) return std::nullopt;
      continue;
    }
    ucred peer{};
    socklen_t peerSize = sizeof peer;
    std::optional<QByteArray> data;
    // For a peer of another user or a failed read, data stays without a value and the loop waits
    // for the next connection in the time left.
    if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) == 0 && peer.uid == ::geteuid())
      data = readAll(connection);
    ::close(connection);
    if (data) return data;
    if (millisecondsUntil(deadline) == 0) return std::nullopt;
  }
}

}  // namespace tarnwell
