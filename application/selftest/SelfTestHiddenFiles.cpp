// Hidden items (names beginning with a dot) through packing, listing,
// unpacking, deleting and adding, with hidden files shown or not and left
// out of new archives or not.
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

// Puts both hidden-file settings back however the group ends.
class HiddenSettingsKept final {
public:
  // Reads both settings at construction, so it must be made before the group changes either of
  // them.
  explicit HiddenSettingsKept(Prefs& prefs)
      : prefs_(prefs), show_(prefs.showHiddenFiles()), leaveOut_(prefs.leaveOutHidden()) {}
  // Also runs when a check's step throws, which matters because the settings are the shared Prefs
  // and not a copy for the test.
  ~HiddenSettingsKept() {
    prefs_.setShowHiddenFiles(show_);
    prefs_.setLeaveOutHidden(leaveOut_);
  }
  // A copy would write the old values back a second time, at the end of its own life.
  HiddenSettingsKept(const HiddenSettingsKept&) = delete;
  HiddenSettingsKept& operator=(const HiddenSettingsKept&) = delete;

private:
  Prefs& prefs_;
  bool show_;
  bool leaveOut_;
};

// Built anew for each archive. The sample options supply the rest, and just the junk setting is
// read from Prefs here.
CreateOptions hiddenOptions() {
  CreateOptions options = sessions::sampleOptions();
  options.leaveOutJunk = Prefs::shared().leaveOutMacJunk();
  return options;
}

// Gives what the index shows directly inside the folder, so the result changes with the index's
// show-hidden state.
QStringList childNames(const FolderIndex& index, const QString& folder) {
  QStringList names;
  for (const ArchiveEntry& e : index.children(folder)) names << e.name();
  return names;
}

}  // namespace

