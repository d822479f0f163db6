/*
 * Builds the toolbar from a list of item ids and lets the user change that list. setIds rebuilds
 * everything and remembers the list in the "ids" property, which chooseItems reads back to work
 * out the new one. chooseItems stores its result but does not show it: the caller has to pass it
 * to setIds. storedIds reads the same stored entry.
 */
#include "window/WindowToolbar.h"

#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonValue>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>

#include "platform/UserDefaults.h"
#include "window/ModalLoops.h"
#include "window/ToolbarItems.h"
#include "window/ToolbarMenu.h"

namespace tarnwell {

namespace {

// Serves as both the defaults key and the object name; a changed value would no longer find stored
// choices.
const QString toolbarKey = QStringLiteral("TarnwellToolbar");

}  // namespace

WindowToolbar::WindowToolbar(QMainWindow* window, std::function<QAction*(WindowCommand)> action)
    : QToolBar(window), action_(std::move(action)) {
  setObjectName(toolbarKey);
  setWindowTitle(QStringLiteral("Toolbar"));
  setMovable(false);
  setFloatable(false);
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setIconSize(QSize(22, 22));
  setContextMenuPolicy(Qt::CustomContextMenu);
  window->addToolBar(Qt::TopToolBarArea, this);
}

QStringList WindowToolbar::storedIds() {
  QStringList stored;
  const QJsonValue value = UserDefaults::standard()->object(toolbarKey);
  // Anything but an array reads as an empty list, and an element that is no string as an empty id;
  // sanitized() gets both.
  for (const QJsonValue& id : value.toArray()) stored << id.toString();
  return toolbarItems::sanitized(stored);
}

void WindowToolbar::setIds(const QStringList& ids, const QString& filterText) {
  // Must be read before the old field is dropped below.
  const QString text = field_ ? field_->text() : filterText;
  clear();
  // The name picks out the parts made below and passes over the toolbar's other children.
  for (QWidget* w : findChildren<QWidget*>(QStringLiteral("toolbarPart"), Qt::FindDirectChildrenOnly))
    w->deleteLater();
  // Deletion is deferred, so the pointer would not clear itself yet.
  field_ = nullptr;
  for (const QString& id : ids) {
    if (id == toolbarItems::search()) {
      auto* holder = new QWidget(this);
      holder->setObjectName(QStringLiteral("toolbarPart"));
      auto* box = new QHBoxLayout(holder);
      box->setContentsMargins(4, 0, 4, 0);
      auto* field = new QLineEdit(holder);
      field->setObjectName(QStringLiteral("filter"));
      box->addWidget(field);
      field->setPlaceholderText(QStringLiteral("Filter this folder"));
      field->setClearButtonEnabled(true);
      field->setFixedWidth(180);
      field->setText(text);
      field->setToolTip(QStringLiteral("Filter"));
      // A new field each time: connections to the former one do not carry over.
      field_ = field;
      addWidget(holder);
    } else if (id == toolbarItems::space()) {
      auto* gap = new QWidget(this);
      gap->setObjectName(QStringLiteral("toolbarPart"));
      gap->setFixedWidth(12);
      addWidget(gap);
    } else if (id == toolbarItems::flexibleSpace()) {
      auto* gap = new QWidget(this);
      gap->setObjectName(QStringLiteral("toolbarPart"));
      gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
      addWidget(gap);
    } else if (const auto item = toolbarItems::item(id)) {
      // The toolbar does not own these actions, so clear() leaves them usable for the next
      // rebuild.
      addAction(action_(item->command));
    }
  }
  setProperty("ids", ids);
}

QLineEdit* WindowToolbar::filterField() const {
  return field_;
}

std::optional<QStringList> WindowToolbar::chooseItems(const QPoint& position) {
  QMenu menu;
  const QStringList current = property("ids").toStringList();
  QAction* reset = toolbarMenu::fill(menu, current);
  QAction* chosen = nullptr;
  {
    // Lives only while the menu is open, and ends before anything is stored.
    NestedLoop loop;
    chosen = menu.exec(mapToGlobal(position));
  }
  if (!chosen) return std::nullopt;
  const QStringList ids = chosen == reset ? toolbarItems::defaultIds()
                                          : toolbarItems::toggled(current, chosen->data().toString());
  UserDefaults::standard()->set(toolbarKey, QJsonArray::fromStringList(ids));
  return ids;
}

}  // namespace tarnwell
