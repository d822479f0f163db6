/*
 * Exercises FileTypes, which makes Tarnwell the application that opens archive types and gives
 * them back, and the settings tab on top of it, against a scripted desktop instead of the real
 * one. A test scripts the desktop's applications, builds a FileTypes on it, asks for a change with
 * set() and runs the event loop until the object is idle, since the changes go on after set()
 * returns. It then compares the rows, the calls the desktop received and the records kept in the
 * shared settings. Those settings outlive a test, so the fixture clears the records before each
 * one.
 */
#include <gtest/gtest.h>
#include <QJsonArray>
#include <QJsonObject>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "settings/FileTypes.h"
#include "settings/FileTypesPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

const QString kOurs = QStringLiteral("com.orbelinworks.tarnwell.desktop");
const QString kZip = QStringLiteral("application/zip");
const QString k7z = QStringLiteral("application/x-7z-compressed");
const QString kTar = QStringLiteral("application/x-tar");
const QString kA = QStringLiteral("archiver-a.desktop");
const QString kB = QStringLiteral("archiver-b.desktop");

// A desktop where ZIP opens with A (B can too), 7z with B, TAR with
// nothing, and Tarnwell's entry is in place.
class FileTypesTest : public ::testing::Test {
protected:
  // Also called by hand between the cases of a table test, so it has to put back everything a case
  // can alter, the two takeover records included.
  void SetUp() override {
    resetSettings();
    Prefs::shared().defaults()->remove(QStringLiteral("TWPreviousApps"));
    Prefs::shared().defaults()->remove(FileTypes::takenOverKey());
    apps_.setApps(kZip, {kA, kB, kOurs}, kA);
    apps_.setApps(k7z, {kB, kOurs}, kB);
    apps_.setApps(kTar, {kOurs}, std::nullopt);
    apps_.setInstalled(kOurs, true);
    apps_.setName(kA, "Archiver A");
    apps_.setName(kB, "Archiver B");
  }

  // Script apps_ before calling this, because the rows are filled as soon as the object exists; a
  // later change of the script needs refresh().
  std::unique_ptr<FileTypes> types(FileTypes::EntryInstaller install = {}) {
    return std::make_unique<FileTypes>(apps_, kOurs, std::move(install));
  }
  // Throws for an unknown id, so a mistyped id ends the test with a message instead of going on
  // with no row.
  static const FileTypes::Row& row(const FileTypes& t, const QString& id) {
    for (const FileTypes::Row& r : t.rows())
      if (r.id() == id) return r;
    throw std::runtime_error("no row");
  }
  // The ASSERT leaves only this helper: after a timeout the test is marked failed but its next
  // lines still run.
  static void waitIdle(FileTypes& t) {
    ASSERT_TRUE(spinUntil([&] { return !t.isBusy(); }));
  }
  // The raw value rather than previousApps(), so that a test sees exactly what was written. It
  // maps MIME types, not row ids, to desktop entries.
  static QJsonValue stored() { return Prefs::shared().defaults()->object(QStringLiteral("TWPreviousApps")); }

  ScriptedDefaultApps apps_;
};

}  // namespace

TEST_F(FileTypesTest, RowsTellEachTypesApplicationAndTheOneToGiveBackTo) {
  const auto t = types();
  ASSERT_EQ(t->rows().size(), ArchiveFormat::count) << "the MIME database knows every archive type";
  EXPECT_EQ(t->rows()[0].id(), "zip");
  EXPECT_EQ(row(*t, "zip").app, kA);
  EXPECT_FALSE(row(*t, "zip").isOurs);
  EXPECT_EQ(row(*t, "zip").other, kA);
  EXPECT_EQ(row(*t, "7z").other, kB);
  EXPECT_EQ(row(*t, "tar").app, std::nullopt);
  EXPECT_EQ(row(*t, "tar").other, std::nullopt);
  // No application and an empty name both count as not ours.
  EXPECT_FALSE(t->isOurApp(std::nullopt));
  EXPECT_FALSE(t->isOurApp(QString()));
  EXPECT_TRUE(t->isOurApp(kOurs));
}

