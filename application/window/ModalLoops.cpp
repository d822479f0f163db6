/*
 * Counts the NestedLoop objects alive, so loops may nest and running() stays true until the
 * outermost one ends.
 */
#include "window/ModalLoops.h"

#include <QApplication>

namespace tarnwell {

namespace {
int depth = 0;
}

NestedLoop::NestedLoop() {
  ++depth;
}

NestedLoop::~NestedLoop() {
  --depth;
}

bool NestedLoop::running() {
  return depth > 0;
}

bool NestedLoop::anyModalRunning() {
  return running() || QApplication::activeModalWidget() != nullptr ||
         QApplication::activePopupWidget() != nullptr;
}

}  // namespace tarnwell
