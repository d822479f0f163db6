#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace tarnwell {

// The folders of one unpacking run below its destination, each reached
// through a descriptor opened relative to its already checked parent with
// O_NOFOLLOW: a symbolic link on the way, whether an earlier entry made it
// or it was there before, is never passed through. The folders opened stay
// open (a bounded number of them), so each further entry of a folder costs
// no lookup of the folders above it.
//
// Whatever the run removes or replaces at a path is forgotten with
// everything below it, so a descriptor never outlives the folder that stood
// at its path when the run last looked. However deep a path, no more than a
// bounded number of descriptors is open at once.
//
// One run, one thread: not shared.
class UnpackFolders {
public:
  // `dest`: an existing folder, its symbolic links resolved; at most `kept`
  // folders stay open (runs side by side share the process's descriptors).
  // Throws FileSystemError when it cannot be opened.
  explicit UnpackFolders(const QString& dest, qsizetype kept = 256);
  ~UnpackFolders();
  UnpackFolders(const UnpackFolders&) = delete;
  UnpackFolders& operator=(const UnpackFolders&) = delete;

  // A descriptor of `folder` (an entry path below the destination, empty for
  // the destination itself), making the folders missing on the way. It stays
  // valid until the next call of this object. Throws
  // ArchiveError::unsafePath(entry) for an empty, "." or ".." component or a
  // symbolic link on the way, and FileSystemError when a folder cannot be
  // made or something else stands in its place.
  int open(const QString& folder, const QString& entry);

  // Removes whatever is called `name` in the folder `fd` (a link itself,
  // never what it points at; a folder with everything in it), failures
  // ignored, and forgets `path` (its entry path) and everything below it.
  void remove(int fd, const QByteArray& name, const QString& path);

  // Forgets the folders at `path` and below: something else is about to
  // stand there.
  void forget(const QString& path);
  // Forgets every folder: anything below the destination may have changed.
  void forgetAll() { closeAll(); }

private:
  void closeAll();

  QString dest_;
  qsizetype kept_;
  int root_ = -1;
  QHash<QString, int> open_;  // entry path → descriptor
  QString lastPath_;
  int lastFd_ = -1;
  // The folder last returned when it is not kept in open_ (the table was
  // full: a deep path); closed at the next lookup.
  int looseFd_ = -1;
};

}  // namespace tarnwell
