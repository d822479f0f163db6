#include "LockHolder.h"

namespace tarnwell::test {

LockHolder::LockHolder(const QString& lockFile) {
  // The shell becomes cat, the lock's only holder, which ends with kill().
  process_.start("sh", {"-c", "exec 9<>\"$0\" && flock 9 && echo held && exec cat", lockFile});
}

LockHolder::~LockHolder() {
  kill();
}

bool LockHolder::holding() {
  while (process_.state() != QProcess::NotRunning && !process_.canReadLine())
    process_.waitForReadyRead(30000);
  return process_.readLine() == "held\n";
}

void LockHolder::kill() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.kill();
  process_.waitForFinished();
}

}  // namespace tarnwell::test
