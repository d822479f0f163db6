/*
 * Makes the engines that keep a found tool search for it afresh, by testing each engine's concrete
 * type; an engine of another type falls through all three casts unchanged.
 */
#include "settings/ToolLookups.h"

#include "engines/Engines.h"
#include "engines/RarEngine.h"
#include "engines/SevenZipEngine.h"
#include "engines/UnarEngine.h"

namespace tarnwell {

void forgetToolLookup(const Engine& engine) {
  if (const auto* sevenZip = dynamic_cast<const SevenZipEngine*>(&engine)) sevenZip->resetToolCache();
  if (const auto* unar = dynamic_cast<const UnarEngine*>(&engine)) unar->resetToolCache();
  if (const auto* rar = dynamic_cast<const RarEngine*>(&engine)) rar->resetToolCache();
}

void forgetToolLookups() {
  for (const Engine* engine : Engines::all()) forgetToolLookup(*engine);
}

}  // namespace tarnwell
