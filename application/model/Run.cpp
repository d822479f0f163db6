#include "model/Run.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"
#include "model/RunLimits.h"
#include "platform/Utf8Locale.h"

namespace tarnwell::Run {

QString Output::text() const {
  return QString::fromUtf8(out);
}

namespace {

using Clock = std::chrono::steady_clock;

// How long a stopped tool gets between SIGTERM and SIGKILL.
constexpr auto terminateGrace = std::chrono::milliseconds(2000);
// How long the runner waits, after a password prompt, for the tool to turn
// its terminal's echo off before it types the answer anyway.
constexpr auto echoWait = std::chrono::milliseconds(2000);

// A file descriptor closed when it goes.
class Fd {
public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

private:
  int fd_ = -1;
};

void ignoreSigpipe() {
  // A tool that ends without reading its input must not end the application
  // with it: writes to its pipe then fail with EPIPE instead.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

struct Pipe {
  Fd read;
  Fd write;
};

Pipe makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    throw ArchiveError::toolMissing(QStringLiteral("Could not make a pipe: ") +
                                    QString::fromLocal8Bit(std::strerror(errno)));
  return {Fd(fds[0]), Fd(fds[1])};
}

// The tool's process group, as the job's Stop sees it. The runner marks it
// reaped (under `lock_`) before it reaps the leader, so no signal can reach a
// process id that has been handed out again.
//
// The leader is the launcher when there is one: the subreaper of everything
// the tool starts, which it kills when asked (SIGUSR1), so that what left
// the group (setsid) ends with the rest. Without the launcher the leader is
// the tool, and ending the run is SIGKILL to its group.
class GroupControl final : public ProcessControl {
public:
  GroupControl(pid_t group, bool launcher, int wakeFd) : group_(group), launcher_(launcher), wakeFd_(wakeFd) {}

  void terminate() override {
    std::lock_guard guard(lock_);
    if (reaped_) return;
    if (!terminateAt_) {
      ::kill(-group_, SIGTERM);
      terminateAt_ = Clock::now();
    }
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(wakeFd_, &one, sizeof one);
  }

  // Ends the tool and everything it started, now: through the launcher,
  // which then ends itself; else SIGKILL to the group.
  void end() {
    std::lock_guard guard(lock_);
    if (reaped_) return;
    if (!launcher_) {
      ::kill(-group_, SIGKILL);
      return;
    }
    if (!endAt_) {
      ::kill(group_, SIGUSR1);
      endAt_ = Clock::now();
    }
  }

  // SIGKILL to the whole group, the launcher with it.
  void killGroup() {
    std::lock_guard guard(lock_);
    if (!reaped_) ::kill(-group_, SIGKILL);
  }

  // When SIGTERM went out, if it did.
  std::optional<Clock::time_point> terminatedAt() {
    std::lock_guard guard(lock_);
    return terminateAt_;
  }
  // When the launcher was asked to end everything, if it was.
  std::optional<Clock::time_point> endedAt() {
    std::lock_guard guard(lock_);
    return endAt_;
  }

