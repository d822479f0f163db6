// The application's own ways into archive work: the open router, the
// compress flow, batch unpacking, "add", Join Split Parts and Show Hidden
// Files, with real archives and real jobs.
#include <gtest/gtest.h>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>

#include "ShellFixture.h"
#include "engines/Engines.h"
#include "model/Prefs.h"
#include "model/Splitter.h"
#include "platform/UserDefaults.h"
#include "session/JobQueue.h"
#include "shell/AppDelegate.h"
#include "shell/FrontDoors.h"
#include "shell/MainMenu.h"
#include "window/ArchiveWindowController.h"
#include "window/ProgressController.h"

namespace tarnwell {
namespace {

using test::rowNames;
using test::waitFor;

class Doors : public test::ShellTest {
protected:
  FrontDoors& doors() { return app->doors(); }
  // Names the archive at the outermost level of each window, whatever inner archive it may be
  // showing. Closed windows are left out because the list can still hold them.
  QStringList windowFiles() const {
    QStringList files;
    for (ArchiveWindowController* c : ArchiveWindowController::openWindows())
      if (!c->isClosed()) files << QFileInfo(c->levels()[0].session->fileURL()).fileName();
    return files;
  }
  // Waits for the count of running jobs to reach zero first, then gives the queue up to 20 seconds
  // to finish what remains. If the first wait fails, the second is not tried.
  bool waitJobs() {
    return waitFor([] { return ProgressController::runningCount() == 0; }) &&
           JobQueue::waitAll(QDeadlineTimer(20000));
  }
  // The zip cut into numbered parts "<name>.001"… in `folder`.
  QStringList numberedParts(const QString& folder, const QString& name) {
    // Bytes that do not compress, so that the archive takes several parts.
    QByteArray noise(6000, '\0');
    // A fixed seed gives the same bytes on every run. It must not be zero, because shifting and
    // XOR would then yield zeros for ever.
    quint32 x = 2463534242u;
    for (char& c : noise) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      c = char(x & 0xff);
    }
    // The "whole-" prefix keeps the source archive's name apart from the name the parts are made
    // from.
    const QString zip = makeZip(QStringLiteral("whole-") + name, {{"inside.bin", noise}});
    QDir().mkpath(folder);
    const QString target = folder + '/' + name;
    QFile::copy(zip, target);
    // Runs inside the folder, so bare names are enough. The 6000 bytes of noise and the ZIP's own
    // records come to a little over 6000, so pieces of 2000 bytes give .001 to .004.
    test::runTool(QStringLiteral("/usr/bin/split"),
                  {"-b", "2000", "-d", "-a", "3", "--numeric-suffixes=1", name, name + "."}, folder);
    // Without this the uncut archive would lie next to its own parts.
    QFile::remove(target);
    return QDir(folder).entryList({name + ".0*"}, QDir::Files, QDir::Name);
  }
};

// Each item is sorted by what it is: archives get a window each, and everything else is gathered
// into a single compress question, however many items there are.
TEST_F(Doors, OpensArchivesAndPassesEverythingElseToOneCompressQuestion) {
  const QString zip = makeZip("a.zip", {{"x.txt", "x"}});
  // The name says nothing here, so only the content can show that this is an archive.
  // "data.zip.001" below is the opposite case: the name marks it as a part and the content matches
  // nothing.
  QFile::copy(zip, dir.file("zip-without-extension"));
  QDir().mkpath(dir.file("Photos"));
  test::writeFile(dir.file("notes.txt"), "plain text");
  test::writeFile(dir.file("data.zip.001"), "no signature at all");

  // No compressTitle means that no question may be asked; compressSources is then not looked at.
  struct Case {
    const char* name;
    QStringList items;
    QStringList windows;
    std::optional<QString> compressTitle;
    QStringList compressSources;
  };
  const Case cases[] = {
      {"an archive, a folder and a text file",
       {zip, dir.file("Photos"), dir.file("notes.txt")},
       {"a.zip"},
       "Compress 2 Items",
       {dir.file("Photos"), dir.file("notes.txt")}},
      {"one folder", {dir.file("Photos")}, {}, "Compress “Photos”", {dir.file("Photos")}},
      {"a ZIP without an archive extension",
       {dir.file("zip-without-extension")},
       {"zip-without-extension"},
       std::nullopt,
       {}},
      {"an unnamed folder path is cleaned first",
       {dir.path() + "/Photos/../Photos/"},
       {},
       "Compress “Photos”",
       {dir.file("Photos")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    newArchives.asked.clear();
    doors().openItems(c.items);
    // Windows read their archives in the background, so each must be idle before the next case
    // closes it.
    for (ArchiveWindowController* w : ArchiveWindowController::openWindows())
      EXPECT_TRUE(waitFor([w] { return w->isIdle(); }));
    EXPECT_EQ(windowFiles(), c.windows);
    if (c.compressTitle) {
      ASSERT_EQ(newArchives.asked.size(), 1);
      EXPECT_EQ(newArchives.asked[0].title, *c.compressTitle);
      EXPECT_EQ(newArchives.asked[0].prompt, QStringLiteral("Compress"));
      EXPECT_EQ(newArchives.asked[0].sources, c.compressSources);
    } else {
      EXPECT_TRUE(newArchives.asked.isEmpty());
    }
    // The next case compares the full list of windows, so none may be left from this one.
    test::closeAllWindows();
  }

  // A numbered part whose content matches no signature is still a part: the
  // window takes it (and reports what it finds), the compress flow never.
  alerts.answers.push_back([](const AlertSpec&) { return 0; });
  // The answers are queued before the open, so that an alert about the unreadable part finds one
  // waiting.
  alerts.answers.push_back([](const AlertSpec&) { return 0; });
  newArchives.asked.clear();
  doors().openItems({dir.file("data.zip.001")});
  waitFor([] {
    for (ArchiveWindowController* w : ArchiveWindowController::openWindows())
      if (!w->isIdle()) return false;
    return true;
  });
  EXPECT_TRUE(newArchives.asked.isEmpty());
}

// For a path ending in a slash QFileInfo::fileName() is empty, and for "Photos/." it is ".". The
// path has to be cleaned before the title is made from it, and the source handed on is the cleaned
// path too.
TEST_F(Doors, AFolderGivenWithATrailingSlashIsCompressedUnderItsOwnName) {
  QDir().mkpath(dir.file("Photos"));
  for (const QString& given :
       {dir.file("Photos") + "/", dir.file("Photos") + "//", dir.file("Photos") + "/."}) {
    SCOPED_TRACE(given.toStdString());
    newArchives.asked.clear();
    doors().compressItems({given});
    ASSERT_EQ(newArchives.asked.size(), 1);
    EXPECT_EQ(newArchives.asked[0].title, QStringLiteral("Compress “Photos”"));
    EXPECT_EQ(newArchives.asked[0].sources, QStringList{dir.file("Photos")});
  }
}

TEST_F(Doors, CompressesAsAnApplicationJobAndReportsTheOutcome) {
  QDir().mkpath(dir.file("Photos/trip"));
  test::writeFile(dir.file("Photos/trip/one.jpg"), QByteArray(3000, 'j'));
  // The reveal checked at the end depends on this preference.
  Prefs::shared().setRevealAfterCompress(true);

  // Cancelled: nothing made, done at once.
  int done = 0;
  // No answer is queued, which stands for a cancelled panel. The callback runs before the call
  // returns, so the count can be checked without waiting.
  doors().compressItems({dir.file("Photos")}, [&] { ++done; });
  EXPECT_EQ(done, 1);

  answerNewArchive(dir.file("Photos.zip"));
  doors().compressItems({dir.file("Photos")}, [&] { ++done; });
  // The callback comes from the event loop after the job, so right after the call the count is
  // still the 1 left by the cancelled round.
  EXPECT_EQ(done, 1) << "returns once the job is queued";
  ASSERT_TRUE(waitFor([&] { return done == 2; }));
  ASSERT_TRUE(QFileInfo::exists(dir.file("Photos.zip")));
  // One reveal call with one path: the outer list counts the calls, the inner one the files of a
  // call.
  EXPECT_EQ(desktop->revealed, (QList<QStringList>{{dir.file("Photos.zip")}}));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(Doors, NamesTheArchiveThatWasNotMade) {
  test::writeFile(dir.file("Photos/one.jpg"), QByteArray(3000, 'j'));
  // A "folder" that is a file: nothing can be made in it.
  test::writeFile(dir.file("not-a-folder"), "plain");
  // A plain file in the place of the folder makes the write fail for every user, whereas missing
  // write permission would not stop root.
  answerNewArchive(dir.file("not-a-folder/Photos.zip"));
  alerts.answer(0);
  int done = 0;
  doors().compressItems({dir.file("Photos")}, [&] { ++done; });
  // The callback has to run after a failure as well, or a caller waiting for it would hang.
  ASSERT_TRUE(waitFor([&] { return done == 1; }));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, QStringLiteral("“Photos.zip” was not made."));
}

TEST_F(Doors, UnpacksEachSplitSetOnceAndTellsCaseDistinctSetsApart) {
  const QStringList lower = numberedParts(dir.file("one"), "set.zip");
  const QStringList upper = numberedParts(dir.file("one"), "SET.zip");
  const QStringList other = numberedParts(dir.file("two"), "set.zip");
  ASSERT_GE(lower.size(), 2);
  ASSERT_GE(upper.size(), 2);
  // The slash at the end lets a part's name be appended directly.
  const QString one = dir.file("one/");
  struct Case {
    const char* name;
    QStringList items;
    int jobs;
  };
  // What makes a set is its folder and its name with case. Parts 1 and 2 of one set are one job;
  // "set.zip" in two folders, or "set.zip" beside "SET.zip", are two. The last case passes second
  // parts only, so any part has to lead to its set.
  const Case cases[] = {
      {"two parts of one set", {one + lower[0], one + lower[1]}, 1},
      {"the same set's parts from two folders", {one + lower[0], dir.file("two/") + other[0]}, 2},
      {"sets whose names differ only in case", {one + lower[1], one + upper[1]}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int completions = 0;
    // The first letter of the case name is needed because two cases expect 2 jobs: the targets
    // become "out-1t", "out-2t" and "out-2s".
    const QString target = dir.file(QStringLiteral("out-%1").arg(c.jobs) + c.name[0]);
    QDir().mkpath(target);
    // The true asks for a folder per archive, even for a single item. That is why the folders in
    // the target can be counted against the jobs below, also when two sets share the name
    // "set.zip".
    doors().unpackArchives(c.items, target, true, [&] { ++completions; });
    // The jobs are counted right after the call, so they must be registered before it returns,
    // while the completion must still be to come.
    EXPECT_EQ(ProgressController::runningCount(), c.jobs);
    EXPECT_EQ(completions, 0);
    ASSERT_TRUE(waitFor([&] { return completions == 1; }));
    EXPECT_TRUE(waitJobs());
    EXPECT_EQ(QDir(target).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(), c.jobs);
    // Checked again once all jobs are over, to catch a completion that runs once per job instead
    // of once per batch.
    EXPECT_EQ(completions, 1);
  }
  EXPECT_TRUE(alerts.shown.isEmpty()) << alerts.messages().join('\n').toStdString();
}

TEST_F(Doors, UnpacksBesideTheArchiveOrIntoAFolderOfItsOwn) {
  const QString single = makeZip("single.zip", {{"only.txt", "1"}});
  const QString many = makeZip("many.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
  int completions = 0;
  // Without a target the results go next to each archive. With false, the number of items inside
  // decides whether a folder is made.
  doors().unpackArchives({single, many}, std::nullopt, false, [&] { ++completions; });
  ASSERT_TRUE(waitFor([&] { return completions == 1; }));
  EXPECT_TRUE(QFileInfo::exists(dir.file("only.txt"))) << "one item goes beside the archive";
  EXPECT_TRUE(QFileInfo::exists(dir.file("many/a.txt"))) << "several go into a folder named after it";

  // The same archive with true: its one item now gets a folder named after the archive.
  doors().unpackArchives({single}, std::nullopt, true, [&] { ++completions; });
  ASSERT_TRUE(waitFor([&] { return completions == 2; }));
  EXPECT_TRUE(QFileInfo::exists(dir.file("single/only.txt")));
  EXPECT_TRUE(alerts.shown.isEmpty());
  // The work folders of the sessions are gone with them.
  EXPECT_TRUE(waitJobs());
}

TEST_F(Doors, UnpackingABatchRevealsEveryResultOnceInOneWindow) {
  Prefs::shared().setRevealAfterExtract(true);
  QStringList archives;
  // Each archive holds one file with a name of its own, so the six results land side by side and
  // none has to be renamed.
  for (const char* name : {"A", "B", "C", "D", "E", "F"})
    archives << makeZip(QString(name) + ".zip", {{QString(name).toLower() + ".txt", name}});
  int completions = 0;
  doors().unpackArchives(archives, std::nullopt, false, [&] { ++completions; });
  ASSERT_TRUE(waitFor([&] { return completions == 1; }));
  ASSERT_EQ(desktop->revealed.size(), 1) << "one file-manager window for the batch";
  QStringList shown = desktop->revealed[0];
  // Jobs may end in any order, so the paths are sorted before they are compared.
  shown.sort();
  EXPECT_EQ(shown, (QStringList{dir.file("a.txt"), dir.file("b.txt"), dir.file("c.txt"), dir.file("d.txt"),
                                dir.file("e.txt"), dir.file("f.txt")}));
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_TRUE(waitJobs());
}

TEST_F(Doors, FinishesABatchOnceWhateverBecomesOfItsItems) {
  test::writeFile(dir.file("plain.txt"), "not an archive");
  QDir().mkpath(dir.file("folder"));
  const QString zip = makeZip("a.zip", {{"x", "x"}});

  int completions = 0;
  int activations = 0;
  // A separate object whose activation callback only counts. Both counters are declared before it
  // and so outlive it.
  FrontDoors counting([&] { ++activations; });
  counting.unpackArchives({}, std::nullopt, false, [&] { ++completions; });
  EXPECT_EQ(completions, 1) << "an empty list completes before the call returns";
  EXPECT_EQ(activations, 1);

  alerts.answer(0);
  alerts.answer(0);
  counting.unpackArchives({dir.file("plain.txt"), dir.file("folder")}, std::nullopt, false,
                          [&] { ++completions; });
  // With every item refused there is no job to wait for, so the completion has already run when
  // the call returns, once for the two refusals.
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(alerts.messages(),
            (QStringList{"Tarnwell cannot unpack “plain.txt”.", "Tarnwell cannot unpack “folder”."}));

  // One refused, one unpacked: the completion after the job, once.
  alerts.answer(0);
  counting.unpackArchives({dir.file("plain.txt"), zip}, dir.file("folder"), false, [&] { ++completions; });
  // The refused file must not complete the batch early: the count stays at 2 until the job for the
  // archive has ended.
  EXPECT_EQ(completions, 2);
  ASSERT_TRUE(waitFor([&] { return completions == 3; }));
  EXPECT_TRUE(QFileInfo::exists(dir.file("folder/x")));
  EXPECT_TRUE(waitJobs());
  EXPECT_EQ(completions, 3);
}

TEST_F(Doors, AddsAnArchiveBesideTheItemsUnderAFreeName) {
  test::writeFile(dir.file("report.txt"), "report");
  test::writeFile(dir.file("Archive.zip"), "taken");
  int done = 0;
  doors().addToArchive({dir.file("report.txt")}, ArchiveFormat::zip, QStringLiteral("Archive"),
                       [&] { ++done; });
  ASSERT_TRUE(waitFor([&] { return done == 1; }));
  // "Archive.zip" is taken, so the next free name gets a number. The taken file is not even a real
  // ZIP; its name alone decides, and its bytes must stay as they were.
  EXPECT_TRUE(QFileInfo::exists(dir.file("Archive 2.zip")));
  EXPECT_EQ(test::readFile(dir.file("Archive.zip")), QByteArray("taken"));

  doors().addToArchive({dir.file("report.txt")}, ArchiveFormat::tgz, QStringLiteral("report"),
                       [&] { ++done; });
  ASSERT_TRUE(waitFor([&] { return done == 2; }));
  // The ending comes from the format, so tgz writes ".tar.gz".
  EXPECT_TRUE(QFileInfo::exists(dir.file("report.tar.gz")));

  std::optional<ArchiveFormat> unwritable;
  // Which formats lack a writer depends on the tools installed on the computer, so the first such
  // format is looked up instead of being fixed here.
  for (ArchiveFormat f : ArchiveFormat::all())
    if (!Engines::writer(f)) {
      unwritable = f;
      break;
    }
  // The checks above have already run by now; only the part about a missing tool is passed over.
  if (!unwritable) GTEST_SKIP() << "every format has a writer on this computer";
  alerts.answer(0);
  doors().addToArchive({dir.file("report.txt")}, *unwritable, QStringLiteral("x"), [&] { ++done; });
  // No job is started for this format, so the alert and the callback both come before the call
  // returns.
  EXPECT_EQ(done, 3);
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message,
            QStringLiteral("No tool on this computer can make ") + unwritable->displayName() + " archives.");
  EXPECT_EQ(alerts.shown[0].informative, QStringLiteral("Settings ▸ Tools shows where to get one."));
  EXPECT_EQ(alerts.shown[0].style, AlertSpec::Style::informational);
}

TEST_F(Doors, JoinsTheFrontWindowsSplitSetWithoutAskingElseAsksForParts) {
  // An empty answer cancels the panel, so this first call shows its text and then joins nothing.
  panels.answers.push_back(std::nullopt);
  doors().joinParts(nullptr);
  ASSERT_EQ(panels.shown.size(), 1);
  EXPECT_EQ(
      panels.shown[0].message,
      QStringLiteral("Choose a part of each split file (any part: .001, .z01, .zip, .r00, .part1.rar …). "
                     "Tarnwell finds the others."));
  EXPECT_EQ(panels.shown[0].prompt, QStringLiteral("Join"));
  EXPECT_TRUE(panels.shown[0].multiple);

  const QStringList parts = numberedParts(dir.file("split"), "whole.zip");
  // Opening any one part gives the window its split set, which is what joinParts() takes from the
  // front window.
  ArchiveWindowController::open(dir.file("split/") + parts[0]);
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 1);
  ArchiveWindowController* w = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([w] { return w->isIdle(); }));
  doors().joinParts(w->window());
  // The count is still the 1 from the cancelled call; a second panel would make it 2.
  EXPECT_EQ(panels.shown.size(), 1) << "the window's own set needs no panel";
}

TEST_F(Doors, ShowHiddenFilesReachesEveryLevelOfEveryWindowAndIsKept) {
  // The inner archive is built first because its bytes become a file of the outer one.
  const QString inner = makeZip("inner.zip", {{".hidden-inner", "h"}, {"seen.txt", "s"}});
  QMap<QString, QByteArray> outerFiles{{".hidden-outer", "h"}, {"inner.zip", test::readFile(inner)}};
  const QString outer = makeZip("outer.zip", outerFiles);
  const QString second = makeZip("second.zip", {{".dot", "d"}, {"plain", "p"}});
  ArchiveWindowController::open(outer);
  ArchiveWindowController::open(second);
  ASSERT_EQ(ArchiveWindowController::openWindows().size(), 2);
  // Relies on openWindows() keeping the order of opening: the first is "outer.zip", the second
  // "second.zip".
  ArchiveWindowController* w1 = ArchiveWindowController::openWindows()[0];
  ArchiveWindowController* w2 = ArchiveWindowController::openWindows()[1];
  ASSERT_TRUE(waitFor([&] { return w1->isIdle() && w2->isIdle(); }));
  // The entry is looked up in the loaded index and dereferenced, which is why both windows had to
  // be idle first.
  w1->openInnerArchive(*w1->levels()[0].session->index()->entry("inner.zip"));
  ASSERT_TRUE(waitFor([&] { return w1->levels().size() == 2 && w1->isIdle(); }));
  // The rows are those of the innermost level, so the first window now lists "inner.zip" and not
  // the archive around it.
  EXPECT_EQ(rowNames(w1), QStringList{"seen.txt"});
  EXPECT_EQ(rowNames(w2), QStringList{"plain"});

  QAction* check = app->actions().action("toggleJunk");
  ASSERT_NE(check, nullptr);
  EXPECT_FALSE(check->isChecked());
  check->trigger();
  EXPECT_TRUE(Prefs::shared().showHiddenFiles());
  EXPECT_TRUE(check->isChecked());
  // Goes through every session, since the rows show only the top level: "outer.zip" under the
  // inner archive must have changed too, or going back would show the old state.
  for (ArchiveWindowController* w : {w1, w2})
    for (const auto& session : w->sessions()) EXPECT_TRUE(session->index()->showHidden());
  EXPECT_EQ(rowNames(w1), (QStringList{".hidden-inner", "seen.txt"}));
  EXPECT_EQ(rowNames(w2), (QStringList{".dot", "plain"}));

  // Kept in the user defaults file, where the next run reads it.
  QFile stored(UserDefaults::folder() + '/' + UserDefaults::standardDomainName() + ".json");
  // The file is read straight after the trigger, so the change has to be written at once and not
  // when the program ends.
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QJsonDocument::fromJson(stored.readAll()).object().value("showHiddenFiles").toBool());

  // A second trigger has to take the check mark, the preference's effect and the rows back to
  // where they began.
  check->trigger();
  EXPECT_FALSE(check->isChecked());
  EXPECT_EQ(rowNames(w1), QStringList{"seen.txt"});
}

}  // namespace
}  // namespace tarnwell
