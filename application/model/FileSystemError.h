#pragma once

#include <QString>
#include <stdexcept>

namespace tarnwell {

// An error of the file system (a copy, a move, a folder that cannot be made),
// raised once at the place that knows the path. Not an ArchiveError: callers
// treat it as final rather than trying another engine.
class FileSystemError : public std::runtime_error {
public:
  FileSystemError(const QString& path, int errorNumber, const QString& action = {});
  // "Could not <action> “path”: <reason>" when an action is given.
  static FileSystemError fromErrno(const QString& path, const QString& action = {});

  const QString& path() const { return path_; }
  int errorNumber() const { return errno_; }
  // The disk (or the user's quota on it) is full. A file that reached the
  // largest size its file system or this process may write (EFBIG) is not:
  // there may be room on the disk for all else.
  bool isDiskFull() const;
  // What was being done ("create the file"); empty when none was given.
  const QString& action() const { return action_; }
  QString description() const { return QString::fromUtf8(what()); }

private:
  QString path_;
  int errno_;
  QString action_;
};

}  // namespace tarnwell
