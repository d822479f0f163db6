// Where a new archive window goes beside the last one.
#include <gtest/gtest.h>

#include "window/Cascade.h"

namespace tarnwell {
namespace {

// The step is 24 on both axes, and each axis wraps to the screen's own edge independently of the
// other. From x 450 the right edge would land at 450 + 24 + 820 = 1294, past 1280, so x returns to
// 0 while y still steps to 124. Touching the edge counts as fitting: 436 + 24 + 820 = 1280.
TEST(Cascade, EachWindowStepsDownAndRightAndStaysOnTheScreen) {
  const QRect screen(0, 0, 1280, 800);
  const QSize window(820, 550);
  const struct {
    const char* name;
    QRect last;
    QRect available;
    QPoint at;
  } cases[] = {
      {"room to the right and below", QRect(QPoint(100, 100), window), screen, {124, 124}},
      {"past the right edge: back to the left", QRect(QPoint(450, 100), window), screen, {0, 124}},
      {"past the bottom: back to the top", QRect(QPoint(100, 240), window), screen, {124, 0}},
      {"past both", QRect(QPoint(460, 250), window), screen, {0, 0}},
      {"just fits", QRect(QPoint(436, 226), window), screen, {460, 250}},
      {"a screen that does not start at 0",
       QRect(QPoint(1800, 100), window),
       QRect(1280, 0, 1280, 800),
       {1280, 124}},
      {"no screen known", QRect(QPoint(100, 100), window), QRect(), {124, 124}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QPoint at = cascadePosition(c.last, window, c.available);
    EXPECT_EQ(at, c.at);
    // A default QRect is empty and contains nothing, so the case without a screen can only check
    // the position.
    if (!c.available.isEmpty()) {
      EXPECT_TRUE(c.available.contains(QRect(at, window)));
    }
  }
}

}  // namespace
}  // namespace tarnwell
