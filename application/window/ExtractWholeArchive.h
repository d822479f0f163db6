#pragma once

#include <QString>
#include <QStringList>
#include <functional>

#include "model/Prefs.h"
#include "window/ErrorAlert.h"

class QWidget;

namespace tarnwell {

class ArchiveSession;
class Job;

// What a job made, filled by its work on the job's thread and read by its
// completion on the main thread once the work has ended (so it needs no
// lock). Callers hold it in a std::shared_ptr shared by the two.
struct ResultsBox {
  QStringList urls;
};

// Unpacks a whole archive into `destination` (made with any missing
// parents): straight into it, or into a new folder named after the archive
// (its display name without the archive extension, a free name beside
// what is there, made exclusively: never a folder of the user's), as
// Prefs::extractFolder() says, or always with `forceFolder`. Lists the
// archive first when it was not listed yet. The box receives the new folder
// alone, or the unpacked top items. The new folder is made once everything
// is unpacked; a failure leaves it with whatever was put in it. Job thread;
// needs no window (the application's batch extract runs it on the shared
// queue).
void extractWholeArchive(Job& job, ArchiveSession& session, const QString& destination, bool forceFolder,
                         ResultsBox& results);

// The end of a whole-archive extraction, on the main thread: a failure is
// shown as "“<display name>” could not be unpacked." (nothing for a stopped
// job); after a success the results are shown in the file manager when the
// settings ask for it. Then `completion`, when given.
void finishExtractWhole(const JobError& error, const ArchiveSession& session, const ResultsBox& results,
                        std::function<void()> completion = {}, QWidget* parent = nullptr);

// Whether the whole-archive extraction makes a folder, given how many items
// the top of the archive shows.
bool makesFolder(Prefs::ExtractFolder rule, bool forceFolder, int topItems);

}  // namespace tarnwell
