#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// Leaving dot-named items out of what is packed, whatever engine packs it:
// each given folder that holds dot-named items (at any depth) is copied into
// a work folder, the dot-named items are removed from the copy, and the copy
// is packed in place of the folder. A dot-named item is a file or folder
// whose own name begins with "." ("__MACOSX" is not one: the Mac extras have
// their own option).
namespace HiddenFiles {

// True when the item's own name (last path component) begins with ".".
bool isDotNamed(const QString& name);

// The staging of one operation, on one job thread; nothing is shared. The
// copies lie at folder()/<UUID>/<the given folder's own name>, so folders
// with equal names never collide. The work folder ("leave-out-hidden-…") is
// made on first need; cleanup() removes it, and so does the destructor, so
// that a stage is cleaned on every path out of the operation.
class Stage final {
public:
  Stage() = default;
  ~Stage();
  Stage(const Stage&) = delete;
  Stage& operator=(const Stage&) = delete;

  // The work folder holding the copies; none until a copy was needed. Keeps
  // its value after cleanup().
  const std::optional<QString>& folder() const { return folder_; }

  // Each item through stageItem, in the same order. The first failure ends
  // it and is passed on (what was copied stays until cleanup).
  QStringList stage(const QStringList& items);

  // The item itself when it is not a folder (a dot-named file given directly
  // is packed as it is; a symbolic link is never treated as the folder it
  // points to) or holds no dot-named item; else the path of its copy
  // without them. Symbolic links inside are never followed: they are copied
  // as links, and a dot-named link is removed as a link, so a user's files
  // outside the folder are never read, copied or deleted. The copy keeps the
  // permission bits of the original; folders of the copy are opened up for
  // the owner only while the dot-named items are removed.
  // Throws FileSystemError when the work folder, the UUID folder or the copy
  // cannot be made, and when a dot-named item cannot be removed from the
  // copy (the user asked for it to be left out, so it must not slip into
  // the archive).
  QString stageItem(const QString& item);

  // Removes the work folder with everything in it, when one was made;
  // failures are ignored.
  void cleanup();

private:
  std::optional<QString> folder_;
};

}  // namespace HiddenFiles
}  // namespace tarnwell
