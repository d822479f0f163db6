#pragma once

#include <QString>
#include <optional>

namespace tarnwell {

// TarnwellFinder, the program that writes, removes and reports the file
// managers' Tarnwell menu, as it lies beside this copy of the application:
// found from the application's own location (/proc/self/exe), never from
// PATH. The inverse of TarnwellFinder's own search for the application.
namespace FinderProgram {

// The first executable of, relative to the folder of `applicationPath`:
// "TarnwellFinder" (one folder for both), "../lib/tarnwell/TarnwellFinder",
// "../libexec/tarnwell/TarnwellFinder" (an installed prefix) and
// "../../finder-extension/TarnwellFinder" (the build tree).
std::optional<QString> besideApplication(const QString& applicationPath);
// besideApplication of this process's own executable.
std::optional<QString> find();

}  // namespace FinderProgram

}  // namespace tarnwell
