/*
 * Chooses how libarchive is to write an archive: writerPlan turns a format and the user's options
 * into names and option strings, or throws if the combination cannot be made. It touches no
 * archive itself. setWriterOptions then hands such strings to a writer, whose format and filter
 * must be set by then, as the options are addressed to them by name.
 */
#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>

#include <algorithm>

#include "engines/libarchive/LibArchiveReading.h"
#include "model/ArchiveError.h"

namespace tarnwell {

using F = ArchiveFormat;

LibArchiveInProcess::WriterPlan LibArchiveInProcess::writerPlan(ArchiveFormat format,
                                                                const CreateOptions& options) {
  // Levels outside the range are pulled in, not refused: 12 becomes 9 and -3 becomes 0, which
  // means storing for zip and 7z.
  const int n = std::clamp(options.level, 0, 9);
  const bool store = n < 1;
  // An empty password counts as none.
  const bool withPassword = options.password && !options.password->isEmpty();
  const QString level = QString::number(n);
  // Throwing keeps a user who set a password from getting an unprotected archive without notice.
  const auto refusePassword = [&] {
    if (withPassword)
      throw ArchiveError::unsupported(format.displayName() +
                                      QStringLiteral(" archives cannot have a password."));
  };
  WriterPlan plan;
  switch (format) {
    case F::zip:
      plan.format = QStringLiteral("zip");
      plan.options << (store ? QStringLiteral("zip:compression=store")
                             : QStringLiteral("zip:compression-level=") + level);
      if (withPassword) {
        plan.options << (options.zipEncryption == Prefs::ZipEncryption::zipCrypto
                             ? QStringLiteral("zip:encryption=traditional")
                             : QStringLiteral("zip:encryption=aes256"));
        // Records just that a passphrase is needed; the password itself stays out of the option
        // strings.
        plan.passphrase = true;
      }
      return plan;
    case F::sevenZip:
      if (withPassword)
        throw ArchiveError::unsupported(QStringLiteral(
            "libarchive cannot put a password on 7z archives. Choose 7-Zip in Settings ▸ Tools."));
      plan.format = QStringLiteral("7zip");
      // Two options may share one string, separated by a comma, as libarchive splits them itself.
      plan.options << (store ? QStringLiteral("7zip:compression=store")
                             : QStringLiteral("7zip:compression=lzma2,7zip:compression-level=") + level);
      return plan;
    case F::tar:
    case F::cpio:
      refusePassword();
      // This is libarchive's restricted pax, which adds extended headers only where plain ustar
      // cannot hold an entry. Neither format compresses, so the level has no effect.
      plan.format = format == F::tar ? QStringLiteral("paxr") : QStringLiteral("cpio");
      return plan;
    case F::tgz:
    case F::tbz2:
    case F::txz:
    case F::gz:
    case F::bz2:
    case F::xz: {
      refusePassword();
      const bool single = format.isSingleFile();
      // A single compressed file is written raw, as bare content with no archive header around it.
      plan.format = single ? QStringLiteral("raw") : QStringLiteral("paxr");
      if (format == F::tgz || format == F::gz) {
        plan.filter = QStringLiteral("gzip");
        plan.options << QStringLiteral("gzip:compression-level=") + level;
        // The compression kind and level repeat the choice made in the filter and its option
        // string, so the two must be changed together.
        plan.compression = StreamCompressor::Kind::gzip;
        plan.level = n;
      } else if (format == F::tbz2 || format == F::bz2) {
        plan.filter = QStringLiteral("bzip2");
        // bzip2 has no level 0, so its lowest level, 1, stands in.
        plan.options << QStringLiteral("bzip2:compression-level=") + QString::number(std::max(n, 1));
        plan.compression = StreamCompressor::Kind::bzip2;
        plan.level = std::max(n, 1);
      } else {
        plan.filter = QStringLiteral("xz");
        plan.options << QStringLiteral("xz:compression-level=") + level;
        plan.compression = StreamCompressor::Kind::xz;
        plan.level = n;
      }
      return plan;
    }
    default:
      throw ArchiveError::unsupported(QStringLiteral("libarchive cannot make ") + format.displayName() +
                                      QStringLiteral(" archives."));
  }
}

void LibArchiveInProcess::setWriterOptions(struct archive* writer, const QStringList& options) {
  for (const QString& option : options) {
    // Options go in one at a time so that a failure can name the one at fault. Any result but
    // ARCHIVE_OK counts as a failure, warnings included.
    if (archive_write_set_options(writer, option.toUtf8().constData()) == ARCHIVE_OK) continue;
    // libarchive's own message is preferred; the text below serves when it left none.
    if (archive_error_string(writer)) throw reading::readError(writer);
    throw ArchiveError::failed(QStringLiteral("libarchive did not take the option “") + option +
                               QStringLiteral("”."));
  }
}

}  // namespace tarnwell
