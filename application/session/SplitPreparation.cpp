#include "session/SplitPreparation.h"

#include <QFileInfo>

#include "formats/zip/ZipDirectory.h"
#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/WorkFolders.h"
#include "platform/PlatformText.h"
#include "session/SessionFiles.h"

namespace tarnwell {

namespace {

qint64 partsOnDisk(const QStringList& parts) {
  qint64 total = 0;
  // A part may be a link to the file that holds it: measure that file.
  for (const QString& part : parts) total += sizeOnDisk(SessionFiles::resolvedFile(part));
  return total;
}

bool sevenZipAvailable(const Engines::EngineList& engines) {
  for (Engine* e : engines)
    if (e && e->id() == EngineID::sevenZip) return e->isAvailable();
  return false;
}

ArchiveRef numbered(const Splitter::Split& set, const QString& folder, Job& job) {
  const QString out = SessionFiles::contained(folder, set.name);
  ensureFreeSpace(partsOnDisk(set.parts), folder);
  Splitter::concatenate(set.parts, out, &job);
  auto format = ArchiveFormat::byName(set.name);
  if (!format) format = ArchiveFormat::byMagic(out);
  if (!format)
    throw ArchiveError::unsupported(QStringLiteral("The parts of “") + set.name +
                                    QStringLiteral("” make a file that is not an archive. ") +
                                    platformText::joinPartsAdvice());
  return ArchiveRef{out, *format, {}, std::nullopt};
}

// Errors of the join that no other reader can get round: they end the
// preparation as they are.
bool endsPreparation(const ArchiveError& e) {
  using K = ArchiveError::Kind;
  return e.kind() == K::cancelled || e.kind() == K::toolMissing || e.kind() == K::diskSpace ||
         e.kind() == K::unsafePath || e.kind() == K::notFound;
}

ArchiveRef zipParts(const Splitter::Split& set, const QString& folder, Job& job,
                    const Engines::EngineList& engines) {
  const QString out = SessionFiles::contained(folder, set.name);
  const ArchiveRef direct{set.parts.last(), ArchiveFormat::zip, {}, std::nullopt};
  try {
    // The join reports "Joining N ZIP parts", checks the space and the
    // length of what zip wrote.
    const QString joined = Splitter::join(set, folder, &job);
    if (joined != out) moveItemReplacing(joined, out);
    // zip may still have written a file whose directory cannot be read.
    if (!ZipDirectory::entries(out)) {
      SessionFiles::removeQuietly(out);
      throw ArchiveError::failed(QStringLiteral("zip did not join the parts of “") + set.name +
                                 QStringLiteral("” into a readable archive."));
    }
    return ArchiveRef{out, ArchiveFormat::zip, {}, std::nullopt};
  } catch (const ArchiveError& e) {
    if (endsPreparation(e) || !sevenZipAvailable(engines)) throw;
    // 7-Zip follows the parts from the last one.
    return direct;
  }
}

}  // namespace

ArchiveRef prepareSplit(const Splitter::Split& set, const QString& folder, Job& job,
                        const Engines::EngineList& engines) {
  Splitter::checkComplete(set.name, set.missing);
  if (set.parts.isEmpty())
    throw ArchiveError::failed(QStringLiteral("“") + set.name + QStringLiteral("” has no parts."));
  switch (set.kind) {
    case Splitter::Kind::numbered:
      return numbered(set, folder, job);
    case Splitter::Kind::zipParts:
      return zipParts(set, folder, job, engines);
    case Splitter::Kind::rarParts:
      return ArchiveRef{set.parts.first(), ArchiveFormat::rar, set.parts, std::nullopt};
  }
  return ArchiveRef{set.parts.first(), ArchiveFormat::zip, {}, std::nullopt};
}

}  // namespace tarnwell
