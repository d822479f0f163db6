#pragma once

#include <QString>

namespace tarnwell {

// Moving, copying and removing items on disk, and finding a free name for a
// new one. Every subsystem that puts a result in place goes through these, so
// that a user's file is never overwritten by accident and a symbolic link is
// never followed into a user's files.
//
// Paths are absolute path strings. Every failure throws FileSystemError with
// the path that failed and the errno of the call; nothing returns a flag.
// All functions are stateless and may run on any thread.

// A free name beside existing items: `path` itself when nothing is there
// (not even a dangling symbolic link), else the first free one of
// "stem 2.ext", "stem 3.ext", … in the same folder. The extension is the text
// after the last "." of the name ("x.tar.gz" → "x.tar 2.gz"); a name without
// one ("Photos", ".env") gets "Photos 2". Another process may take the name
// before the caller uses it: put the item there with moveItem, which then
// fails rather than overwrite.
QString uniqueURL(const QString& path);

// Moves a file, folder or symbolic link (the link itself) to `to`, which must
// not exist: when anything is at `to`, it throws FileSystemError with EEXIST
// and both items stay as they were. The check and the move are one step
// (renameat2 with RENAME_NOREPLACE); on a file system that refuses the flag a
// file is hard-linked to `to` and then unlinked from `from` (link never
// replaces), and where that is not possible either the name `to` is claimed
// with an exclusive create (an empty file, or an empty folder for a folder)
// and the item renamed over that placeholder. Across file systems (EXDEV) the
// item is copied with copyItem to a hidden name in `to`'s folder, renamed into
// place the same way, and then `from` is removed; should that removal fail
// the item is at `to` and the error names `from`.
void moveItem(const QString& from, const QString& to);

// The explicit form for callers that mean to replace what is at `to` (putting
// a rebuilt archive in place of the old one, a new archive over a file of the
// same name): a file or symbolic link at `to` is replaced in one step
// (rename), never a folder (a folder at `to` fails with the file system's
// error, EISDIR or ENOTEMPTY, and nothing changes). Across file systems the
// item is copied to a hidden name beside `to` first, so `to` is never left
// half-written.
void moveItemReplacing(const QString& from, const QString& to);

// Copies a file, folder (with everything in it) or symbolic link to `to`,
// which must not exist (EEXIST). Symbolic links are copied as links and never
// followed, at any depth, so a link to a user's folder stays a link. Regular
// files keep their bytes, permission bits and modification time; folders
// their permission bits (set after their contents are written) and
// modification time; FIFOs are made anew (never opened). Sockets and device
// nodes are left out. On failure the partial copy stays; the caller removes
// it (removeOwnItem).
void copyItem(const QString& from, const QString& to);

// Removes a file, symbolic link (the link itself) or folder with everything
// in it, never following a symbolic link. Nothing at `path` is no error.
// Permissions are left as they are, so a read-only folder inside stops the
// removal with EACCES.
void removeItem(const QString& path);

// removeItem for the application's own scratch items (work folders, stage
// copies, temporary files): a folder of this user's inside that lacks the
// owner's read, write or search permission is opened up for the owner before
// its contents are removed, its mode changed through a descriptor of that
// folder, never by name. Still never follows a symbolic link at any step. A
// folder at `path` that is not this user's own is not ours to remove: EPERM.
void removeOwnItem(const QString& path);

// The ways moveItem can put an item in place, for tests and for callers that
// know the file system: moveItem picks the first that works itself.
enum class MoveRoute {
  renameNoReplace,  // renameat2(RENAME_NOREPLACE)
  linkThenUnlink,   // files and links only: link(from, to), unlink(from)
  claimThenRename,  // exclusive placeholder at `to`, then rename over it
  copyThenRemove,   // copyItem to a hidden name, into place, remove `from`
};
// moveItem by exactly one route; never replaces anything either.
void moveItemBy(MoveRoute route, const QString& from, const QString& to);

}  // namespace tarnwell
