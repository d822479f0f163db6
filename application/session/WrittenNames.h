#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveRef.h"
#include "model/FolderIndex.h"

namespace tarnwell {

// The names a reader's unpacking leaves on disk, made the listing's. Every
// reader passes through here after it unpacked into a folder of ours, for
// the readers write names in forms of their own:
// - the stored bytes of a ZIP name in the DOS code page, which the listing
//   shows decoded (ArchiveEntry::decodedPath);
// - a "\" kept inside a name that the listing reads as a separator;
// - the base64 text unar writes for a XAR name that bsdtar had to store so
//   (one with a character beyond Latin-1);
// - a file 7-Zip and unar make up, named after the archive, for a ZIP entry
//   whose name is empty.
// Each entry found in such a form is moved to its name as listed, and what
// a reader made up is taken away. A reader that wrote a listed name that is
// not ASCII (or one its listing did not give as stored) in a form not known
// here fails (a strict settling), so that the next reader is tried; its
// files never reach the user under another name.
//
// Works only inside the folder it is given, never through a link. One per
// unpacking; not shared between threads.
class WrittenNames final {
public:
  // The names unpacked files are to bear: as the window shows them (for the
  // user), or as the archive stores them (to be packed again).
  enum class Form { shown, stored };

  WrittenNames(std::shared_ptr<const FolderIndex> index, const ArchiveRef& ref, Form form);

  // The path inside the unpacking folder that `entry` is to have.
  QString pathOf(const ArchiveEntry& entry) const;

  // After `reader` unpacked `entries` (none: the whole archive) into
  // `folder`: each of them and the folders above them under pathOf(). With
  // `strict`, an entry whose name is not ASCII that is found under none of
  // its forms fails as ArchiveError::unsupported (naming the reader and the
  // entry); without it (a reader that failed) such an entry is left to the
  // judgement of what was written whole.
  void settle(const QString& folder, const Engine& reader, const std::optional<std::vector<ArchiveEntry>>& entries,
              bool strict) const;

private:
  // The other paths under which `reader` may have written `entry`.
  QStringList formsOf(const ArchiveEntry& entry) const;
  // Takes away the file a reader made up for a ZIP entry of no name.
  void removeInvented(const QString& folder, const Engine& reader) const;

  std::shared_ptr<const FolderIndex> index_;
  ArchiveRef ref_;
  Form form_;
};

}  // namespace tarnwell
