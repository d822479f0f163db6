#include "session/PartialArchive.h"

namespace tarnwell {

// The file's name begins with a dot, as it always has: the tools add an
// extension of their own to a name without one ("notes" would be written
// as "notes.7z"), never to a hidden name.
PartialArchive::PartialArchive(const QString& folder, const QString& archiveName)
    : folder_(folder),
      path(folder_.path() + QStringLiteral("/.tarnwell-") + folder_.id() + '-' + archiveName) {}

}  // namespace tarnwell
