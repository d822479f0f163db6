/* tarnwell-launch TOOL [ARGUMENT...]: starts TOOL as its only child, waits
 * for it, ends every process it leaves behind and tells the runner
 * (Run::run) how it ended and the most memory it held.
 *
 * The kernel's account of a process's peak memory (ru_maxrss) does not start
 * at zero: a process exec'd from a large one inherits that one's high-water
 * mark, so a tool started straight from the application would be reported
 * as large as the application ever was. This program is small, and a
 * process forked from it starts a fresh account at its size, so the peak it
 * reports belongs to the tool (and the children the tool waited for) alone.
 *
 * It is the subreaper of everything the tool starts: a process that leaves
 * the tool's process group or session (setsid) and outlives its parent
 * becomes this program's child, never init's. When the tool has ended, and
 * when the runner asks (SIGUSR1), every such process is killed and reaped
 * before this program ends, so that nothing the tool started outlives the
 * run, or holds its pipes open. When the runner goes away this program is
 * killed (the runner asked for that before it started it), and the tool
 * with it; held still or not, they end.
 *
 * Its descriptors: 0 to 2 go to the tool; 3 is the start pipe, on which it
 * writes the tool's process id once forked (or why it could not start it:
 * the tool writes why its exec failed there), closed by the time the tool
 * runs; 4 is the report pipe, on which it writes the tool's wait status and
 * peak once the tool has ended. Stop's SIGTERM reaches the tool through the
 * process group and is ignored here; SIGUSR1 from the runner kills the tool
 * and everything it started. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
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

/* SIGKILL to every child of this program; how many were found. They are not
 * reaped yet (only this program reaps them, after), so every number is
 * still the child's own. */
static int killChildren(void) {
  int found = 0;
  char path[64];
  snprintf(path, sizeof path, "/proc/self/task/%d/children", (int)getpid());
  FILE* list = fopen(path, "re");
  if (list) {
    long pid;
    while (fscanf(list, "%ld", &pid) == 1) {
      if (pid > 0) {
        kill((pid_t)pid, SIGKILL);
        ++found;
      }
    }
    fclose(list);
    return found;
  }
  /* Without that file: every process whose parent is this one. */
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  const pid_t self = getpid();
  struct dirent* item;
  while ((item = readdir(proc)) != NULL) {
    char* end = NULL;
    const long pid = strtol(item->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char stat[64];
    snprintf(stat, sizeof stat, "/proc/%ld/stat", pid);
    const int fd = open(stat, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) continue;
    text[n] = '\0';
    /* "pid (name) state ppid …": the name may hold anything. */
    const char* close = strrchr(text, ')');
    char state;
    long parent;
    if (close && sscanf(close + 1, " %c %ld", &state, &parent) == 2 && parent == self) {
      kill((pid_t)pid, SIGKILL);
      ++found;
    }
  }
  closedir(proc);
  return found;
}

/* Kills and reaps every process left: the children, and the orphans that
 * come to this program as their parents die, until none is left. The
 * tool's status is kept when it is reaped here. */
static void endEverything(pid_t tool, int* status, struct rusage* usage, int* toolEnded) {
  for (;;) {
    const int killed = killChildren();
    int st = 0;
    struct rusage ru;
    memset(&ru, 0, sizeof ru);
    const pid_t r = wait4(-1, &st, killed > 0 ? 0 : WNOHANG, &ru);
    if (r < 0) {
      if (errno == EINTR) continue;
      return; /* no child left */
    }
    if (r == tool && !*toolEnded) {
      *status = st;
      *usage = ru;
      *toolEnded = 1;
    }
  }
}

int main(int argc, char** argv) {
  if (argc < 2) return 127;
  const int ignored[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
  for (size_t i = 0; i < sizeof ignored / sizeof ignored[0]; ++i) signal(ignored[i], SIG_IGN);
  /* What this program waits for: a child that ends, the runner's request. */
  sigset_t waited;
  sigemptyset(&waited);
  sigaddset(&waited, SIGCHLD);
  sigaddset(&waited, SIGUSR1);
  sigprocmask(SIG_BLOCK, &waited, NULL);

  const pid_t self = getpid();
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    const struct Record failed = {stageSetup, errno};
    put(3, &failed, sizeof failed);
    _exit(127);
  }
  int ending = 0;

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
  int toolEnded = 0;
  struct rusage usage;
  memset(&usage, 0, sizeof usage);
  for (;;) {
    /* Whatever ended: the tool, or an orphan of it that came here. */
    for (;;) {
      int st = 0;
      struct rusage ru;
      const pid_t r = wait4(-1, &st, WNOHANG, &ru);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (r == tool) {
        status = st;
        usage = ru;
        toolEnded = 1;
      }
    }
    if (toolEnded || ending) break;
    siginfo_t info;
    if (sigwaitinfo(&waited, &info) == SIGUSR1) ending = 1;
  }
  /* Not reaped yet, so the number is still the tool's. */
  if (!toolEnded) kill(tool, SIGKILL);
  endEverything(tool, &status, &usage, &toolEnded);
  if (toolEnded) {
    const struct Report report = {status, usage.ru_maxrss};
    put(4, &report, sizeof report);
  }
  _exit(0);
}
