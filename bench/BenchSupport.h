#pragma once

// What every benchmark program shares: a UTF-8 LC_CTYPE before anything runs,
// Google Benchmark's usual console output, and the measured times kept by
// name so that a program can print the ratios it is about.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Utf8Locale.h"

namespace tarnwell::bench {

// The console reporter that also keeps each run's real time per iteration,
// in seconds, by the run's name ("BM_Build/100000").
class KeepingReporter : public benchmark::ConsoleReporter {
public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      seconds_[run.benchmark_name()] = run.real_accumulated_time / double(run.iterations);
    }
    ConsoleReporter::ReportRuns(runs);
  }

  std::optional<double> seconds(const std::string& name) const {
    auto found = seconds_.find(name);
    if (found == seconds_.end()) return std::nullopt;
    return found->second;
  }

private:
  std::map<std::string, double> seconds_;
};

// Runs the benchmarks chosen on the command line (all by default), keeping
// their times in the reporter; false when the arguments were not understood
// (the library has printed why).
inline bool runBenchmarks(int& argc, char** argv, KeepingReporter& reporter) {
  useUtf8Ctype();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return true;
}

// Prints "label: ratio R (at most LIMIT)" for two runs and tells whether it
// is within the limit; true when either run was not part of this run.
inline bool reportRatio(const KeepingReporter& reporter, const std::string& label, const std::string& small,
                        const std::string& large, double limit) {
  const auto a = reporter.seconds(small);
  const auto b = reporter.seconds(large);
  if (!a || !b || *a <= 0) return true;
  const double ratio = *b / *a;
  const bool ok = ratio <= limit;
  std::printf("%s: %s %.1f ms, %s %.1f ms, ratio %.2f (at most %.2g) %s\n", label.c_str(), small.c_str(),
              *a * 1e3, large.c_str(), *b * 1e3, ratio, limit, ok ? "OK" : "TOO SLOW");
  std::fflush(stdout);
  return ok;
}

// Times `a` and `b` in turns, `rounds` times each (b first in every other
// round), so that a machine whose speed drifts while the program runs
// weighs on both alike; prints "label: A ms, B ms, ratio R (at most LIMIT)"
// with the median times and tells whether the ratio of the medians is within
// the limit. `between` runs untimed after each timed run (to clean up).
template <typename A, typename B, typename Between>
bool compareInTurns(const std::string& label, int rounds, A a, B b, Between between, double limit) {
  std::vector<double> as, bs;
  auto timed = [&](auto& work, std::vector<double>& into) {
    const auto start = std::chrono::steady_clock::now();
    work();
    into.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    between();
  };
  for (int round = 0; round < rounds; ++round) {
    if (round % 2 == 0) {
      timed(a, as);
      timed(b, bs);
    } else {
      timed(b, bs);
      timed(a, as);
    }
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  };
  const double ma = median(as), mb = median(bs);
  const double ratio = ma > 0 ? mb / ma : 0;
  const bool ok = ratio <= limit;
  std::printf("%s: %.1f ms, %.1f ms (medians of %d in turns), ratio %.2f (at most %.2g) %s\n", label.c_str(),
              ma * 1e3, mb * 1e3, rounds, ratio, limit, ok ? "OK" : "TOO SLOW");
  std::fflush(stdout);
  return ok;
}

}  // namespace tarnwell::bench
