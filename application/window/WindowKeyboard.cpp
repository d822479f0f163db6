/*
 * Sets up keyboard focus for the archive window: the list's own focus behaviour, the ring that Tab
 * follows through list, filter and path bar, and the jump into the filter.
 */
#include "window/WindowKeyboard.h"

#include <QLineEdit>
#include <QToolButton>
#include <QWidget>

#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/PathBar.h"
#include "window/TextFieldKeys.h"

namespace tarnwell::windowKeyboard {

void setUpList(ArchiveTableView* table) {
  // Tab leaves the list; the arrows move within it.
  table->setTabKeyNavigation(false);
  table->setFocusPolicy(Qt::StrongFocus);
  textFieldKeys::install();
}

void link(ArchiveTableView* table, QLineEdit* filter, PathBar* pathBar) {
  QList<QWidget*> order{table};
  if (filter) {
    filter->setFocusPolicy(Qt::StrongFocus);
    order << filter;
  }
  // A null path bar adds nothing, just as a null filter is left out above.
  for (int i = 0; pathBar && i < pathBar->count(); ++i) {
    QToolButton* item = pathBar->button(i);
    // Reachable by Tab only, so clicking an item does not take the focus from the list.
    item->setFocusPolicy(Qt::TabFocus);
    order << item;
  }
  for (qsizetype i = 0; i + 1 < order.size(); ++i) QWidget::setTabOrder(order.at(i), order.at(i + 1));
  // Closes the ring from the last widget back to the list; a list on its own needs no link.
  if (order.size() > 1) QWidget::setTabOrder(order.last(), table);
}

bool focusFilter(QLineEdit* filter) {
  if (!filter || !filter->isVisible()) return false;
  filter->setFocus(Qt::ShortcutFocusReason);
  filter->selectAll();
  return true;
}

}  // namespace tarnwell::windowKeyboard