  void markReaped() {
    std::lock_guard guard(lock_);
    reaped_ = true;
  }

private:
  std::mutex lock_;
  const pid_t group_;
  const bool launcher_;
  const int wakeFd_;
  bool reaped_ = false;
  std::optional<Clock::time_point> terminateAt_;
  std::optional<Clock::time_point> endAt_;
};

// What the child tells the parent through the error pipe when it could not
// get as far as the tool; through the launcher, also the tool's process id
// (stageStarted, in `error`). The launcher writes the same records.
struct ChildFailure {
  int stage;  // see below
  int error;
};
enum : int { stageExec = 0, stageChdir = 1, stageSetup = 2, stageStarted = 3 };

// What the launcher reports when the tool has ended (launch/main.c).
struct LaunchReport {
  int waitStatus;
  long peakKiB;
};

// The descriptors the launcher finds its start and report pipes at.
constexpr int launchStartFd = 3;
constexpr int launchReportFd = 4;

[[noreturn]] void childFail(int pipeFd, int stage) {
  const ChildFailure failure{stage, errno};
  [[maybe_unused]] ssize_t ignored = ::write(pipeFd, &failure, sizeof failure);
  ::_exit(127);
}

// What the child needs between its start and the tool, made before it
// starts: after that, only async-signal-safe calls.
struct ChildSetup {
  char** argv = nullptr;
  char** envp = nullptr;
  const char* dir = nullptr;
  int in = -1, out = -1, err = -1, tty = -1;
  int failFd = -1;
  // Through the launcher: its report pipe (failFd is then its start pipe).
  int reportFd = -1;
  pid_t parent = 0;
  bool limitData = false;
  struct rlimit dataLimit {};
};

constexpr size_t childStackSize = 64 * 1024;

int childMain(void* arg) {
  const ChildSetup& s = *static_cast<const ChildSetup*>(arg);
  defaultSignalsInChild();
  if (::setsid() < 0) childFail(s.failFd, stageSetup);
  // In a session of its own no signal to our group reaches the tool: it ends
  // with us instead (with the thread that waits for it, which lives as long
  // as the tool does). A parent gone before this line is seen too.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != s.parent) childFail(s.failFd, stageSetup);
  if (s.tty >= 0 && ::ioctl(s.tty, TIOCSCTTY, 0) != 0) childFail(s.failFd, stageSetup);
  if (::dup2(s.in, 0) < 0 || ::dup2(s.out, 1) < 0 || ::dup2(s.err, 2) < 0) childFail(s.failFd, stageSetup);
  if (s.dir && ::chdir(s.dir) != 0) childFail(s.failFd, stageChdir);
  if (s.limitData && ::setrlimit(RLIMIT_DATA, &s.dataLimit) != 0) childFail(s.failFd, stageSetup);
  int failFd = s.failFd;
  unsigned firstClosed = 3;
  if (s.reportFd >= 0) {
    // The launcher's pipes at the places it expects them, out of the way of
    // each other first.
    const int start = ::fcntl(s.failFd, F_DUPFD_CLOEXEC, 10);
    const int report = ::fcntl(s.reportFd, F_DUPFD_CLOEXEC, 10);
    if (start < 0 || report < 0 || ::dup2(start, launchStartFd) < 0 || ::dup2(report, launchReportFd) < 0)
      childFail(s.failFd, stageSetup);
    failFd = launchStartFd;
    firstClosed = 5;
  }
#ifdef SYS_close_range
  // Whatever else this process has open stays here.
  ::syscall(SYS_close_range, firstClosed, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
  ::execve(s.argv[0], s.argv, s.envp);
  childFail(failFd, stageExec);
}

// The launcher (launch/main.c): in the helpers folder beside our program,
// or beside our program when it is itself a helper; none when it is in
// neither, and tools are then started directly.
const std::optional<QByteArray>& launcherPath() {
  static const std::optional<QByteArray> path = []() -> std::optional<QByteArray> {
    const ToolPlaces places = standardToolPlaces();
    if (places.helpersFolder.isEmpty()) return std::nullopt;
    const QString folder = QFileInfo(places.helpersFolder).path();
    for (const QString& candidate : {places.helpersFolder + QStringLiteral("/tarnwell-launch"),
                                     folder + QStringLiteral("/tarnwell-launch")}) {
      const QByteArray bytes = QFile::encodeName(candidate);
      struct stat st;
      if (::stat(bytes.constData(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(bytes.constData(), X_OK) == 0)
        return bytes;
    }
    return std::nullopt;
  }();
  return path;
}

// This process's environment, byte for byte, with LANG and LC_ALL set to the
// tool locale and the extra variables of the run. LANGUAGE goes: GNU gettext
// prefers it over LC_ALL, and the tools' messages must stay English.
std::vector<QByteArray> toolEnvironment(const QList<QByteArray>& extra) {
  std::vector<QByteArray> list;
  for (char** entry = environ; entry && *entry; ++entry) {
    const QByteArray item(*entry);
    if (item.startsWith("LANG=") || item.startsWith("LC_ALL=") || item.startsWith("LANGUAGE=")) continue;
    bool replaced = false;
    for (const QByteArray& added : extra) {
      const qsizetype equals = added.indexOf('=');
      if (equals > 0 && item.startsWith(added.first(equals + 1))) replaced = true;
    }
    if (!replaced) list.push_back(item);
  }
  for (const QByteArray& added : extra)
    if (added.indexOf('=') > 0) list.push_back(added);
  const QByteArray locale = toolLocale().toLatin1();
  list.push_back("LANG=" + locale);
  list.push_back("LC_ALL=" + locale);
  return list;
}

// The pseudo-terminal of terminal mode: the parent keeps both ends, so that
// the master never reports a hang-up while the tool opens and closes its
// /dev/tty.
struct Terminal {
  Fd master;
  Fd slave;
};

Terminal makeTerminal() {
  Terminal t;
  auto fail = [] {
    throw ArchiveError::toolMissing(QStringLiteral("Could not make a terminal for the tool: ") +
                                    QString::fromLocal8Bit(std::strerror(errno)));
  };
  t.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.master) fail();
  if (::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) fail();
  char name[128];
  if (::ptsname_r(t.master.get(), name, sizeof name) != 0) fail();
  t.slave = Fd(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!t.slave) fail();
  termios mode;
  if (::tcgetattr(t.slave.get(), &mode) == 0) {
    // Typed text is taken as it is: no signal keys, no line editing keys, so
    // that every character of a password reaches the tool. Echo stays on:
    // the tool turning it off tells the runner it is about to read.
    mode.c_lflag &= ~(ISIG | IEXTEN);
    mode.c_iflag &= ~(ICRNL | INLCR | IGNCR | IXON | IXOFF | ISTRIP);
    for (int key :
         {VINTR, VQUIT, VERASE, VKILL, VEOF, VSUSP, VSTART, VSTOP, VREPRINT, VWERASE, VLNEXT, VDISCARD})
      mode.c_cc[key] = _POSIX_VDISABLE;
    ::tcsetattr(t.slave.get(), TCSANOW, &mode);
  }
  setNonBlocking(t.master.get());
  return t;
}

// Watches what the tool writes for a password prompt: the unfinished last
// line holds "password" or "passphrase" and ends in ":" (spaces after it
// allowed).
class PromptWatch {
public:
  // Returns true when the text seen so far ends in a prompt; the watch then
  // starts afresh.
  bool feed(const char* data, qsizetype size) {
    line_.append(data, size);
    const qsizetype lastBreak = std::max(line_.lastIndexOf('\n'), line_.lastIndexOf('\r'));
    if (lastBreak >= 0) line_.remove(0, lastBreak + 1);
    if (line_.size() > 4096) line_.remove(0, line_.size() - 4096);
    const QByteArray tail = line_.trimmed().toLower();
    if (tail.endsWith(':') && (tail.contains("password") || tail.contains("passphrase"))) {
      line_.clear();
      return true;
    }
    return false;
  }

private:
  QByteArray line_;
};

// The whole of a small /proc file, or nothing when it cannot be read.
std::optional<QByteArray> readProcFile(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  QByteArray text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, n);
  }
  ::close(fd);
  if (text.isEmpty()) return std::nullopt;
  return text;
}

// The bytes a process has read and written (rchar + wchar of /proc/PID/io:
// files, pipes and sockets alike), or nothing when the system does not say.
std::optional<quint64> ioBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/io", int(pid));
  const std::optional<QByteArray> text = readProcFile(path);
  if (!text) return std::nullopt;
  quint64 total = 0;
  int found = 0;
  for (const QByteArray& line : text->split('\n')) {
    if (line.startsWith("rchar:") || line.startsWith("wchar:")) {
      total += line.mid(6).trimmed().toULongLong();
      ++found;
    }
  }
  if (found != 2) return std::nullopt;
  return total;
}

// The data memory of a process (the data field of /proc/PID/statm: what
// RLIMIT_DATA counts, with the stack), in bytes.
std::optional<qint64> dataBytes(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/statm", int(pid));
  const std::optional<QByteArray> text = readProcFile(path);
  if (!text) return std::nullopt;
  const QList<QByteArray> fields = text->simplified().split(' ');
  if (fields.size() < 6) return std::nullopt;
  static const long pageSize = ::sysconf(_SC_PAGESIZE);
  return fields[5].toLongLong() * qint64(pageSize > 0 ? pageSize : 4096);
}

// The sum of ioBytes over the processes of a group other than the tool.
quint64 othersIoBytes(pid_t group, pid_t tool) {
  quint64 total = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (const dirent* item = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == tool) continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const std::optional<QByteArray> stat = readProcFile(path);
    if (!stat) continue;
    // "pid (name) state ppid pgrp …"; the name may hold anything, so the
    // fields are counted from its last ')'.
    const qsizetype close = stat->lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = stat->mid(close + 2).split(' ');
    if (fields.size() < 3 || fields[2].toLong() != group) continue;
    total += ioBytes(pid_t(pid)).value_or(0);
  }
  ::closedir(proc);
  return total;
}

// Watches a running tool for its ceilings: the largest data memory the tool
// was seen to hold, and the last time the run made progress (a byte read or
// written by a process of its group, or something on its pipes). `pid` is
// the tool, `group` the leader of its process group (the launcher, or the
// tool itself).
class ProgressWatch {
public:
  ProgressWatch(pid_t pid, pid_t group, std::chrono::milliseconds stallTimeout)
      : pid_(pid),
        group_(group),
        stallTimeout_(stallTimeout),
        lastProgress_(Clock::now()),
        lastSample_(lastProgress_) {}

  // Looks at /proc at most once per tick.
  void sample(Clock::time_point now) {
    if (now < lastSample_ + tick) return;
    lastSample_ = now;
    if (const auto data = dataBytes(pid_)) peakData_ = std::max(peakData_, *data);
    const std::optional<quint64> io = ioBytes(pid_);
    if (!io) return;
    if (!ioKnown_ || *io != leaderIo_) {
      ioKnown_ = true;
      leaderIo_ = *io;
      lastProgress_ = now;
      return;
    }
    // The leader is idle: the other processes of its group may be working.
    if (now >= lastProgress_ + std::chrono::seconds(1) &&
        now >= lastGroupScan_ + std::chrono::milliseconds(500)) {
      lastGroupScan_ = now;
      const quint64 others = othersIoBytes(group_, pid_);
      if (others != othersIo_) {
        othersIo_ = others;
        lastProgress_ = now;
      }
    }
  }
  void progressed(Clock::time_point now) { lastProgress_ = now; }
  // No progress for the whole timeout. Never while the system hides the
  // tool's counts: a tool that only writes files would look stuck.
  bool stalled(Clock::time_point now) const { return ioKnown_ && now >= lastProgress_ + stallTimeout_; }
  qint64 peakData() const { return peakData_; }

