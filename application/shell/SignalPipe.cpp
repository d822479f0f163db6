/*
 * Carries termination signals from the handler, where hardly anything may be called, to a callback
 * run by the event loop. onSignal writes one byte per signal to a pipe, and readSignals drains it
 * when the notifier fires. The pipe belongs to the process and stays open after the object goes,
 * so a later SignalPipe uses it again.
 */
#include "shell/SignalPipe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#include <QSocketNotifier>
#include <cerrno>

namespace tarnwell {

namespace {

int pipeEnds[2] = {-1, -1};
const int handled[] = {SIGTERM, SIGINT, SIGHUP};

void onSignal(int number) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(number);
  if (pipeEnds[1] >= 0) [[maybe_unused]]
    ssize_t ignored = ::write(pipeEnds[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalPipe::SignalPipe(std::function<void(int)> callback, QObject* parent)
    : QObject(parent), onSignal_(std::move(callback)) {
  // Without a pipe no handler is installed, and the signals keep the effect they had.
  if (pipeEnds[0] < 0 && ::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
    pipeEnds[0] = pipeEnds[1] = -1;
    return;
  }
  notifier_ = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SignalPipe::readSignals);
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : handled) ::sigaction(number, &action, nullptr);
}

SignalPipe::~SignalPipe() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int number : handled) ::sigaction(number, &action, nullptr);
}

void SignalPipe::readSignals() {
  unsigned char bytes[16];
  for (;;) {
    const ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    // The read end does not block, so an empty pipe gives an error here and ends the loop.
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i)
      if (onSignal_) onSignal_(bytes[i]);
  }
}

}  // namespace tarnwell
