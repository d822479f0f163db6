#pragma once

#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "formats/zip/ZipWholeness.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveError.h"
#include "model/ArchiveRef.h"

namespace tarnwell {

// Whether a reader's listing can stand for the whole archive. It cannot when
// a command-line reader lost the bytes of names (a replacement character
// stands in them: different names may have become one row, and none of them
// can be addressed) or gave names not as stored, or, for a ZIP, when the listing and the central
// directory disagree: the directory does not agree with itself, or holds
// more (or fewer) headers than the reader listed entries, a header the
// reader passed over counting as not read.
//
// One per listing or test of a session; the directory is read once, when
// first needed. Not shared between threads.
class WholeListing final {
public:
  explicit WholeListing(const ArchiveRef& ref);

  // Why `entries`, as `reader` listed them, are not the whole listing: a
  // failure of structural damage that carries the listing, so that the next
  // reader is tried and, when none does better, the fullest listing opens
  // as one that may be incomplete. None when they are whole.
  std::optional<ArchiveError> rejection(const Engine& reader, std::vector<ArchiveEntry>& entries);
  // The damage of the archive's own list of contents (a ZIP's central
  // directory); none when it agrees with itself or is not judged.
  std::optional<ArchiveError> directoryDamage();

  // The name under which `reader` lists (and writes) an entry of a ZIP whose
  // name is empty: 7-Zip and lsar take the archive's name for it. Empty for
  // the other readers.
  static QString inventedName(EngineID reader, const QString& archive);

  // A command-line reader's listing whose names lost bytes.
  static bool namesLost(const Engine& reader, const std::vector<ArchiveEntry>& entries);

private:
  const std::optional<ZipWholeness::Directory>& directory();

  const ArchiveRef ref_;
  bool read_ = false;
  std::optional<ZipWholeness::Directory> directory_;
};

}  // namespace tarnwell
