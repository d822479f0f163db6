/*
 * Records windows as they first appear, and changes in the number of running jobs, as
 * tab-separated lines. An event filter on the application supplies the windows and an observer on
 * ProgressController the counts; both go through write() to one descriptor, which the object owns
 * and closes.
 */
#include "shell/WindowLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QWidget>
#include <cerrno>

#include "window/Alert.h"
#include "window/BreakableText.h"
#include "window/ProgressController.h"

namespace tarnwell {

namespace {

// The mark sits on the widget itself, so it goes away with it and no list of windows has to be
// kept.
const char* const loggedProperty = "tarnwellShownLogged";

}  // namespace

int WindowLog::openFromEnvironment(const char* variable) {
  const QByteArray path = qgetenv(variable);
  if (path.isEmpty()) return -1;
  // Opening a FIFO for writing waits until a reader has it open. O_CLOEXEC keeps the descriptor
  // from programs started later.
  return ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
}

WindowLog* WindowLog::installFromEnvironment(QObject* parent) {
  const int fd = openFromEnvironment("TARNWELL_WINDOW_LOG");
  return fd < 0 ? nullptr : new WindowLog(fd, parent);
}

WindowLog::WindowLog(int fd, QObject* parent) : QObject(parent), fd_(fd) {
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
  ProgressController::setCountObserver([this](int count) { write(jobsLine(count)); });
}

WindowLog::~WindowLog() {
  // The observer captured this object, so it is removed before the descriptor is closed.
  ProgressController::setCountObserver({});
  if (fd_ >= 0) ::close(fd_);
}

QByteArray WindowLog::jobsLine(int count) {
  return QByteArrayLiteral("jobs\t") + QByteArray::number(count) + '\n';
}

void WindowLog::write(const QByteArray& line) {
  append(fd_, line);
}

void WindowLog::append(int fd, const QByteArray& line) {
  qsizetype done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.constData() + done, size_t(line.size() - done));
    // A signal may interrupt the write before any byte went out; it is tried again from the same
    // place.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
}

QByteArray WindowLog::lineFor(const QString& title) {
  QString text = title;
  // A tab separates the fields and a line feed ends the record, so neither may occur in the title.
  for (QChar& c : text)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\n') || c == QLatin1Char('\r')) c = QLatin1Char(' ');
  return QByteArrayLiteral("shown\t") + text.toUtf8() + '\n';
}

bool WindowLog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Show && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    const Qt::WindowType type = widget->windowType();
    // The type test leaves out popups and tool tips, which are windows too.
    if (widget->isWindow() && (type == Qt::Window || type == Qt::Dialog) &&
        !widget->property(loggedProperty).toBool()) {
      widget->setProperty(loggedProperty, true);
      // An alert has no title: its message names it. (Other untitled
      // windows, the password prompt among them, stay untitled.)
      QString title = widget->windowTitle();
      if (title.isEmpty() && qobject_cast<Alert*>(widget))
        if (const auto* message = widget->findChild<QLabel*>(QStringLiteral("message")))
          title = withoutBreaks(message->text());
      write(lineFor(title));
    }
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tarnwell
