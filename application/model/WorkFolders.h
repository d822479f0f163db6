#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// Scratch space. Every operation that needs some gets a fresh work folder of
// its own under one temp root, so that operations never see each other's
// files and all of it can be measured and removed in one go.
//
// The temp root:
// - with Prefs::tempFolderPath() set to an absolute path: "<path>/tarnwell";
// - otherwise (empty or not absolute): "tarnwell-<uid>" in the system's
//   temporary folder ($TMPDIR when it is an absolute path, else /tmp), which
//   is shared by every user of the machine, hence the user id. When another
//   user has taken that name (or it is no folder of ours), the root is
//   "tarnwell-temp" in $XDG_RUNTIME_DIR (apart from the request folder
//   there), else "tarnwell/temp" in the user's cache folder.
// A root is made 0700 with the first work folder, and carries a marker file
// ".tarnwell-temp-root" when this program made it. A root is used only when
// it is a real folder (not a symbolic link) owned by this user; removal takes
// only roots that carry the marker, so a folder of the user's own that
// happens to be called "tarnwell" is never deleted.
//
// Several copies of the program may share one temp root (two sessions of one
// user, a test run beside the user's copy). Each work folder is held by the
// process that made it: a lock file "<folder>.lock" beside it, flock()ed for
// as long as that process runs (a crash lets go). Every clean-up, in any
// copy, leaves the folders that another running process holds alone.
//
// All of these run on whatever thread calls them; the only state is the set
// of locks this process holds (guarded by a lock of its own).

// The temp root for the current setting (read each time) or for the given one.
QString tempRoot();
QString tempRoot(const QString& tempFolderPath);
// "tarnwell-<uid>" in the system's temporary folder, or the private place
// above when that name is not ours.
QString systemTempRoot();

// Makes "<prefix>-XXXXXXXX" (the first 8 upper-case hex digits of a new UUID)
// in the temp root, 0700, made exclusively: should the name exist already, a
// new UUID is drawn. Makes the root and any missing folders above it. Throws
// FileSystemError when the folder cannot be made or the root cannot be used.
QString makeWorkFolder(const QString& prefix);
QString makeWorkFolder(const QString& prefix, const QString& tempFolderPath);

// Whether a running process (this one or another) still holds the work
// folder made by makeWorkFolder.
bool isHeldWorkFolder(const QString& folder);
// Lets go of a work folder of this process's that is gone (removeOwnItem
// calls it for every item it removed), its lock file removed with it.
// Nothing for any other path.
void letGoOfWorkFolder(const QString& folder);

// Removes the temp root and the per-user root of the system's temporary
// folder, each only when it carries the marker, with everything in them but
// the work folders another running process holds (a root that still holds
// some stays, with its marker). This process's own work folders go and are
// let go of. Symbolic links inside are removed as links; what they point to
// is never touched. Never fails: what cannot be removed stays. Returns the
// bytes removed.
qint64 removeTempFolders();
qint64 removeTempFolders(const QString& tempFolderPath);

// The folder is a temp root this program made: a real folder of this user's
// that carries the marker, which removeTempFolders would remove.
bool isMarkedTempRoot(const QString& root);

// As removeTempFolders, but keeps every path of `keep` (a folder with
// everything in it), the folders that lead to them and the roots' markers:
// the work folders of archives that are still open. Paths outside the two
// roots are ignored. Returns the bytes the removed items took on disk.
qint64 removeTempFoldersExcept(const QStringList& keep);
qint64 removeTempFoldersExcept(const QStringList& keep, const QString& tempFolderPath);

// Makes the temp root now (0700, with its marker) when it is missing, or
// checks that the one there may be used, exactly as the first work folder
// would; returns its path. Throws FileSystemError with the reason when it
// cannot be made or used (a parent that is not writable, a file of that
// name, a folder of another user).
QString makeTempRoot();
QString makeTempRoot(const QString& tempFolderPath);

// a + b for byte counts: a negative count adds nothing, and a sum too large
// to count stays at the largest count instead of wrapping round (sizes come
// from archive headers, which may claim anything).
qint64 addSizes(qint64 a, qint64 b);

// Allocated bytes of a file, or of everything below a folder (hidden items
// included). Symbolic links are never followed, not even the given one.
// Unreadable items and a path where nothing exists count 0.
qint64 sizeOnDisk(const QString& path);

// What the items inside a temp root take on disk, the root's marker left
// out: the temporary files the user sees counted ("0 KB" when there are
// none).
qint64 tempFilesSize(const QString& root);

// What the user may still write on the volume that holds `path` (measured at
// its nearest existing parent when it does not exist yet); none when it
// cannot be told.
std::optional<qint64> freeBytes(const QString& path);

// Passes when the free bytes at `path`, less `needed`, leave at least
// Prefs::minFreeDiskGB() GiB; a volume whose free space cannot be read
// passes. Otherwise throws ArchiveError::diskSpace.
void ensureFreeSpace(qint64 needed, const QString& path);
void ensureFreeSpace(qint64 needed, const QString& path, int minFreeDiskGB);
// The rule itself, on given numbers.
void checkFreeSpace(qint64 needed, std::optional<qint64> freeBytes, int minFreeDiskGB);

}  // namespace tarnwell
