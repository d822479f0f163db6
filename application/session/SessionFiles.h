#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// The small file-system steps the session repeats: joining a path that comes
// from an archive to a folder of ours without leaving it, making folders,
// quiet removal of scratch items and the names of items beside a target. Stateless; any thread.
namespace SessionFiles {

// base + "/" + relative, for a relative path that comes from an archive or
// from the archive's listing. Refuses with ArchiveError::unsafePath (naming
// `relative`) a path that is empty, begins with "/", has a ".." component,
// would not lie strictly below `base`, or meets a symbolic link on its way:
// every folder between `base` and the last component that exists must be a
// real folder, so nothing is read or written through a link an archive made.
// The last component itself may be a link (a link entry is handled as the
// link). Empty and "." components are dropped.
QString contained(const QString& base, const QString& relative);

// Like contained(), but "" (or a path of only "/" and "." components) gives
// `base` itself: for a folder path inside the archive where "" is the top.
QString containedOrBase(const QString& base, const QString& relative);

// mkdir -p; throws FileSystemError for the first folder that cannot be made
// (or a file in the way).
void makeFolders(const QString& path);

// Something is at the path (a dangling link counts).
bool existsNoFollow(const QString& path);
bool isRealFolder(const QString& path);
bool isRegularFile(const QString& path);

// removeOwnItem with every failure ignored (scratch items of ours).
void removeQuietly(const QString& path);
// removeItem with every failure ignored (an item about to be replaced).
void removeIgnoringErrors(const QString& path);

// The names directly inside a folder, read as the system stores them (a name
// that is no UTF-8 included, see NativeNames), in no order; empty when the
// folder cannot be read.
QStringList namesIn(const QString& folder);

// Removes everything inside a folder of ours (links as links), leaving it
// empty; throws FileSystemError for what cannot be removed.
void emptyFolder(const QString& folder);

// The first 8 upper-case hexadecimal digits of a new UUID.
QString shortID();

// "name (backup).ext" for the archive's file name; only the last extension
// moves behind the mark ("photos.tar.gz" → "photos.tar (backup).gz"); a name
// without one gets " (backup)" at its end.
QString backupName(const QString& fileName);

// The file's modification date and size, following links; none when it
// cannot be read at all. `modified` is none when the date cannot be told.
struct FileStamp {
  std::optional<QDateTime> modified;
  qint64 size = 0;
};
std::optional<FileStamp> stamp(const QString& path);

// The bytes of a regular file, never through a link at its own name; none
// when it is something else or cannot be read.
std::optional<QByteArray> readRegularFile(const QString& path);

// The CRC-32 of a regular file's data, never through a link at its own
// name; none when it cannot be read.
std::optional<quint32> checksumOf(const QString& path);

// Moves `from` to a free name made from `wanted` (uniqueURL), trying the
// next free name when another process takes one first; returns the name.
QString moveToFreeName(const QString& from, const QString& wanted);

// Copies `from` to a free name made from `wanted` (uniqueURL): the copy is
// made in `scratchFolder` (a hidden folder of ours beside `wanted`, on its
// volume) and then moved there, so nothing that is there is ever replaced
// and no half-made copy shows under the name. Returns the name; throws
// FileSystemError, leaving nothing behind.
QString copyToFreeName(const QString& from, const QString& wanted, const QString& scratchFolder);

// The folder that holds `path` and the last path component.
QString parentOf(const QString& path);
QString lastComponent(const QString& path);

// The real file behind a path that may be a symbolic link (links resolved
// all the way); the path itself when it cannot be resolved.
QString resolvedFile(const QString& path);

}  // namespace SessionFiles

}  // namespace tarnwell
