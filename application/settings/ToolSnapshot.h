#pragma once

#include <QString>
#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "engines/Engines.h"
#include "engines/ToolInfo.h"
#include "model/ArchiveFormat.h"
#include "model/EngineID.h"
#include "settings/RarLicense.h"

namespace tarnwell {

// What the Tools tab shows of the engines, taken at one moment: whether
// each is available, where its tool is, what it reads and writes, its
// version, and the default engines of every format. Taking it may start the
// tools (7-Zip's format list, rar's banner, the version banners), so it is
// made on a worker thread and handed to the main thread as an immutable
// snapshot (shared pointer to const).
struct ToolSnapshot {
  struct EngineState {
    EngineID id = EngineID::libarchive;
    ToolInfo info;
    bool available = false;
    std::optional<QString> location;
    std::optional<QString> version;
    std::array<bool, ArchiveFormat::count> reads{};
    std::array<bool, ArchiveFormat::count> writes{};
  };

  // In the order of the engine list it was made from (the registry's).
  std::vector<EngineState> engines;
  // Per format (case order): the engine the default order picks now.
  std::array<std::optional<EngineID>, ArchiveFormat::count> defaultReader;
  std::array<std::optional<EngineID>, ArchiveFormat::count> defaultWriter;
  // Where RARLAB's licence texts are, for the rar row's link.
  std::optional<RarLicense::Source> rarLicense;

  const EngineState* engine(EngineID id) const;

  // Blocking; reads Prefs::shared() for the custom rar folder.
  static std::shared_ptr<const ToolSnapshot> make(const Engines::EngineList& engines);
};

}  // namespace tarnwell
