// Password-protected archives: every available reader must find that the
// file needs a password and read it back with the right one. Readers that
// cannot decrypt the row's encryption must find it needed and not manage to
// read it.
#include "engines/Engines.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "selftest/SelfTestGroups.h"

namespace tarnwell {

namespace {

struct PasswordRow {
  ArchiveFormat format;
  EngineID writer;
  Prefs::ZipEncryption encryption;
};

// Reader and row pairs where reading is expected to fail. unar takes a
// password only on its command line, where every local user could read it,
// so it is never handed one.
bool readerCopes(EngineID reader, const PasswordRow& row) {
  if (reader == EngineID::unar) return false;
  if (row.format == ArchiveFormat::zip && row.encryption == Prefs::ZipEncryption::aes256 &&
      reader == EngineID::infozip)
    return false;
  if (row.format == ArchiveFormat::sevenZip && (reader == EngineID::libarchive || reader == EngineID::bsdtar))
    return false;
  return true;
}

void selfTestPasswords(const SelfTestContext& ctx, const PasswordRow& row, const Engine& writer,
                       const QString& archive) {
  CreateOptions options;
  options.level = 5;
  options.password = selfTestPassword();
  options.zipEncryption = row.encryption;
  options.encryptNames = true;
  options.leaveOutJunk = true;
  options.leaveOutHidden = Prefs::shared().leaveOutHidden();
  options.splitMB = 0;
  {
    Job job;
    writer.create(archive, row.format, {ctx.docs()}, options, job);
  }

  const QString fid = row.format.rawValue();
  const QString wid = writer.id().rawValue();
  const QByteArray expected = QByteArrayLiteral("hello Tarnwell\n");
  for (const Engine* reader : Engines::thatRead(row.format)) {
    if (!reader->isAvailable()) continue;
    ArchiveRef ref;
    ref.url = archive;
    ref.format = row.format;

    ArchiveEntry readme(QStringLiteral("Docs/readme.txt"));
    readme.raw = readme.path;
    bool needed = false;
    try {
      Job job;
      (void)reader->readEntry(ref, readme, job);
    } catch (...) {
      needed = true;
    }

    ref.password = selfTestPassword();
    std::vector<ArchiveEntry> listed;
    try {
      Job job;
      listed = reader->list(ref, job);
    } catch (...) {
      listed.clear();
    }
    std::optional<QByteArray> bytes;
    for (const ArchiveEntry& e : listed) {
      if (e.path != QLatin1String("Docs/readme.txt")) continue;
      try {
        Job job;
        bytes = reader->readEntry(ref, e, job);
      } catch (...) {
        bytes.reset();
      }
      break;
    }
    const bool readBack = bytes && *bytes == expected;
    const bool copes = readerCopes(reader->id(), row);
    // Without the password nothing may come out, whichever kind of reader.
    const bool ok = needed && (copes ? readBack : !readBack);
    QString name = QStringLiteral("password ") + fid + QStringLiteral(" by ") + wid +
                   QStringLiteral(" read by ") + reader->id().rawValue();
    if (!copes) name += QStringLiteral(" (not supported: expected to fail)");
    ctx.report.reportCheck(name, ok,
                           QStringLiteral("needed=%1 data=%2")
                               .arg(needed ? QStringLiteral("true") : QStringLiteral("false"))
                               .arg(bytes ? bytes->size() : -1));
  }
}

}  // namespace

void selfTestPasswordRows(const SelfTestContext& ctx) {
  using F = ArchiveFormat;
  using E = EngineID;
  using Z = Prefs::ZipEncryption;
  const PasswordRow rows[] = {
      {F::zip, E::libarchive, Z::aes256},
      {F::zip, E::sevenZip, Z::aes256},
      {F::zip, E::infozip, Z::zipCrypto},
      {F::sevenZip, E::sevenZip, Z::aes256},
  };
  for (const PasswordRow& row : rows) {
    const Engine& writer = Engines::engine(row.writer);
    if (!writer.isAvailable()) continue;
    const QString fid = row.format.rawValue();
    const QString wid = writer.id().rawValue();
    const QString archive = ctx.path(QStringLiteral("pw-") + wid + QLatin1Char('-') + fid + QLatin1Char('.') +
                                     row.format.extensions().first());
    guardedGroup(ctx.report, QStringLiteral("password ") + fid + QLatin1Char(' ') + wid,
                 [&] { selfTestPasswords(ctx, row, writer, archive); });
  }
}

}  // namespace tarnwell
