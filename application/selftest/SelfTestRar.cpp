// RARLAB's tools: where the rar engine finds rar and unrar from each form of
// location a user may give (checked with placeholder scripts that are never
// run), and, when rar is really here, RAR archives and password-protected
// volumes made, opened from their second volume and unpacked.
#include <QFile>
#include <atomic>

#include "engines/Engines.h"
#include "engines/RarEngine.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"
#include "selftest/SelfTestSessions.h"

namespace tarnwell {

namespace files = selftestFiles;
namespace sessions = selftestSessions;

namespace {

// Written as Optional("…") around the quoted path, or as a bare nil, so a detail line tells a tool
// that wasn't found from one found at an odd place.
QString side(const std::optional<QString>& path) {
  return path ? QStringLiteral("Optional(") + quoted(*path) + QLatin1Char(')') : QStringLiteral("nil");
}

// With rar missing the text reads like (rar: nil, unrar: Optional("/kit/unrar")).
QString pairText(const RarEngine::Tools& tools) {
  return QStringLiteral("(rar: ") + side(tools.rar) + QStringLiteral(", unrar: ") + side(tools.unrar) +
         QLatin1Char(')');
}

void writeScript(const QString& path) {
  files::writeAtomically(path, QByteArrayLiteral("#!/bin/sh\n"));
  // These flags add up to 0755: the owner may also write, everyone may read and execute. They are
  // set after the content is written, on the file that then stands at the path.
  const auto mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                    QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
  if (!QFile::setPermissions(path, mode))
    throw FileSystemError::fromErrno(path, QStringLiteral("set the permissions of"));
}

// Unlike sessions::sampleOptions, the choice about Mac extras follows the settings here. Callers
// start from these values and change single fields, as the volume test does.
CreateOptions rarOptions() {
  const Prefs& prefs = Prefs::shared();
  CreateOptions options;
  options.level = 6;
  options.zipEncryption = prefs.zipEncryption();
  options.encryptNames = prefs.encryptNames();
  options.leaveOutJunk = prefs.leaveOutMacJunk();
  options.leaveOutHidden = prefs.leaveOutHidden();
  options.splitMB = 0;
  return options;
}

}  // namespace

void selfTestRar(const SelfTestContext& ctx) {
  SelfTestReporter& report = ctx.report;
  const QString kit = ctx.path(QStringLiteral("rarkit"));
  const QString rar = kit + QStringLiteral("/rar");
  const QString unrar = kit + QStringLiteral("/unrar");
  files::makeFolder(kit);
  writeScript(rar);
  writeScript(unrar);

  // Naming either tool or the folder that holds both must give the same pair, so one condition
  // serves all three rows.
  const std::pair<QString, QString> forms[] = {{unrar, QStringLiteral("unrar")},
                                               {rar, QStringLiteral("rar")},
                                               {kit, QStringLiteral("the rar folder")}};
  for (const auto& [location, what] : forms) {
    const RarEngine::Tools found = RarEngine::locate(location);
    report.reportCheck(
        QStringLiteral("Settings \u25B8 ") + what + QStringLiteral(": makes with rar, reads with unrar"),
        found.rar == rar && found.unrar == unrar, pairText(found));
  }
  // Leaves unrar alone in the folder, so the next lookup has no neighbouring rar to pair it with.
  if (!QFile::remove(rar)) throw FileSystemError::fromErrno(rar, QStringLiteral("remove"));
  {
    const RarEngine::Tools found = RarEngine::locate(unrar);
    // Finding no rar passes, and so does a rar found somewhere else; the check fails just when
    // unrar's own path is handed back as the maker.
    report.reportCheck(QStringLiteral("unrar alone is never used to make RARs"),
                       !found.rar || *found.rar != unrar, pairText(found));
  }

  auto& engine = static_cast<RarEngine&>(Engines::engine(EngineID::rar));
  // Comes before tools() is asked, so that the answer below doesn't rest on an earlier lookup.
  engine.resetToolCache();
  // Without rar nothing below can make an archive. The skip line moves neither counter, so a
  // machine without the tool doesn't fail the run.
  if (!engine.tools().rar) {
    report.skip(QStringLiteral("real RAR tests: rar is not installed"));
    return;
  }

  const QString real = ctx.path(QStringLiteral("rar-real"));
  files::makeFolder(real);
  {
    const QString plain = real + QStringLiteral("/plain.rar");
    sessions::make(plain, ArchiveFormat::rar, {ctx.docs()}, &engine, rarOptions());
    const auto s = sessions::opened(plain);
    bool all = true;
    // One missing sample path is enough to turn the result false; the detail then lists what the
    // archive does hold.
    for (const QString& p : samplePaths()) all = all && sessions::contains(*s, p);
    report.reportCheck(QStringLiteral("real rar makes a RAR"), all, listForm(sessions::sortedPaths(*s)));
    s->close();
  }

  CreateOptions options = rarOptions();
  // Level 0 and a split size of 1 replace rarOptions' 6 and 0, because the checks below need at
  // least two volumes.
  options.level = 0;
  options.password = rarTestPassword();
  options.splitMB = 1;
  const QStringList volumes =
      sessions::make(real + QStringLiteral("/vols.rar"), ArchiveFormat::rar, {ctx.docs()}, &engine, options);
  QStringList names;
  for (const QString& v : volumes) names << files::fileName(v);
  report.reportCheck(QStringLiteral("real rar splits into volumes"), volumes.size() > 1, listForm(names));
  // The failed check above has already been counted, and volumes.at(1) needs a second element.
  if (volumes.size() < 2) return;

  // Every question is answered on the main thread, as a window would.
  std::atomic<int> asked{0};
  // Made with session and not opened: opened would load at once, before the password callback is
  // in place.
  const auto s = sessions::session(volumes.at(1));
  const MainThreadCall onMain = ctx.onMain;
  s->setAskPassword([onMain, &asked](bool) {
    std::optional<QString> answer;
    // The lambda writes into the local answer, so onMain must have run it to the end before it
    // returns. The counter lives outside and was declared before the session, so it outlasts the
    // local one that refers to it.
    onMain([&answer] { answer = rarTestPassword(); });
    ++asked;
    return answer;
  });
  {
    Job job;
    s->load(job);
  }
  const QString out = real + QStringLiteral("/vols-out");
  files::makeFolder(out);
  {
    Job job;
    s->extract(std::nullopt, out, job);
  }
  const bool same = files::sameContents(out + QStringLiteral("/Docs/random.bin"),
                                        ctx.docs() + QStringLiteral("/random.bin"));
  // Both halves are needed: the unpacked file equals the source, and the password was asked for at
  // least once. Equal contents without a question fail with the detail given here; differing
  // contents fail with an empty one.
  report.reportCheck(QStringLiteral("RAR volumes with a password open from part 2 and unpack"),
                     same && asked > 0,
                     same ? QStringLiteral("the password was never asked for") : QString());
  s->close();
}

}  // namespace tarnwell
