// Split sets: archives made in parts and opened again from one part; sets
// made by 7-Zip, by Info-ZIP's zip and by our own cutting found from a part
// in the middle, opened and joined; the name of a missing part; RAR volume
// names of both styles.
#include <algorithm>

#include "engines/Engines.h"
#include "engines/SevenZipEngine.h"
#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/Job.h"
#include "model/Run.h"
#include "model/Splitter.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"
#include "selftest/SelfTestSessions.h"

namespace tarnwell {

namespace files = selftestFiles;
namespace sessions = selftestSessions;

namespace {

QStringList namesOf(const QStringList& paths) {
  QStringList names;
  for (const QString& p : paths) names << files::fileName(p);
  return names;
}

// The listing's size, with the folders the index adds counted in.
QString countDetail(const ArchiveSession& s) {
  return QString::number(sessions::index(s)->all().size());
}

// The part a user would open: .001, the .zip of a ZIP set or part1 of a RAR
// set, else the first one.
QString partToOpen(const QStringList& parts) {
  QStringList sorted = parts;
  // Compares file names and not whole paths. "new.part1.rar" comes before "new.part10.rar",
  // because the dot sorts before the digit, so the contains test below meets part1 first.
  std::sort(sorted.begin(), sorted.end(), [](const QString& a, const QString& b) {
    return plainLess(files::fileName(a), files::fileName(b));
  });
  for (const QString& p : sorted) {
    const QString name = files::fileName(p);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1);
    // For parts.z01, parts.z02 and parts.zip the first two match nothing and the loop goes on to
    // parts.zip, which sorts last as "i" follows the digits.
    if (name.endsWith(QLatin1String(".001")) || extension == QLatin1String("zip") ||
        name.contains(QLatin1String("part1")))
      return p;
  }
  // Needs a list with at least one part; selfTestSplit throws on an empty one before it calls
  // here. This is the first in the caller's order, not in the sorted one.
  return parts.first();
}

// Makes one split archive with the given engine and opens it from the part a user would pick.
// Whatever it throws is left to the guardedGroup around it in selfTestSplitRows.
void selfTestSplit(const SelfTestContext& ctx, const QString& archive, ArchiveFormat format, Engine& engine) {
  const QString row = format.rawValue() + QStringLiteral(" via ") + engine.id().rawValue();
  CreateOptions options = sessions::sampleOptions();
  options.level = 0;
  options.splitMB = 1;
  // random.bin goes in twice, inside Docs and once more as an item of its own, which gives the
  // splitter more data to cut.
  const QStringList parts = sessions::make(
      archive, format, {ctx.docs(), ctx.docs() + QStringLiteral("/random.bin")}, &engine, options);
  ctx.report.reportCheck(QStringLiteral("split ") + row + QStringLiteral(" made parts"), parts.size() > 1,
                         listForm(namesOf(parts)));
  // The check above has already failed; this stops the row before partToOpen asks an empty list
  // for its first element.
  if (parts.isEmpty()) throw ArchiveError::failed(QStringLiteral("No part was written."));
  const auto s = sessions::opened(partToOpen(parts));
  // Listing the right file isn't enough: a session on a split set must also give a reason for
  // being read-only.
  ctx.report.reportCheck(
      QStringLiteral("open split ") + row,
      sessions::contains(*s, QStringLiteral("Docs/random.bin")) && s->readOnlyReason().has_value(),
      countDetail(*s) + QStringLiteral(" entries"));
  s->close();
}

// Leaves the joined vol.7z in the folder next to its parts, which the last check of rarNames
// relies on.
void sevenZipVolumes(const SelfTestContext& ctx, const QString& parts, const QString& tool) {
  SelfTestReporter& report = ctx.report;
  {
    Job job;
    // Volumes of 600 KB, stored without compression, so how many there are follows from the size
    // of Docs. The exit status isn't looked at; the search below judges the outcome.
    Run::run(tool,
             {QStringLiteral("a"), QStringLiteral("-v600k"), QStringLiteral("-mx=0"),
              parts + QStringLiteral("/vol.7z"), ctx.docs()},
             std::nullopt, Run::Sink::capture(), &job);
  }
  // Starts from the second volume, so the search has to work backwards to .001 as well as
  // forwards.
  const auto set = Splitter::find(parts + QStringLiteral("/vol.7z.002"));
  report.reportCheck(QStringLiteral("7z volumes found from .002"),
                     set && set->parts.size() >= 2 && set->missing.isEmpty(),
                     listForm(set ? namesOf(set->parts) : QStringList()));
  if (!set || set->parts.isEmpty()) return;

  {
    // The last volume is the least likely starting point for a user, and the session has to find
    // the whole set from it.
    const auto s = sessions::opened(set->parts.last());
    report.reportCheck(QStringLiteral("open 7z volumes from the last part"),
                       sessions::contains(*s, QStringLiteral("Docs/random.bin")), countDetail(*s));
    s->close();
  }
  {
    Job job;
    const QString joined = Splitter::join(*set, parts, &job);
    const auto s = sessions::opened(joined);
    // The joined file must lose the number from its name and no longer count as split, while its
    // contents can still be listed.
    report.reportCheck(QStringLiteral("join 7z volumes gives one vol.7z"),
                       files::fileName(joined) == QLatin1String("vol.7z") && !s->split() &&
                           sessions::contains(*s, QStringLiteral("Docs/random.bin")),
                       files::fileName(joined));
    s->close();
  }
  const QString second = parts + QStringLiteral("/vol.7z.002");
  const QString held = parts + QStringLiteral("/held.bin");
  // With .002 set aside, the set has a gap right after the part that is opened next.
  moveItem(second, held);
  QString message;
  bool threw = false;
  try {
    // No load is called: the gap must be noticed by the time the session is made and closed.
    sessions::session(parts + QStringLiteral("/vol.7z.001"))->close();
  } catch (...) {
    threw = true;
    message = errorText(std::current_exception());
  }
  // Runs whether or not something was thrown, since the handler above catches everything; the set
  // is whole again before the result is reported.
  moveItem(held, second);
  report.reportCheck(QStringLiteral("missing part is named"),
                     threw && message.contains(QLatin1String("vol.7z.002")), message);
}

void zipParts(const SelfTestContext& ctx, const QString& parts) {
  SelfTestReporter& report = ctx.report;
  const QString zip =
      Run::findTool({QStringLiteral("zip")}, std::nullopt, false).value_or(QStringLiteral("/usr/bin/zip"));
  Run::Output made;
  {
    Job job;
    // Stored without compression and cut at 600k. The item is the relative name Docs, looked up
    // from src, so entries are named Docs/… as the checks below expect.
    made = Run::run(zip,
                    {QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-0"), QStringLiteral("-s"),
                     QStringLiteral("600k"), parts + QStringLiteral("/zp.zip"), QStringLiteral("Docs")},
                    ctx.path(QStringLiteral("src")), Run::Sink::capture(), &job);
  }
  // Split parts are called zp.z01, zp.z02 and so on, with zp.zip as the last, so zp.z01 exists
  // only if zip really split.
  report.reportCheck(QStringLiteral("zip -s made parts"),
                     made.status == 0 && files::exists(parts + QStringLiteral("/zp.z01")),
                     QString::number(made.status));

  auto set = Splitter::find(parts + QStringLiteral("/zp.z02"));
  // A set of just two parts is zp.z01 and zp.zip and has no zp.z02 to start from.
  if (!set) set = Splitter::find(parts + QStringLiteral("/zp.z01"));
  if (!set) return;
  // zp.zip has to be last in the list, although it carries the plain name: it is the final part
  // and holds the ZIP's central directory.
  report.reportCheck(QStringLiteral("zip parts found from a middle part"),
                     set->kind == Splitter::Kind::zipParts && !set->parts.isEmpty() &&
                         files::fileName(set->parts.last()) == QLatin1String("zp.zip") &&
                         set->missing.isEmpty(),
                     listForm(namesOf(set->parts)));
  if (set->parts.isEmpty()) return;
  {
    const auto s = sessions::opened(set->parts.first());
    report.reportCheck(QStringLiteral("open zip parts"),
                       sessions::contains(*s, QStringLiteral("Docs/random.bin")), countDetail(*s));
    s->close();
  }
  Job job;
  const QString joined = Splitter::join(*set, parts, &job);
  const auto s = sessions::opened(joined);
  // The plain name zp.zip already belongs to a part in this folder, so the result is expected
  // under a name of its own.
  report.reportCheck(QStringLiteral("join zip parts gives one ordinary zip"),
                     files::fileName(joined) == QLatin1String("zp (joined).zip") && !s->split() &&
                         sessions::contains(*s, QStringLiteral("Docs/random.bin")),
                     files::fileName(joined));
  s->close();
}

void plainFileParts(const SelfTestContext& ctx, const QString& parts) {
  SelfTestReporter& report = ctx.report;
  const QString movie = parts + QStringLiteral("/Movie.MP4");
  // Random bytes under a film's name: nothing about the file suggests an archive, so only the
  // numbers can tie its parts together.
  copyItem(ctx.docs() + QStringLiteral("/random.bin"), movie);
  QStringList pieces;
  {
    Job job;
    pieces = Splitter::writeParts(movie, 1, &job);
  }
  const auto set = Splitter::find(parts + QStringLiteral("/Movie.MP4.002"));
  // The set's name is the file's without the number, byName must know no archive format for it,
  // and the search has to return as many parts as were written.
  report.reportCheck(QStringLiteral("numbered parts of a plain file"),
                     pieces.size() >= 2 && set && set->kind == Splitter::Kind::numbered &&
                         set->name == QLatin1String("Movie.MP4") && !ArchiveFormat::byName(set->name) &&
                         set->parts.size() == pieces.size(),
                     listForm(set ? namesOf(set->parts) : QStringList()));
  if (pieces.size() < 2 || !set) return;
  Job job;
  const QString joined = Splitter::join(*set, parts, &job);
  // There is no listing to look into here, so the joined file is compared with the file it was
  // copied from.
  report.reportCheck(QStringLiteral("join plain-file parts byte for byte"),
                     files::fileName(joined) == QLatin1String("Movie.MP4") &&
                         files::sameContents(joined, ctx.docs() + QStringLiteral("/random.bin")),
                     files::fileName(joined));
}

void rarNames(const SelfTestContext& ctx, const QString& parts) {
  SelfTestReporter& report = ctx.report;
  // One byte in each file is enough, since only names are under test. new.part3.rar is left out on
  // purpose.
  for (const char* name :
       {"old.rar", "old.r00", "old.r01", "new.part1.rar", "new.part2.rar", "new.part4.rar"})
    files::writeAtomically(parts + QLatin1Char('/') + QLatin1String(name), QByteArrayLiteral("x"));

  const auto old = Splitter::find(parts + QStringLiteral("/old.r01"));
  const QStringList oldNames = old ? namesOf(old->parts) : QStringList();
  // The order matters: .rar is the first volume of the old style, though sorting by name would put
  // .r00 before it.
  report.reportCheck(QStringLiteral("old RAR volumes from .r01"),
                     old && oldNames == QStringList{QStringLiteral("old.rar"), QStringLiteral("old.r00"),
                                                    QStringLiteral("old.r01")},
                     listForm(oldNames));

  // Part 3 can be named as missing because part 4 exists beyond it.
  const auto gap = Splitter::find(parts + QStringLiteral("/new.part2.rar"));
  const QStringList missing = gap ? gap->missing : QStringList();
  report.reportCheck(QStringLiteral("RAR partN gap named"),
                     gap && missing == QStringList{QStringLiteral("new.part3.rar")}, listForm(missing));

  // A joined file lying beside the parts it was made of is no part of their
  // set: "vol.7z" beside vol.7z.001 … (without 7-Zip there is none, and
  // nothing is found).
  report.reportCheck(QStringLiteral("plain zip is not split"),
                     !Splitter::find(parts + QStringLiteral("/vol.7z")), QString());
}

}  // namespace

