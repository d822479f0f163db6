#include "FinderTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <thread>

extern char** environ;

namespace tarnwell::test {

QString finderProgram() {
  return QStringLiteral(TARNWELL_FINDER_PROGRAM);
}
QString standInApp() {
  return QStringLiteral(TARNWELL_STANDIN_APP);
}

ProcessResult runFinder(const QStringList& arguments, const QString& folder, int timeoutMs) {
  ProcessResult result;
  QProcess process;
  if (!folder.isEmpty()) process.setWorkingDirectory(folder);
  QElapsedTimer timer;
  timer.start();
  process.start(finderProgram(), arguments);
  // After the kill a second wait collects the process, so its exit status and remaining output can
  // be read below.
  if (!process.waitForFinished(timeoutMs)) {
    process.kill();
    process.waitForFinished();
  }
  result.elapsedMs = timer.elapsed();
  result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
  result.out = process.readAllStandardOutput();
  result.err = process.readAllStandardError();
  return result;
}

// Spawns directly with posix_spawn, because QProcess takes QString arguments. The first element is
// the program's path, as no PATH search is done.
ProcessResult runRaw(const std::vector<QByteArray>& argv) {
  ProcessResult result;
  int outPipe[2], errPipe[2];
  // The pipe ends close themselves in the child on exec. The copies made by dup2 do not inherit
  // that flag, so the child keeps them as its standard output and error.
  if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
  // The spawn call wants writable char pointers, so they point into this copy, which must stay
  // alive and unchanged until the call returns.
  std::vector<QByteArray> storage = argv;
  std::vector<char*> pointers;
  for (QByteArray& bytes : storage) pointers.push_back(bytes.data());
  pointers.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(outPipe[1]);
  ::close(errPipe[1]);
  // posix_spawn returns an error number instead of -1, so 0 is the one value that means a child
  // exists to read from and wait for.
  if (spawned == 0) {
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    // Both pipes are read in turn, since a child blocked on a full error pipe would never finish
    // its output. The parent's write ends were closed above; otherwise end of file would never
    // come.
    while (open > 0 && ::poll(fds, 2, 30000) > 0) {
      for (pollfd& p : fds) {
        if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP))) continue;
        char buffer[4096];
        const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
        if (n <= 0) {
          // poll() skips negative descriptors, so a finished pipe drops out while the other is
          // still read. The outPipe and errPipe arrays keep the real numbers for closing.
          p.fd = -1;
          --open;
        } else {
          (p.fd == fds[0].fd ? result.out : result.err).append(buffer, n);
        }
      }
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(outPipe[0]);
  ::close(errPipe[0]);
  return result;
}

QString systemPython() {
  // The fixed places come first because a python3 found through PATH may be a separate
  // installation without the system's modules.
  for (const QString& candidate :
       {QStringLiteral("/usr/bin/python3"), QStringLiteral("/usr/local/bin/python3")})
    if (QFileInfo(candidate).isExecutable()) return candidate;
  return QStandardPaths::findExecutable(QStringLiteral("python3"));
}

void writeRecordingFinder(const QString& path) {
  QString real = finderProgram();
  // A single quote cannot stand inside single quotes in sh, so it is written as '\'': the path
  // /a'b becomes '/a'\''b'. The script writes its log under a temporary name and renames it, so a
  // reader never finds half a list.
  real.replace('\'', QStringLiteral("'\\''"));
  const QString script =
      QStringLiteral(
          "#!/bin/sh\n"
          "if [ \"$1\" = --menu ]; then\n"
          "  if [ -n \"$TARNWELL_FAKE_MENU\" ]; then\n"
          "    cat \"$TARNWELL_FAKE_MENU\"\n"
          "    exit \"${TARNWELL_FAKE_STATUS:-0}\"\n"
          "  fi\n"
          "  exec '%1' \"$@\"\n"
          "fi\n"
          "[ -z \"$TARNWELL_FAKE_COMPLAINT\" ] || printf '%s\\n' \"$TARNWELL_FAKE_COMPLAINT\" >&2\n"
          "printf '%s\\0' \"$@\" > \"$TARNWELL_CHOSEN_LOG.part\"\n"
          "mv \"$TARNWELL_CHOSEN_LOG.part\" \"$TARNWELL_CHOSEN_LOG\"\n")
          .arg(real);
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) return;
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

QStringList recordedArguments(const QString& logPath) {
  QFile file(logPath);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QStringList arguments;
  const QList<QByteArray> parts = file.readAll().split('\0');
  // Every argument ends with a NUL, so the last piece after splitting is empty and is left out:
  // "a", NUL, "b", NUL splits into three pieces and gives two arguments. Empty arguments in
  // between are kept.
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) arguments << QString::fromUtf8(parts[i]);
  return arguments;
}

bool waitUntil(const std::function<bool()>& ready, int timeoutMs) {
  QElapsedTimer timer;
  timer.start();
  // The condition is checked before the clock, so it runs at least once even with a timeout of 0.
  while (!ready()) {
    if (timer.elapsed() > timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The variables belong to the whole test process, so two of these objects alive together would
// overwrite each other's settings.
StandIn::StandIn(const QString& logPath, const QByteArray& mode, int delayMs) : log_(logPath) {
  qputenv("TARNWELL_STANDIN_LOG", logPath.toUtf8());
  qputenv("TARNWELL_STANDIN_MODE", mode);
  qputenv("TARNWELL_STANDIN_DELAY_MS", QByteArray::number(delayMs));
}

StandIn::~StandIn() {
  qunsetenv("TARNWELL_STANDIN_LOG");
  qunsetenv("TARNWELL_STANDIN_MODE");
  qunsetenv("TARNWELL_STANDIN_DELAY_MS");
}

QList<QByteArray> StandIn::lines() const {
  QFile file(log_);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines = file.readAll().split('\n');
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

int StandIn::count(const QByteArray& prefix) const {
  int n = 0;
  for (const QByteArray& line : lines())
    if (line.startsWith(prefix)) ++n;
  return n;
}

bool StandIn::waitUntilDone(int timeoutMs) const {
  // With nothing started this is 0 == 0 and holds at once, so call it after the finder program has
  // returned, when a start would already be logged.
  return waitUntil([&] { return count("done") == count("started"); }, timeoutMs);
}

}  // namespace tarnwell::test
