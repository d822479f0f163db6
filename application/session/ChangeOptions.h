#pragma once

#include <optional>

#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/CreateOptions.h"
#include "model/Prefs.h"

namespace tarnwell {

// What a change to an archive writes with: the archive's own compression
// and, for a ZIP, the encryption its entries have, in place of the level
// and the encryption last chosen for a new archive (the new-archive panel's
// choices are for new archives only). Plain functions; any thread.
namespace ChangeOptions {

// What an archive shows of how its files are stored.
struct Stored {
  // Some file is compressed, or nothing tells that none is.
  bool compressed = true;
  // The one encryption every encrypted file of a ZIP uses; none when no
  // file is encrypted or they differ.
  std::optional<Prefs::ZipEncryption> encryption;
  bool operator==(const Stored&) const = default;
};

// Read from a ZIP's directory. Every other archive counts as compressed:
// their listings tell no method (and libarchive's no packed sizes of 7z and
// RAR).
Stored of(const ArchiveRef& ref);

// The level the format's method compresses with by default: 9 for bzip2
// (its largest blocks), 6 for the others.
int defaultLevel(ArchiveFormat format);

// `options` with the level and the ZIP encryption of a change: the
// method's default level where the archive is compressed (a level the
// user chose for new archives could store or bloat it), 0 where every file
// is stored as it is; the archive's own encryption where it has one.
CreateOptions forChange(CreateOptions options, ArchiveFormat format, const Stored& stored);

}  // namespace ChangeOptions

}  // namespace tarnwell