void selfTestSplitRows(const SelfTestContext& ctx) {
  using F = ArchiveFormat;
  using E = EngineID;
  // ZIP stands here twice because two different engines write it, and each makes its own parts.
  const std::pair<ArchiveFormat, EngineID> rows[] = {
      {F::sevenZip, E::sevenZip}, {F::zip, E::infozip}, {F::zip, E::sevenZip}, {F::tgz, E::libarchive}};
  for (const auto& [format, id] : rows) {
    Engine& engine = Engines::engine(id);
    // An engine that isn't there is passed over without a line, so the number of checks varies
    // from machine to machine.
    if (!engine.isAvailable()) continue;
    const QString fid = format.rawValue();
    const QString eid = engine.id().rawValue();
    // Both names are in the folder's: the two ZIP rows each write parts.zip and would otherwise
    // mix their sets.
    const QString folder = ctx.path(QStringLiteral("split-") + eid + QLatin1Char('-') + fid);
    files::makeFolderQuietly(folder);
    const QString archive = folder + QStringLiteral("/parts.") + format.extensions().first();
    // One row that throws gives one failure line and the loop goes on. Capturing by reference
    // works because the body has run by the time guardedGroup returns.
    guardedGroup(ctx.report, QStringLiteral("split ") + fid + QStringLiteral(" via ") + eid,
                 [&] { selfTestSplit(ctx, archive, format, engine); });
  }
}

// The four steps share one folder and stay apart by file name. The 7-Zip step must come before
// rarNames, which looks at the vol.7z it leaves. Steps that need an outside tool run only if its
// engine is available; the last two always follow.
void selfTestSplitParts(const SelfTestContext& ctx) {
  const QString parts = ctx.path(QStringLiteral("parts"));
  files::makeFolder(parts);
  auto& sevenZip = static_cast<SevenZipEngine&>(Engines::engine(EngineID::sevenZip));
  if (sevenZip.isAvailable())
    if (const auto tool = sevenZip.toolPath()) sevenZipVolumes(ctx, parts, *tool);
  if (Engines::engine(EngineID::infozip).isAvailable()) zipParts(ctx, parts);
  plainFileParts(ctx, parts);
  rarNames(ctx, parts);
}

}  // namespace tarnwell
