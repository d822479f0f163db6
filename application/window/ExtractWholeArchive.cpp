#include "window/ExtractWholeArchive.h"

#include "model/ArchiveError.h"
#include "session/ArchiveSession.h"

namespace tarnwell {

void extractWholeArchive(Job&, ArchiveSession&, const QString&, bool, ResultsBox&) {
  throw ArchiveError::failed(QStringLiteral("Unpacking a whole archive is not written yet."));
}

void finishExtractWhole(const JobError& error, const ArchiveSession& session, const ResultsBox&,
                        std::function<void()> completion, QWidget* parent) {
  if (error)
    showError(error, QStringLiteral("“") + session.displayName() + QStringLiteral("” could not be unpacked."),
              parent);
  if (completion) completion();
}

bool makesFolder(Prefs::ExtractFolder rule, bool forceFolder, int topItems) {
  if (forceFolder) return true;
  switch (rule) {
    case Prefs::ExtractFolder::always:
      return true;
    case Prefs::ExtractFolder::never:
      return false;
    case Prefs::ExtractFolder::whenNeeded:
      return topItems > 1;
  }
  return true;
}

}  // namespace tarnwell
