#pragma once

#include <QByteArray>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

namespace tarnwell {

class RequestServer;

// Serves the request socket on a thread of its own: the thread waits for
// connections (a quarter of a second at a time, so that it notices the end),
// and each request's bytes go to `deliver` on the thread of `receiver` (the
// main thread) by a queued call, which also runs inside modal dialogs.
//
// `receiver` must outlive the listener. The server must be listening already (RequestServer::start on the
// main thread, before anything else happened); the listener owns it from then on and hands it back to the
// main thread in stop().
class RequestListener final {
public:
  RequestListener(std::unique_ptr<RequestServer> server, QObject* receiver,
                  std::function<void(const QByteArray&)> deliver);
  // stop()
  ~RequestListener();
  RequestListener(const RequestListener&) = delete;
  RequestListener& operator=(const RequestListener&) = delete;

  // Removes the socket first, then ends the thread (waiting for the request
  // it reads now) and stops listening; the lock is kept until release(), so
  // that no other copy starts serving while this one still cleans up.
  void stop();
  // stop(), then frees the lock.
  void release();
  bool isRunning() const { return thread_.joinable(); }

private:
  std::unique_ptr<RequestServer> server_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace tarnwell
