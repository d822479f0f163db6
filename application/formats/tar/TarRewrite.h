#pragma once

#include <QString>
#include <functional>
#include <optional>

#include "formats/streams/Decompressor.h"
#include "formats/streams/StreamCompressor.h"
#include "model/Job.h"

struct archive;

namespace tarnwell {

// Changes a TAR, plain or compressed, by copying the bytes of the entries
// the change leaves alone as they stand (header blocks, extended headers,
// data and padding): libarchive's writer would drop what it has no use for
// (access and change times, fractions of seconds, extended header fields it
// does not know). A compressed TAR is decompressed on the way in (by the
// fastest Decompressor there is, else libarchive's own filters), and the
// changed TAR is compressed again the same way on the way out, on several
// cores where `compressors` give a way (StreamCompressor): only the
// compressed stream is made anew.
//
// What else stays: a pax global header stays in front of the entries that
// followed it, whatever becomes of the entry it stood before; an entry
// whose name leaves no entry path ("./", the root of a package's data) is
// kept as it is. A renamed entry, and a hard link whose target is renamed,
// are written anew through libarchive's pax writer, after the entries copied
// before them and on the same stream.
//
// Hard links keep their content: when the entry that links point at is
// left out (deleted, or replaced by a new one), its data moves to the first
// link that remains, which becomes a regular entry, and the later links
// point at that one. (Links name the entry they point at only after it, so
// the first pass that meets such a link is done again, holding the data
// aside this time.)
//
// The decompressed stream is read once, from start to end; only what
// libarchive has not finished with is held in memory. Damage the
// decompression finds (a checksum, a length, a broken stream, up to its
// very end) fails the change.
namespace TarRewrite {

// What a change makes of an entry path: none when it leaves the entry out,
// else its path afterwards (the same path when it leaves it alone).
using Fate = std::function<std::optional<QString>(const QString& path)>;

// Writes the change's new entries through the given libarchive writer (a
// pax writer on the changed stream), after every copied entry; throws.
using Additions = std::function<void(struct archive* writer)>;

// Writes the changed TAR at `output` (which must not exist yet): every
// entry of `archive` as `fate` says, then what `add` writes, compressed as
// the archive was at `level` (0 to 9). True when written; false, with
// nothing written, when the file is no TAR read here (its plain stream is
// not a TAR, or is compressed in a way no decompressor here reads) and the
// caller copies it another way. Sends "Copying " and the path for every
// entry, reads the Job's cancelled flag at every entry and every 64 MiB;
// throws (the output removed) on a failure, on damage and on a stop.
bool edit(const QString& archive, const DecompressorTools& tools, const CompressorTools& compressors,
          const Fate& fate, const Additions& add, int level, const QString& output, Job& job);

}  // namespace TarRewrite

}  // namespace tarnwell
