#pragma once

#include <QtGlobal>
#include <chrono>
#include <optional>

namespace tarnwell {

// The ceilings every tool and helper run gets from Run::run, whatever the
// archive makes it do.
//
// memoryBytes: what one process of the run may take for its data
// (RLIMIT_DATA: its heap and its private writable mappings). Address space
// that a program only reserves, maps from files or shares does not count, so
// many-threaded tools (rar reserves half a gigabyte of malloc arenas at 15
// threads) and 7-Zip's large dictionaries keep working under it.
//
// stallTimeout: how long a run may go without making progress (no byte read
// or written by the tool, nothing on its pipes) before it is ended. Work
// that is slow but real keeps reading or writing, so it is never cut.
struct RunLimits {
  qint64 memoryBytes = 0;
  std::chrono::milliseconds stallTimeout{30000};

  // The limits runs get: standard() unless set() changed them.
  static RunLimits current();
  // For every run that starts afterwards, from any thread. Tests shorten
  // the limits with it.
  static void set(const RunLimits& limits);
  // memoryCeiling() and 30 s.
  static RunLimits standard();
  // What a run started now on this thread gets: current(), its memory held
  // to the thread's ReadingCeiling when there is one and it is lower.
  static RunLimits forRun();
};

// The ceiling of the runs that read an archive: a reader needs little
// beyond the dictionary the archive declares, far less than the ceiling
// writers get for the large dictionaries users choose. While one lives,
// every run this thread starts takes at most `bytes` for its data (never
// more than RunLimits::current()); none leaves the ceiling as it is. A
// worker thread that runs tools for the thread carries it on with a
// ReadingCeiling of current().
class ReadingCeiling {
public:
  explicit ReadingCeiling(std::optional<qint64> bytes);
  ~ReadingCeiling();
  ReadingCeiling(const ReadingCeiling&) = delete;
  ReadingCeiling& operator=(const ReadingCeiling&) = delete;
  // The ceiling in force on this thread; none outside every ReadingCeiling.
  static std::optional<qint64> current();

private:
  std::optional<qint64> previous_;
};

// The memory ceiling for a machine with `physicalBytes` of memory: half of
// it, but at least 2 GiB and at most 8 GiB.
qint64 memoryCeiling(qint64 physicalBytes);
// The same for this machine.
qint64 memoryCeiling();

}  // namespace tarnwell
