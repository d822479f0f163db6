#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "window/WindowCommand.h"

namespace tarnwell {

// The items an archive window's toolbar can hold, by identifier, and which
// it holds: the default set, the allowed set (the default one and "open",
// "showInFinder", "rename"), and the user's choice kept under
// "TarnwellToolbar". Besides the commands there are "search" (the filter
// field), "space" and "flexibleSpace". Plain data; the window builds the
// widgets.
struct ToolbarItem {
  QString id;
  QString label;
  // The icon: a freedesktop icon name, and QStyle::StandardPixmap to fall
  // back on.
  // The theme icons wanted, in order, separated by spaces.
  QString iconName;
  int fallbackIcon = 0;
  WindowCommand command = WindowCommand::goBack;
  QString toolTip;
};

namespace toolbarItems {

const QString& search();
const QString& space();
const QString& flexibleSpace();

const QStringList& defaultIds();
const QStringList& allowedIds();
// The command item of an identifier; none for search, the spaces and
// unknown identifiers.
std::optional<ToolbarItem> item(const QString& id);
// The item that shows a command, if the toolbar can hold one.
std::optional<ToolbarItem> itemFor(WindowCommand command);
// A stored list made usable: unknown identifiers and repeated items go
// (spaces may repeat); an empty result is the default set.
QStringList sanitized(const QStringList& stored);
// The list with `id` taken out when it is in it, else put in where the
// allowed order places it among the items present.
QStringList toggled(const QStringList& current, const QString& id);

}  // namespace toolbarItems

}  // namespace tarnwell
