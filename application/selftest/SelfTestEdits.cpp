// For ten pairs of format and engine: make an archive, change it in place by
// every kind of change with the check after editing on, and take a file and
// a folder out the way a drag out of a window does.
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

// Takes one archive through a chain of edits in a single session. The steps depend on each other:
// solo.txt goes into Docs/Deep, moves with the rename to Docs/Deeper, is replaced there and
// finally dragged out, so reordering them breaks the later checks. A throw skips the remaining
// steps of this row.
void selfTestEdits(const SelfTestContext& ctx, const QString& archive, ArchiveFormat format, Engine& engine,
                   const QString& label) {
  SelfTestReporter& report = ctx.report;
  const auto check = [&](const QString& verb, bool ok, const QString& detail = {}) {
    report.reportCheck(verb + QLatin1Char(' ') + label, ok, detail);
  };
  sessions::make(archive, format, {ctx.docs()}, &engine, sessions::sampleOptions());
  const auto s = sessions::opened(archive);
  check(QStringLiteral("open"), sessions::contains(*s, QStringLiteral("Docs/readme.txt")));

  sessions::apply(*s, EditOp::add({ctx.solo()}, QStringLiteral("Docs/Deep")));
  check(QStringLiteral("add"), sessions::contains(*s, QStringLiteral("Docs/Deep/solo.txt")));

  sessions::apply(*s, EditOp::rename(QStringLiteral("Docs/Deep"), QStringLiteral("Docs/Deeper")));
  // Both halves count: a rename that merely copied the folder would pass the first and fail the
  // second.
  check(QStringLiteral("rename folder"),
        sessions::contains(*s, QStringLiteral("Docs/Deeper/solo.txt")) &&
            !sessions::contains(*s, QStringLiteral("Docs/Deep/solo.txt")),
        listForm(sessions::sortedPaths(*s)));

  sessions::apply(*s, EditOp::remove({QStringLiteral("Docs/random.bin")}));
  check(QStringLiteral("delete"), !sessions::contains(*s, QStringLiteral("Docs/random.bin")) &&
                                      sessions::contains(*s, QStringLiteral("Docs/big.txt")));

  sessions::apply(*s, EditOp::newFolder(QStringLiteral("Docs/Fresh")));
  const auto fresh = sessions::entry(*s, QStringLiteral("Docs/Fresh"));
  check(QStringLiteral("new folder"), fresh && fresh->isDirectory);

  // The folder already holds solo.txt, brought along by the rename, so this add meets an existing
  // name.
  sessions::apply(*s, EditOp::add({ctx.solo()}, QStringLiteral("Docs/Deeper")));
  // Counted rather than looked up, since a lookup would also succeed with two entries of that
  // name: 2 means a duplicate, 0 a lost file.
  int solos = 0;
  for (const ArchiveEntry& e : sessions::index(*s)->children(QStringLiteral("Docs/Deeper")))
    if (e.name() == QLatin1String("solo.txt")) ++solos;
  check(QStringLiteral("replace"), solos == 1);

  // Engine and format are both in the name because several rows share one or the other; zip alone
  // has five.
  const QString drop =
      ctx.path(QStringLiteral("drop-") + engine.id().rawValue() + QLatin1Char('-') + format.rawValue());
  files::makeFolderQuietly(drop);
  const auto big = sessions::entry(*s, QStringLiteral("Docs/big.txt"));
  const auto deeper = sessions::entry(*s, QStringLiteral("Docs/Deeper"));
  bool dragged = false;
  // When either entry is missing, dragged stays false and the check fails without an entry being
  // dereferenced.
  if (big && deeper) {
    Job job;
    s->materialize({{*big, drop + QStringLiteral("/big.txt")}, {*deeper, drop + QStringLiteral("/Deeper")}},
                   job);
    // The fallback byte keeps an unreadable source from matching an empty extracted file, as an
    // empty fallback would.
    dragged =
        files::sameContents(drop + QStringLiteral("/big.txt"), ctx.docs() + QStringLiteral("/big.txt")) &&
        files::holds(drop + QStringLiteral("/Deeper/solo.txt"), files::read(ctx.solo()).value_or("\x01"));
  }
  check(QStringLiteral("drag out"), dragged);
  s->close();
}

}  // namespace

void selfTestEditRows(const SelfTestContext& ctx) {
  using F = ArchiveFormat;
  using E = EngineID;
  const std::pair<ArchiveFormat, EngineID> rows[] = {
      {F::zip, E::libarchive},      {F::zip, E::infozip},    {F::zip, E::sevenZip},
      {F::zip, E::ditto},           {F::zip, E::bsdtar},     {F::sevenZip, E::sevenZip},
      {F::sevenZip, E::libarchive}, {F::tgz, E::libarchive}, {F::tar, E::sevenZip},
      {F::tbz2, E::bsdtar},
  };
  Prefs& prefs = Prefs::shared();
  for (const auto& [format, id] : rows) {
    Engine& engine = Engines::engine(id);
    // A row whose engine is missing is skipped without a check, so it counts neither as passed nor
    // as failed.
    if (!engine.isAvailable()) continue;
    const QString fid = format.rawValue();
    const QString eid = engine.id().rawValue();
    // Edits in the session are given no engine, so the row's choice goes in through the writers
    // map. Rows of one format overwrite the same key, while keys of earlier formats stay;
    // selfTestDriver restores the whole map afterwards.
    Prefs::StringMap writers = prefs.writers();
    writers.insert(fid, eid);
    prefs.setWriters(writers);
    const QString label = fid + QStringLiteral(" via ") + eid;
    const QString archive = ctx.path(QStringLiteral("edit-") + eid + QLatin1Char('-') + fid +
                                     QLatin1Char('.') + format.extensions().first());
    guardedGroup(ctx.report, QStringLiteral("edit ") + label,
                 [&] { selfTestEdits(ctx, archive, format, engine, label); });
  }
}

}  // namespace tarnwell
