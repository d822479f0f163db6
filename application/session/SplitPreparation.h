#pragma once

#include <QString>

#include "engines/Engines.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"
#include "model/Splitter.h"

namespace tarnwell {

// Readies a complete split set for reading and returns the reference the
// readers are given:
// - numbered parts are appended into `folder` under the set's name (after a
//   free-space check for their total size); the joined file's format is told
//   by its name, else by its content, and a file of no known format is
//   refused with ArchiveError::unsupported (the joined file stays in
//   `folder`);
// - ZIP parts are rewritten by zip into one file `folder` + the set's name,
//   which is checked before it is used (zip can end well and still leave a
//   broken file); when that fails and 7-Zip is available, the reference is
//   the last part (the .zip) beside the others, which 7-Zip reads as a set;
//   otherwise the failure is thrown. A stop, a zip that cannot start, too
//   little space and file-system errors are thrown as they are;
// - RAR parts are not copied: the first part, with every part as volumes.
// Throws the missing-part message first when a part has gone.
// `folder` must be a folder of ours (a work folder), never the folder of
// the parts. Runs on a job thread. `engines` is where 7-Zip is looked for.
ArchiveRef prepareSplit(const Splitter::Split& set, const QString& folder, Job& job,
                        const Engines::EngineList& engines = Engines::all());

}  // namespace tarnwell
