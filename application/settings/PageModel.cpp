/*
 * Gathers calls to announce() into one queued changed() and turns settings notifications into such
 * calls.
 */
#include "settings/PageModel.h"

#include "model/Prefs.h"

namespace tarnwell {

PageModel::PageModel(QObject* parent) : QObject(parent), queued_(this) {}

PageModel::~PageModel() {
  if (prefs_) prefs_->removeObserver(observer_);
}

void PageModel::toggle(const QString&, bool) {}
void PageModel::pick(const QString&, const QString&) {}
void PageModel::press(const QString&) {}
void PageModel::setNumber(const QString&, qint64) {}

void PageModel::announce() {
  if (announcing_) return;
  announcing_ = true;
  queued_.post([this] {
    // Cleared before the signal, so that an announce() made by a slot queues another round instead
    // of being swallowed.
    announcing_ = false;
    emit changed();
  });
}

void PageModel::watchPrefs(Prefs& prefs) {
  prefs_ = &prefs;
  const QueuedTarget::Poster post = queued_.poster();
  observer_ = prefs.addObserver([post, this](const QString& key) {
    post([this, key] {
      settingChanged(key);
      announce();
    });
  });
}

}  // namespace tarnwell
