#include "session/ReadableFiles.h"

#include <sys/stat.h>

#include "model/NativeNames.h"

namespace tarnwell {

ReadableFiles ReadableFiles::judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                                   const QStringList& named) {
  const QSet<QString> namedSet(named.begin(), named.end());
  ReadableFiles result;
  QSet<QString> seen;
  for (const ArchiveEntry& entry : listed) {
    if (entry.isDirectory || entry.isSymlink || entry.synthesized) continue;
    if (seen.contains(entry.path)) continue;
    seen.insert(entry.path);
    bool whole = false;
    if (!namedSet.contains(entry.path) && !(entry.raw && namedSet.contains(*entry.raw)) && entry.size) {
      struct stat st {};
      // Never through a link: the item itself is judged.
      if (::lstat(NativeNames::encode(folder + '/' + entry.path).constData(), &st) == 0)
        whole = S_ISREG(st.st_mode) && qint64(st.st_size) == *entry.size;
    }
    (whole ? result.whole_ : result.unreadable_).append(entry.path);
  }
  for (const QString& name : named)
    if (result.unreadable_.contains(name)) {
      result.first_ = name;
      break;
    }
  if (result.first_.isEmpty() && !result.unreadable_.isEmpty()) result.first_ = result.unreadable_.first();
  return result;
}

}  // namespace tarnwell
