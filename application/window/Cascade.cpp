/*
 * Steps from the last frame's corner, then tests each axis by itself: a window too wide restarts
 * at the left but keeps its stepped height.
 */
#include "window/Cascade.h"

namespace tarnwell {

QPoint cascadePosition(const QRect& lastFrame, QSize size, const QRect& available, int step) {
  QPoint at = lastFrame.topLeft() + QPoint(step, step);
  if (available.isEmpty()) return at;
  if (at.x() + size.width() > available.x() + available.width() || at.x() < available.x())
    at.setX(available.x());
  if (at.y() + size.height() > available.y() + available.height() || at.y() < available.y())
    at.setY(available.y());
  return at;
}

}  // namespace tarnwell
