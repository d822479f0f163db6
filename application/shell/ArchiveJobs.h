#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/Job.h"
#include "window/ErrorAlert.h"

namespace tarnwell {

class ArchiveSession;

// The pieces of archive work that the application's own commands share with
// the archive window (NewArchiveDialog, ExtractWholeArchive), in the shape
// the application's front doors use, with a seam for tests: the question for
// a new archive, and unpacking a whole archive with the "extract into a
// folder" rule.
namespace archiveJobs {

struct NewArchive {
  QString path;
  ArchiveFormat format = ArchiveFormat::zip;
  CreateOptions options;
};

// Asks where and how to make a new archive of `sources` (none for an empty
// one): the panel titled `title` with the button `prompt`. None when the
// user cancelled. Main thread; modal.
std::optional<NewArchive> askNewArchive(const QStringList& sources, const QString& title,
                                        const QString& prompt);

using NewArchiveAsker =
    std::function<std::optional<NewArchive>(const QStringList&, const QString&, const QString&)>;
// Answers askNewArchive without a panel (tests); none puts the panel back.
void setNewArchiveAsker(NewArchiveAsker asker);

// Job work: lists the archive unless it is listed, then unpacks all of it
// into `destination`, directly or into a new folder named after the archive
// (always with `forceFolder`, else as the "extract into a folder" setting
// says: when needed means when the top level holds more than one item).
// Stores the folder made, or the items placed, in `result`.
void extractWholeArchive(Job& job, ArchiveSession& session, const QString& destination, bool forceFolder,
                         QStringList& result);

// The end of such a job, on the main thread: a failure is shown as "“name”
// could not be unpacked." (the split set's name, else the file's); a success
// shows the result in the file manager when the setting asks for it. Then
// `completion`, when given.
void finishExtractWhole(const JobError& error, ArchiveSession& session, const QStringList& result,
                        const std::function<void()>& completion);

}  // namespace archiveJobs

}  // namespace tarnwell