TEST_F(FileTypesTest, TakingOverRecordsThePreviousAppAndGivingBackRestoresIt) {
  // B comes first in the list; the recorded A still wins.
  apps_.setApps(kZip, {kB, kA, kOurs}, kA);
  const auto t = types();
  // "zip" is the row's id, while the desktop and the record use its MIME type.
  t->set(true, {"zip"});
  EXPECT_TRUE(t->isBusy()) << "busy as soon as there is work";
  waitIdle(*t);
  EXPECT_TRUE(row(*t, "zip").isOurs);
  EXPECT_EQ(stored().toObject(), (QJsonObject{{kZip, kA}}));
  EXPECT_EQ(row(*t, "zip").other, kA);

  t->set(false, {"zip"});
  waitIdle(*t);
  EXPECT_EQ(row(*t, "zip").app, kA);
  EXPECT_FALSE(row(*t, "zip").isOurs);
  EXPECT_EQ(stored().toObject(), (QJsonObject{{kZip, kA}})) << "giving back removes nothing";
  EXPECT_EQ(t->problem(), std::nullopt);
}

TEST_F(FileTypesTest, GivingBackPutsBackWhatTheTakeoverReplacedAndNamesTheAppOnlyWhenThatIsNotEnough) {
  const struct {
    const char* name;
    bool userChanges;   // the user gives ZIP to B and back to us meanwhile
    bool previousGoes;  // A is uninstalled meanwhile
    QString after;
    // How many times giving back may name an application to the desktop. 0 means that undoing the
    // takeover's own edit was enough.
    int setsWhenGivingBack;
  } cases[] = {
      {"put back", false, false, kA, 0},
      {"our line is not ours any more", true, false, kA, 1},
      {"the application put back is gone", false, true, kB, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes ZIP over again, so it needs the desktop back with A as the default and no
    // record left from the case before.
    SetUp();
    const auto t = types();
    t->set(true, {"zip"});
    waitIdle(*t);
    ASSERT_TRUE(row(*t, "zip").isOurs);
    ASSERT_EQ(FileTypes::takeovers().size(), 1);
    EXPECT_EQ(FileTypes::takeovers()[0].before, kZip + '=' + kA);
    if (c.userChanges) {
      // Ours ends as the default again, but by a later choice, so undoing the takeover's edit
      // would no longer undo the line in force.
      apps_.setDefault(kB, kZip);
      apps_.setDefault(kOurs, kZip);
      // A choice of the user's ("application/zip=ours;b;"): the scripted
      // desktop writes the plain line, so the record names another line.
      MimeappsEdits::Swap stale = FileTypes::takeovers()[0];
      stale.written += ";";
      Prefs::shared().defaults()->set(FileTypes::takenOverKey(), QJsonObject{{kZip, stale.toJson()}});
    }
    // A leaves the list while ours stays the default; B is then the only other application to give
    // ZIP to.
    if (c.previousGoes) apps_.setApps(kZip, {kB, kOurs}, kOurs);
    t->refresh();
    // Counted just before giving back, so that the takeover and the user's changes above do not
    // enter the difference.
    const qsizetype setsBefore = apps_.setCalls().size();
    t->set(false, {"zip"});
    waitIdle(*t);
    EXPECT_EQ(row(*t, "zip").app, c.after);
    EXPECT_EQ(apps_.setCalls().size() - setsBefore, c.setsWhenGivingBack);
    EXPECT_TRUE(FileTypes::takeovers().isEmpty()) << "the record is done with";
    EXPECT_EQ(t->problem(), std::nullopt);
  }
}

TEST_F(FileTypesTest, GivingBackWithoutARecordTakesTheFirstOtherApp) {
  // Ours stands first and is passed over; B comes before A, so B is the one offered and then set.
  apps_.setApps(k7z, {kOurs, kB, kA}, kOurs);
  const auto t = types();
  EXPECT_EQ(row(*t, "7z").other, kB);
  t->set(false, {"7z"});
  waitIdle(*t);
  EXPECT_EQ(row(*t, "7z").app, kB);
}

TEST_F(FileTypesTest, GivingBackWhatNoOtherAppOpensLeavesItWithAProblem) {
  apps_.setApps(kTar, {kOurs}, kOurs);
  const auto t = types();
  ASSERT_TRUE(row(*t, "tar").isOurs);
  // Nothing can be started here, so the problem is there at once and no waiting is needed.
  t->set(false, {"tar"});
  EXPECT_FALSE(t->isBusy());
  EXPECT_EQ(t->problem(), "TAR: no other application on this computer opens these files.");
  EXPECT_TRUE(row(*t, "tar").isOurs);
  EXPECT_TRUE(apps_.setCalls().isEmpty());
}

TEST_F(FileTypesTest, NothingToChangeClearsTheProblemAndStartsNothing) {
  // The failed takeover only serves to leave a problem behind, which the empty request below must
  // clear.
  apps_.setFailure(kZip, "mimeapps.list is not writable");
  const auto t = types();
  t->set(true, {"zip"});
  waitIdle(*t);
  ASSERT_TRUE(t->problem());
  const int calls = int(apps_.setCalls().size());
  // 7z is not ours and tar is not ours: giving them back has nothing to do.
  t->set(false, {"7z", "tar"});
  EXPECT_FALSE(t->isBusy());
  EXPECT_EQ(t->problem(), std::nullopt);
  EXPECT_EQ(apps_.setCalls().size(), calls);
}

TEST_F(FileTypesTest, ASecondRequestWhileBusyChangesNothing) {
  apps_.setFailure(kZip, "refused");
  const auto t = types();
  t->set(true, {"zip", "7z"});
  ASSERT_TRUE(t->isBusy());
  // Both requests name tar while zip and 7z are under way. They are dropped, not queued: tar never
  // shows up among the calls at the end.
  t->set(false, {"tar"});
  t->set(true, {"tar"});
  waitIdle(*t);
  // The success of 7z after it does not wipe out ZIP's failure.
  EXPECT_EQ(t->problem(), "ZIP: refused");
  QStringList changed;
  for (const auto& [id, type] : apps_.setCalls()) changed << type;
  EXPECT_EQ(changed, (QStringList{kZip, k7z}));
}

TEST_F(FileTypesTest, AFailureNamesItsFormatAndTheSequenceGoesOn) {
  apps_.setFailure(k7z, "Failed to write mimeapps.list");
  const auto t = types();
  int changes = 0;
  QObject::connect(t.get(), &FileTypes::changed, [&changes] { ++changes; });
  // Asked for in the reverse of format order, so the order checked below cannot come from the
  // request. 7z has B as its application but fails, and so leaves no record either.
  t->set(true, {"tar", "7z", "zip"});
  waitIdle(*t);
  EXPECT_EQ(t->problem(), "7z: Failed to write mimeapps.list");
  EXPECT_TRUE(row(*t, "zip").isOurs);
  EXPECT_TRUE(row(*t, "tar").isOurs);
  EXPECT_FALSE(row(*t, "7z").isOurs);
  // One after another in format order, with fresh rows after each.
  QStringList order;
  for (const auto& [id, type] : apps_.setCalls()) order << type;
  EXPECT_EQ(order, (QStringList{kZip, k7z, kTar}));
  // A lower bound only: three steps and at least one signal more.
  EXPECT_GE(changes, 4);
  // A type without an app records nothing.
  EXPECT_EQ(stored().toObject(), (QJsonObject{{kZip, kA}}));
}

TEST_F(FileTypesTest, ARecordThatIsNotTextIsReadAsEmptyAndReplaced) {
  // One bad value spoils the whole record: the 7z entry is well formed, yet previousApps() comes
  // back empty.
  Prefs::shared().defaults()->set("TWPreviousApps", QJsonObject{{kZip, 7}, {k7z, kB}});
  EXPECT_TRUE(FileTypes::previousApps().isEmpty());
  // B is listed first and A is the default, so the fallback (B) can be told from what a readable
  // record would have named (A).
  apps_.setApps(kZip, {kB, kA, kOurs}, kA);
  const auto t = types();
  EXPECT_EQ(row(*t, "zip").other, kB) << "the unreadable record names nothing";
  t->set(true, {"zip"});
  waitIdle(*t);
  // The takeover writes a new record with ZIP alone; the old 7z entry does not survive.
  EXPECT_EQ(stored().toObject(), (QJsonObject{{kZip, kA}}));

  Prefs::shared().defaults()->set("TWPreviousApps", QJsonArray{kA});
  EXPECT_TRUE(FileTypes::previousApps().isEmpty());
}

TEST_F(FileTypesTest, ATakeoverWithoutOurEntryInstallsItFirst) {
  apps_.setInstalled(kOurs, false);
  int installs = 0;
  // The installer returns its problems, and an empty list means success. Two types are taken over,
  // but it runs once for the whole request.
  const auto t = types([this, &installs] {
    ++installs;
    apps_.setInstalled(kOurs, true);
    return QStringList();
  });
  t->set(true, {"zip", "7z"});
  waitIdle(*t);
  EXPECT_EQ(installs, 1);
  EXPECT_TRUE(row(*t, "zip").isOurs);
  EXPECT_TRUE(row(*t, "7z").isOurs);

  // An entry that cannot be installed: its problem shows, the steps fail.
  apps_.setInstalled(kOurs, false);
  // This installer leaves the entry missing, so setting tar fails too. The problem left at the end
  // is that step's, not the installer's text.
  const auto u = types([] { return QStringList{"Tarnwell’s entry could not be written"}; });
  u->set(true, {"tar"});
  waitIdle(*u);
  EXPECT_EQ(u->problem(), "TAR: not installed");
}

TEST_F(FileTypesTest, ASequenceEndsWhenItsObjectGoes) {
  auto t = types();
  t->set(true, {"zip", "7z", "tar"});
  // The first step has already reached the desktop; destroying the object must drop the other two.
  // Running the events afterwards gives a leftover step the chance to show itself as a second
  // call.
  t.reset();
  spinEvents();
  EXPECT_EQ(apps_.setCalls().size(), 1);
}

// ---- The File Types tab ---------------------------------------------------------

TEST_F(FileTypesTest, TabShowsEachRowsStateAndDrivesTheChanges) {
  // The page takes the object over, so from here on the test reaches it through page.types().
  FileTypesPage page(types().release());
  // controls() gives a picture of the moment: it has to be fetched again after each change. The
  // top level holds the heading, the list, the buttons and, when there is one, the problem.
  QList<Control> tree = page.controls();
  EXPECT_EQ(tree[0].text, "Open these archives with Tarnwell when they are double-clicked");
  ASSERT_EQ(tree[1].kind, Control::Kind::list);
  EXPECT_EQ(tree[1].minHeight, 300);
  // Points into tree, so it must not be used once tree is assigned again below. A row's children
  // are the box, the extensions and the state.
  const Control& zip = tree[1].children[0];
  EXPECT_EQ(zip.children[0].key, "type.zip");
  EXPECT_EQ(zip.children[0].text, "ZIP");
  EXPECT_EQ(zip.children[0].width, 140);
  EXPECT_EQ(zip.children[1].text, ".zip .zipx .jar");
  EXPECT_EQ(zip.children[1].width, 150);
  EXPECT_EQ(zip.children[2].text, "now: Archiver A");
  EXPECT_EQ(tree[1].children[3].children[2].text, "now: no app");
  EXPECT_EQ(FileTypesPage::extensionsText(ArchiveFormat::tgz), ".tar.gz .tgz");
  EXPECT_EQ(
      tree.last().text,
      "Nothing is taken over unless you tick it here. Giving back returns each kind to the app that opened "
      "it before, or to another app that opens it. Tarnwell stays in the “Open With” list either way.");

  page.toggle("type.zip", true);
  tree = page.controls();
  const Control buttons = tree[2];
  EXPECT_FALSE(buttons.enabled) << "the buttons wait while a change runs";
  EXPECT_EQ(buttons.children.last().kind, Control::Kind::spinner);
  EXPECT_TRUE(tree[1].children[0].children[0].enabled) << "the boxes stay; a click is ignored";
  // ZIP is still being changed, so this click has no effect and 7z stays unticked below.
  page.toggle("type.7z", true);
  waitIdle(page.types());
  tree = page.controls();
  EXPECT_EQ(tree[1].children[0].children[2].text, "Tarnwell");
  EXPECT_TRUE(tree[1].children[0].children[0].on);
  EXPECT_FALSE(tree[1].children[1].children[0].on) << "the click during the change was not taken";

  page.press("useAll");
  waitIdle(page.types());
  tree = page.controls();
  for (const Control& r : tree[1].children) EXPECT_TRUE(r.children[0].on) << r.children[0].text.toStdString();
  // All are ours: nothing starts, and no spinner shows.
  page.press("useAll");
  EXPECT_FALSE(page.types().isBusy());
  EXPECT_NE(page.controls()[2].children.last().kind, Control::Kind::spinner);

  page.press("giveAll");
  waitIdle(page.types());
  tree = page.controls();
  EXPECT_EQ(tree[1].children[0].children[2].text, "now: Archiver A");
  EXPECT_EQ(tree[1].children[1].children[2].text, "now: Archiver B");
  // The types no other app opens stay, and say so.
  EXPECT_EQ(tree[1].children[3].children[2].text, "Tarnwell");
  // The problem's label appears between the buttons and the closing text only while there is a
  // problem, so the kind is checked before its text.
  ASSERT_EQ(tree[3].kind, Control::Kind::label);
  EXPECT_TRUE(tree[3].text.endsWith(": no other application on this computer opens these files."));
  EXPECT_TRUE(tree[3].style & Control::red);
}
