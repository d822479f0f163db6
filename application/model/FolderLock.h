#pragma once

#include <QString>

namespace tarnwell {

// The lock that tells a folder a running copy of the program works in from
// one that a killed run left behind: a file "<folder>.lock" beside the
// folder (beside, so that nothing that lists the folder's contents sees it),
// made before the folder and flock()ed by the process that made the folder
// for as long as it works there. A process that is killed lets go of it
// with its descriptors; a clean-up holds it while it removes the folder, so
// that nobody can take it in between.
//
// flock() locks belong to an open file, so a clean-up in the very process
// that holds a lock finds it held too. Stateless; any thread.
namespace FolderLock {

// "<folder>.lock".
QString pathFor(const QString& folder);

// Takes the lock for a folder about to be made at `folder`: the lock file
// made exclusively (0600, never through a link) and locked, and still the
// file at its name once locked (a clean-up that took it first removes it).
// Returns its descriptor, or -1 with errno; EEXIST and EAGAIN mean: draw
// another name.
int takeNew(const QString& folder);

// Lets go of a lock taken by takeNew (or by a clean-up): removes the lock
// file while it is still the file locked, then closes the descriptor.
void release(int fd, const QString& folder);

}  // namespace FolderLock

// The lock of a folder some run made, as a clean-up finds it.
class LeftLock {
public:
  enum class State {
    none,   // no lock file, or one that proves nothing (a link, something
            // other than a plain file, another user's, a file with more
            // than one name)
    held,   // a running process holds it
    taken,  // nobody held it: the clean-up holds it now
  };

  explicit LeftLock(const QString& folder);
  // Closes the lock; its file stays unless removeFile() was called.
  ~LeftLock();
  LeftLock(const LeftLock&) = delete;
  LeftLock& operator=(const LeftLock&) = delete;

  State state() const { return state_; }
  // Once the folder it guarded is gone: its file goes with the clean-up's
  // hold (only while it is still the file locked). Nothing unless taken.
  void removeFile();

private:
  QString folder_;
  int fd_ = -1;
  State state_ = State::none;
};

}  // namespace tarnwell