void selfTestHiddenFiles(const SelfTestContext& ctx) {
  SelfTestReporter& report = ctx.report;
  const QString hid = ctx.path(QStringLiteral("hid"));
  const QString h = hid + QStringLiteral("/H");
  // H gets hidden items of three kinds: a file at its top, a folder with a plainly named file in
  // it, and a file inside a visible folder. Visible files stand beside them to show that leaving
  // out does not take too much.
  files::makeFolder(h + QStringLiteral("/.git"));
  files::makeFolder(h + QStringLiteral("/sub"));
  files::writeAtomically(h + QStringLiteral("/.env"), "KEY=1");
  files::writeAtomically(h + QStringLiteral("/.git/config"), "[core]");
  files::writeAtomically(h + QStringLiteral("/sub/.hidden"), "h");
  files::writeAtomically(h + QStringLiteral("/sub/seen.txt"), "s");
  files::writeAtomically(h + QStringLiteral("/plain.txt"), "p");
  files::writeAtomically(h + QStringLiteral("/.DS_Store"), "junk");

  Prefs& prefs = Prefs::shared();
  const HiddenSettingsKept kept(prefs);
  // Known starting values, so the result does not hang on what the user has set: hidden items are
  // packed but not shown.
  prefs.setShowHiddenFiles(false);
  prefs.setLeaveOutHidden(false);

  using F = ArchiveFormat;
  for (const ArchiveFormat format : {F::zip, F::sevenZip, F::tgz}) {
    const QString id = format.rawValue();
    const QString archive = hid + QStringLiteral("/kept.") + format.extensions().first();
    sessions::make(archive, format, {h}, nullptr, hiddenOptions());
    const auto s = sessions::opened(archive);

    bool held = true;
    // .git/config has no dot in its own name; it is there to show that the contents of a hidden
    // folder are kept with it.
    for (const char* p : {"H/.env", "H/.git/config", "H/sub/.hidden"}) {
      if (!sessions::contains(*s, QLatin1String(p))) {
        held = false;
        break;
      }
    }
    // .DS_Store begins with a dot too but is junk, so it must be missing even while hidden files
    // are kept.
    held = held && !sessions::contains(*s, QStringLiteral("H/.DS_Store"));
    report.reportCheck(QStringLiteral("hidden kept in ") + id, held, listForm(sessions::sortedPaths(*s)));

    const auto index = sessions::index(*s);
    const QStringList names = childNames(*index, QStringLiteral("H"));
    // The count of 2 is .env and .git. .DS_Store was not packed, and sub/.hidden lies one level
    // deeper, so neither adds to it.
    report.reportCheck(QStringLiteral("hidden not listed (") + id + QLatin1Char(')'),
                       !names.contains(QStringLiteral(".env")) && !names.contains(QStringLiteral(".git")) &&
                           names.contains(QStringLiteral("plain.txt")) &&
                           index->hiddenCount(QStringLiteral("H")) == 2,
                       listForm(names));

    prefs.setShowHiddenFiles(true);
    // The index is told separately, as it holds its own state. The same index is used again, so
    // the check shows that it can switch without the archive being opened anew.
    index->setShowHidden(prefs.showHiddenFiles());
    report.reportCheck(QStringLiteral("Show Hidden Files lists them (") + id + QLatin1Char(')'),
                       childNames(*index, QStringLiteral("H")).contains(QStringLiteral(".env")));
    // Back to not shown before unpacking, so that the next check proves hidden files come out even
    // while the listing leaves them out.
    prefs.setShowHiddenFiles(false);
    index->setShowHidden(prefs.showHiddenFiles());

    const QString out = hid + QStringLiteral("/out-") + id;
    files::makeFolder(out);
    // Stays false when the archive has no entry for H, so a missing folder fails the check instead
    // of skipping it.
    bool unpacked = false;
    if (const auto folder = sessions::entry(*s, QStringLiteral("H"))) {
      Job job;
      // Just the folder's entry is handed over; the files below it, hidden ones too, have to
      // follow from it.
      s->extract(std::vector<ArchiveEntry>{*folder}, out, job);
      unpacked = files::holds(out + QStringLiteral("/H/.env"), "KEY=1") &&
                 files::holds(out + QStringLiteral("/H/sub/.hidden"), "h");
    }
    report.reportCheck(QStringLiteral("unpack folder brings hidden (") + id + QLatin1Char(')'), unpacked);

    // For tgz the edit is tried just when an engine can write the format. The other two formats
    // are edited in any case.
    if (format != F::tgz || Engines::writer(format)) {
      // Comes last for this archive because it changes it. Only the folder is named, so
      // sub/.hidden has to go along, while .env outside it must stay.
      sessions::apply(*s, EditOp::remove({QStringLiteral("H/sub")}));
      report.reportCheck(QStringLiteral("delete folder takes its hidden files (") + id + QLatin1Char(')'),
                         !sessions::contains(*s, QStringLiteral("H/sub/.hidden")) &&
                             !sessions::contains(*s, QStringLiteral("H/sub")) &&
                             sessions::contains(*s, QStringLiteral("H/.env")),
                         listForm(sessions::sortedPaths(*s)));
    }
    s->close();
  }

  // The other half of the group: the same tree is packed again with hidden items left out.
  // hiddenOptions reads Prefs anew, so the change has to come before the call.
  prefs.setLeaveOutHidden(true);
  const QString without = hid + QStringLiteral("/without.zip");
  sessions::make(without, ArchiveFormat::zip, {h}, nullptr, hiddenOptions());
  const auto s = sessions::opened(without);
  report.reportCheck(QStringLiteral("leave out hidden"),
                     !sessions::contains(*s, QStringLiteral("H/.env")) &&
                         !sessions::contains(*s, QStringLiteral("H/.git/config")) &&
                         !sessions::contains(*s, QStringLiteral("H/sub/.hidden")) &&
                         sessions::contains(*s, QStringLiteral("H/sub/seen.txt")),
                     listForm(sessions::sortedPaths(*s)));
  // Leaving out must concern the archive alone; the file on disk keeps its bytes.
  report.reportCheck(QStringLiteral("leave out hidden leaves the originals"),
                     files::holds(h + QStringLiteral("/.env"), "KEY=1"));

  const QString solo = hid + QStringLiteral("/.solo");
  files::writeAtomically(solo, "x");
  // The setting is still on. A hidden file named directly goes in all the same, while one found
  // inside an added folder is left out. The empty target puts both items at the top, hence ".solo"
  // and "sub/seen.txt" without "H/".
  sessions::apply(*s, EditOp::add({solo, h + QStringLiteral("/sub")}, QString()));
  report.reportCheck(QStringLiteral("hidden file added by name goes in"),
                     sessions::contains(*s, QStringLiteral(".solo")) &&
                         sessions::contains(*s, QStringLiteral("sub/seen.txt")) &&
                         !sessions::contains(*s, QStringLiteral("sub/.hidden")),
                     listForm(sessions::sortedPaths(*s)));
  s->close();
}

}  // namespace tarnwell
