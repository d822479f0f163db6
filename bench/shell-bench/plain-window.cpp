// The reference of shell-bench: a plain QApplication that shows one empty
// window and writes "shown<TAB>title" to $TARNWELL_WINDOW_LOG when it is
// shown, as tarnwell does; it runs until it is ended.
#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace {

class Shown final : public QWidget {
protected:
  void showEvent(QShowEvent* event) override {
    QWidget::showEvent(event);
    if (logged_) return;
    logged_ = true;
    const QByteArray path = qgetenv("TARNWELL_WINDOW_LOG");
    const int fd = path.isEmpty() ? -1 : ::open(path.constData(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    const QByteArray line = "shown\t" + windowTitle().toUtf8() + '\n';
    [[maybe_unused]] ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    ::close(fd);
  }

private:
  bool logged_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Shown window;
  window.setWindowTitle(QStringLiteral("Plain"));
  window.resize(520, 360);
  window.show();
  return app.exec();
}
