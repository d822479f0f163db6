#pragma once

#include <QString>
#include <optional>

#include "engines/Engines.h"
#include "model/ArchiveRef.h"

namespace tarnwell {

// The engine that writes a change of an archive: the writer the settings
// choose, unless that one would write the archive in another form than it
// has. A new-style cpio (with or without its checksums) is changed in place
// only by libarchive; every other writer makes it anew as a portable one,
// dropping the checksums. Such an archive goes to libarchive when it is
// there, and is refused a change, saying why, when it is not.
struct ChangeWriter {
  Engine* engine = nullptr;        // none when no writer, or none that keeps the form
  std::optional<QString> refusal;  // why it cannot be changed, when a writer would change its form

  static ChangeWriter of(const ArchiveRef& ref, const Engines::Choices& choices,
                         const Engines::EngineList& engines);
};

}  // namespace tarnwell
