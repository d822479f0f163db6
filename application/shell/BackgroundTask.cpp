/*
 * Runs one function on its own thread after a wait that cancel can cut short, sharing an atomic
 * flag with it.
 */
#include "shell/BackgroundTask.h"

#include <chrono>

namespace tarnwell {

BackgroundTask::BackgroundTask(int delayMs, Work work) {
  thread_ = std::thread([this, delayMs, work = std::move(work)] {
    {
      std::unique_lock guard(lock_);
      // The condition also covers a cancel that came before the wait began, and wakes without
      // cause.
      wake_.wait_for(guard, std::chrono::milliseconds(delayMs), [this] { return cancelled_.load(); });
    }
    if (!cancelled_.load() && work) work(cancelled_);
    finished_.store(true);
  });
}

BackgroundTask::~BackgroundTask() {
  cancel();
  if (thread_.joinable()) thread_.join();
}

void BackgroundTask::cancel() {
  {
    // Without the lock the flag could change between the waiter's test and its sleep, and the
    // wake-up would be lost.
    std::lock_guard guard(lock_);
    cancelled_.store(true);
  }
  wake_.notify_all();
}

}  // namespace tarnwell
