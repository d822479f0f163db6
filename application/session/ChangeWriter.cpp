/*
 * Picks the engine for changing an archive, or a refusal text in its place. Formats other than
 * cpio, and cpio dialects other than newc and crc, go straight to the writer the settings choose.
 * For those two dialects the engine must also pass keepsForm().
 */
#include "session/ChangeWriter.h"

#include "formats/cpio/CpioDialect.h"

namespace tarnwell {

namespace {

// libarchive changes a new-style cpio entry by entry and keeps its form (and
// its checksums); a split one it makes anew like every other writer.
bool keepsForm(const Engine& engine, const ArchiveRef& ref) {
  return engine.id() == EngineID::libarchive && ref.volumes.isEmpty();
}

}  // namespace

ChangeWriter ChangeWriter::of(const ArchiveRef& ref, const Engines::Choices& choices,
                              const Engines::EngineList& engines) {
  Engine* chosen = Engines::writer(ref.format, choices, engines);
  if (!chosen || ref.format != ArchiveFormat::cpio) return {chosen, std::nullopt};
  const CpioDialect dialect = cpioDialectOf(ref.volumes.isEmpty() ? ref.url : ref.volumes.first());
  if (dialect != CpioDialect::newc && dialect != CpioDialect::crc) return {chosen, std::nullopt};
  if (keepsForm(*chosen, ref)) return {chosen, std::nullopt};
  // The settings are passed over here: the first available libarchive engine that can write the
  // format is taken. A split archive fails keepsForm() with every engine, so it ends in the
  // refusal below even when libarchive was the chosen writer.
  for (Engine* engine : engines)
    if (engine->id() == EngineID::libarchive && engine->isAvailable() && engine->canWrite(ref.format) &&
        keepsForm(*engine, ref))
      return {engine, std::nullopt};
  const QString what = dialect == CpioDialect::crc
                           ? QStringLiteral("This CPIO carries a checksum for every file, and ") +
                                 chosen->info().name + QStringLiteral(" would write it again without them")
                           : QStringLiteral("This CPIO is in the new (SVR4) form, and ") +
                                 chosen->info().name + QStringLiteral(" would write it again in the old one");
  return {nullptr, what + QStringLiteral(", so it is not changed here. You can open, drag out and unpack.")};
}

}  // namespace tarnwell
