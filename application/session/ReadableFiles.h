#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

class WrittenNames;

// What an unpacking that failed on a damaged archive left that can be kept:
// the listed files a reader wrote whole, and those it did not. A file is
// whole when it is a plain file of exactly the listed size, no reader named
// it as unreadable and, where the archive gives each file's CRC-32 (a ZIP's
// directory), its data has that CRC-32; a file missing, of another size or
// checksum, or named is not. Folders and links are not judged (they hold no
// data to lose).
class ReadableFiles {
public:
  // What a file is judged by besides its size and the names.
  struct Checks {
    // The name each entry was written under (its path without them).
    const WrittenNames* names = nullptr;
    // The CRC-32 of each file's data, by entry path.
    const QHash<QString, quint32>* checksums = nullptr;
  };

  // Judges what `folder` holds of the `listed` entries; `named` are the
  // entries the readers named as unreadable, in the order they named them.
  static ReadableFiles judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                             const QStringList& named, const Checks& checks);
  static ReadableFiles judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                             const QStringList& named) {
    return judge(folder, listed, named, Checks());
  }

  // Entry paths.
  const QStringList& whole() const { return whole_; }
  const QStringList& unreadable() const { return unreadable_; }
  // The unreadable ones as their paths inside the folder.
  const QStringList& unreadableOnDisk() const { return unreadableOnDisk_; }
  // The first entry that could not be read: the first a reader named, else
  // the first in the listing's order.
  QString firstUnreadable() const { return first_; }
  // Worth asking about: some files were written whole and some were not.
  bool worthKeeping() const { return !whole_.isEmpty() && !unreadable_.isEmpty(); }

private:
  QStringList whole_;
  QStringList unreadable_;
  QStringList unreadableOnDisk_;
  QString first_;
};

}  // namespace tarnwell
