// shell-bench: how soon tarnwell shows its windows, beside a plain Qt
// program showing one empty window on the same machine in the same run.
//
//   (a) a cold start of tarnwell until its start window is shown, in a fresh
//       home and runtime folder each time;
//   (b) with a copy running, `tarnwell small.zip` from a second process
//       until the running copy shows small.zip's window;
//   reference: the plain program until its window is shown.
//
// "Shown" is the line each program writes to TARNWELL_WINDOW_LOG, here a
// FIFO read by this program. 15 runs of each, interleaved; medians. Prints
// both ratios (ours ÷ reference) and exits 1 when one is above 1.5, or when
// a run failed.
//
//   shell-bench TARNWELL PLAIN-WINDOW   (bench/run passes nothing: the
//   programs of the same build are found beside this one)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/Utf8Locale.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int runs = 15;
constexpr double limit = 1.5;

struct Home {
  QString root;
  QString log;
};

// A fresh home, XDG folders and runtime folder below `base`, and the FIFO
// of the window log.
std::optional<Home> freshHome(const QString& base, int number) {
  Home home;
  home.root = QStringLiteral("%1/run-%2").arg(base).arg(number);
  for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp"})
    if (!QDir().mkpath(home.root + '/' + sub)) return std::nullopt;
  ::chmod(QFile::encodeName(home.root + "/runtime").constData(), 0700);
  home.log = home.root + "/windows.fifo";
  if (::mkfifo(QFile::encodeName(home.log).constData(), 0600) != 0) return std::nullopt;
  return home;
}

QProcessEnvironment environmentFor(const Home& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home.root + "/home");
  env.insert("XDG_CONFIG_HOME", home.root + "/config");
  env.insert("XDG_DATA_HOME", home.root + "/data");
  env.insert("XDG_CACHE_HOME", home.root + "/cache");
  env.insert("XDG_STATE_HOME", home.root + "/state");
  env.insert("XDG_RUNTIME_DIR", home.root + "/runtime");
  env.insert("TMPDIR", home.root + "/tmp");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("TARNWELL_WINDOW_LOG", home.log);
  env.remove("DBUS_SESSION_BUS_ADDRESS");
  return env;
}

// Reads the FIFO until a line "shown<TAB>title" (at most 30 s); the time it
// came, or none.
class LogReader {
public:
  explicit LogReader(const QString& fifo) {
    fd_ = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~LogReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::optional<Clock::time_point> waitFor(const QByteArray& title) {
    const QByteArray wanted = "shown\t" + title + '\n';
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (fd_ >= 0) {
      const qsizetype at = buffer_.indexOf(wanted);
      if (at >= 0) {
        buffer_.remove(0, at + wanted.size());
        return seen_;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, int(std::min<long long>(left, 100))) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        seen_ = Clock::now();
        buffer_.append(chunk, n);
      }
    }
    return std::nullopt;
  }

private:
  int fd_ = -1;
  QByteArray buffer_;
  Clock::time_point seen_;
};

void stop(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
  ::kill(pid_t(process.processId()), SIGTERM);
  if (!process.waitForFinished(20000)) {
    process.kill();
    process.waitForFinished(5000);
  }
}

