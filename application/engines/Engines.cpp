/*
 * Builds the one set of engine objects and picks from it the engine, or the ordered list of
 * engines, for a format. The short forms pass the shared settings and the registry to the explicit
 * forms, which do the work. There, chosen turns a stored setting into an engine, and one that is
 * missing or fails its tests gives way to the default order, walked by id through byID. creditsRow
 * supplies the descriptive row that makeRegistry hands to each engine, so it runs while the
 * registry is still being built and must not call all().
 */
#include "engines/Engines.h"

#include <array>
#include <memory>

#include "engines/BsdtarEngine.h"
#include "engines/DittoEngine.h"
#include "engines/InfoZipEngine.h"
#include "engines/RarEngine.h"
#include "engines/SevenZipEngine.h"
#include "engines/UnarEngine.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "platform/PlatformText.h"

namespace tarnwell::Engines {

namespace {

using F = ArchiveFormat;
using E = EngineID;

// Uses a private engine with a blank row to find the library. Asking the registry instead would
// re-enter the initialisation of its static, which is undefined behaviour, and giving the probe
// its real row would call this function again without end.
QString libarchiveKind() {
  // The location is where the library really is in this process.
  static const LibArchiveEngine probe{ToolInfo{}};
  // The plain name stands in when the engine reports no location.
  return platformText::libarchiveKind(probe.location().value_or(QStringLiteral("libarchive")));
}

// The order here is also the order in which thatRead and thatWrite answer for the registry.
std::vector<Engine*> makeRegistry() {
  // Owned for the life of the program: the registry is never torn down, so
  // no engine can be used after its destruction during exit.
  return {
      new LibArchiveEngine(creditsRow(E::libarchive)),
      new BsdtarEngine(creditsRow(E::bsdtar)),
      new InfoZipEngine(creditsRow(E::infozip)),
      new DittoEngine(creditsRow(E::ditto)),
      new SevenZipEngine(creditsRow(E::sevenZip)),
      new UnarEngine(creditsRow(E::unar)),
      new RarEngine(creditsRow(E::rar)),
  };
}

// Null entries in the list are skipped, and the first engine with the id wins. Callers that pass
// their own list must expect null for an id it lacks.
Engine* byID(EngineID id, const EngineList& engines) {
  for (Engine* e : engines)
    if (e && e->id() == id) return e;
  return nullptr;
}

// Candidates in order of preference, not a promise that they can write the format: ditto stands in
// the general list for formats other than ZIP too, and defaultWriter drops it there because its
// canWrite says no.
std::vector<EngineID> defaultWriterOrder(ArchiveFormat format) {
  if (format == F::rar) return {E::rar};
  if (format == F::sevenZip) return {E::sevenZip, E::libarchive, E::bsdtar};
  return {E::libarchive, E::sevenZip, E::bsdtar, E::infozip, E::ditto};
}

// The general list leaves out ditto, whose canRead is false for every format. As with writers,
// defaultReader still asks each candidate whether it can read the format.
std::vector<EngineID> defaultReaderOrder(ArchiveFormat format) {
  if (format == F::lha) return {E::libarchive, E::sevenZip, E::unar};
  if (format == F::arj) return {E::sevenZip, E::unar};
  return {E::libarchive, E::sevenZip, E::unar, E::rar, E::bsdtar, E::infozip};
}

// Null covers three cases alike: no choice stored for the format, a stored id that names no
// engine, and an engine missing from the list. The caller then uses its default, so an outdated
// setting does no harm. Ability and availability are left to the caller to test.
Engine* chosen(const Prefs::StringMap& map, ArchiveFormat format, const EngineList& engines) {
  const auto it = map.constFind(format.rawValue());
  if (it == map.constEnd()) return nullptr;
  const auto id = EngineID::fromRawValue(it.value());
  return id ? byID(*id, engines) : nullptr;
}

}  // namespace

const std::vector<Engine*>& all() {
  static const std::vector<Engine*> registry = makeRegistry();
  return registry;
}

Engine& engine(EngineID id) {
  // The answer of byID is not tested for null, so this relies on makeRegistry holding an engine
  // for every id; a new EngineID needs its entry there first.
  return *byID(id, all());
}

Engine* named(const std::optional<QString>& storedID) {
  if (!storedID) return nullptr;
  // Unknown text stops here as none, so engine() is called with a real id only.
  const auto id = EngineID::fromRawValue(*storedID);
  return id ? &engine(*id) : nullptr;
}

Choices Choices::fromPrefs(const Prefs& prefs) {
  // Filled by position. The reader and writer maps have the same type, so swapping them would
  // still compile and would exchange the user's choices.
  return {prefs.readers(), prefs.writers(), prefs.tryOtherTools()};
}

Engine* writer(ArchiveFormat format) {
  return writer(format, Choices::fromPrefs(Prefs::shared()), all());
}

// A chosen engine that fails either test is passed over without an error. With ditto chosen for
// 7z, canWrite is false and the search goes on with 7-Zip, then libarchive, then bsdtar.
Engine* writer(ArchiveFormat format, const Choices& choices, const EngineList& engines) {
  if (Engine* choice = chosen(choices.writers, format, engines))
    if (choice->isAvailable() && choice->canWrite(format)) return choice;
  return defaultWriter(format, engines);
}

Engine* defaultWriter(ArchiveFormat format) {
  return defaultWriter(format, all());
}

Engine* defaultWriter(ArchiveFormat format, const EngineList& engines) {
  // Asking canWrite first spares a lookup of tools that could not make the format anyway. For rar
  // the list has one name, so without a usable rar engine the answer is null.
  for (EngineID id : defaultWriterOrder(format))
    if (Engine* e = byID(id, engines); e && e->canWrite(format) && e->isAvailable()) return e;
  return nullptr;
}

Engine* reader(ArchiveFormat format) {
  return reader(format, Choices::fromPrefs(Prefs::shared()), all());
}

// The same fallback as in writer, but with the readers map and canRead, so one format may be read
// by one engine and written by another.
Engine* reader(ArchiveFormat format, const Choices& choices, const EngineList& engines) {
  if (Engine* choice = chosen(choices.readers, format, engines))
    if (choice->isAvailable() && choice->canRead(format)) return choice;
  return defaultReader(format, engines);
}

Engine* defaultReader(ArchiveFormat format) {
  return defaultReader(format, all());
}

Engine* defaultReader(ArchiveFormat format, const EngineList& engines) {
  for (EngineID id : defaultReaderOrder(format))
    if (Engine* e = byID(id, engines); e && e->canRead(format) && e->isAvailable()) return e;
  return nullptr;
}

std::vector<Engine*> readers(ArchiveFormat format) {
  return readers(format, Choices::fromPrefs(Prefs::shared()), all());
}

// The result has no repeats and no engine that cannot run now. If 7-Zip is chosen and all six can
// read the format and are available, the order is 7-Zip, libarchive, unar, rar, bsdtar, Info-ZIP.
std::vector<Engine*> readers(ArchiveFormat format, const Choices& choices, const EngineList& engines) {
  std::vector<Engine*> list;
  if (Engine* first = reader(format, choices, engines)) list.push_back(first);
  if (!choices.tryOtherTools) return list;
  // This list is the same for every format and wider than the default orders for lha and arj. An
  // able bsdtar is thus added for lha, although defaultReader does not consider it, and the result
  // can hold engines even when reader found none.
  for (EngineID id : {E::libarchive, E::sevenZip, E::unar, E::rar, E::bsdtar, E::infozip}) {
    Engine* e = byID(id, engines);
    if (!e || !e->canRead(format) || !e->isAvailable()) continue;
    bool seen = false;
    // Compares ids because the first engine also has its place in the fixed list and would
    // otherwise be tried twice.
    for (Engine* have : list) seen = seen || have->id() == id;
    if (!seen) list.push_back(e);
  }
  return list;
}

std::vector<Engine*> thatRead(ArchiveFormat format) {
  return thatRead(format, all());
}

// Answers what could be read if the tools were there, so an engine listed here may still be unable
// to run.
std::vector<Engine*> thatRead(ArchiveFormat format, const EngineList& engines) {
  std::vector<Engine*> list;
  for (Engine* e : engines)
    if (e && e->canRead(format)) list.push_back(e);
  return list;
}

std::vector<Engine*> thatWrite(ArchiveFormat format) {
  return thatWrite(format, all());
}

// Availability is not asked here, yet rar is missing while its tool is not found, because its
// canWrite already depends on that.
std::vector<Engine*> thatWrite(ArchiveFormat format, const EngineList& engines) {
  std::vector<Engine*> list;
  for (Engine* e : engines)
    if (e && e->canWrite(format)) list.push_back(e);
  return list;
}

CreateOptions createOptionsFromPrefs() {
  return createOptionsFromPrefs(Prefs::shared());
}

// Takes a snapshot: later changes to the settings do not reach options already handed out. The
// password and the split size are not read from the settings, so a caller that wants either sets
// it on the result.
CreateOptions createOptionsFromPrefs(const Prefs& prefs) {
  CreateOptions o;
  // Not limited here; DittoEngine, for one, clamps it when it builds its arguments.
  o.level = prefs.level();
  o.password = std::nullopt;
  o.zipEncryption = prefs.zipEncryption();
  o.encryptNames = prefs.encryptNames();
  o.leaveOutJunk = prefs.leaveOutMacJunk();
  o.leaveOutHidden = prefs.leaveOutHidden();
  o.splitMB = 0;
  return o;
}

// The values go into ToolInfo by position, and nearly all are texts, so two in the wrong order
// would still compile. std::nullopt keeps the place of a value a tool does not have; leaving it
// out would shift those behind it.
ToolInfo creditsRow(EngineID id) {
  // These three are shared by the libarchive and bsdtar rows, which describe the same project.
  const QString libarchiveLicense =
      QStringLiteral("https://github.com/libarchive/libarchive/blob/master/COPYING");
  const QString libarchiveHome = QStringLiteral("https://www.libarchive.org");
  const QString libarchiveSource = QStringLiteral("https://github.com/libarchive/libarchive");
  switch (id) {
    case E::libarchive:
      return {QStringLiteral("libarchive (API)"),
              libarchiveKind(),
              QStringLiteral("Tim Kientzle and the libarchive project"),
              QStringLiteral("BSD 2-clause"),
              libarchiveLicense,
              libarchiveHome,
              std::nullopt,
              libarchiveSource,
              QStringLiteral(
                  "Reads ZIP (also AES), 7z, RAR and RAR5, TAR, GZ, BZ2, XZ, ISO, CAB, CPIO, XAR and LHA. "
                  "Writes ZIP (with AES-256 or ZipCrypto passwords), 7z (no password), TAR, "
                  "TAR.GZ/BZ2/XZ, GZ/BZ2/XZ and CPIO. Cannot unlock 7z or RAR passwords: 7-Zip does "
                  "that.")};
    case E::bsdtar:
      return {QStringLiteral("bsdtar (command line)"),
              platformText::bsdtarKind(),
              QStringLiteral("the libarchive project"),
              QStringLiteral("BSD 2-clause"),
              libarchiveLicense,
              libarchiveHome,
              std::nullopt,
              libarchiveSource,
              QStringLiteral("The same library as the libarchive API, run as a separate program.")};
    case E::infozip:
      return {QStringLiteral("Info-ZIP zip / unzip (command line)"),
              platformText::infoZipKind(),
              QStringLiteral("Info-ZIP"),
              QStringLiteral("Info-ZIP license (BSD-style)"),
              QStringLiteral("https://infozip.sourceforge.net/license.html"),
              QStringLiteral("https://infozip.sourceforge.net/"),
              std::nullopt,
              QStringLiteral("https://infozip.sourceforge.net/"),
              QStringLiteral(
                  "ZIP only. Passwords are ZipCrypto (weak but opens everywhere); cannot unlock AES-256 "
                  "ZIPs. Can split ZIPs (.z01, .z02 …).")};
    case E::ditto:
      return {QStringLiteral("ditto (command line)"),
              platformText::dittoKind(),
              QStringLiteral("Apple Inc."),
              QStringLiteral("Part of macOS"),
              QStringLiteral("https://www.apple.com/legal/sla/"),
              QStringLiteral("https://ss64.com/mac/ditto.html"),
              std::nullopt,
              std::nullopt,
              platformText::dittoNotes()};
    // The fixed note ends in a space because the text from platformText is joined directly to it;
    // the unar and rar rows do the same.
    case E::sevenZip:
      return {QStringLiteral("7-Zip 7zz (command line)"),
              platformText::sevenZipKind(),
              QStringLiteral("Igor Pavlov"),
              QStringLiteral(
                  "GNU LGPL 2.1 or later, with parts under BSD 3-clause and BSD 2-clause, and the unRAR "
                  "license restriction"),
              QStringLiteral("https://www.7-zip.org/license.txt"),
              QStringLiteral("https://www.7-zip.org/"),
              QStringLiteral("https://www.7-zip.org/download.html"),
              QStringLiteral("https://github.com/ip7z/7zip/releases"),
              QStringLiteral(
                  "Reads almost everything (ZIP, 7z, RAR, TAR, ISO, CAB, ARJ, LZH, …) including "
                  "password-protected 7z, ZIP and RAR. Writes 7z and ZIP with AES-256, TAR, GZ, BZ2 and "
                  "XZ, and splits archives into parts. ") +
                  platformText::sevenZipCopyNote()};
    case E::unar:
      return {QStringLiteral("The Unarchiver unar / lsar (command line)"),
              QStringLiteral("Command line · not included; install it yourself"),
              QStringLiteral("Dag Ågren and contributors (XADMaster)"),
              QStringLiteral("GNU LGPL 2.1"),
              QStringLiteral("https://github.com/MacPaw/XADMaster/blob/master/LICENSE"),
              QStringLiteral("https://theunarchiver.com/command-line"),
              platformText::unarDownload(),
              QStringLiteral("https://github.com/MacPaw/XADMaster"),
              QStringLiteral(
                  "Reads a very wide range of old and new formats, including RAR, 7z, LZH, ARJ and old "
                  "Mac formats. Read only. ") +
                  platformText::unarInstallNote()};
    case E::rar:
      return {
          QStringLiteral("RARLAB rar / unrar (command line)"),
          QStringLiteral("Command line · not included; install it yourself"),
          QStringLiteral("Eugene Roshal / RARLAB"),
          QStringLiteral("Proprietary: rar is shareware (trial, then a license must be bought); unrar is "
                         "freeware"),
          QStringLiteral("https://www.rarlab.com/license.htm"),
          QStringLiteral("https://www.rarlab.com/"),
          QStringLiteral("https://www.rarlab.com/download.htm"),
          std::nullopt,
          QStringLiteral("The only tool that can make RAR archives. Not open source, so Tarnwell does not "
                         "include it: ") +
              platformText::rarDownloadNote()};
  }
  // Reached when no case matches; the row is then blank, so a new engine needs its own case above.
  return {};
}

}  // namespace tarnwell::Engines
