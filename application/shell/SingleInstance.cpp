/*
 * Decides whether a starting copy hands its request to a running one, serves the socket itself or
 * gives up, and words the outcome for standard error. decideInstance alternates offers and
 * attempts to take the socket until one of them settles the matter.
 */
#include "shell/SingleInstance.h"

#include "shell/CommandLine.h"

namespace tarnwell {

InstanceOutcome decideInstance(const InstanceSteps& steps) {
  SendResult sent = steps.send();
  for (int attempt = 0;; ++attempt) {
    switch (sent) {
      case SendResult::sent:
        return InstanceOutcome::handedOver;
      case SendResult::notFinished:
        // A copy was reached, so taking the socket is not tried.
        return InstanceOutcome::notTaken;
      case SendResult::noServer:
      case SendResult::unusable:
        break;
    }
    // Nobody took it: serve the socket, unless another copy holds it (it is
    // starting, or it stopped listening); then offer again.
    switch (steps.start()) {
      case RequestServer::Start::listening:
        return InstanceOutcome::serving;
      case RequestServer::Start::failed:
        return InstanceOutcome::withoutServer;
      case RequestServer::Start::inUse:
        break;
    }
    // With retries at 50 and the socket in use throughout, this makes 51 offers and 51 starts with
    // 50 pauses between them.
    if (attempt >= steps.retries) return InstanceOutcome::inUse;
    if (steps.pause) steps.pause();
    sent = steps.send();
  }
}

QString instanceMessage(InstanceOutcome outcome, const QString& problem) {
  switch (outcome) {
    case InstanceOutcome::notTaken:
      return CommandLine::notTakenText();
    case InstanceOutcome::inUse:
      return QStringLiteral(
          "tarnwell: another Tarnwell holds the request socket but did not take the request.");
    case InstanceOutcome::withoutServer:
      // The server's reason stands as a sentence of its own inside the line, so it should bring
      // its full stop.
      return QStringLiteral("tarnwell: %1 Tarnwell runs without answering the file manager's menu.")
          .arg(problem.isEmpty() ? QStringLiteral("The request socket cannot be used.") : problem);
    case InstanceOutcome::handedOver:
    case InstanceOutcome::serving:
      break;
  }
  return {};
}

}  // namespace tarnwell
