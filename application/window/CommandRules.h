#pragma once

#include "window/WindowCommand.h"
#include "window/WindowState.h"

namespace tarnwell {

// The one rule that enables or disables every window command, in the
// toolbar, the context menu and the menu bar alike. Key commands in the table
// run their bodies without asking it; each body refuses on its own (a beep)
// where the rule would have disabled it.
class CommandRules final {
public:
  static bool isEnabled(WindowCommand command, const WindowState& state);
  // The top level may be changed now: not read-only and not busy.
  static bool canEdit(const WindowState& state);
};

}  // namespace tarnwell
