#include "window/ExtractWholeArchive.h"

#include <unistd.h>

#include <sys/stat.h>

#include <QFile>
#include <cerrno>

#include "model/ArchiveFormat.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "platform/DesktopServices.h"
#include "session/ArchiveSession.h"
#include "session/SessionFiles.h"
#include "window/CommandTexts.h"

namespace tarnwell {

namespace {

// A new folder named `name` in `destination`, or "name 2", "name 3", … when
// taken; made exclusively, so that a folder someone else makes meanwhile is
// never taken over.
QString makeFreshFolder(const QString& destination, const QString& name) {
  for (int tries = 0; tries < 1000; ++tries) {
    const QString candidate = uniqueURL(destination + '/' + name);
    if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) return candidate;
    if (errno != EEXIST) throw FileSystemError::fromErrno(candidate, QStringLiteral("make the folder"));
  }
  throw FileSystemError(destination + '/' + name, EEXIST, QStringLiteral("make the folder"));
}

// After a failure: the folder made for the archive's items goes when it was
// left empty (nothing was unpacked, or the archive was refused before
// anything was placed). rmdir removes an empty folder only.
void removeIfEmpty(const QString& folder) {
  if (!folder.isEmpty()) ::rmdir(QFile::encodeName(folder).constData());
}

}  // namespace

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

void extractWholeArchive(Job& job, ArchiveSession& session, const QString& destination, bool forceFolder,
                         ResultsBox& results) {
  if (!session.listedBy() && !session.isNew()) {
    // Nothing listed yet: the listing and the unpacking share one read
    // where the archive can only be read from start to end. The folder the
    // items go to is chosen once the listing is known.
    SessionFiles::makeFolders(destination);
    QString made;
    QStringList placed;
    try {
      placed = session.openAndExtract(destination, job, [&] {
        const int topItems = int(session.index()->children(QString()).size());
        if (!makesFolder(Prefs::shared().extractFolder(), forceFolder, topItems)) return destination;
        made = makeFreshFolder(destination, ArchiveFormat::baseName(session.displayName()));
        return made;
      });
    } catch (...) {
      removeIfEmpty(made);
      throw;
    }
    results.urls = made.isEmpty() ? placed : QStringList{made};
    return;
  }
  const int topItems = int(session.index()->children(QString()).size());
  if (!makesFolder(Prefs::shared().extractFolder(), forceFolder, topItems)) {
    SessionFiles::makeFolders(destination);
    results.urls = session.extract(std::nullopt, destination, job);
    return;
  }
  SessionFiles::makeFolders(destination);
  // Made once everything is unpacked (into a hidden folder in the
  // destination, which a killed run leaves for the next one to sweep). The
  // folder stays after a failure with whatever was put in it; an empty one
  // goes.
  QString made;
  try {
    session.extract(std::nullopt, destination, job, [&] {
      made = makeFreshFolder(destination, ArchiveFormat::baseName(session.displayName()));
      return made;
    });
  } catch (...) {
    removeIfEmpty(made);
    throw;
  }
  results.urls = {made};
}

void finishExtractWhole(const JobError& error, const ArchiveSession& session, const ResultsBox& results,
                        std::function<void()> completion, QWidget* parent) {
  if (error) {
    showError(error, commandText::couldNotUnpack(session.displayName()), parent);
  } else if (Prefs::shared().revealAfterExtract() && !results.urls.isEmpty()) {
    DesktopServices::shared().reveal(results.urls);
  }
  if (completion) completion();
}

}  // namespace tarnwell
