#pragma once

#include <QByteArray>
#include <QString>

namespace tarnwell {

// The local channel that carries requests from the file-manager menu
// (TarnwellFinder) to the running application: a Unix stream socket named
// "com.orbelinworks.tarnwell.request" in a folder of this user's own. One
// request per connection: the sender connects, writes the request's bytes,
// shuts down its writing side and closes; there is no header and no reply.
// Both ends accept only a peer of the same user.
//
// Everything here is free functions without shared state; any thread may call
// them.

// "com.orbelinworks.tarnwell.request"
QString requestSocketName();

// $XDG_RUNTIME_DIR/tarnwell, or, without a runtime folder,
// "tarnwell-requests-<uid>" in the system's temporary folder (a folder of its
// own, apart from the temporary files' root there); when another user has
// made that name first (or it is a link or no folder), "tarnwell/requests"
// in the user's cache folder ($XDG_CACHE_HOME, else ~/.cache). The
// application, TarnwellFinder and the uninstaller all find it here. Read
// from the environment on each call.
QString requestFolderPath();
// requestFolderPath() + "/" + requestSocketName()
QString requestSocketPath();

// Whether `path` is a folder this user can trust: a real folder (not a
// symbolic link), owned by this user, that no other user may enter or change
// (mode 0700 or stricter). Returns an empty text when it is, else a sentence
// saying what is wrong. With `create`, a missing folder is first made with
// mode 0700.
QString privateFolderProblem(const QString& path, bool create);

enum class SendResult {
  sent,         // connected, and every byte was written within the time-out
  noServer,     // no socket of this user's there, or nobody listening on it
  notFinished,  // connected (or the server is there but busy) and not done in time
  unusable,     // the folder is not this user's own; nothing was tried
};

// Sends one request to the socket at `socketPath` within `timeoutMs` in all.
// Never sends to a socket that is not this user's, nor to a server process
// of another user. `problem`, when given, receives the reason of `unusable`.
SendResult sendRequest(const QByteArray& bytes, int timeoutMs = 5000,
                       const QString& socketPath = requestSocketPath(), QString* problem = nullptr);

}  // namespace tarnwell
