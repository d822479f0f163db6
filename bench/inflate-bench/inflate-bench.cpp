// inflate-bench FILE.gz [ROUNDS] [THREADS] [CHUNK_MIB]
// Times reading the whole plain stream of one gzip file through
// ParallelInflate (the pieces discarded) against `igzip -dc` and `gzip -dc`
// writing to /dev/null, alternating the three in every round, and prints the
// medians, the ratios and the number of cores.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "formats/streams/ParallelInflate.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Seconds for ParallelInflate to give the whole stream; negative on failure.
double timeParallel(const char* path, int threads, const tarnwell::ParallelInflate::Tuning& tuning, long long& bytes) {
  auto t0 = Clock::now();
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  auto p = tarnwell::ParallelInflate::start(fd, threads, tuning);
  ::close(fd);
  if (!p) return -1;
  bytes = 0;
  const char* piece = nullptr;
  qsizetype n;
  while ((n = p->next(&piece)) > 0) bytes += n;
  std::fprintf(stderr, "  (%lld chunks taken from the workers, %.0f MiB of worker buffers)\n", (long long)p->chunksTaken(),
               p->peakWorkerBytes() / 1048576.0);
  p.reset();
  auto t1 = Clock::now();
  return n == 0 ? seconds(t0, t1) : -1;
}

// Seconds for `tool -dc path >/dev/null`; negative when it fails.
double timeTool(const char* tool, const char* path) {
  auto t0 = Clock::now();
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  char* argv[] = {const_cast<char*>(tool), const_cast<char*>("-dc"), const_cast<char*>(path), nullptr};
  pid_t pid;
  int rc = posix_spawnp(&pid, tool, &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  auto t1 = Clock::now();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds(t0, t1) : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: inflate-bench FILE.gz [ROUNDS] [THREADS] [CHUNK_MIB]\n");
    return 2;
  }
  const char* path = argv[1];
  int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  unsigned cores = std::thread::hardware_concurrency();
  int threads = argc > 3 ? std::atoi(argv[3]) : int(cores);
  tarnwell::ParallelInflate::Tuning tuning;
  if (argc > 4) tuning.chunkBytes = std::atoll(argv[4]) << 20;
  std::vector<double> par, igz, gz;
  long long bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    double a = timeParallel(path, threads, tuning, bytes);
    double b = timeTool("igzip", path);
    double c = timeTool("gzip", path);
    std::printf("round %d: ParallelInflate %.3f s, igzip -dc %.3f s, gzip -dc %.3f s\n", r + 1, a, b, c);
    std::fflush(stdout);
    if (a < 0 || b < 0 || c < 0) {
      std::fprintf(stderr, "a run failed\n");
      return 1;
    }
    par.push_back(a);
    igz.push_back(b);
    gz.push_back(c);
  }
  double mp = median(par), mi = median(igz), mg = median(gz);
  std::printf("cores %u, threads %d, plain bytes %lld\n", cores, threads, bytes);
  std::printf("median: ParallelInflate %.3f s (%.0f MB/s), igzip -dc %.3f s, gzip -dc %.3f s\n", mp, bytes / mp / 1e6,
              mi, mg);
  std::printf("igzip/ParallelInflate %.2fx, gzip/ParallelInflate %.2fx\n", mi / mp, mg / mp);
  return 0;
}