  static constexpr auto tick = std::chrono::milliseconds(100);

private:
  const pid_t pid_;
  const pid_t group_;
  const std::chrono::milliseconds stallTimeout_;
  Clock::time_point lastProgress_;
  Clock::time_point lastSample_;
  Clock::time_point lastGroupScan_{};
  bool ioKnown_ = false;
  quint64 leaderIo_ = 0;
  quint64 othersIo_ = 0;
  qint64 peakData_ = 0;
};

// A tool's standard error telling of an allocation that failed: the way
// most tools end when the data ceiling refuses them memory.
bool mentionsMemory(const QByteArray& err) {
  const QByteArray tail = err.right(65536).toLower();
  for (const char* phrase :
       {"out of memory", "cannot allocate", "can't allocate", "couldn't allocate", "could not allocate",
        "unable to allocate", "not enough memory", "memory exhausted", "insufficient memory", "bad_alloc",
        "no memory", "allocation failed"})
    if (tail.contains(phrase)) return true;
  return false;
}

int statusOf(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return 128 + WTERMSIG(waitStatus);  // killed or dumped
}

// The most memory this process has held resident at once (VmHWM), in bytes;
// none when the system does not say.
std::optional<qint64> ownPeakResident() {
  const std::optional<QByteArray> text = readProcFile("/proc/self/status");
  if (!text) return std::nullopt;
  for (const QByteArray& line : text->split('\n')) {
    if (!line.startsWith("VmHWM:")) continue;
    bool ok = false;
    const qint64 kib = line.mid(6).trimmed().split(' ').first().toLongLong(&ok);
    if (ok) return kib * 1024;
  }
  return std::nullopt;
}

// The kernel's account of a reaped tool, in bytes: the most memory resident
// at once in any one of its processes (ru_maxrss: the tool and the children
// it waited for), so that a tool that ends before its first sample is still
// counted. The kernel starts that account with the peak of the memory the
// tool was exec'd from, which is ours: a figure not above `inherited` (our
// peak read once the tool had started) by a margin says nothing of the tool
// and gives 0. The margin covers what our other threads take and give back
// around the exec and what the kernel's per-CPU page counts lag by (under
// 9 MiB seen with 30 threads mapping and unmapping without pause on 15 cores).
qint64 reapedPeak(const struct rusage& usage, const std::optional<qint64>& inherited) {
  constexpr qint64 margin = qint64(32) << 20;
  const qint64 peak = qint64(usage.ru_maxrss) * 1024;
  return inherited && peak > *inherited + margin ? peak : 0;
}

}  // namespace

Output run(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
           const Sink& sink, Job* job, const std::optional<QByteArray>& input) {
  Options options;
  options.input = input;
  return run(tool, args, workingDir, sink, job, options);
}

