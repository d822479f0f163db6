#include "window/JoinSplitParts.h"

#include "window/Beep.h"

namespace tarnwell {

void joinSplitParts(const QStringList&, const std::optional<QString>&, std::function<void()> completion) {
  systemBeep();
  if (completion) completion();
}

}  // namespace tarnwell
