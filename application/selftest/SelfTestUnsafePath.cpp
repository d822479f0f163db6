// An entry whose path climbs out of the destination ("../escaped.txt") must
// never be written outside it: the libarchive engine refuses it or keeps it
// inside the destination.
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/Job.h"
#include "model/Run.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"

namespace tarnwell {

namespace files = selftestFiles;

// Builds a tar with bsdtar whose one entry is stored as "../escaped.txt", then has the libarchive
// engine list and unpack it. A failed setup throws, while what the engine does ends in one
// reported check. That check passes when the engine refuses the path as unsafe or finishes
// normally, provided in both cases that no file appeared outside the destination.
void selfTestUnsafePath(const SelfTestContext& ctx) {
  const QString source = ctx.path(QStringLiteral("evil-src"));
  const QString archive = ctx.path(QStringLiteral("evil.tar"));
  const QString out = ctx.path(QStringLiteral("evil-out"));
  // The check relies on this path lying beside evil-out, because that is where "../escaped.txt"
  // leads from there.
  const QString escaped = ctx.path(QStringLiteral("escaped.txt"));
  const QString hostile = QStringLiteral("../escaped.txt");

  files::makeFolderQuietly(source);
  files::writeAtomically(source + QStringLiteral("/a.txt"), QByteArrayLiteral("x"));
  const Engine& bsdtar = Engines::engine(EngineID::bsdtar);
  const QString tool = bsdtar.location().value_or(QStringLiteral("/usr/bin/bsdtar"));
  // The commas delimit the -s substitution: a.txt is read from the source folder but stored as
  // ../escaped.txt.
  const Run::Output made =
      Run::run(tool,
               {QStringLiteral("-cf"), archive, QStringLiteral("-C"), source, QStringLiteral("-s"),
                QStringLiteral(",a.txt,../escaped.txt,"), QStringLiteral("a.txt")},
               std::nullopt, Run::Sink::capture());
  // The check means something only when the hostile archive is really there.
  const Run::Output listed =
      Run::run(tool, {QStringLiteral("-tf"), archive}, std::nullopt, Run::Sink::capture());
  const QStringList names = listed.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  // The listing decides, not the exit code of the creating run, which only goes into the message.
  if (!files::exists(archive) || listed.status != 0 || !names.contains(hostile))
    throw ArchiveError::failed(
        QStringLiteral("bsdtar did not make an archive holding \u201C%1\u201D (code %2): %3")
            .arg(hostile)
            .arg(made.status)
            .arg(made.err.trimmed().isEmpty() ? listed.err.trimmed() : made.err.trimmed()));
  files::makeFolderQuietly(out);

  const QString name = QStringLiteral("zip-slip refused or contained");
  const Engine& libarchive = Engines::engine(EngineID::libarchive);
  ArchiveRef ref;
  ref.url = archive;
  ref.format = ArchiveFormat::tar;
  try {
    {
      // Listing sits inside the try too, so a refusal at this stage is judged like one while
      // unpacking.
      Job job;
      (void)libarchive.list(ref, job);
    }
    {
      Job job;
      libarchive.extract(ref, std::nullopt, out, job);
    }
  } catch (const ArchiveError& e) {
    // Refused as unsafe: the one error that counts as a pass.
    const bool refused = e.kind() == ArchiveError::Kind::unsafePath && !files::exists(escaped);
    ctx.report.reportCheck(name, refused, oneLine(e.description()));
    return;
  } catch (...) {
    // Any other exception becomes a failed check instead of leaving this function.
    ctx.report.reportCheck(name, false, oneLine(errorText(std::current_exception())));
    return;
  }
  ctx.report.reportCheck(name, !files::exists(escaped),
                         QStringLiteral("\u201C%1\u201D was written outside the destination").arg(escaped));
}

}  // namespace tarnwell