Output run(const QString& tool, const QStringList& args, const std::optional<QString>& workingDir,
           const Sink& sink, Job* job, const Options& options) {
  checkCancelled(job);
  ignoreSigpipe();

  const QString toolName = QFileInfo(tool).fileName();
  const QString shownName = options.name.isEmpty() ? toolName : options.name;
  const RunLimits limits = RunLimits::forRun();
  const ListingLimits listingLimits = ListingLimits::current();
  // The data ceiling, never above the one this process already has.
  struct rlimit dataLimit {};
  const bool limitData = limits.memoryBytes > 0 && ::getrlimit(RLIMIT_DATA, &dataLimit) == 0;
  if (limitData) {
    const rlim_t ceiling = rlim_t(limits.memoryBytes);
    if (dataLimit.rlim_max == RLIM_INFINITY || dataLimit.rlim_max > ceiling) dataLimit.rlim_max = ceiling;
    dataLimit.rlim_cur = dataLimit.rlim_max;
  }
  // A relative tool path counts from our folder, not from the working folder.
  const QByteArray toolPath = QFileInfo(tool).isRelative() && !tool.isEmpty()
                                  ? QDir::current().absoluteFilePath(tool).toLocal8Bit()
                                  : tool.toLocal8Bit();

  // Standard output.
  Fd outFile;
  Pipe outPipe;
  if (sink.kind() == Sink::Kind::file) {
    const QByteArray path = NativeNames::encode(sink.path());
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    outFile = Fd(::open(path.constData(), flags | O_NOFOLLOW, 0666));
    if (!outFile && errno == ELOOP) {
      // A symbolic link of that name is replaced, never written through.
      ::unlink(path.constData());
      outFile = Fd(::open(path.constData(), flags | O_EXCL, 0666));
    }
    if (!outFile) throw FileSystemError::fromErrno(sink.path(), QStringLiteral("create"));
    struct stat st;
    if (::fstat(outFile.get(), &st) != 0 || !S_ISREG(st.st_mode))
      throw FileSystemError(sink.path(), EINVAL, QStringLiteral("create"));
    ::fcntl(outFile.get(), F_SETFL, ::fcntl(outFile.get(), F_GETFL) & ~O_NONBLOCK);
  } else if (sink.kind() == Sink::Kind::capture) {
    outPipe = makePipe();
  } else {
    outFile = Fd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  }
  Pipe errPipe = makePipe();
  Fd nullIn;
  Pipe inPipe;
  if (options.input) {
    inPipe = makePipe();
  } else {
    nullIn = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  }
  std::optional<Terminal> terminal;
  if (options.terminalPassword) terminal = makeTerminal();
  Pipe failPipe = makePipe();
  Fd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // Through the launcher, the tool's peak memory is its own; without it the
  // tool's account starts with ours.
  const std::optional<QByteArray>& launcher = launcherPath();
  Pipe reportPipe;
  if (launcher) reportPipe = makePipe();

  // Everything the child needs is made before it starts.
  std::vector<QByteArray> argBytes;
  if (launcher) argBytes.push_back(*launcher);
  argBytes.push_back(toolPath);
  for (const QString& a : args) argBytes.push_back(NativeNames::encode(a));
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<QByteArray> envBytes = toolEnvironment(options.environment);
  std::vector<char*> envp;
  for (QByteArray& e : envBytes) envp.push_back(e.data());
  envp.push_back(nullptr);
  const QByteArray dirBytes = workingDir ? NativeNames::encode(*workingDir) : QByteArray();
  const char* dir = workingDir ? dirBytes.constData() : nullptr;
  const int childIn = options.input ? inPipe.read.get() : nullIn.get();
  const int childOut = sink.kind() == Sink::Kind::capture ? outPipe.write.get() : outFile.get();
  const int childErr = errPipe.write.get();
  const int childTty = terminal ? terminal->slave.get() : -1;
  const int failFd = failPipe.write.get();

  ChildSetup setup;
  setup.argv = argv.data();
  setup.envp = envp.data();
  setup.dir = dir;
  setup.in = childIn;
  setup.out = childOut;
  setup.err = childErr;
  setup.tty = childTty;
  setup.failFd = failFd;
  setup.reportFd = launcher ? reportPipe.write.get() : -1;
  setup.parent = ::getpid();
  setup.limitData = limitData;
  setup.dataLimit = dataLimit;
  // The child shares this process's memory until it execs (so a large
  // application pays nothing for copying its page tables), on a stack of its
  // own. Every signal stays blocked meanwhile, so that no handler of ours
  // runs in it.
  std::unique_ptr<char[]> childStack(new char[childStackSize]);
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t pid =
      ::clone(childMain, childStack.get() + childStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &setup);
  const int cloneError = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0)
    throw ArchiveError::toolMissing(QStringLiteral("Could not start ") + toolName + QStringLiteral(": ") +
                                    QString::fromLocal8Bit(std::strerror(cloneError)));
  // The tool (or the launcher) has exec'd or failed to by now: what it took
  // over of our account is at most our peak of this moment.
  const std::optional<qint64> inheritedPeak = launcher ? std::nullopt : ownPeakResident();

  // The parent: drop the child's ends.
  failPipe.write.reset();
  reportPipe.write.reset();
  errPipe.write.reset();
  outPipe.write.reset();
  inPipe.read.reset();
  outFile.reset();
  nullIn.reset();

  // The pipe ends when the tool has exec'd; before that it may tell the
  // tool's process id (from the launcher) and why the tool did not start.
  ChildFailure failure{};
  bool failed = false;
  pid_t toolPid = pid;
  for (;;) {
    ChildFailure record{};
    const ssize_t got = ::read(failPipe.read.get(), &record, sizeof record);
    if (got < 0 && errno == EINTR) continue;
    if (got != sizeof record) break;
    if (record.stage == stageStarted && !failed) {
      toolPid = pid_t(record.error);
    } else if (!failed) {
      failure = record;
      failed = true;
    }
  }
  if (failed) {
    int ignored;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    if (failure.stage == stageChdir)
      throw FileSystemError(*workingDir, failure.error, QStringLiteral("open"));
    throw ArchiveError::toolMissing(QStringLiteral("Could not start ") + toolName + QStringLiteral(": ") +
                                    QString::fromLocal8Bit(std::strerror(failure.error)));
  }
  failPipe.read.reset();

  auto control = std::make_shared<GroupControl>(pid, launcher.has_value(), wake.get());
  if (job && !job->attachProcess(control)) control->terminate();

  Output output;
  QByteArray errBytes;
  Fd pidfd;
