#include "shell/RequestListener.h"

#include <QMetaObject>

#include "platform/RequestServer.h"

namespace tarnwell {

RequestListener::RequestListener(std::unique_ptr<RequestServer> server, QObject* receiver,
                                 std::function<void(const QByteArray&)> deliver)
    : server_(std::move(server)) {
  RequestServer* served = server_.get();
  thread_ = std::thread([this, served, receiver, deliver = std::move(deliver)] {
    while (!stopping_.load()) {
      std::optional<QByteArray> bytes = served->receive(250);
      if (!bytes || stopping_.load()) continue;
      QMetaObject::invokeMethod(
          receiver, [deliver, bytes = std::move(*bytes)] { deliver(bytes); }, Qt::QueuedConnection);
    }
  });
}

RequestListener::~RequestListener() {
  release();
}

void RequestListener::stop() {
  // First of all no new sender reaches this copy: one that comes while the
  // thread winds down starts a copy of its own instead of handing its
  // request to one that is going.
  if (server_) server_->withdraw();
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  if (server_) server_->stopListening();
}

void RequestListener::release() {
  stop();
  server_.reset();
}

}  // namespace tarnwell
