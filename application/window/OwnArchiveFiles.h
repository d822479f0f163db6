#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

namespace tarnwell {

// The files of the archives a window shows (every level's file and the
// parts of a split set), and how an item from outside relates to them.
// Items are compared as the file system knows them (device and inode), so
// that a second path, a symbolic link or a hard link to an archive counts as
// that archive; a folder counts when one of the files lies somewhere inside
// it. Reads the file system when made and on every question; any thread.
class OwnArchiveFiles final {
public:
  explicit OwnArchiveFiles(const QStringList& files);

  // The item is one of the files (following symbolic links).
  bool isOwn(const QString& path) const;
  // The item is a folder (or a link to one) that holds one of the files.
  bool holdsOwn(const QString& path) const;
  // Either of the two: the item must not go into the archive.
  bool excludes(const QString& path) const { return isOwn(path) || holdsOwn(path); }

  // The canonical path of an item, or of its folder and name when it does
  // not exist yet.
  static QString canonicalPath(const QString& path);
  // `inner` lies inside `folder` (both canonical), or is it.
  static bool isWithin(const QString& inner, const QString& folder);

private:
  std::vector<std::pair<dev_t, ino_t>> ids_;
  QStringList canonical_;
};

}  // namespace tarnwell
