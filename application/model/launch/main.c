/* tarnwell-launch TOOL [ARGUMENT...]: starts TOOL as its only child, waits
 * for it and tells the runner (Run::run) how it ended and the most memory it
 * held.
 *
 * The kernel's account of a process's peak memory (ru_maxrss) does not start
 * at zero: a process exec'd from a large one inherits that one's high-water
 * mark, so a tool started straight from the application would be reported
 * as large as the application ever was. This program is small, and a
 * process forked from it starts a fresh account at its size, so the peak it
 * reports belongs to the tool (and the children the tool waited for) alone.
 *
 * Its descriptors: 0 to 2 go to the tool; 3 is the start pipe, on which it
 * writes the tool's process id once forked (or why it could not start it:
 * the tool writes why its exec failed there), closed by the time the tool
 * runs; 4 is the report pipe, on which it writes the tool's wait status and
 * peak when the tool has ended. Stop signals reach the tool through the
 * process group; this program outlives them to report, and is ended with
 * the tool's group by SIGKILL. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* The records on the start pipe, as Run.cpp reads them. */
struct Record {
  int stage;
  int value;
};
enum { stageExec = 0, stageSetup = 2, stageStarted = 3 };

/* The record on the report pipe. */
struct Report {
  int waitStatus;
  long peakKiB;
};

static void put(int fd, const void* bytes, size_t size) {
  while (write(fd, bytes, size) < 0 && errno == EINTR) {
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const int ignored[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) signal(ignored[i], SIG_IGN);

  const pid_t self = getpid();
  const pid_t tool = fork();
  if (tool < 0) {
    const struct Record failed = {stageSetup, errno};
    put(3, &failed, sizeof failed);
    _exit(127);
  }
  if (tool == 0) {
    /* The tool ends with this program, as it did with the application. */
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != self) _exit(127);
    struct sigaction dfl;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, NULL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, NULL);
    close(4);
    fcntl(3, F_SETFD, FD_CLOEXEC);
    execv(argv[1], argv + 1);
    const struct Record failed = {stageExec, errno};
    put(3, &failed, sizeof failed);
    _exit(127);
  }
  const struct Record started = {stageStarted, (int)tool};
  put(3, &started, sizeof started);
  close(3);

  int status = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  while (wait4(tool, &status, 0, &usage) < 0) {
    if (errno != EINTR) _exit(127);
  }
  const struct Report report = {status, usage.ru_maxrss};
  put(4, &report, sizeof report);
  _exit(0);
}
