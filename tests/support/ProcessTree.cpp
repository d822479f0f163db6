/*
 * Finds the processes below a given one through /proc and can hold them stopped through pidfds.
 * descendantsOf() builds a map from parent to children with readStat() and walks it down from the
 * root. HeldProcesses repeats that walk until nothing new shows, and keeps pid, pidfd and name at
 * the same index of three vectors. Its signals go through the pidfds, so they cannot hit a later
 * process that got the same number.
 */
#include "ProcessTree.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>

namespace tarnwell::test {

namespace {

// "pid (name) state ppid …": the name may hold anything.
bool readStat(long pid, long& parent, QByteArray& name, char& state) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype open = text.indexOf('(');
  // The last bracket ends the name, as a name may contain brackets: "7 (a) b) S 3" gives the name
  // "a) b", state S and parent 3.
  const qsizetype close = text.lastIndexOf(')');
  if (open < 0 || close < open) return false;
  name = text.mid(open + 1, close - open - 1);
  const QList<QByteArray> fields = text.mid(close + 2).split(' ');
  if (fields.size() < 2 || fields[0].isEmpty()) return false;
  state = fields[0].at(0);
  parent = fields[1].toLong();
  return true;
}

}  // namespace

bool parentAndName(long pid, long& parent, QByteArray& name) {
  char state = 0;
  return readStat(pid, parent, name, state);
}

bool hasEnded(pid_t pid) {
  long parent = 0;
  QByteArray name;
  char state = 0;
  return !readStat(pid, parent, name, state) || state == 'Z' || state == 'X';
}

std::vector<pid_t> descendantsOf(pid_t root) {
  std::multimap<long, long> children;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const long pid = entry.toLong(&number);
    if (!number) continue;
    long parent = 0;
    QByteArray name;
    char state = 0;
    // A process that ended since the listing cannot be read and is passed over.
    if (readStat(pid, parent, name, state) && state != 'Z' && state != 'X') children.emplace(parent, pid);
  }
  std::vector<pid_t> found;
  // The root only starts the walk and is not part of the result.
  std::vector<long> next{long(root)};
  while (!next.empty()) {
    const long parent = next.back();
    next.pop_back();
    const auto [from, to] = children.equal_range(parent);
    for (auto it = from; it != to; ++it) {
      found.push_back(pid_t(it->second));
      next.push_back(it->second);
    }
  }
  return found;
}

HeldProcesses::HeldProcesses(pid_t root) {
  // A process may fork before its SIGSTOP arrives, so one walk is not enough. Stopped processes
  // cannot fork, which lets the rounds come to an end.
  for (;;) {
    bool fresh = false;
    for (const pid_t pid : descendantsOf(root)) {
      if (std::find(pids_.begin(), pids_.end(), pid) != pids_.end()) continue;
      // Held by its pidfd before it is stopped: the number cannot go to
      // another process in between.
      const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
      // Already gone, so it is left out and does not call for another round.
      if (fd < 0) continue;
      ::syscall(SYS_pidfd_send_signal, fd, SIGSTOP, nullptr, 0);
      long parent = 0;
      QByteArray name;
      parentAndName(pid, parent, name);
      // Added even if the name could not be read (it is then empty), to keep the three vectors in
      // step.
      pids_.push_back(pid);
      pidfds_.push_back(fd);
      names_.push_back(name);
      fresh = true;
    }
    if (!fresh) break;
  }
}

HeldProcesses::~HeldProcesses() {
  // SIGKILL ends stopped processes too, so no SIGCONT is needed. The pidfds are closed last
  // because waitForEnd() polls them.
  for (size_t i = 0; i < pids_.size(); ++i) ::syscall(SYS_pidfd_send_signal, pidfds_[i], SIGKILL, nullptr, 0);
  waitForEnd();
  for (const int fd : pidfds_) ::close(fd);
}

void HeldProcesses::kill(const QByteArray& name) {
  for (size_t i = 0; i < pids_.size(); ++i)
    if (names_[i] == name) ::syscall(SYS_pidfd_send_signal, pidfds_[i], SIGKILL, nullptr, 0);
}

void HeldProcesses::resume() {
  for (const int fd : pidfds_) ::syscall(SYS_pidfd_send_signal, fd, SIGCONT, nullptr, 0);
}

bool HeldProcesses::waitForEnd(int timeoutMs) {
  // One deadline is shared by all the processes, not started anew for each.
  const QDeadlineTimer deadline(timeoutMs);
  for (const int fd : pidfds_) {
    // Readable once the process has ended.
    pollfd p{fd, POLLIN, 0};
    for (;;) {
      // Worked out again each round, so an interrupted poll() does not lengthen the wait. With 0
      // left, poll() still notices a process that has ended.
      const qint64 left = deadline.remainingTime();
      const int ready = ::poll(&p, 1, int(left));
      if (ready > 0) break;
      if (ready == 0) return false;
    }
  }
  return true;
}

}  // namespace tarnwell::test
