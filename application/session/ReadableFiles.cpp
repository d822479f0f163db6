/*
 * Sorts what an unpacking left on disk into files written whole and files not. One pass over the
 * listing puts each judged path in one of the two lists; the readers' names, in their order, then
 * pick the entry to report first.
 */
#include "session/ReadableFiles.h"

#include <sys/stat.h>

#include "model/NativeNames.h"
#include "session/SessionFiles.h"
#include "session/WrittenNames.h"

namespace tarnwell {

ReadableFiles ReadableFiles::judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                                   const QStringList& named, const Checks& checks) {
  const QSet<QString> namedSet(named.begin(), named.end());
  ReadableFiles result;
  QSet<QString> seen;
  for (const ArchiveEntry& entry : listed) {
    if (entry.isDirectory || entry.isSymlink || entry.synthesized) continue;
    // A path listed twice is judged once, by its first entry.
    if (seen.contains(entry.path)) continue;
    seen.insert(entry.path);
    const QString onDisk = folder + '/' + (checks.names ? checks.names->pathOf(entry) : entry.path);
    bool whole = false;
    // An entry without a listed size is never whole: there is nothing to compare the file with.
    if (!namedSet.contains(entry.path) && !(entry.raw && namedSet.contains(*entry.raw)) && entry.size) {
      struct stat st {};
      // Never through a link: the item itself is judged.
      if (::lstat(NativeNames::encode(onDisk).constData(), &st) == 0)
        whole = S_ISREG(st.st_mode) && qint64(st.st_size) == *entry.size;
      if (whole && checks.checksums) {
        // A path without a listed checksum keeps the verdict of its size.
        const auto it = checks.checksums->constFind(entry.path);
        if (it != checks.checksums->constEnd()) whole = SessionFiles::checksumOf(onDisk) == it.value();
      }
    }
    if (whole) {
      result.whole_.append(entry.path);
    } else {
      result.unreadable_.append(entry.path);
      // Skips the folder and its slash: "/t/x/a/b.txt" in "/t/x" gives "a/b.txt".
      result.unreadableOnDisk_.append(onDisk.mid(folder.size() + 1));
    }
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
