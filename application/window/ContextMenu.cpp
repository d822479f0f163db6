#include "window/ContextMenu.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

#include "window/AccessKeys.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell::contextMenu {

const std::vector<std::optional<WindowCommand>>& commands() {
  static const std::vector<std::optional<WindowCommand>> list{WindowCommand::openSelected,
                                                              WindowCommand::openWith,
                                                              std::nullopt,
                                                              WindowCommand::extractSelected,
                                                              WindowCommand::extractAll,
                                                              std::nullopt,
                                                              WindowCommand::compressSelectionToNew,
                                                              WindowCommand::recompress,
                                                              std::nullopt,
                                                              WindowCommand::renameSelected,
                                                              WindowCommand::newFolder,
                                                              WindowCommand::addFiles,
                                                              std::nullopt,
                                                              WindowCommand::deleteSelected};
  return list;
}

QMenu* build(ArchiveWindowController& controller, QWidget* parent) {
  auto* menu = new QMenu(parent);
  menu->setObjectName(QStringLiteral("contextMenu"));
  QStringList titles;
  for (const auto& command : commands())
    if (command) titles << controller.action(*command)->text();
  const QStringList marked = accessKeys::assign(titles);
  qsizetype next = 0;
  for (const auto& command : commands()) {
    if (!command) {
      menu->addSeparator();
      continue;
    }
    QAction* source = controller.action(*command);
    QAction* item = menu->addAction(source->icon(), marked.at(next++));
    item->setData(windowCommand::rawValue(*command));
    item->setEnabled(source->isEnabled());
    QObject::connect(source, &QAction::changed, item,
                     [item, source] { item->setEnabled(source->isEnabled()); });
    QPointer<QAction> weak(source);
    QObject::connect(item, &QAction::triggered, item, [weak] {
      if (weak && weak->isEnabled()) weak->trigger();
    });
  }
  return menu;
}

}  // namespace tarnwell::contextMenu
