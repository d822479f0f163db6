#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <vector>

namespace tarnwell::test {

// The parent and the program name of a process, from /proc/PID/stat.
bool parentAndName(long pid, long& parent, QByteArray& name);

// The process has ended (a zombie its parent has not waited for yet counts),
// or is not there.
bool hasEnded(pid_t pid);

// The live processes below `root` (its children, theirs, and so on), found
// by their parents; processes that have ended (zombies) left out.
std::vector<pid_t> descendantsOf(pid_t root);

// The processes below a program, held still (SIGSTOP) from the moment they
// are found, and each watched through a pidfd so that their end can be
// waited for although they are not our children: what a program had
// running at the moment it is killed. Those still there when the object
// goes are killed.
class HeldProcesses {
public:
  // Stops every process below `root` (looking again until no new one shows).
  explicit HeldProcesses(pid_t root);
  ~HeldProcesses();
  HeldProcesses(const HeldProcesses&) = delete;
  HeldProcesses& operator=(const HeldProcesses&) = delete;

  // Their program names, in the order found.
  const std::vector<QByteArray>& names() const { return names_; }
  // Kills those named `name` (SIGKILL).
  void kill(const QByteArray& name);
  // Lets them go on (SIGCONT).
  void resume();
  // Waits until every one has ended; false when one is still there after
  // `timeoutMs`.
  bool waitForEnd(int timeoutMs = 60000);

private:
  std::vector<pid_t> pids_;
  std::vector<int> pidfds_;
  std::vector<QByteArray> names_;
};

}  // namespace tarnwell::test
