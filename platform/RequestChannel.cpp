#include "platform/RequestChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace tarnwell {

namespace {

using Clock = std::chrono::steady_clock;

QString quoted(const QString& path) {
  return QStringLiteral("“") + path + QStringLiteral("”");
}

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// SO_SNDTIMEO also bounds how long connect() waits for room in a busy
// server's queue. Zero would mean "forever", so the least is 1 ms.
void setSendTimeout(int fd, std::chrono::milliseconds remaining) {
  const auto ms = std::max<long long>(1, remaining.count());
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

}  // namespace

QString requestSocketName() {
  return QStringLiteral("com.orbelinworks.tarnwell.request");
}

QString requestFolderPath() {
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime)) return QDir::cleanPath(runtime) + "/tarnwell";
  // Not "tarnwell-<uid>", the temporary files' root there: removing the
  // temporary files must never take the socket of the running copy.
  const QString shared =
      QDir::cleanPath(QDir::tempPath()) + "/tarnwell-requests-" + QString::number(::geteuid());
  // Anyone may make that name in the shared temporary folder first: then
  // the socket goes to a folder in the user's cache folder, which only the
  // user can write to (and which the temporary files never share).
  struct stat st {};
  if (::lstat(QFile::encodeName(shared).constData(), &st) != 0 ||
      (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()))
    return shared;
  QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
  if (cache.isEmpty() || !QDir::isAbsolutePath(cache)) cache = QDir::homePath() + "/.cache";
  return QDir::cleanPath(cache) + "/tarnwell/requests";
}

QString requestSocketPath() {
  return requestFolderPath() + "/" + requestSocketName();
}

QString privateFolderProblem(const QString& path, bool create) {
  const QByteArray native = QFile::encodeName(path);
  bool made = false;
  if (create) {
    // The folders above a folder in the user's own folders may be missing.
    if (::mkdir(native.constData(), 0700) != 0 && errno == ENOENT) QDir().mkpath(QFileInfo(path).path());
    if (::mkdir(native.constData(), 0700) == 0)
      made = true;
    else if (errno != EEXIST)
      return QStringLiteral("The folder %1 could not be made: %2.").arg(quoted(path), errnoText(errno));
  }
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0)
    return QStringLiteral("The folder %1 is not there: %2.").arg(quoted(path), errnoText(errno));
  if (S_ISLNK(st.st_mode))
    return QStringLiteral("%1 is a symbolic link, not a folder of this user's own.").arg(quoted(path));
  const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return QStringLiteral("%1 is not a folder: %2.").arg(quoted(path), errnoText(errno));
  Fd folder(fd);
  // The umask may have taken bits from a folder made just now.
  if (made) ::fchmod(fd, 0700);
  if (::fstat(fd, &st) != 0)
    return QStringLiteral("%1 cannot be read: %2.").arg(quoted(path), errnoText(errno));
  if (st.st_uid != ::geteuid())
    return QStringLiteral("The folder %1 belongs to another user.").arg(quoted(path));
  if ((st.st_mode & 077) != 0)
    return QStringLiteral("The folder %1 is open to other users (mode %2); it must be 0700.")
        .arg(quoted(path), QString::number(st.st_mode & 07777, 8).rightJustified(4, '0'));
  return {};
}

SendResult sendRequest(const QByteArray& bytes, int timeoutMs, const QString& socketPath, QString* problem) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto remaining = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  auto refuse = [&](const QString& why) {
    if (problem) *problem = why;
    return SendResult::unusable;
  };

  const QString folder = QFileInfo(socketPath).path();
  struct stat st {};
  if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 && errno == ENOENT)
    return SendResult::noServer;
  if (const QString why = privateFolderProblem(folder, false); !why.isEmpty()) return refuse(why);

  const QByteArray native = QFile::encodeName(socketPath);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (native.size() >= qsizetype(sizeof address.sun_path))
    return refuse(QStringLiteral("The socket path %1 is too long.").arg(quoted(socketPath)));
  std::memcpy(address.sun_path, native.constData(), native.size());

  // Only a socket of this user's is ever used.
  if (::lstat(native.constData(), &st) != 0) return SendResult::noServer;
  if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return SendResult::noServer;

  Fd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (socket.get() < 0) return SendResult::noServer;
  setSendTimeout(socket.get(), remaining());
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    const int error = errno;
    // A full listen queue for the whole time-out: the server is there, but busy.
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINPROGRESS || error == ETIMEDOUT ||
        error == EINTR)
      return SendResult::notFinished;
    return SendResult::noServer;
  }

  // The process that listens must be this user's too.
  ucred peer{};
  socklen_t peerSize = sizeof peer;
  if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peerSize) != 0 || peer.uid != ::geteuid())
    return SendResult::noServer;

  qsizetype written = 0;
  while (written < bytes.size()) {
    const auto left = remaining();
    if (left.count() <= 0) return SendResult::notFinished;
    setSendTimeout(socket.get(), left);
    const ssize_t n =
        ::send(socket.get(), bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SendResult::notFinished;
    }
    written += n;
  }
  ::shutdown(socket.get(), SHUT_WR);
  return SendResult::sent;
}

}  // namespace tarnwell
