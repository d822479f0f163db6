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
  stopping_.store(true);
  if (thread_.joinable()) thread_.join();
  if (server_) server_->stopListening();
}

void RequestListener::release() {
  stop();
  server_.reset();
}

}  // namespace tarnwell
