#pragma once

#include <sys/types.h>
#include <QByteArray>
#include <QString>
#include <atomic>
#include <optional>

#include "platform/RequestChannel.h"

namespace tarnwell {

// The receiving end of the request channel (see RequestChannel.h): listens on
// the socket in this user's private folder and hands out one request per
// connection. Connections from processes of other users are closed unread.
//
// One copy of the application serves at a time: start() holds a lock file
// beside the socket for the life of the object, and reports `inUse` while
// another process holds it.
//
// Not thread-safe; one thread owns the object.
class RequestServer final {
public:
  enum class Start { listening, inUse, failed };

  explicit RequestServer(QString socketPath = requestSocketPath());
  ~RequestServer();  // stops listening, removes the socket it made, frees the lock
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;

  // Makes the private folder (0700) when missing, takes the lock, replaces a
  // stale socket and listens.
  Start start();
  // Why start() did not give `listening`.
  const QString& problem() const { return problem_; }
  const QString& socketPath() const { return path_; }
  // The listening socket, for a notifier in an event loop; -1 before start().
  int socketDescriptor() const { return listenFd_; }

  // Stops listening and removes the socket, keeping the lock: senders find
  // no server, and no other copy takes over until this object goes.
  void stopListening();
  // Removes the socket from its folder at once, while a thread may still
  // wait in receive(): from here on senders find no server and start a copy
  // of their own, which waits for the lock. Any thread.
  void withdraw();

  // Waits up to `timeoutMs` for a connection from this user and returns
  // everything it sent before closing (at most 64 MiB, read within 5 s).
  // None when no such request came in time.
  std::optional<QByteArray> receive(int timeoutMs);

private:
  QString path_;
  QString problem_;
  int listenFd_ = -1;
  int lockFd_ = -1;
  // Set by start(), read by withdraw() on any thread.
  std::atomic<dev_t> socketDevice_ = 0;
  std::atomic<ino_t> socketInode_ = 0;
};

}  // namespace tarnwell
