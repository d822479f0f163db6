/*
 * Counts each beep in an atomic before sounding it through QApplication.
 */
#include "window/Beep.h"

#include <QApplication>
#include <atomic>

namespace tarnwell {

namespace {
std::atomic<int> beeps{0};
}

void systemBeep() {
  ++beeps;
  QApplication::beep();
}

int systemBeepCount() {
  return beeps.load();
}

}  // namespace tarnwell
