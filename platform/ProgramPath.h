#pragma once

#include <QString>

namespace tarnwell {

// The program that users and the desktop start for this copy: "tarnwell",
// which becomes "tarnwell-app" beside it when no copy runs. Our desktop entry
// and everything else that starts Tarnwell name this one.
namespace ProgramPath {

// The "tarnwell" beside this executable when this is "tarnwell-app" and it
// is there; else this executable (the tests, a lone application).
QString userProgram();

}  // namespace ProgramPath

}  // namespace tarnwell
