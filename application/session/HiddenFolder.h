#pragma once

#include <QString>

namespace tarnwell {

// The hidden folder ".tarnwell-XXXXXXXX" a run works in beside the user's
// files: a change writes the changed archive in it (and its tool its own
// temporary files beside that), an extraction unpacks into it before the
// items are put in place, a new archive is built in it before it is moved
// into place. Nothing else is ever written among the user's files, so that
// whatever a killed run left has a name the next run can sweep.
//
// The folder is held while the object lives: a lock ".tarnwell-XXXXXXXX.lock"
// beside it (FolderLock). The folder with everything in it and its lock go
// when the object goes.
//
// Making one first removes what earlier runs left in the same folder
// (removeLeftovers). Not shared between threads.
class HiddenFolder {
public:
  // Makes the folder inside `folder` (made first, with any missing parents,
  // when it is not there), 0700, under a name never used before. Throws
  // FileSystemError.
  explicit HiddenFolder(const QString& folder);
  ~HiddenFolder();
  HiddenFolder(const HiddenFolder&) = delete;
  HiddenFolder& operator=(const HiddenFolder&) = delete;

  const QString& path() const { return path_; }
  // The 8 hexadecimal digits of its name.
  const QString& id() const { return id_; }

  // Removes, in `folder`, what runs that no longer run left: for each lock
  // ".tarnwell-XXXXXXXX.lock" that is a plain file of this user's with one
  // name and that nobody holds, the real folder ".tarnwell-XXXXXXXX" of this
  // user's with everything in it (never through a link), the items
  // ".tarnwell-XXXXXXXX-…" of this user's that changes made beside the
  // archive before they worked in a folder, and then the lock. A lock that a
  // running process holds (in this process too), another user's, a link,
  // and a folder without a lock or not this user's are left as they are.
  static void removeLeftovers(const QString& folder);

private:
  QString path_;
  QString id_;
  int lockFd_ = -1;
};

}  // namespace tarnwell
