/*
 * Fills a menu with one checkable entry per allowed toolbar item, spaces left out, followed by a
 * separator and the restore entry.
 */
#include "window/ToolbarMenu.h"

#include <QAction>
#include <QMenu>

#include "window/AccessKeys.h"
#include "window/ToolbarItems.h"

namespace tarnwell::toolbarMenu {

QAction* fill(QMenu& menu, const QStringList& current) {
  QStringList ids;
  QStringList labels;
  for (const QString& id : toolbarItems::allowedIds()) {
    if (id == toolbarItems::space() || id == toolbarItems::flexibleSpace()) continue;
    QString label;
    if (id == toolbarItems::search())
      label = QStringLiteral("Filter");
    else if (const auto item = toolbarItems::item(id))
      label = item->label;
    ids << id;
    labels << label;
  }
  // Added before the access keys are assigned, so that this entry's key is chosen together with
  // the others'. It makes titles one longer than ids, and the loop below therefore runs over ids.
  labels << QStringLiteral("Restore Default Items");
  const QStringList titles = accessKeys::assign(labels);
  for (qsizetype i = 0; i < ids.size(); ++i) {
    QAction* a = menu.addAction(titles.at(i));
    a->setCheckable(true);
    a->setChecked(current.contains(ids.at(i)));
    a->setData(ids.at(i));
  }
  menu.addSeparator();
  return menu.addAction(titles.last());
}

}  // namespace tarnwell::toolbarMenu
