#include "shell/AccessKeyLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <QAbstractButton>
#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QWidget>
#include <cerrno>

#include "shell/WindowLog.h"
#include "window/AccessKeys.h"
#include "window/Alert.h"
#include "window/BreakableText.h"

namespace tarnwell {

namespace {

QString oneLine(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  return text;
}

// What names a window in the line: its title, or an alert's message.
QString windowName(QWidget* window) {
  QString title = window->windowTitle();
  if (title.isEmpty() && qobject_cast<Alert*>(window))
    if (const auto* message = window->findChild<QLabel*>(QStringLiteral("message")))
      title = withoutBreaks(message->text());
  return title;
}

// The tab widget `page` is a tab of, with its index; null when none.
QTabWidget* tabOf(QWidget* page, int* index) {
  QWidget* stack = page->parentWidget();
  auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr;
  if (!tabs) return nullptr;
  *index = tabs->indexOf(page);
  return *index >= 0 ? tabs : nullptr;
}

}  // namespace

AccessKeyLog* AccessKeyLog::installFromEnvironment(QObject* parent) {
  const int fd = WindowLog::openFromEnvironment("TARNWELL_KEYS_LOG");
  return fd < 0 ? nullptr : new AccessKeyLog(fd, parent);
}

AccessKeyLog::AccessKeyLog(int fd, QObject* parent) : QObject(parent), fd_(fd) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

AccessKeyLog::~AccessKeyLog() {
  if (fd_ >= 0) ::close(fd_);
}

QStringList AccessKeyLog::titlesIn(QWidget* window) {
  QStringList titles;
  auto shown = [window](QWidget* w) { return w == window || w->isVisibleTo(window); };
  for (QMenuBar* bar : window->findChildren<QMenuBar*>()) {
    if (!shown(bar)) continue;
    for (QAction* a : bar->actions())
      if (!a->isSeparator() && !a->text().isEmpty()) titles << a->text();
  }
  for (QTabBar* bar : window->findChildren<QTabBar*>()) {
    if (!shown(bar)) continue;
    for (int i = 0; i < bar->count(); ++i)
      if (bar->isTabVisible(i)) titles << bar->tabText(i);
  }
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    // Tool bars and the path bar are reached otherwise.
    if (!shown(b) || qobject_cast<QToolButton*>(b) || accessKeys::plain(b->text()).trimmed().isEmpty())
      continue;
    titles << b->text();
  }
  for (QLabel* l : window->findChildren<QLabel*>())
    if (shown(l) && l->buddy() && !accessKeys::plain(l->text()).trimmed().isEmpty()) titles << l->text();
  return titles;
}

QStringList AccessKeyLog::titlesInMenu(QWidget* widget) {
  QStringList titles;
  auto* menu = qobject_cast<QMenu*>(widget);
  if (!menu) return titles;
  for (QAction* a : menu->actions()) {
    if (a->isSeparator() || !a->isVisible() || a->text().isEmpty()) continue;
    // The text before a tab; after it stands a key the menu only shows.
    titles << a->text().section(QLatin1Char('\t'), 0, 0);
  }
  return titles;
}

QByteArray AccessKeyLog::lineFor(const QString& where, const QStringList& titles) {
  QByteArray line = QByteArrayLiteral("keys\t") + oneLine(where).toUtf8();
  for (const QString& title : titles) {
    const QChar key = accessKeys::keyOf(title);
    line += '\t' + (key.isNull() ? QByteArray("-") : QString(key).toUtf8()) + '=' +
            oneLine(accessKeys::plain(title)).toUtf8();
  }
  return line + '\n';
}

void AccessKeyLog::write(const QByteArray& line) {
  WindowLog::append(fd_, line);
}

void AccessKeyLog::logLater(QWidget* widget) {
  // Once the show is done (a tab's page is shown before the last one goes)
  // and the window has set its letters; once for all that is shown at a
  // time.
  if (pending_.contains(widget)) return;
  pending_.insert(widget);
  QPointer<QWidget> weak(widget);
  QTimer::singleShot(0, this, [this, weak, widget] {
    pending_.remove(widget);
    if (!weak || !weak->isVisible()) return;
    QWidget* w = weak;
    if (qobject_cast<QMenu*>(w)) {
      QString where = w->parentWidget() ? windowName(w->parentWidget()->window()) : QString();
      const QString title = accessKeys::plain(static_cast<QMenu*>(w)->title());
      where += title.isEmpty() ? QStringLiteral(" ▸ menu") : QStringLiteral(" ▸ menu ") + title;
      write(lineFor(where, titlesInMenu(w)));
      return;
    }
    QWidget* window = w->window();
    QString where = windowName(window);
    int index = -1;
    if (QTabWidget* tabs = w->isWindow() ? nullptr : tabOf(w, &index))
      where += QStringLiteral(" ▸ ") + accessKeys::plain(tabs->tabText(index));
    else if (!w->isWindow())
      return;
    else if (auto* tabs = window->findChild<QTabWidget*>())
      // The window's own line names the tab it shows.
      where += QStringLiteral(" ▸ ") + accessKeys::plain(tabs->tabText(tabs->currentIndex()));
    write(lineFor(where, titlesIn(window)));
  });
}

bool AccessKeyLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    if (qobject_cast<QMenu*>(widget)) {
      logLater(widget);
    } else if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog)) {
      logLater(widget);
    } else if (!widget->isWindow()) {
      // A tab's page shown, or something shown on it (a page that draws
      // its controls anew, once what they show is known).
      for (QWidget* w = widget; w && !w->isWindow(); w = w->parentWidget()) {
        int index = -1;
        if (!tabOf(w, &index)) continue;
        if (w->isVisible()) logLater(w);
        break;
      }
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell
