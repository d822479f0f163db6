#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// What an unpacking that failed on a damaged archive left that can be kept:
// the listed files a reader wrote whole, and those it did not. A file is
// whole when it is a plain file of exactly the listed size and no reader
// named it as unreadable; a file missing, of another size, or named is not.
// Folders and links are not judged (they hold no data to lose).
class ReadableFiles {
public:
  // Judges what `folder` holds of the `listed` entries; `named` are the
  // entries the readers named as unreadable, in the order they named them.
  static ReadableFiles judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                             const QStringList& named);

  const QStringList& whole() const { return whole_; }
  const QStringList& unreadable() const { return unreadable_; }
  // The first entry that could not be read: the first a reader named, else
  // the first in the listing's order.
  QString firstUnreadable() const { return first_; }
  // Worth asking about: some files were written whole and some were not.
  bool worthKeeping() const { return !whole_.isEmpty() && !unreadable_.isEmpty(); }

private:
  QStringList whole_;
  QStringList unreadable_;
  QString first_;
};

}  // namespace tarnwell
