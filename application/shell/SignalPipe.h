#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tarnwell {

// SIGTERM, SIGINT and SIGHUP reach the main thread's event loop: the
// handler only writes the signal's number into a pipe, whose reading end a
// socket notifier watches. One per process. Main thread.
class SignalPipe final : public QObject {
  Q_OBJECT
public:
  // Installs the handlers; `onSignal` gets each signal's number.
  explicit SignalPipe(std::function<void(int)> onSignal, QObject* parent = nullptr);
  ~SignalPipe() override;

private:
  void readSignals();

  std::function<void(int)> onSignal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tarnwell
