/*
 * Records each file twice when made, as a device and inode pair and as a canonical path. isOwn()
 * compares the pairs, while holdsOwn() compares path text, since a folder shares no inode with
 * what it holds.
 */
#include "window/OwnArchiveFiles.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace tarnwell {

OwnArchiveFiles::OwnArchiveFiles(const QStringList& files) {
  for (const QString& file : files) {
    struct stat st {};
    // A file that cannot be read here gets no pair, but its path is still kept for holdsOwn().
    if (::stat(QFile::encodeName(file).constData(), &st) == 0) ids_.emplace_back(st.st_dev, st.st_ino);
    const QString canonical = canonicalPath(file);
    if (!canonical_.contains(canonical)) canonical_ << canonical;
  }
}

bool OwnArchiveFiles::isOwn(const QString& path) const {
  struct stat st {};
  if (::stat(QFile::encodeName(path).constData(), &st) != 0) return false;
  for (const auto& [dev, ino] : ids_)
    if (st.st_dev == dev && st.st_ino == ino) return true;
  return false;
}

bool OwnArchiveFiles::holdsOwn(const QString& path) const {
  const QFileInfo info(path);
  if (!info.isDir()) return false;
  const QString folder = canonicalPath(path);
  for (const QString& file : canonical_)
    if (file != folder && isWithin(file, folder)) return true;
  return false;
}

QString OwnArchiveFiles::canonicalPath(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  if (!canonical.isEmpty()) return canonical;
  // For a missing item only the folder is resolved: with /link leading to /data, /link/new.zip
  // becomes /data/new.zip.
  const QString absolute = QDir::cleanPath(info.absoluteFilePath());
  const QFileInfo parent(QFileInfo(absolute).absolutePath());
  const QString folder = parent.canonicalFilePath();
  if (folder.isEmpty()) return absolute;
  return QDir::cleanPath(folder + '/' + QFileInfo(absolute).fileName());
}

bool OwnArchiveFiles::isWithin(const QString& inner, const QString& folder) {
  if (inner == folder) return true;
  if (folder == QLatin1String("/")) return inner.startsWith('/');
  // The added slash keeps /a/bc from counting as inside /a/b.
  return inner.startsWith(folder + '/');
}

}  // namespace tarnwell
