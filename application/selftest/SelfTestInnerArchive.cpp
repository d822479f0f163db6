// An archive inside an archive: recognised as one to go into, taken out and
// listed, changed, and carried back into the outer archive, which then holds
// the changed copy once.
#include "engines/Engines.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"
#include "selftest/SelfTestSessions.h"

namespace tarnwell {

namespace files = selftestFiles;
namespace sessions = selftestSessions;

namespace {

// What going into an entry as an archive asks of it.
bool goesInto(const ArchiveEntry& entry) {
  // The name alone decides the format, so a folder called "x.zip" has to be ruled out by its kind,
  // and a link likewise.
  return !entry.isDirectory && !entry.isSymlink && ArchiveFormat::byName(entry.name()).has_value();
}

// Takes the entry out of the outer archive and returns the path of the copy, which the callers
// open as an archive of its own.
QString inner(ArchiveSession& outer, const ArchiveEntry& entry) {
  Job job;
  return outer.extractInner(entry, job);
}

}  // namespace

void selfTestInnerArchive(const SelfTestContext& ctx) {
  SelfTestReporter& report = ctx.report;
  const QString nest = ctx.path(QStringLiteral("nest"));
  // An outer archive left from before could otherwise be taken for this run's result.
  files::removeQuietly(nest);
  files::makeFolder(nest + QStringLiteral("/Box"));

  sessions::make(nest + QStringLiteral("/Box/inner.zip"), ArchiveFormat::zip, {ctx.docs()}, nullptr,
                 sessions::sampleOptions());
  // Two different formats are nested when 7z can be written; otherwise zip goes into zip. The
  // check's name shows which pair it was.
  const ArchiveFormat outerFormat =
      Engines::writer(ArchiveFormat::sevenZip) ? ArchiveFormat::sevenZip : ArchiveFormat::zip;
  const QString fid = outerFormat.rawValue();
  const QString outerFile = nest + QStringLiteral("/outer.") + outerFormat.extensions().first();
  CreateOptions outerOptions = sessions::sampleOptions();
  outerOptions.leaveOutJunk = Prefs::shared().leaveOutMacJunk();
  sessions::make(outerFile, outerFormat, {nest + QStringLiteral("/Box")}, nullptr, outerOptions);

  const auto outer = sessions::opened(outerFile);
  const auto listed = sessions::entry(*outer, QStringLiteral("Box/inner.zip"));
  // The later steps all need this entry, so the group ends here with a failed check that shows
  // what was listed.
  if (!listed) {
    report.reportCheck(QStringLiteral("archive inside an archive is listed"), false,
                       listForm(sessions::sortedPaths(*outer)));
    return;
  }
  ArchiveEntry plainFile(QStringLiteral("Box/readme.txt"));
  report.reportCheck(QStringLiteral("archive inside an archive is gone into, a folder is not"),
                     goesInto(*listed) && !goesInto(plainFile));

  const auto innerSession = sessions::opened(inner(*outer, *listed));
  report.reportCheck(
      QStringLiteral("archive inside an archive lists (") + fid + QStringLiteral(" \u25B8 zip)"),
      sessions::contains(*innerSession, QStringLiteral("Docs/readme.txt")) &&
          sessions::contains(*innerSession, QStringLiteral("Docs/Deep/h\u00E9llo w\u00F6rld [1].txt")),
      listForm(sessions::sortedPaths(*innerSession)));

  const QString added = nest + QStringLiteral("/added.txt");
  files::writeAtomically(added, "added inside\n");
  // The inner change must be finished before the next line, which packs the inner file as it then
  // is on disk.
  sessions::apply(*innerSession, EditOp::add({added}, QStringLiteral("Docs")));
  // The target is the entry's own folder, Box, so the changed copy takes the place of
  // Box/inner.zip instead of landing at the top.
  sessions::apply(*outer, EditOp::add({innerSession->fileURL()}, listed->parentPath()));

  // Opened anew from the file, so the checks see what was saved and not what the first session
  // still remembers.
  const auto outerAgain = sessions::opened(outerFile);
  // If the entry is gone, the old one stands in, so that an empty optional is not read.
  const ArchiveEntry again = sessions::entry(*outerAgain, QStringLiteral("Box/inner.zip")).value_or(*listed);
  const auto innerAgain = sessions::opened(inner(*outerAgain, again));
  // random.bin was there before the change, so finding it shows that adding a file kept the rest.
  report.reportCheck(QStringLiteral("change inside an inner archive is saved into the outer one"),
                     sessions::contains(*innerAgain, QStringLiteral("Docs/added.txt")) &&
                         sessions::contains(*innerAgain, QStringLiteral("Docs/random.bin")),
                     listForm(sessions::sortedPaths(*innerAgain)));
  // Counts by the end of the path, so a second copy in another folder is found as well:
  // Box/inner.zip alone gives 1, with another at the top it gives 2.
  int copies = 0;
  const QStringList outerPaths = sessions::sortedPaths(*outerAgain);
  for (const QString& p : outerPaths)
    if (p.endsWith(QLatin1String("inner.zip"))) ++copies;
  report.reportCheck(QStringLiteral("outer archive keeps one inner archive"), copies == 1,
                     listForm(outerPaths));

  // The reverse of the opening order, so each inner session closes before the outer one that its
  // file came from.
  innerAgain->close();
  outerAgain->close();
  innerSession->close();
  outer->close();
}

}  // namespace tarnwell
