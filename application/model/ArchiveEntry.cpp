/*
 * Works out an entry's name, parent and readable forms from `path` at each call; nothing is
 * stored.
 */
#include "model/ArchiveEntry.h"

#include <QStringList>

#include "model/EntryPaths.h"
#include "model/NativeNames.h"

namespace tarnwell {

QString ArchiveEntry::name() const {
  qsizetype end = path.size();
  while (end > 0 && path.at(end - 1) == '/') --end;
  if (end == 0) return path;
  const qsizetype slash = path.lastIndexOf('/', end - 1);
  // For "a/b/", `end` is 3 and `slash` 1, which gives "b"; without a slash, -1 makes the copy
  // start at 0.
  return path.mid(slash + 1, end - slash - 1);
}

QString ArchiveEntry::parentPath() const {
  return entryParentPath(path);
}

QString ArchiveEntry::decodedPath() const {
  if (!codePage437) return path;
  QStringList parts = path.split('/');
  for (QString& part : parts) part = NativeNames::asCodePage437(part);
  return parts.join('/');
}

QString ArchiveEntry::decodedName() const {
  return codePage437 ? NativeNames::asCodePage437(name()) : name();
}

}  // namespace tarnwell
