#pragma once

#include <QString>

#include "model/Job.h"

namespace tarnwell {

// The SVR4 cpio with checksums ("crc", magic 070702) is the new-style one
// ("newc", 070701) whose every header carries, for a regular file, the sum
// of its content's bytes. libarchive writes only the one without; a change
// of a cpio with checksums is written as that one and then given them here,
// so that the archive keeps its dialect and its checks.
class CpioChecksums {
public:
  // True when the cpio at `path` begins with the magic of the dialect with
  // checksums.
  static bool carriedBy(const QString& path);

  // Turns the new-style cpio at `path` into the one with checksums, in
  // place: every header up to the trailer gets the magic 070702 and the sum
  // of its file's bytes (0 for what is not a regular file). Throws
  // ArchiveError::failed when a header is not a new-style one, the file
  // system's error when the file cannot be read or written, cancelled when
  // the job is stopped.
  static void addTo(const QString& path, Job& job);
};

}  // namespace tarnwell
