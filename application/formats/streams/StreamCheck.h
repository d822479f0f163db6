#pragma once

#include <QString>
#include <optional>

#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/Job.h"

namespace tarnwell {

// A compressed file's stream read to its end only to judge it: for a reader
// that stops where the archive inside ends (bsdtar at a TAR's end blocks)
// and so never meets the checks after it (a gzip member's CRC-32 and
// length).
namespace StreamCheck {

// The damage found in the data of the compressed stream of the file at
// `path`, read through the fastest decompressor `tools` give, else inline:
// proven (Decompressor::damage). None when the stream is whole, ends early
// (a reader of it meets that itself), is not compressed, or could not be
// read for reasons that are not about its data. Checks the Job as it
// reads; throws ArchiveError::cancelled.
std::optional<ArchiveError> dataDamage(const QString& path, const DecompressorTools& tools, Job& job);

}  // namespace StreamCheck

}  // namespace tarnwell