#ifdef SYS_pidfd_open
  pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#endif
  bool exited = false;
  bool killedRest = false;
  // Stop's SIGTERM has been followed by the end of everything.
  bool endSent = false;
  // The launcher, asked to end everything, has been killed with its group.
  bool killSent = false;
  QByteArray pending = options.input ? *options.input : QByteArray();
  qsizetype written = 0;
  QByteArray answer;
  if (options.terminalPassword) {
    answer = options.terminalPassword->toUtf8();
    for (qsizetype i = 0; i < answer.size(); ++i) {
      if (answer[i] == '\n' || answer[i] == '\r') {
        answer.truncate(i);
        break;
      }
    }
    answer.append('\n');
  }
  // Prompts on standard error and at the terminal, watched apart.
  PromptWatch errPrompts;
  PromptWatch ttyPrompts;
  // A prompt seen and not answered yet. Info-ZIP writes its prompt, then
  // turns echo off with a flush of pending input, then reads: an answer
  // typed before that flush would be lost and the tool would wait for ever.
  // So the answer goes once echo is off (or, for a tool that reads with echo
  // on, after echoWait).
  std::optional<Clock::time_point> promptAt;
  if (inPipe.write) setNonBlocking(inPipe.write.get());
  if (outPipe.read) setNonBlocking(outPipe.read.get());
  // A streaming reader takes its output in large pieces.
  if (outPipe.read && options.onOutput) ::fcntl(outPipe.read.get(), F_SETPIPE_SZ, 1 << 20);
  ProgressWatch progress(toolPid, pid, limits.stallTimeout);
  bool stalled = false;
  bool outputTooLarge = false;
  setNonBlocking(errPipe.read.get());

  auto onPrompt = [&] {
    if (output.endedAtPrompt || promptAt) return;
    if (output.terminalAnswers < options.maxTerminalAnswers) {
      promptAt = Clock::now();
    } else {
      output.endedAtPrompt = true;
      control->terminate();
    }
  };
  auto answerPrompt = [&] {
    if (!promptAt || !terminal->master) return;
    termios mode;
    const bool echoOff = ::tcgetattr(terminal->slave.get(), &mode) == 0 && (mode.c_lflag & ECHO) == 0;
    if (!echoOff && Clock::now() < *promptAt + echoWait) return;
    promptAt.reset();
    const char* p = answer.constData();
    qsizetype left = answer.size();
    // A line longer than the terminal holds is never taken in whole; the
    // tool then gets what fitted, and refuses it.
    for (int waits = 0; left > 0 && waits < 20;) {
      const ssize_t n = ::write(terminal->master.get(), p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EAGAIN) {
        pollfd w{terminal->master.get(), POLLOUT, 0};
        ::poll(&w, 1, 100);
        ++waits;
        continue;
      }
      if (n <= 0) break;
      p += n;
      left -= n;
    }
    ++output.terminalAnswers;
  };

  auto cleanUp = [&] {
    control->end();
    if (launcher) {
      // The launcher ends the rest and then itself, at once; the group is
      // killed after a while if it has not.
      const auto until = Clock::now() + terminateGrace;
      siginfo_t info;
      for (;;) {
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{pidfd.get(), POLLIN, 0};
        if (pidfd) {
          ::poll(&p, 1, int(left) + 1);
        } else {
          ::poll(nullptr, 0, int(std::min<qint64>(left, 10)));
        }
      }
    }
    control->killGroup();
    control->markReaped();
    if (job) job->detachProcess();
    siginfo_t info;
    while (::waitid(P_PID, pid, &info, WEXITED) < 0 && errno == EINTR) {
    }
  };

  try {
    const size_t bufferSize = options.onOutput ? size_t(1) << 18 : size_t(65536);
    std::unique_ptr<char[]> bufferSpace(new char[bufferSize]);
    char* const buffer = bufferSpace.get();
    // `n` bytes of standard output in the buffer.
    auto tookOut = [&](ssize_t n, Clock::time_point now) {
      progress.progressed(now);
      if (options.onOutput) {
        options.onOutput(buffer, qsizetype(n));
      } else if (options.maxOutput && output.out.size() + n > *options.maxOutput) {
        // Past the caller's bound: the rest is never read, and the tool
        // is ended.
        output.out.append(buffer, qsizetype(std::max<qint64>(0, *options.maxOutput - output.out.size())));
        output.outputCut = true;
        outPipe.read.reset();
        control->terminate();
      } else if (output.out.size() + n > listingLimits.maxTextBytes) {
        // Nothing past the ceiling is kept: the tool is ended here.
        outputTooLarge = true;
        outPipe.read.reset();
        control->end();
      } else {
        output.out.append(buffer, n);
      }
    };
    // `n` bytes of standard error in the buffer.
    auto tookErr = [&](ssize_t n, Clock::time_point now) {
      progress.progressed(now);
      // Of a tool that says more than 32 MiB on standard error (one
      // caught in a loop of complaints), the last 16 MiB are kept.
      if (errBytes.size() > (qsizetype(32) << 20)) errBytes.remove(0, errBytes.size() - (qsizetype(16) << 20));
      errBytes.append(buffer, n);
      if (terminal && errPrompts.feed(buffer, n)) onPrompt();
    };
    // Once the tool has ended, what it wrote is all in the pipe: that much
    // is taken, and the pipe is closed. A process it left behind may hold
    // the pipe open for ever (one that left its group and session, where
    // no launcher ends it): what that one writes is not the tool's.
    auto drain = [&](Fd& fd, size_t most, auto took) {
      int left = 0;
      if (fd && ::ioctl(fd.get(), FIONREAD, &left) != 0) left = 0;
      while (fd && left > 0) {
        const ssize_t n = ::read(fd.get(), buffer, std::min(most, size_t(left)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= int(n);
        took(n, Clock::now());
      }
      fd.reset();
    };
    while (!(exited && !outPipe.read && !errPipe.read)) {
      std::vector<pollfd> fds;
      auto watch = [&fds](const Fd& fd, short events) {
        if (fd) fds.push_back({fd.get(), events, 0});
      };
      watch(outPipe.read, POLLIN);
      watch(errPipe.read, POLLIN);
      watch(inPipe.write, POLLOUT);
      if (terminal) watch(terminal->master, POLLIN);
      if (!exited) watch(pidfd, POLLIN);
      watch(wake, POLLIN);

      int timeout = pidfd || exited ? -1 : 50;
      // The ceilings are looked at every tick while the tool runs.
      if (!exited) {
        const int tickMs = int(ProgressWatch::tick.count());
        timeout = timeout < 0 ? tickMs : std::min(timeout, tickMs);
      }
      // While a prompt waits for its answer, the terminal's mode is looked at
      // every few milliseconds.
      if (promptAt) timeout = timeout < 0 ? 5 : std::min(timeout, 5);
      // Stop's grace, and the launcher's, run out on time.
      for (const auto& [at, done] : {std::pair{control->terminatedAt(), endSent},
                                     std::pair{control->endedAt(), killSent}}) {
        if (!at || done) continue;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(*at + terminateGrace - Clock::now());
        const int ms = std::max<int>(0, static_cast<int>(left.count()) + 1);
        timeout = timeout < 0 ? ms : std::min(timeout, ms);
      }
      if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
        throw ArchiveError::failed(QStringLiteral("Could not watch ") + toolName + QStringLiteral(": ") +
                                   QString::fromLocal8Bit(std::strerror(errno)));

      auto readable = [&fds](const Fd& fd) {
        for (const pollfd& p : fds)
          if (fd && p.fd == fd.get()) return p.revents != 0;
        return false;
      };

      const Clock::time_point now = Clock::now();
      if (readable(outPipe.read)) {
        const ssize_t n = ::read(outPipe.read.get(), buffer, bufferSize);
        if (n > 0) {
          tookOut(n, now);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          outPipe.read.reset();
        }
      }
      if (readable(errPipe.read)) {
        const ssize_t n = ::read(errPipe.read.get(), buffer, std::min<size_t>(bufferSize, 65536));
        if (n > 0) {
          tookErr(n, now);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          errPipe.read.reset();
        }
      }
      if (terminal && readable(terminal->master)) {
        const ssize_t n = ::read(terminal->master.get(), buffer, std::min<size_t>(bufferSize, 65536));
        if (n > 0) {
          if (ttyPrompts.feed(buffer, n)) onPrompt();
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
          terminal->master.reset();
        }
      }
      if (readable(inPipe.write)) {
        const ssize_t n =
            ::write(inPipe.write.get(), pending.constData() + written, pending.size() - written);
        if (n > 0) {
          written += n;
          progress.progressed(now);
        }
        if ((n < 0 && errno != EINTR && errno != EAGAIN) || written >= pending.size()) inPipe.write.reset();
      }
      if (terminal && !exited) answerPrompt();
      if (readable(wake)) {
        uint64_t count;
        [[maybe_unused]] ssize_t ignored = ::read(wake.get(), &count, sizeof count);
      }

      // With a pidfd, its readiness tells when the tool has ended.
      if (!exited && (!pidfd || readable(pidfd))) {
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
          exited = true;
      }
      if (exited) {
        // Input the tool never read is dropped.
        inPipe.write.reset();
        drain(outPipe.read, bufferSize, tookOut);
        drain(errPipe.read, std::min<size_t>(bufferSize, 65536), tookErr);
        // The leader is a zombie until it is reaped, so its group id cannot
        // be reused yet: whatever is left of the group goes now (the
        // launcher ended all it had before it ended itself).
        if (!killedRest) {
          control->killGroup();
          killedRest = true;
        }
      }
      if (const auto at = control->terminatedAt(); at && !endSent && Clock::now() >= *at + terminateGrace) {
        control->end();
        endSent = true;
      }
      if (const auto at = control->endedAt(); at && !killSent && !exited && Clock::now() >= *at + terminateGrace) {
        control->killGroup();
        killSent = true;
      }
      if (!exited && !stalled) {
        progress.sample(now);
        if (progress.stalled(now)) {
          stalled = true;
          control->end();
        }
      }
    }
  } catch (...) {
    cleanUp();
    throw;
  }

  control->markReaped();
  if (job) job->detachProcess();
  int waitStatus = 0;
  struct rusage usage {};
  while (::wait4(pid, &waitStatus, 0, &usage) < 0 && errno == EINTR) {
  }
  output.status = statusOf(waitStatus);
  output.peakDataBytes = progress.peakData();
  if (launcher) {
    // The launcher wrote its report before it ended; a launcher ended with
    // the tool's group (Stop, a stall) wrote none.
    LaunchReport report{};
    ssize_t got;
    do {
      got = ::read(reportPipe.read.get(), &report, sizeof report);
    } while (got < 0 && errno == EINTR);
    if (got == sizeof report) {
      output.status = statusOf(report.waitStatus);
      output.peakDataBytes = std::max(output.peakDataBytes, qint64(report.peakKiB) * 1024);
    }
  } else {
    output.peakDataBytes = std::max(output.peakDataBytes, reapedPeak(usage, inheritedPeak));
  }
  answer.fill('\0');

  checkCancelled(job);
  if (stalled) throw ArchiveError::ceilingReached(shownName + QStringLiteral(" stopped making progress."));
  if (outputTooLarge) listingLimits.textTooLarge(shownName);
  if (output.status != 0 && limitData &&
      (output.peakDataBytes >= qint64(dataLimit.rlim_cur - dataLimit.rlim_cur / 8) ||
       mentionsMemory(errBytes)))
    throw ArchiveError::ceilingReached(shownName + QStringLiteral(" needed more memory than Tarnwell allows."));
  output.err = QString::fromUtf8(errBytes);
  return output;
}

// ---------------------------------------------------------------------------
// Tool lookup

namespace {

bool isExecutableFile(const QString& path) {
  if (path.isEmpty()) return false;
  const QByteArray bytes = path.toLocal8Bit();
  struct stat st;
  if (::stat(bytes.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(bytes.constData(), X_OK) == 0;
}

QString executableFolder() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return QFileInfo(QString::fromLocal8Bit(buffer, n)).path();
}

}  // namespace

ToolPlaces standardToolPlaces() {
  ToolPlaces places;
  const QString exeFolder = executableFolder();
  if (!exeFolder.isEmpty()) places.helpersFolder = exeFolder + QStringLiteral("/helpers");
  const QString home = QDir::homePath();
  places.folders = {QStringLiteral("/home/linuxbrew/.linuxbrew/bin"),
                    QStringLiteral("/usr/local/bin"),
                    QStringLiteral("/opt/local/bin"),
                    home + QStringLiteral("/bin"),
                    home + QStringLiteral("/.local/bin"),
                    QStringLiteral("/usr/bin")};
  return places;
}

std::optional<QString> findTool(const QStringList& names, const std::optional<QString>& customPath,
                                bool lookInBundle) {
  return findTool(names, customPath, lookInBundle, standardToolPlaces());
}

std::optional<QString> findTool(const QStringList& names, const std::optional<QString>& customPath,
                                bool lookInBundle, const ToolPlaces& places) {
  if (customPath && !customPath->isEmpty() && isExecutableFile(*customPath)) return *customPath;
  if (lookInBundle && !places.helpersFolder.isEmpty()) {
    for (const QString& name : names) {
      const QString path = places.helpersFolder + QLatin1Char('/') + name;
      if (isExecutableFile(path)) return path;
    }
  }
  for (const QString& folder : places.folders) {
    if (folder.isEmpty()) continue;
    for (const QString& name : names) {
      const QString path = folder + QLatin1Char('/') + name;
      if (isExecutableFile(path)) return path;
    }
  }
  return std::nullopt;
}

void defaultSignalsInChild() {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace tarnwell::Run
