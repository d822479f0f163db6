#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwell {

// Hands work from any thread to one object's own thread (the main thread
// for every Settings object), queued. An object keeps one as a member; once
// the object is being destroyed the handle is cut, and work posted after
// that, or still queued when the object goes, is dropped. Copies of post()'s
// handle (poster()) may outlive the object.
class QueuedTarget {
public:
  explicit QueuedTarget(QObject* target);
  ~QueuedTarget();
  QueuedTarget(const QueuedTarget&) = delete;
  QueuedTarget& operator=(const QueuedTarget&) = delete;

  using Poster = std::function<void(std::function<void()>)>;

  void post(std::function<void()> work) const;
  // A handle that posts to the same object, for worker threads and
  // observers to keep.
  Poster poster() const;

private:
  struct Shared {
    std::mutex lock;
    QObject* target = nullptr;
  };
  static void postTo(const std::shared_ptr<Shared>& shared, std::function<void()> work);
  std::shared_ptr<Shared> shared_;
};

}  // namespace tarnwell
