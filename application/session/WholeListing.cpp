/*
 * Judges whether a reader's list covers the whole archive. A ZIP is measured first against its own
 * central directory, then the names of any format are searched for lost characters. The directory
 * is read on first need and shared by both public checks of the object.
 */
#include "session/WholeListing.h"

#include <QFileInfo>
#include <algorithm>

namespace tarnwell {

WholeListing::WholeListing(const ArchiveRef& ref) : ref_(ref) {}

const std::optional<ZipWholeness::Directory>& WholeListing::directory() {
  // Set before the check, so that an answer of none is remembered too and the file is not read
  // again.
  if (!read_) {
    read_ = true;
    // Only a ZIP in one file has a directory of its own to judge.
    if (ref_.format == ArchiveFormat::zip && ref_.volumes.isEmpty()) directory_ = ZipWholeness::check(ref_.url);
  }
  return directory_;
}

bool WholeListing::namesLost(const Engine& reader, const std::vector<ArchiveEntry>& entries) {
  if (reader.id() == EngineID::libarchive) return false;
  return std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) {
    return e.nameNotAsStored || e.path.contains(QChar::ReplacementCharacter) ||
           (e.raw && e.raw->contains(QChar::ReplacementCharacter));
  });
}

// For "photos.zip" both readers give "photos"; for a file called "photos", 7-Zip gives "photos~"
// and unar "photos".
QString WholeListing::inventedName(EngineID reader, const QString& archive) {
  const QFileInfo file(archive);
  const QString base = file.completeBaseName();
  if (reader == EngineID::sevenZip) return file.suffix().isEmpty() ? file.fileName() + QLatin1Char('~') : base;
  if (reader == EngineID::unar) return file.suffix().isEmpty() ? file.fileName() : base;
  return {};
}

std::optional<ArchiveError> WholeListing::rejection(const Engine& reader, std::vector<ArchiveEntry>& entries) {
  QString why;
  if (const auto& dir = directory()) {
    // The entries such a reader made up for empty names are no entries.
    const QString invented = dir->emptyNames > 0 ? inventedName(reader.id(), ref_.url) : QString();
    if (!invented.isEmpty()) {
      // Removes no more rows than the directory has empty names: with one of them and two files
      // listed as "photos", the first goes and the second stays. The caller's list is changed even
      // when no rejection follows.
      qint64 left = dir->emptyNames;
      std::erase_if(entries, [&](const ArchiveEntry& e) {
        if (left == 0 || e.isDirectory || e.path != invented) return false;
        --left;
        return true;
      });
    }
    why = dir->problem;
    if (why.isEmpty())
      why = ZipWholeness::listingProblem(*dir, qint64(entries.size()), reader.info().name,
                                         reader.id() == EngineID::unar);
  }
  if (why.isEmpty() && namesLost(reader, entries))
    why = reader.info().name +
          QStringLiteral(" could not read the names of this archive as they are stored, so its list cannot be "
                         "trusted.");
  if (why.isEmpty()) return std::nullopt;
  // The list is moved into the error, so the caller must not count on `entries` after a rejection.
  return ArchiveError::damaged(ArchiveError::Damage::structure, why).withListing(std::move(entries));
}

std::optional<ArchiveError> WholeListing::directoryDamage() {
  const auto& dir = directory();
  if (!dir || dir->problem.isEmpty()) return std::nullopt;
  return ArchiveError::damaged(ArchiveError::Damage::structure, dir->problem);
}

}  // namespace tarnwell
