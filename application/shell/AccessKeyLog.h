#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

class QWidget;

namespace tarnwell {

// With TARNWELL_KEYS_LOG=PATH in the environment, writes to PATH (a file,
// appended to) the access keys a window offers each time it, a tab page of
// it (or something on that page) or one of its menus is shown: one line
// "keys<TAB>where<TAB>k=Title<TAB>…", a title without a key as "-=Title",
// so that tests see the letters Alt reaches as the running program has
// them. `where` is the window's title (an alert's message), with " ▸ " and
// the tab's title for a tab page, or " ▸ menu " and the menu's title for a
// menu (" ▸ menu" alone for an untitled one, the list's context menu).
// Main thread.
class AccessKeyLog final : public QObject {
  Q_OBJECT
public:
  // Starts logging when the variable is set; null otherwise (or when the
  // path cannot be opened).
  static AccessKeyLog* installFromEnvironment(QObject* parent);
  AccessKeyLog(int fd, QObject* parent);
  ~AccessKeyLog() override;

  // The titles Alt can reach in `window` as it shows now, each with its
  // key marked ("&"): its menu bar's menus, its tabs, its buttons (not the
  // tool bars') and the labels that name a field, shown ones only.
  static QStringList titlesIn(QWidget* window);
  // The titles of a menu's items.
  static QStringList titlesInMenu(QWidget* menu);
  // The line for one place.
  static QByteArray lineFor(const QString& where, const QStringList& titles);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void write(const QByteArray& line);
  void logLater(QWidget* widget);

  int fd_;
  // The places whose line is to be written at the next turn of the loop.
  QSet<const QWidget*> pending_;
};

}  // namespace tarnwell
