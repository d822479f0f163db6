#pragma once

#include <QObject>
#include <QString>

namespace tarnwell {

// With TARNWELL_WINDOW_LOG=PATH in the environment, writes one line
// "shown<TAB>title" to PATH (a file, appended to, or a FIFO that a reader
// holds open) the first time each top-level window or dialog is shown, so
// that tests and benchmarks see windows appear without a screen grab. An
// alert, which has no title, is named by its message.
// Main thread.
class WindowLog final : public QObject {
  Q_OBJECT
public:
  // Starts logging when the variable is set; null otherwise (or when the
  // path cannot be opened).
  static WindowLog* installFromEnvironment(QObject* parent);
  WindowLog(int fd, QObject* parent);
  ~WindowLog() override;

  // The line for a window title: tabs and line breaks become spaces.
  static QByteArray lineFor(const QString& title);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  int fd_;
};

}  // namespace tarnwell
