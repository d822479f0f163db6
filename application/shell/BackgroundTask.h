#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwell {

// One piece of work on a thread of its own, started after a delay: the
// checks a normal launch makes of the desktop (our desktop entry, the file
// manager's menu). Ending the object cancels the delay and waits for the
// work, which may look at `cancelled` to stop early; so no such thread
// outlives the application.
class BackgroundTask final {
public:
  using Work = std::function<void(const std::atomic<bool>& cancelled)>;

  BackgroundTask(int delayMs, Work work);
  ~BackgroundTask();
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;

  void cancel();
  // The work has run to its end (or was cancelled before it began).
  bool finished() const { return finished_.load(); }

private:
  std::mutex lock_;
  std::condition_variable wake_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> finished_{false};
  std::thread thread_;
};

}  // namespace tarnwell
