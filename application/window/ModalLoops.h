#pragma once

namespace tarnwell {

// Our own nested event loops: an alert, the password prompt, a drag. Timers
// fire inside them (QDialog::exec runs the event loop), so the change
// watcher asks here before it looks. Main thread only.
class NestedLoop final {
public:
  NestedLoop();
  ~NestedLoop();
  NestedLoop(const NestedLoop&) = delete;
  NestedLoop& operator=(const NestedLoop&) = delete;

  // One of ours runs now.
  static bool running();
  // One of ours, a modal dialog of anyone or a popup (a menu) runs now.
  static bool anyModalRunning();
};

}  // namespace tarnwell
