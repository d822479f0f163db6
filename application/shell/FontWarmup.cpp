#include "shell/FontWarmup.h"

#include <fontconfig/fontconfig.h>
#include <QFontDatabase>
#include <QImageReader>

namespace tarnwell {

FontWarmup::FontWarmup() {
  fonts_ = std::thread([this] {
    FcInit();
    if (!waitForApplication()) return;
    // Qt reads the fonts' list once per process, under its own lock.
    (void)QFontDatabase::families();
  });
  images_ = std::thread([this] {
    if (!waitForApplication()) return;
    // Asking which formats can be read loads every image plugin, as the
    // first image read without a stated format does.
    (void)QImageReader::supportedImageFormats();
  });
}

FontWarmup::~FontWarmup() {
  applicationMade(false);
  wait();
}

bool FontWarmup::waitForApplication() {
  std::unique_lock hold(lock_);
  wake_.wait(hold, [this] { return told_; });
  return made_;
}

void FontWarmup::applicationMade(bool made) {
  {
    std::lock_guard hold(lock_);
    if (told_) return;
    told_ = true;
    made_ = made;
  }
  wake_.notify_all();
}

void FontWarmup::wait() {
  if (fonts_.joinable()) fonts_.join();
  if (images_.joinable()) images_.join();
}

}  // namespace tarnwell
