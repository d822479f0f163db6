/*
 * Copies what the engines report into plain values, so that drawing a page needs no call to an
 * engine. make() walks the engines for their state, then the formats for their default engines,
 * and last looks for the rar licence texts. engine() searches the finished list by id and gives
 * null for an id that is not in it.
 */
#include "settings/ToolSnapshot.h"

#include "model/Prefs.h"
#include "settings/ToolVersions.h"

namespace tarnwell {

const ToolSnapshot::EngineState* ToolSnapshot::engine(EngineID id) const {
  for (const EngineState& state : engines)
    if (state.id == id) return &state;
  return nullptr;
}

std::shared_ptr<const ToolSnapshot> ToolSnapshot::make(const Engines::EngineList& engines) {
  auto snapshot = std::make_shared<ToolSnapshot>();
  for (const Engine* engine : engines) {
    EngineState state;
    state.id = engine->id();
    state.info = engine->info();
    state.available = engine->isAvailable();
    state.location = engine->location();
    for (ArchiveFormat f : ArchiveFormat::all()) {
      state.reads[f] = engine->canRead(f);
      state.writes[f] = engine->canWrite(f);
    }
    // Asked only of an available engine, since finding the version may start its program.
    if (state.available) state.version = ToolVersions::of(*engine);
    snapshot->engines.push_back(std::move(state));
  }
  for (ArchiveFormat f : ArchiveFormat::all()) {
    if (const Engine* reader = Engines::defaultReader(f, engines)) snapshot->defaultReader[f] = reader->id();
    if (const Engine* writer = Engines::defaultWriter(f, engines)) snapshot->defaultWriter[f] = writer->id();
  }
  const Prefs::StringMap custom = Prefs::shared().customPaths();
  std::optional<QString> rarLocation;
  if (custom.contains(QStringLiteral("rar"))) rarLocation = custom.value(QStringLiteral("rar"));
  snapshot->rarLicense = RarLicense::find(rarLocation);
  return snapshot;
}

}  // namespace tarnwell
