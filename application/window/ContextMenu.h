#pragma once

#include <optional>
#include <vector>

#include "window/WindowCommand.h"

class QMenu;
class QWidget;

namespace tarnwell {

class ArchiveWindowController;

// The list's context menu: the window's commands under their titles, each
// with an access key of its own within the menu. Its items stand in for the
// window's actions (shared with the toolbar, whose buttons carry no access
// keys): enabled when they are, running them when triggered. Each item's
// data is the command's raw value.
namespace contextMenu {

// The commands in the menu's order; none marks a separator.
const std::vector<std::optional<WindowCommand>>& commands();

QMenu* build(ArchiveWindowController& controller, QWidget* parent);

}  // namespace contextMenu
}  // namespace tarnwell
