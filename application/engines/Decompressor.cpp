#include "engines/Decompressor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarnwell {

namespace {

std::mutex placesLock;
std::optional<Run::ToolPlaces> chosenPlaces;  // guarded by placesLock

// What each program is given besides the stream: decompress, to standard
// output; xz on as many threads as the blocks allow, within half of this
// process's data ceiling, which it inherits. Left to itself it sizes its
// threads' buffers by the machine's memory, and while the reader is slower
// than its threads it keeps taking memory until the ceiling refuses it; over
// the limit it goes on in one thread instead.
QStringList argumentsFor(Decompressor::Kind kind) {
  switch (kind) {
    case Decompressor::Kind::xz: {
      QStringList args{QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-T0"), QStringLiteral("-q")};
      struct rlimit data {};
      if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
        args << QStringLiteral("--memlimit-mt=") + QString::number(quint64(data.rlim_cur / 2));
      return args;
    }
    case Decompressor::Kind::zstd:
      return {QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-q")};
    default:
      return {QStringLiteral("-d"), QStringLiteral("-c")};
  }
}

const std::optional<QString>& toolFor(Decompressor::Kind kind, const DecompressorTools& tools) {
  switch (kind) {
    case Decompressor::Kind::gzip:
      return tools.gzip;
    case Decompressor::Kind::bzip2:
      return tools.bzip2;
    case Decompressor::Kind::xz:
      return tools.xz;
    case Decompressor::Kind::zstd:
      break;
  }
  return tools.zstd;
}

// The pipe between program and reader holds this much: fewer wake-ups for
// both sides. Where the system allows less, it stays as it is.
constexpr int pipeBytes = 1 << 20;

}  // namespace

DecompressorTools DecompressorTools::find(const Run::ToolPlaces& places) {
  DecompressorTools tools;
  tools.gzip = Run::findTool({QStringLiteral("igzip"), QStringLiteral("pigz")}, std::nullopt, false, places);
  tools.bzip2 = Run::findTool({QStringLiteral("lbzip2")}, std::nullopt, false, places);
  tools.xz = Run::findTool({QStringLiteral("xz")}, std::nullopt, false, places);
  tools.zstd = Run::findTool({QStringLiteral("zstd")}, std::nullopt, false, places);
  return tools;
}

DecompressorTools DecompressorTools::current() {
  std::optional<Run::ToolPlaces> places;
  {
    std::lock_guard guard(placesLock);
    places = chosenPlaces;
  }
  return find(places ? *places : Run::standardToolPlaces());
}

void DecompressorTools::setPlaces(std::optional<Run::ToolPlaces> places) {
  std::lock_guard guard(placesLock);
  chosenPlaces = std::move(places);
}

std::optional<Decompressor::Kind> Decompressor::kindOf(const QByteArray& head) {
  if (head.startsWith("\x1f\x8b")) return Kind::gzip;
  if (head.size() >= 4 && head.startsWith("BZh") && head[3] >= '1' && head[3] <= '9') return Kind::bzip2;
  if (head.startsWith(QByteArray("\xfd"
                                 "7zXZ\0",
                                 6)))
    return Kind::xz;
  if (head.startsWith("\x28\xb5\x2f\xfd")) return Kind::zstd;
  return std::nullopt;
}

bool Decompressor::mayServe(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::tar:
    case ArchiveFormat::tgz:
    case ArchiveFormat::tbz2:
    case ArchiveFormat::txz:
    case ArchiveFormat::gz:
    case ArchiveFormat::bz2:
    case ArchiveFormat::xz:
      return true;
    default:
      return false;
  }
}

std::unique_ptr<Decompressor> Decompressor::start(const QString& path, const DecompressorTools& tools) {
  if (!tools.any()) return nullptr;
  const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return nullptr;
  char head[4096] = {};
  qsizetype got = 0;
  while (got < qsizetype(sizeof head)) {
    const ssize_t n = ::pread(in, head + got, sizeof head - size_t(got), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  const std::optional<Kind> kind = kindOf(QByteArray(head, got));
  const std::optional<QString>& tool = kind ? toolFor(*kind, tools) : std::nullopt;
  if (!tool) {
    ::close(in);
    return nullptr;
  }

  // Everything the child needs is made before it exists.
  std::vector<QByteArray> argBytes{QFile::encodeName(*tool)};
  for (const QString& a : argumentsFor(*kind)) argBytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  int pipeFds[2];
  if (devNull < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
    if (devNull >= 0) ::close(devNull);
    ::close(in);
    return nullptr;
  }
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, pipeBytes);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    Run::defaultSignalsInChild();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::dup2(in, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(127);
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in);
  ::close(devNull);
  ::close(pipeFds[1]);
  if (pid < 0) {
    ::close(pipeFds[0]);
    return nullptr;
  }
  std::unique_ptr<Decompressor> made(new Decompressor(*kind, pid, pipeFds[0]));
  // The gzip header: magic, method, flags, date (4 bytes), extra flags,
  // system; then the extra field (FEXTRA) and the name (FNAME).
  if (*kind == Kind::gzip && got >= 10) {
    const auto byte = [&](qsizetype i) { return quint32(uchar(head[i])); };
    const quint32 time = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    if (time != 0) made->storedTime_ = qint64(time);
    const uchar flags = uchar(head[3]);
    qsizetype at = 10;
    if (flags & 4) at = got >= 12 ? at + 2 + qsizetype(byte(10) | byte(11) << 8) : got;
    if (flags & 8) {
      const qsizetype end = at < got ? QByteArrayView(head + at, got - at).indexOf('\0') : -1;
      if (end >= 0) made->storedName_ = QByteArray(head + at, end);
    }
  }
  return made;
}

Decompressor::~Decompressor() {
  if (!ended_) reap(true);
  if (out_ >= 0) ::close(out_);
}

void Decompressor::reap(bool killFirst) {
  if (ended_) return;
  // The child is not reaped yet, so its number is still its own.
  if (killFirst) ::kill(pid_, SIGKILL);
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &status, 0);
  } while (r < 0 && errno == EINTR);
  ended_ = true;
  if (!killFirst && (r != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) failed_ = true;
}

qsizetype Decompressor::read(char* into, qsizetype size) {
  if (failed_) return -1;
  if (ended_) return 0;
  for (;;) {
    const ssize_t n = ::read(out_, into, size_t(size));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) return n;
    if (n < 0) {
      failed_ = true;
      reap(true);
      return -1;
    }
    reap(false);
    return failed_ ? -1 : 0;
  }
}

bool Decompressor::finish(qint64 beyond) {
  if (ended_) return !failed_;
  std::vector<char> buffer(1 << 16);
  qint64 dropped = 0;
  for (;;) {
    const qsizetype n = read(buffer.data(), qsizetype(buffer.size()));
    if (n <= 0) return n == 0;
    dropped += n;
    if (dropped > beyond) {
      reap(true);
      return true;
    }
  }
}

}  // namespace tarnwell
