#pragma once

#include <QString>
#include <QStringList>

#include "engines/Engine.h"
#include "engines/Engines.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/Job.h"

namespace tarnwell {

// Makes a new archive at `target` (or its parts, named after it) from files
// and folders, each packed under its own name at the top of the archive,
// with `engine` or, when null, the writer the settings choose for the
// format. The archive is built inside a hidden ".tarnwell-XXXXXXXX" folder
// beside the target (a HiddenFolder: swept by the next run there should
// this one be killed), checked there when the settings ask for it (tested and
// listed by the readers in turn; it passes when a listing holds at least as
// many files as were given), cut into parts when options.splitMB is 1 or
// more and the writer cannot split the format itself, and only then moved
// into place, replacing a file (never a folder) of the same name. Mac extras
// inside the given folders are left out with options.leaveOutJunk,
// dot-named items inside them with options.leaveOutHidden; an item given
// directly always goes in. An empty password counts as none.
//
// Returns the files put in place, the parts in order. Throws ArchiveError:
// toolMissing when no writer can make the format; unsupported when the
// writer cannot put a password on it, or when a file at `target` is one this
// user may not write (WritePermission's reason); diskSpace before anything is written;
// failed when the writer reported success without writing the archive or
// when the check did not pass ("The new archive did not pass its check, so
// it was not kept.\n" and the reason); cancelled when the job was stopped;
// or the file system's error. Whatever happens, the hidden folder and the
// staged copies are removed; nothing of a failed archive remains. Runs on
// the job's thread; `engines` is the list the writer and readers are chosen
// from.
QStringList createArchive(const QString& target, ArchiveFormat format, const QStringList& items,
                          Engine* engine, const CreateOptions& options, Job& job,
                          const Engines::EngineList& engines = Engines::all());

// Throws what createArchive would refuse before it writes anything: no
// writer for the format, a password the writer cannot put on it, or a level
// the writer cannot reach within the runs' ceilings. For the work that
// comes before the making (unpacking an archive to pack it again), so that
// the user hears it first.
// `inputBytes`: how much there is to pack, when it is known.
void checkCreating(ArchiveFormat format, Engine* engine, const CreateOptions& options,
                   std::optional<qint64> inputBytes, const Engines::EngineList& engines = Engines::all());

// How many files the check expects the archive to hold for these items: an
// item that is not a folder counts 1 (a link too, and a Mac extra given
// directly); a folder counts every file and link below it, hidden ones
// included, leaving out Mac extras (and everything inside such folders)
// when `leaveOutJunk` is on. A folder that cannot be read counts 0.
qint64 countGivenFiles(const QStringList& items, bool leaveOutJunk);

}  // namespace tarnwell
