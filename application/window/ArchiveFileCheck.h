#pragma once

#include <QString>

namespace tarnwell {

// What opening a file as an archive needs before a session is made: a
// regular file (a link to one counts) that this user can read. Anything else
// is refused at once, without reading from it, so that a FIFO or a device
// never blocks the window, and a missing file or a folder gets a message of
// its own instead of a failed listing.
class ArchiveFileCheck final {
public:
  // Throws ArchiveError::failed with the reason the user sees.
  static void check(const QString& path);
};

}  // namespace tarnwell