// Starts `program` in `home` and times it until `title` is shown.
std::optional<double> timeUntilShown(const QString& program, const QStringList& args, const Home& home,
                                     const QByteArray& title, QProcess& process) {
  LogReader reader(home.log);
  process.setProcessEnvironment(environmentFor(home));
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const auto start = Clock::now();
  process.start(program, args);
  if (!process.waitForStarted(10000)) return std::nullopt;
  const auto shown = reader.waitFor(title);
  if (!shown) return std::nullopt;
  return std::chrono::duration<double, std::milli>(*shown - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool makeSmallZip(const QString& folder) {
  QDir().mkpath(folder + "/stage");
  QFile file(folder + "/stage/note.txt");
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write("a small archive for the second launch\n");
  file.close();
  QProcess zip;
  zip.setWorkingDirectory(folder + "/stage");
  zip.start("/usr/bin/zip", {"-q", folder + "/small.zip", "note.txt"});
  return zip.waitForFinished(30000) && zip.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  QCoreApplication app(argc, argv);
  const QString here = QCoreApplication::applicationDirPath();
  const QString tarnwell =
      argc > 2 ? QString::fromLocal8Bit(argv[1]) : here + "/../application/shell/tarnwell";
  const QString plain =
      argc > 2 ? QString::fromLocal8Bit(argv[2]) : here + "/helpers/shell-bench-plain-window";
  for (const QString& program : {tarnwell, plain})
    if (!QFileInfo(program).isExecutable()) {
      std::fprintf(stderr, "shell-bench: %s is missing; build the tarnwell and shell-bench targets.\n",
                   qPrintable(program));
      return 1;
    }
  QTemporaryDir work;
  if (!work.isValid() || !makeSmallZip(work.path())) {
    std::fprintf(stderr, "shell-bench: the work folder or small.zip could not be made.\n");
    return 1;
  }
  const QString small = work.path() + "/small.zip";

  std::vector<double> reference, cold, second;
  int number = 0;
  for (int run = 0; run < runs; ++run) {
    // The reference.
    {
      const auto home = freshHome(work.path(), ++number);
      QProcess process;
      const auto ms = home ? timeUntilShown(plain, {}, *home, "Plain", process) : std::nullopt;
      stop(process);
      if (!ms) {
        std::fprintf(stderr, "shell-bench: the plain window was not shown.\n");
        return 1;
      }
      reference.push_back(*ms);
    }
    // (a) A cold start until the start window.
    {
      const auto home = freshHome(work.path(), ++number);
      QProcess process;
      const auto ms = home ? timeUntilShown(tarnwell, {}, *home, "Tarnwell", process) : std::nullopt;
      stop(process);
      if (!ms) {
        std::fprintf(stderr, "shell-bench: tarnwell's start window was not shown.\n");
        return 1;
      }
      cold.push_back(*ms);
    }
    // (b) A second launch with a copy running, until its window.
    {
      const auto home = freshHome(work.path(), ++number);
      if (!home) return 1;
      LogReader reader(home->log);
      QProcess running;
      running.setProcessEnvironment(environmentFor(*home));
      running.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      running.start(tarnwell, {});
      if (!running.waitForStarted(10000) || !reader.waitFor("Tarnwell")) {
        std::fprintf(stderr, "shell-bench: the running copy did not come up.\n");
        stop(running);
        return 1;
      }
      QProcess launch;
      launch.setProcessEnvironment(environmentFor(*home));
      launch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      const auto start = Clock::now();
      launch.start(tarnwell, {small});
      const auto shown = reader.waitFor("small.zip — ZIP");
      launch.waitForFinished(10000);
      stop(running);
      if (!shown || launch.exitCode() != 0) {
        std::fprintf(stderr, "shell-bench: the second launch did not open small.zip in the running copy.\n");
        return 1;
      }
      second.push_back(std::chrono::duration<double, std::milli>(*shown - start).count());
    }
  }

  const double ref = median(reference);
  const double a = median(cold);
  const double b = median(second);
  const double ratioA = a / ref;
  const double ratioB = b / ref;
  std::printf("reference (a plain window shown): median %.1f ms over %d runs\n", ref, runs);
  std::printf("(a) cold start to the start window:     median %.1f ms, ratio %.2f (at most %.2g) %s\n", a,
              ratioA, limit, ratioA <= limit ? "OK" : "TOO SLOW");
  std::printf("(b) second launch to small.zip's window: median %.1f ms, ratio %.2f (at most %.2g) %s\n", b,
              ratioB, limit, ratioB <= limit ? "OK" : "TOO SLOW");
  return ratioA <= limit && ratioB <= limit ? 0 : 1;
}
