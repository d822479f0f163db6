#pragma once

#include <QHash>
#include <functional>

#include "window/WindowCommand.h"
#include "window/WindowState.h"

class QAction;
class QObject;

namespace tarnwell {

// An archive window's commands as actions: one QAction per command, shared
// by the toolbar, the context menu and the menu bar, named by the command's
// raw value, with its menu text, its toolbar label, tooltip and icon (the
// icon theme's, else the style's); enabled by CommandRules; and the bodies
// put in place of the window's own ones (tests record with them). Main
// thread only.
class WindowActions final {
public:
  // The actions, owned by `owner`; triggering one calls `triggered` with
  // its command.
  WindowActions(QObject* owner, const std::function<void(WindowCommand)>& triggered);

  QAction* action(WindowCommand command) const { return actions_.value(int(command)); }
  // Enables every action as CommandRules::isEnabled says for `state`.
  void enable(const WindowState& state);

  // Puts `body` in place of a command's own (none: the command's own again).
  void setBody(WindowCommand command, std::function<void()> body);
  // The body put in place of the command's own, if any.
  std::function<void()> body(WindowCommand command) const { return bodies_.value(int(command)); }

private:
  QHash<int, QAction*> actions_;
  QHash<int, std::function<void()>> bodies_;
};

}  // namespace tarnwell
