#pragma once

#include <QProcess>
#include <QString>

namespace tarnwell::test {

// Another process that holds a lock file (flock), as another running copy
// of the program holds the lock beside each folder it works in, until it is
// killed.
class LockHolder {
public:
  explicit LockHolder(const QString& lockFile);
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  // Waits until it holds the lock; false when it could not take it.
  bool holding();
  // Ends it, and with it the hold.
  void kill();

private:
  QProcess process_;
};

}  // namespace tarnwell::test
