#pragma once

#include <QStringList>

class QAction;
class QMenu;

namespace tarnwell {

// The toolbar's menu (its context menu, and View ▸ Customize Toolbar…): an
// item for each thing the toolbar can show, checked when `current` (the
// toolbar's ids) holds it, its data the item's id; then "Restore Default
// Items", which `fill` returns. Every item has an access key of its own.
namespace toolbarMenu {

QAction* fill(QMenu& menu, const QStringList& current);

}  // namespace toolbarMenu
}  // namespace tarnwell
