// A tool runs in a session of its own, out of reach of the signals sent to
// the program's group; it must still end when the program ends, however the
// program ends.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include "TestSupport.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

bool alive(pid_t pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close > 0 && close + 2 < text.size() && text.at(close + 2) != 'Z';
}

TEST(ToolLifetime, EndsWithTheProgramEvenWhenTheProgramIsKilled) {
  test::TempDir dir;
  const QString pidFile = dir.file("tool.pid");
  const pid_t program = ::fork();
  ASSERT_GE(program, 0);
  if (program == 0) {
    // The program: one tool that would run for a minute, writing its id.
    Run::run(QStringLiteral("/bin/sh"), {"-c", "echo $$ > \"$0\"; exec sleep 60", pidFile}, std::nullopt,
             Run::Sink::discard());
    ::_exit(0);
  }
  QDeadlineTimer deadline(20000);
  QByteArray text;
  while (!deadline.hasExpired()) {
    QFile f(pidFile);
    if (f.open(QIODevice::ReadOnly)) text = f.readAll().trimmed();
    if (!text.isEmpty()) break;
    QThread::msleep(10);
  }
  const pid_t tool = pid_t(text.toLongLong());
  ASSERT_GT(tool, 0);
  ASSERT_TRUE(alive(tool));
  ::kill(program, SIGKILL);
  int status = 0;
  ::waitpid(program, &status, 0);
  QDeadlineTimer gone(10000);
  while (alive(tool) && !gone.hasExpired()) QThread::msleep(10);
  EXPECT_FALSE(alive(tool)) << "the tool outlived the program";
  if (alive(tool)) ::kill(tool, SIGKILL);
}

}  // namespace
