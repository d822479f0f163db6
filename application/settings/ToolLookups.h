#pragma once

#include "engines/Engine.h"

namespace tarnwell {

// Makes an engine look for its tool again at its next use (7-Zip, unar and
// rar keep what they found; the others have nothing to forget). The Settings
// window calls it whenever a tool location is stored or cleared.
void forgetToolLookup(const Engine& engine);
// Every engine of the registry.
void forgetToolLookups();

}  // namespace tarnwell
