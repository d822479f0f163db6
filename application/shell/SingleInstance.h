#pragma once

#include <QString>
#include <functional>

#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"

namespace tarnwell {

// One running Tarnwell per user. A starting copy first offers its request
// (its files, or a service) to a running copy over the request socket; only
// when nobody answers does it take the socket itself. This runs before any
// window, server or clean-up step, so that a second copy never removes the
// temporary files of the first.
//
// The steps are given as functions so that every outcome can be played
// through without a socket; runSingleInstance() is the real sequence.
struct InstanceSteps {
  // Offers the request to a running copy.
  std::function<SendResult()> send;
  // Takes the socket (RequestServer::start).
  std::function<RequestServer::Start()> start;
  // Between offers while another copy holds the socket without listening yet.
  std::function<void()> pause;
  // Offers after the first while the socket is taken: 50 × 0.1 s.
  int retries = 50;
};

enum class InstanceOutcome {
  // A running copy took the request: this one ends with status 0.
  handedOver,
  // A running copy was reached but did not take the request in time: one
  // line, status 1.
  notTaken,
  // This copy holds the socket and serves it.
  serving,
  // Another copy holds the socket and never took the request: one line,
  // status 1.
  inUse,
  // The socket cannot be served (its folder, the lock): this copy runs
  // without a server and without the clean-up at launch.
  withoutServer,
};

InstanceOutcome decideInstance(const InstanceSteps& steps);

// The line for standard error of an outcome that ends the process or runs
// without a server (`problem`: the server's reason); empty for the others.
QString instanceMessage(InstanceOutcome outcome, const QString& problem = {});

}  // namespace tarnwell
