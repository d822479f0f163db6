#pragma once

#include <QObject>
#include <QString>

namespace tarnwell {

// With TARNWELL_WINDOW_LOG=PATH in the environment, writes one line
// "shown<TAB>title" to PATH (a file, appended to, or a FIFO that a reader
// holds open) the first time each top-level window or dialog is shown, so
// that tests and benchmarks see windows appear without a screen grab. An
// alert, which has no title, is named by its message. Each time the number
// of jobs running changes it writes "jobs<TAB>count", so that they also see
// when the work a window or a command began is over.
// Main thread.
class WindowLog final : public QObject {
  Q_OBJECT
public:
  // Starts logging when the variable is set; null otherwise (or when the
  // path cannot be opened).
  static WindowLog* installFromEnvironment(QObject* parent);
  // The file the environment variable `variable` names, opened to append
  // (made 0600 when missing); -1 when the variable is unset or the file
  // cannot be opened. The test logs of this folder share it.
  static int openFromEnvironment(const char* variable);
  // Writes `line` whole to the log `fd` (a log that fails is let be).
  static void append(int fd, const QByteArray& line);
  WindowLog(int fd, QObject* parent);
  ~WindowLog() override;

  // The line for a window title: tabs and line breaks become spaces.
  static QByteArray lineFor(const QString& title);
  // The line for a count of running jobs.
  static QByteArray jobsLine(int count);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void write(const QByteArray& line);

  int fd_;
};

}  // namespace tarnwell
