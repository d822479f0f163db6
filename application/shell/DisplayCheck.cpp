/*
 * Judges from the environment whether there is a display to open, and makes the application object
 * with Qt's messages held back meanwhile. problem() only looks at its three values and opens
 * nothing; makeApplication() makes the attempt, with cannotOpen()'s line worked out beforehand so
 * that the message handler has it ready. The handler is a plain function and reaches the running
 * attempt through a file-wide pointer, set before the handler goes in and cleared after it comes
 * out.
 */
#include "shell/DisplayCheck.h"

#include <unistd.h>
#include <QApplication>
#include <QList>
#include <QtGlobal>
#include <cstdio>

namespace tarnwell::DisplayCheck {

namespace {

// " wayland-egl;xcb" gives "wayland-egl" and "vnc:size=800x600" gives "vnc". An empty result means
// that no platform was named.
QByteArray firstPlatform(const QByteArray& platform) {
  QByteArray name = platform.trimmed();
  // "xcb;wayland" lists fallbacks; "vnc:size=…" carries options.
  if (const qsizetype semicolon = name.indexOf(';'); semicolon >= 0) name = name.left(semicolon);
  if (const qsizetype colon = name.indexOf(':'); colon >= 0) name = name.left(colon);
  return name;
}

struct Attempt {
  QtMessageHandler previous = nullptr;
  QList<std::pair<QtMsgType, QString>> held;
  QString line;
};

Attempt* attempt = nullptr;

void holdMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtFatalMsg) {
    const QByteArray text =
        (attempt ? attempt->line : QStringLiteral("tarnwell: cannot open the display.")).toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    // _exit() neither flushes stdio nor runs exit handlers. Leaving here also keeps Qt from
    // aborting, which it does once the handler returns from a fatal message.
    std::fflush(stderr);
    ::_exit(1);
  }
  if (attempt) {
    attempt->held.append({type, message});
    return;
  }
  Q_UNUSED(context);
}

}  // namespace

QString problem(const QByteArray& platform, const QByteArray& display, const QByteArray& waylandDisplay) {
  const QByteArray name = firstPlatform(platform);
  if (name.isEmpty()) {
    // With no platform named, a display of either kind is enough.
    if (display.isEmpty() && waylandDisplay.isEmpty())
      return QStringLiteral(
          "tarnwell: there is no display to show windows on (neither DISPLAY nor WAYLAND_DISPLAY is set).");
    return {};
  }
  if (name == "xcb" && display.isEmpty())
    return QStringLiteral("tarnwell: there is no X display to show windows on (DISPLAY is not set).");
  // The prefix also covers names such as "wayland-egl". Platforms that are neither X11 nor
  // Wayland, such as "offscreen", pass without a display.
  if (name.startsWith("wayland") && waylandDisplay.isEmpty())
    return QStringLiteral(
        "tarnwell: there is no Wayland display to show windows on (WAYLAND_DISPLAY is not set).");
  return {};
}

QString problemInEnvironment() {
  return problem(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
}

QString cannotOpen(const QByteArray& platform, const QByteArray& display, const QByteArray& waylandDisplay) {
  const QByteArray name = firstPlatform(platform);
  QByteArray which;
  if (name.startsWith("wayland"))
    which = waylandDisplay;
  else if (name.isEmpty() || name == "xcb")
    which = display.isEmpty() ? waylandDisplay : display;
  // A platform without a display variable is named itself, as “vnc”.
  if (which.isEmpty()) which = name;
  return QStringLiteral("tarnwell: cannot open the display “%1”.").arg(QString::fromLocal8Bit(which));
}

std::unique_ptr<QApplication> makeApplication(char* program) {
  // QApplication keeps references to argc and argv for as long as it lives, so they must outlast
  // this function.
  static int argc = 1;
  static char* argv[] = {program, nullptr};
  Attempt current;
  current.line = cannotOpen(qgetenv("QT_QPA_PLATFORM"), qgetenv("DISPLAY"), qgetenv("WAYLAND_DISPLAY"));
  attempt = &current;
  current.previous = qInstallMessageHandler(holdMessage);
  auto app = std::make_unique<QApplication>(argc, argv);
  // The earlier handler returns before the held messages are sent again; otherwise they would land
  // back in the list.
  qInstallMessageHandler(current.previous);
  attempt = nullptr;
  // Made: what Qt said on the way is worth seeing after all.
  for (const auto& [type, message] : current.held) {
    switch (type) {
      case QtDebugMsg:
        qDebug().noquote() << message;
        break;
      case QtInfoMsg:
        qInfo().noquote() << message;
        break;
      case QtWarningMsg:
        qWarning().noquote() << message;
        break;
      case QtCriticalMsg:
      // holdMessage() never holds a fatal message, since it ends the process on one.
      case QtFatalMsg:
        qCritical().noquote() << message;
        break;
    }
  }
  return app;
}

}  // namespace tarnwell::DisplayCheck
