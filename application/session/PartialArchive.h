#pragma once

#include <QString>

#include "session/HiddenFolder.h"

namespace tarnwell {

// The changed archive a change writes before it takes the archive's place:
// ".tarnwell-XXXXXXXX-<name>" inside a hidden folder of its own beside the
// archive (HiddenFolder), where the writer's tool also puts whatever
// temporary files it makes beside the archive it writes. The folder, the
// file and everything else in it go when the object goes.
//
// A new one first removes what earlier changes, extractions and new
// archives in the same folder left when they were killed, and never what
// one still running (in this or another process) works in.
class PartialArchive {
  HiddenFolder folder_;

public:
  // Throws FileSystemError when the folder cannot be made.
  PartialArchive(const QString& folder, const QString& archiveName);

  // Where the writer writes.
  const QString path;
  // The hidden folder that holds it, for the change's other scratch files.
  const QString& folder() const { return folder_.path(); }

  // Removes what runs that no longer run left in `folder`.
  static void removeLeftovers(const QString& folder) { HiddenFolder::removeLeftovers(folder); }
};

}  // namespace tarnwell
