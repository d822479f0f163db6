#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <ostream>
#include <vector>

// Readable texts in the tests' failure messages.
inline void PrintTo(const QString& text, std::ostream* out) {
  *out << '"' << text.toStdString() << '"';
}

namespace tarnwell::test {

QString finderProgram();  // the TarnwellFinder built with these tests
QString standInApp();     // the stand-in application (standin/StandInApp.cpp)

struct ProcessResult {
  int exitCode = -1;
  QByteArray out;
  QByteArray err;
  qint64 elapsedMs = 0;
};

// Runs TarnwellFinder with `arguments` in `folder` (else the current one)
// and waits for it, at most `timeoutMs`.
ProcessResult runFinder(const QStringList& arguments, const QString& folder = {}, int timeoutMs = 30000);
// Runs a program with arguments given as raw bytes (names that are not
// UTF-8 cannot go through QString).
ProcessResult runRaw(const std::vector<QByteArray>& argv);

// The system's Python 3, whose PyGObject the file managers' loaders use;
// empty when there is none.
QString systemPython();

// Writes at `path` a TarnwellFinder that answers --menu as the real one does
// (or, with TARNWELL_FAKE_MENU naming a file, prints that file and exits with
// TARNWELL_FAKE_STATUS) and records the arguments of every other call,
// each followed by a NUL, in the file TARNWELL_CHOSEN_LOG names.
void writeRecordingFinder(const QString& path);
// The arguments recorded there; empty while there are none.
QStringList recordedArguments(const QString& logPath);

// Waits up to `timeoutMs` for `ready`, checking every 20 ms.
bool waitUntil(const std::function<bool()>& ready, int timeoutMs);

// The stand-in's log: its lines, and sets the environment it reads for the
// life of the object.
class StandIn {
public:
  StandIn(const QString& logPath, const QByteArray& mode, int delayMs = 0);
  ~StandIn();
  QList<QByteArray> lines() const;
  int count(const QByteArray& prefix) const;
  // Waits until every stand-in started so far has written "done".
  bool waitUntilDone(int timeoutMs = 15000) const;

private:
  QString log_;
};

}  // namespace tarnwell::test
