#pragma once

#include <QPointer>
#include <QStringList>
#include <QToolBar>
#include <functional>
#include <optional>

#include "window/WindowCommand.h"

class QLineEdit;
class QMainWindow;

namespace tarnwell {

// The archive window's toolbar: the items the user chose, in their order,
// among them the filter field, and the toolbar's own menu that shows, hides
// and resets items. The choice is stored under "TarnwellToolbar" and shared
// by every archive window (the window applies a new one to all of them).
// The commands' buttons are the window's own actions. Main thread only;
// owned by its window.
class WindowToolbar final : public QToolBar {
public:
  // Put at the top of `window`, empty until setIds; `action` gives the
  // window's action for a command.
  WindowToolbar(QMainWindow* window, std::function<QAction*(WindowCommand)> action);

  // The stored choice, made good (toolbarItems::sanitized).
  static QStringList storedIds();
  // Shows `ids` in their order. A filter field keeps the text the one shown
  // before had, or gets `filterText` when none was shown.
  void setIds(const QStringList& ids, const QString& filterText);
  // The filter field; none while the toolbar shows none.
  QLineEdit* filterField() const;
  // The toolbar's menu at `position` (in the toolbar's coordinates): the
  // items chosen there, already stored, or none when nothing was chosen.
  std::optional<QStringList> chooseItems(const QPoint& position);

private:
  std::function<QAction*(WindowCommand)> action_;
  QPointer<QLineEdit> field_;
};

}  // namespace tarnwell
