#pragma once

#include <QtGlobal>
#include <chrono>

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
};

// The memory ceiling for a machine with `physicalBytes` of memory: half of
// it, but at least 2 GiB and at most 8 GiB.
qint64 memoryCeiling(qint64 physicalBytes);
// The same for this machine.
qint64 memoryCeiling();

}  // namespace tarnwell
