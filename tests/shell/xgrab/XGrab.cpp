// shell_xgrab WINDOW-ID OUT.png: writes what an X window shows (the X
// server's own pixels) to a PNG, for the tests that drive the program on a
// real X server.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: shell_xgrab WINDOW-ID OUT.png\n", stderr);
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "xcb");
  QGuiApplication app(argc, argv);
  bool ok = false;
  const WId window = QString::fromLocal8Bit(argv[1]).toULongLong(&ok);
  if (!ok || !QGuiApplication::primaryScreen()) return 2;
  const QPixmap picture = QGuiApplication::primaryScreen()->grabWindow(window);
  if (picture.isNull()) return 1;
  return picture.save(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
