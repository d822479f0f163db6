#pragma once

#include <QString>

namespace tarnwell {

// The hidden file ".tarnwell-XXXXXXXX-<name>" a change writes beside the
// archive before it takes the archive's place. Its writer holds it for as
// long as the object lives: a lock file ".tarnwell-XXXXXXXX.lock" beside it,
// made first and flock()ed (a killed writer lets go of it). The partial file
// and the lock go when the object goes.
//
// A new one first removes the partial files of earlier changes in the same
// folder whose writer no longer runs (their lock held by nobody), and never
// one whose writer still runs, in this or another process. Only files of
// this user's are removed; a partial file of an earlier version without a
// lock is left, as nobody can tell whether it is still written.
class PartialArchive {
  // First, as the constructor's making of `path` sets them.
  QString lockPath_;
  int lockFd_ = -1;

public:
  // Throws FileSystemError when the lock cannot be made.
  PartialArchive(const QString& folder, const QString& archiveName);
  ~PartialArchive();
  PartialArchive(const PartialArchive&) = delete;
  PartialArchive& operator=(const PartialArchive&) = delete;

  // Where the writer writes.
  const QString path;

  // Removes the partial files in `folder` whose writer no longer runs.
  static void removeLeftovers(const QString& folder);

private:
  PartialArchive(const QString& folder, const QString& archiveName, const QString& id);
};

}  // namespace tarnwell
