#pragma once

#include <QString>
#include <functional>

#include "window/AlertSpec.h"

namespace tarnwell {

// The one question after unpacking a damaged archive that wrote some files
// whole and could not read others (none known, `unreadable` 0, where the
// archive's list of contents is not whole): "Keep" (the default) puts the
// whole files in place, "Discard" (or Escape) removes them.
AlertSpec keepReadableAlert(const QString& archiveName, int unreadable, const QString& first, int whole);

// The question for a session's owner (ArchiveSession::setAskKeep): asked on
// the main thread from the job thread, for the archive `name()` gives.
std::function<bool(int unreadable, const QString& first, int whole)> keepReadablePrompt(
    std::function<QString()> name);

}  // namespace tarnwell
