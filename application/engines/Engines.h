#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "model/EngineID.h"
#include "model/Prefs.h"

namespace tarnwell {

// The registry of the seven engines and the choice of the engine that reads
// or writes a format.
//
// The registry is made once, on first use, under a one-time initialisation
// that is safe when several threads ask first at the same moment; it never
// changes afterwards and its engines live as long as the program. The choice
// functions hold no state: every call reads the settings and the engines'
// availability anew, so they may be called from any thread.
//
// Every test in the choice asks the capability first and availability
// second, except for the engine chosen in the settings (reader, writer),
// whose availability is asked first; asking for availability may make an
// engine look for its tools once.
namespace Engines {

// The seven engines in registry order: libarchive, bsdtar, Info-ZIP, ditto,
// 7-Zip, unar, rar.
const std::vector<Engine*>& all();

// The registry's engine with that id (every id has one).
Engine& engine(EngineID id);

// The engine whose stored id is exactly `storedID` ("7zz" names 7-Zip;
// "7z" or "sevenZip" name nothing); none for none or any other text.
Engine* named(const std::optional<QString>& storedID);

// The settings the choice reads: the per-format reader and writer choices
// (format stored id → engine stored id) and whether reading may go on with
// the other able engines.
struct Choices {
  Prefs::StringMap readers;
  Prefs::StringMap writers;
  bool tryOtherTools = true;

  static Choices fromPrefs(const Prefs& prefs);
};

// The engines a choice picks from. The registry by default; tests hand in
// stand-ins (for example engines that forward the capability table to the
// real ones but answer availability as the test wants).
using EngineList = std::vector<Engine*>;

// Each function comes twice: the plain form reads Prefs::shared() and the
// registry; the other takes the settings and the engines explicitly. In the
// explicit forms, fixed engine lists (the default orders) are resolved by id
// within `engines`; an id missing from it is passed over.

// The engine that makes and changes this format, or none: the engine chosen
// in the settings when it is available and can write the format, else
// defaultWriter.
Engine* writer(ArchiveFormat format);
Engine* writer(ArchiveFormat format, const Choices& choices, const EngineList& engines);

// The first able and available engine of the format's default writer list:
// rar → [rar]; 7z → [7-Zip, libarchive, bsdtar]; every other format →
// [libarchive, 7-Zip, bsdtar, Info-ZIP, ditto]. None when there is none.
Engine* defaultWriter(ArchiveFormat format);
Engine* defaultWriter(ArchiveFormat format, const EngineList& engines);

// The engine that reads this format first, or none: the engine chosen in
// the settings when it is available and can read the format, else
// defaultReader.
Engine* reader(ArchiveFormat format);
Engine* reader(ArchiveFormat format, const Choices& choices, const EngineList& engines);

// The first able and available engine of the format's default reader list:
// lha → [libarchive, 7-Zip, unar]; arj → [7-Zip, unar]; every other format
// → [libarchive, 7-Zip, unar, rar, bsdtar, Info-ZIP]. None when there is
// none.
Engine* defaultReader(ArchiveFormat format);
Engine* defaultReader(ArchiveFormat format, const EngineList& engines);

// The engines to try in order when reading this format (may be empty): the
// reader first, then, when trying other tools is on, every other able and
// available engine of [libarchive, 7-Zip, unar, rar, bsdtar, Info-ZIP], each
// once. ditto is never in the list.
std::vector<Engine*> readers(ArchiveFormat format);
std::vector<Engine*> readers(ArchiveFormat format, const Choices& choices, const EngineList& engines);

// Every engine whose canRead / canWrite is true for the format, in registry
// order, available or not.
std::vector<Engine*> thatRead(ArchiveFormat format);
std::vector<Engine*> thatRead(ArchiveFormat format, const EngineList& engines);
std::vector<Engine*> thatWrite(ArchiveFormat format);
std::vector<Engine*> thatWrite(ArchiveFormat format, const EngineList& engines);

// The options for a new archive taken from the settings: level as stored
// (the engines clamp it), no password, the ZIP encryption, hidden names,
// leave out Mac extras and leave out hidden items as set, splitMB 0.
CreateOptions createOptionsFromPrefs();
CreateOptions createOptionsFromPrefs(const Prefs& prefs);

// The credits row of each engine, as the registry gives them.
ToolInfo creditsRow(EngineID id);

}  // namespace Engines

}  // namespace tarnwell
