#include "settings/QueuedTarget.h"

#include <QMetaObject>

namespace tarnwell {

QueuedTarget::QueuedTarget(QObject* target) : shared_(std::make_shared<Shared>()) {
  shared_->target = target;
}

QueuedTarget::~QueuedTarget() {
  std::lock_guard guard(shared_->lock);
  shared_->target = nullptr;
}

void QueuedTarget::postTo(const std::shared_ptr<Shared>& shared, std::function<void()> work) {
  // Held while posting, so that the object cannot go in between; Qt drops
  // what is still queued for an object when it is destroyed.
  std::lock_guard guard(shared->lock);
  if (!shared->target) return;
  QMetaObject::invokeMethod(shared->target, std::move(work), Qt::QueuedConnection);
}

void QueuedTarget::post(std::function<void()> work) const {
  postTo(shared_, std::move(work));
}

QueuedTarget::Poster QueuedTarget::poster() const {
  std::shared_ptr<Shared> shared = shared_;
  return [shared](std::function<void()> work) { postTo(shared, std::move(work)); };
}

}  // namespace tarnwell
