#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

#include "platform/RequestChannel.h"

namespace tarnwell {

// How one request reaches the application. The first send that fails (no
// server, or one that did not take the request in time) starts the
// application (at most one start per user at a time, so that several menu
// choices at once start one copy; a copy that runs already is only brought
// forward by it). Then up to 150 more attempts,
// 0.1 s apart; a successful send ends the delivery. A delivery blocks the
// calling thread (up to about 15 s plus send time-outs) and shares nothing
// with other deliveries but the lock file.
struct DeliverySteps {
  std::function<SendResult()> send;
  // Takes the per-user launch lock (kept until the delivery ends); false
  // while another delivery holds it.
  std::function<bool()> takeLaunchLock;
  std::function<void()> launch;
  std::function<void()> pause;  // between attempts
  int attempts = 150;           // after the first
};

// Runs the steps; true when the request was sent.
bool runDelivery(const DeliverySteps& steps);

// The real delivery of `bytes` over this user's request socket, starting the
// application at `applicationPath` when needed (none: no application was
// found, so nothing is started). When the last attempt fails, writes
// "Tarnwell did not answer the file manager’s menu." to standard error; a private
// folder that cannot be trusted is reported there too and nothing is tried.
bool deliverRequest(const QByteArray& bytes, const std::optional<QString>& applicationPath);

// Starts the application with "--finder-request" and "tarnwell-finder:launch".
bool launchApp(const QString& applicationPath);

// The application of this copy, found from this program's own location
// (/proc/self/exe), never from PATH: beside it (one folder for both), in the
// "bin" folder of an installed prefix (this program in lib/tarnwell or
// libexec/tarnwell), or in the build tree.
std::optional<QString> applicationPath();

// "Tarnwell did not answer the file manager’s menu."
QString notAnsweredMessage();

}  // namespace tarnwell
