#pragma once

#include <QString>
#include <functional>

#include "window/AlertSpec.h"

namespace tarnwell {

// The question before changing an archive file that has other names (hard
// links): the change makes the archive a new file, and the other names keep
// the old content. "Change Anyway" goes on; "Cancel", the default, leaves
// the archive as it is.
AlertSpec splitLinksAlert(const QString& archiveName, int otherNames);

// The question for a session's owner (ArchiveSession::setAskSplitLinks):
// asked on the main thread from the job thread, for the archive `name()`
// gives.
std::function<bool(int otherNames)> splitLinksPrompt(std::function<QString()> name);

}  // namespace tarnwell
