#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace tarnwell {

// Where a new archive window goes beside the last one: `step` points right
// of and below it, as long as the whole window stays within `available`
// (the screen's area for windows); past the right edge it starts again at
// the area's left edge, past the bottom at its top. A window larger than the
// area keeps to its top-left corner. Plain.
QPoint cascadePosition(const QRect& lastFrame, QSize size, const QRect& available, int step = 24);

}  // namespace tarnwell
