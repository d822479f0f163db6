/*
 * Works out how much memory and idle time a tool run may have. One process-wide value, filled on
 * first use and guarded by a mutex, holds the chosen limits; a per-thread ceiling, set and put
 * back by scoped objects, can only tighten its memory part when a run asks for its limits.
 */
#include "model/RunLimits.h"

#include <unistd.h>
#include <algorithm>
#include <mutex>
#include <optional>

namespace tarnwell {

namespace {

std::mutex& limitsLock() {
  static std::mutex lock;
  return lock;
}

std::optional<RunLimits>& chosenLimits() {
  static std::optional<RunLimits> chosen;
  return chosen;
}

thread_local std::optional<qint64> threadCeiling;

}  // namespace

qint64 memoryCeiling(qint64 physicalBytes) {
  constexpr qint64 gib = qint64(1) << 30;
  // 6 GiB of memory gives 3 GiB; 2 GiB is raised to 2, and 64 GiB is held to 8.
  return std::clamp(physicalBytes / 2, 2 * gib, 8 * gib);
}

qint64 memoryCeiling() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // A failed query counts as 0 bytes, which lands on the 2 GiB floor.
  if (pages <= 0 || pageSize <= 0) return memoryCeiling(0);
  return memoryCeiling(qint64(pages) * qint64(pageSize));
}

RunLimits RunLimits::standard() {
  RunLimits limits;
  limits.memoryBytes = memoryCeiling();
  limits.stallTimeout = std::chrono::seconds(30);
  return limits;
}

RunLimits RunLimits::current() {
  std::lock_guard guard(limitsLock());
  if (!chosenLimits()) chosenLimits() = standard();
  return *chosenLimits();
}

void RunLimits::set(const RunLimits& limits) {
  std::lock_guard guard(limitsLock());
  chosenLimits() = limits;
}

RunLimits RunLimits::forRun() {
  RunLimits limits = current();
  // A limit of 0 or less means no ceiling, so a positive thread ceiling then applies whatever its
  // size.
  if (threadCeiling && *threadCeiling > 0 && (limits.memoryBytes <= 0 || *threadCeiling < limits.memoryBytes))
    limits.memoryBytes = *threadCeiling;
#ifdef __SANITIZE_ADDRESS__
  // A program built with AddressSanitizer maps its shadow memory at start,
  // far beyond any data ceiling: under one it would not start at all.
  limits.memoryBytes = 0;
#endif
  return limits;
}

ReadingCeiling::ReadingCeiling(std::optional<qint64> bytes) : previous_(threadCeiling) {
  threadCeiling = bytes;
}

ReadingCeiling::~ReadingCeiling() {
  threadCeiling = previous_;
}

std::optional<qint64> ReadingCeiling::current() {
  return threadCeiling;
}

}  // namespace tarnwell
