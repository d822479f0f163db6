#include "model/ArchiveEntry.h"

#include "model/EntryPaths.h"

namespace tarnwell {

QString ArchiveEntry::name() const {
  qsizetype end = path.size();
  while (end > 0 && path.at(end - 1) == '/') --end;
  if (end == 0) return path;
  const qsizetype slash = path.lastIndexOf('/', end - 1);
  return path.mid(slash + 1, end - slash - 1);
}

QString ArchiveEntry::parentPath() const {
  return entryParentPath(path);
}

}  // namespace tarnwell
