#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwell {

// The start-up's slow first uses of shared libraries, done on threads of
// their own while the main thread makes the application object and takes
// the request socket: loading the font configuration (fontconfig's files
// and caches) and, once the application object exists, Qt's font database
// and the image plugins that Qt's own icons (a menu bar's) load on first
// use. The first window then finds them ready. `wait()` before the first
// window; ending the object waits too.
class FontWarmup final {
public:
  FontWarmup();
  ~FontWarmup();
  FontWarmup(const FontWarmup&) = delete;
  FontWarmup& operator=(const FontWarmup&) = delete;

  // The application object exists (or will not be made: `made` false).
  void applicationMade(bool made = true);
  void wait();

private:
  // Waits until applicationMade(); whether it was made.
  bool waitForApplication();

  std::mutex lock_;
  std::condition_variable wake_;
  bool told_ = false;
  bool made_ = false;
  std::thread fonts_;
  std::thread images_;
};

}  // namespace tarnwell
