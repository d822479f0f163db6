#pragma once

#include <sys/types.h>
#include <QString>
#include <optional>

namespace tarnwell {

// Whether this user may change an archive file, and if not, why: the reason
// an archive is locked with when it opens, and the refusal of a change
// through any path. Changing writes a new file beside the archive and puts
// it in the archive's place, which the folder would allow even where the
// file does not; the file's own rules are kept all the same:
// - the file's write permission for this user (access(2) with the effective
//   ids: its mode, its ACL, a read-only mount, an immutable file);
// - in a folder with the sticky bit (as /tmp), only the file's owner, the
//   folder's owner or root may replace it.
// Stateless; any thread.
namespace WritePermission {

// What the decision is made from.
struct Facts {
  // 0 when this user may write the file, else access(2)'s errno.
  int writeError = 0;
  bool folderSticky = false;
  uid_t fileOwner = 0;
  uid_t folderOwner = 0;
  // The effective user.
  uid_t user = 0;
};

// The reason for the file named `name` (shown as it is), owned by the user
// named `ownerName`; none when it may be changed.
std::optional<QString> reason(const Facts& facts, const QString& name, const QString& ownerName);

// The facts of the file `name` in the folder open at `folderFd` (an O_PATH
// descriptor will do), never following a link at that name. False when the
// file cannot be looked at.
bool factsAt(int folderFd, const QString& name, Facts& facts);

// The reason for the file at `path` (links resolved, the real file
// judged); none when it may be changed or cannot be looked at (the change
// then fails on its own).
std::optional<QString> reasonFor(const QString& path);

// The login name of a user, or its number when it has none.
QString userName(uid_t uid);

}  // namespace WritePermission

}  // namespace tarnwell
