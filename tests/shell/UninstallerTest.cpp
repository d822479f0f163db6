// The uninstaller: what it says, which traces it finds and how they go, and
// whole runs of the real program on a seeded home.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QThread>

#include "LinkSwapper.h"
#include "OtherUser.h"
#include "PrivateSessionBus.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "platform/DesktopEntrySetup.h"
#include "platform/PlatformText.h"
#include "shell/UninstallTraces.h"
#include "shell/Uninstaller.h"

namespace tarnwell::test {
namespace {

// Tests the uninstaller in three layers. Its confirmation and report are compared with tables of
// texts. UninstallTraces works on temporary folders: what it finds, in which order, how a trace
// goes, how our id leaves a mimeapps list. Then a child program uninstalls from a SeededHome,
// whose XDG folders hold traces of ours among files of others. The child logs its steps, and the
// tests compare that log and the tree before and after; the seeding has to precede the first
// snapshot. The last tests add a session bus and a first launch.
const QString kOurs = QStringLiteral("com.orbelinworks.tarnwell.desktop");
// The copy the runs stand for: the one beside the TarnwellFinder they use.
const QString kThisCopy = QStringLiteral(TARNWELL_BINARY_DIR "/application/shell/tarnwell");

// Stands in for an installed copy: a tiny script with the execute bit, for the owner alone.
void makeProgram(const QString& path) {
  writeFile(path, "#!/bin/sh\nexit 0\n");
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// ---- The texts ----------------------------------------------------------

TEST(UninstallTexts, TheConfirmationCountsTheOtherCopies) {
  // The expected text is put together from the same platformText parts, so the table tests the
  // joining and the counting. The wording itself is checked after the loop.
  const QString list = platformText::uninstallWhatGoes().join('\n');
  const QString after = QStringLiteral("\n\n") + platformText::uninstallAfterwards();
  struct Case {
    int copies;
    QString informative;
  };
  // With no other copy the whole clause is left out; 1 gives the singular and 2 the plural.
  const QList<Case> cases = {
      {0, list + after},
      {1, list + QStringLiteral(", for this copy and the 1 other Tarnwell copy on this computer") + after},
      {2, list + QStringLiteral(", for this copy and the 2 other Tarnwell copies on this computer") + after},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies);
    const AlertSpec alert = Uninstaller::confirmation("1.0", "7", c.copies);
    EXPECT_EQ(alert.message, QStringLiteral("Uninstall 1.0 (build 7)?"));
    EXPECT_EQ(alert.informative, c.informative);
    EXPECT_EQ(alert.buttons, QStringList({"Uninstall", "Cancel"}));
    // An index into the buttons: 0 is Uninstall. The whole runs below confirm with the same index.
    EXPECT_EQ(alert.destructive, 0);
    EXPECT_EQ(alert.style, AlertSpec::Style::warning);
  }
  EXPECT_TRUE(list.startsWith(QStringLiteral("This removes everything Tarnwell keeps on this computer:\n")));
  EXPECT_TRUE(list.endsWith(QStringLiteral("\n• its place in “Open With”")));
  EXPECT_FALSE(list.contains(QStringLiteral("permissions")));
  EXPECT_FALSE(list.contains(QStringLiteral("Services")));
}

TEST(UninstallTexts, TheReportSaysWhatWentWhatStayedAndWhatIsLeftToDo) {
  const QString last = QStringLiteral(
      "\n\nLast step: delete Tarnwell (/opt/t/tarnwell) in the file manager window that "
      "opens now.");
  const QString failedHead =
      QStringLiteral("\n\nThese could not be removed; delete them in the file manager:\n");
  const QString copiesHead = QStringLiteral(
      "\n\nThese other copies are off Open With and the file manager menu too; delete them as well if you "
      "don’t "
      "need them:\n");
  struct Case {
    int removed;
    QStringList failed;
    QStringList copies;
    QString message;
    QString informative;
  };
  // The parts come in a fixed order: the count, what failed, the other copies, the last step. An
  // empty list takes its heading with it, and a single failure turns "its data" into "most of its
  // data". The count stands apart from the failures: 3 removed and 1 failed still reads "Removed 3
  // items."
  const QList<Case> cases = {
      {0, {}, {}, "1.0 (build 7): its data is removed.", "Removed 0 items." + last},
      {1, {}, {}, "1.0 (build 7): its data is removed.", "Removed 1 item." + last},
      {2, {}, {}, "1.0 (build 7): its data is removed.", "Removed 2 items." + last},
      {3,
       {"/c/x"},
       {},
       "1.0 (build 7): most of its data is removed.",
       "Removed 3 items." + failedHead + "• /c/x" + last},
      {1,
       {"/c/x", "/c/y"},
       {"/o/tarnwell"},
       "1.0 (build 7): most of its data is removed.",
       "Removed 1 item." + failedHead + "• /c/x\n• /c/y" + copiesHead + "• /o/tarnwell" + last},
      {2,
       {},
       {"/o/tarnwell", "/p/tarnwell"},
       "1.0 (build 7): its data is removed.",
       "Removed 2 items." + copiesHead + "• /o/tarnwell\n• /p/tarnwell" + last},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.informative.toStdString());
    const AlertSpec alert = Uninstaller::report("1.0", "7", c.removed, c.failed, c.copies, "/opt/t/tarnwell");
    EXPECT_EQ(alert.message, c.message);
    EXPECT_EQ(alert.informative, c.informative);
    EXPECT_EQ(alert.buttons, QStringList{"Show in File Manager and Quit"});
  }
}

// ---- Traces -------------------------------------------------------------

UninstallPlaces placesIn(const TempDir& root) {
  // Puts each place below one temporary folder, so that neither finding nor removing touches the
  // real home of whoever runs the tests.
  UninstallPlaces p;
  p.configFolder = root.file("config/tarnwell");
  p.settingsDomain = QStringLiteral("com.orbelinworks.tarnwell");
  p.cacheFolder = root.file("cache/tarnwell");
  p.dataFolder = root.file("data/tarnwell");
  // Two roots: the test below leaves the first without a marker and marks the second, so just the
  // second may be found.
  p.tempRoots = {root.file("custom/tarnwell"), root.file("tmp/tarnwell-0")};
  p.requestFolder = root.file("runtime/tarnwell");
  p.applicationsFolder = root.file("data/applications");
  p.mimeFolder = root.file("data/mime");
  p.mimeappsLists = {root.file("config/mimeapps.list")};
  p.desktopEntryFolders = {root.file("data/applications"), root.file("sys/applications")};
  return p;
}

// The marker file tells a temporary root of ours from a folder that happens to have the same name.
// Without it, find() does not list the folder.
void makeMarkedRoot(const QString& path) {
  QDir().mkpath(path);
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  writeFile(path + "/.tarnwell-temp-root", {});
}

TEST(UninstallTracesFound, OnlyOursThatExistInRemovalOrder) {
  TempDir root;
  const UninstallPlaces p = placesIn(root);
  // The places are known but nothing exists there yet, so nothing is reported.
  EXPECT_TRUE(UninstallTraces::find(p).isEmpty());

  writeFile(root.file("cache/tarnwell/thumbs/a"), "a");
  writeFile(root.file("elsewhere/kept"), "k");
  QDir().mkpath(root.file("data"));
  // The data folder is a link here. The expected trace is the link's own path, not the folder it
  // leads to.
  ASSERT_TRUE(QFile::link(root.file("elsewhere"), root.file("data/tarnwell")));
  writeFile(root.file("custom/tarnwell/mine.txt"), "not marked");  // a folder of the user's
  makeMarkedRoot(root.file("tmp/tarnwell-0"));
  writeFile(root.file("runtime/tarnwell/com.orbelinworks.tarnwell.request.lock"), {});
  writeFile(root.file("runtime/tarnwell/launch.lock"), {});
  // A file that is not ours in our folder: it must not be listed, and it is the reason the folder
  // itself is marked to go only when empty.
  writeFile(root.file("runtime/tarnwell/someone-else"), {});
  writeFile(root.file("data/applications/" + kOurs), "[Desktop Entry]\n");
  writeFile(root.file("data/applications/other.desktop"), "[Desktop Entry]\n");
  writeFile(root.file("data/mime/packages/com.orbelinworks.tarnwell.xml"), "<x/>");

  using K = Trace::Kind;
  // The order matters for the removal: the lock files come before the folder that holds them,
  // which could not be empty otherwise. The unmarked root, someone-else and other.desktop are
  // missing on purpose, and so is the settings folder, which was not made.
  const QList<Trace> expected = {
      {root.file("cache/tarnwell"), K::item},
      {root.file("data/tarnwell"), K::item},
      {root.file("tmp/tarnwell-0"), K::item},
      {root.file("runtime/tarnwell/com.orbelinworks.tarnwell.request.lock"), K::item},
      {root.file("runtime/tarnwell/launch.lock"), K::item},
      {root.file("runtime/tarnwell"), K::folderIfEmpty},
      {root.file("data/applications/" + kOurs), K::item},
      {root.file("data/mime/packages/com.orbelinworks.tarnwell.xml"), K::item},
  };
  EXPECT_EQ(UninstallTraces::find(p), expected);
}

TEST(UninstallTracesRemoved, ALinkGoesAsALinkAndAFolderWithOthersFilesStays) {
  TempDir root;
  writeFile(root.file("elsewhere/kept"), "k");
  QDir().mkpath(root.file("cache"));
  ASSERT_TRUE(QFile::link(root.file("elsewhere"), root.file("cache/tarnwell")));
  EXPECT_TRUE(UninstallTraces::remove({root.file("cache/tarnwell"), Trace::Kind::item}));
  // Asks about the link itself. exists() would follow a link and also say false for one whose
  // target is gone.
  EXPECT_FALSE(QFileInfo(root.file("cache/tarnwell")).isSymLink());
  EXPECT_EQ(readFile(root.file("elsewhere/kept")), "k");

  // Read-only folders of ours inside go too.
  writeFile(root.file("data/tarnwell/ro/f"), "f");
  // A user other than root cannot delete from a folder without write permission, so remove() has
  // to restore that permission before it can empty this one.
  QFile::setPermissions(root.file("data/tarnwell/ro"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  EXPECT_TRUE(UninstallTraces::remove({root.file("data/tarnwell"), Trace::Kind::item}));
  EXPECT_FALSE(QFileInfo::exists(root.file("data/tarnwell")));

  writeFile(root.file("runtime/tarnwell/theirs"), "t");
  // The foreign file makes the removal fail without being touched. Once it is deleted, the same
  // call succeeds.
  EXPECT_FALSE(UninstallTraces::remove({root.file("runtime/tarnwell"), Trace::Kind::folderIfEmpty}));
  EXPECT_EQ(readFile(root.file("runtime/tarnwell/theirs")), "t");
  QFile::remove(root.file("runtime/tarnwell/theirs"));
  EXPECT_TRUE(UninstallTraces::remove({root.file("runtime/tarnwell"), Trace::Kind::folderIfEmpty}));
  EXPECT_FALSE(QFileInfo::exists(root.file("runtime/tarnwell")));
}

// With no runtime folder the request folder lies in the shared temporary
// folder, where another user may have made it first and keep swapping a name
// in it for a link to the user's files.
TEST(UninstallTracesFound, NothingInARequestFolderOfAnotherUserAndASwappedLinkChangesNothingOutside) {
  OtherUser mallory;
  SKIP_WITHOUT_OTHER_USER(mallory);
  TempDir root;
  // The other user must get through the temporary folder to reach the request folder inside it.
  ASSERT_TRUE(OtherUser::letThrough(root.path()));
  UninstallPlaces p = placesIn(root);
  p.requestFolder = root.file("tmp/tarnwell-requests-" + QString::number(::geteuid()));
  writeFile(root.file("home/secret"), "secret");
  // The modes are set explicitly because a removal may also change permissions. A chmod that
  // followed the swapped link would show in the checks at the end.
  ASSERT_EQ(::chmod(QFile::encodeName(root.file("home/secret")).constData(), 0600), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(root.file("home")).constData(), 0700), 0);
  ASSERT_TRUE(QDir().mkpath(p.requestFolder));
  ASSERT_EQ(::chmod(QFile::encodeName(p.requestFolder).constData(), 0755), 0);
  ASSERT_TRUE(mallory.own(p.requestFolder));
  writeFile(p.requestFolder + "/com.orbelinworks.tarnwell.request.lock", {});
  ASSERT_TRUE(mallory.own(p.requestFolder + "/com.orbelinworks.tarnwell.request.lock"));
  // A trace that is really ours, so the loop has something to find and remove and does not pass
  // just because the list is empty.
  writeFile(root.file("cache/tarnwell/thumbs/a"), "a");

  LinkSwapper swapper(mallory, p.requestFolder + "/launch.lock", root.file("home/secret"));
  ASSERT_TRUE(swapper.started());
  // Runs at least 300 rounds and goes on until 300 swaps have happened, but stops at 100,000
  // rounds. If 300 rounds saw just 120 swaps, the loop continues, so a slow swapper still gets
  // enough chances to hit a bad moment.
  for (int run = 0; run < 300 || (swapper.swaps() < 300 && run < 100'000); ++run) {
    const QList<Trace> traces = UninstallTraces::find(p);
    for (const Trace& trace : traces) {
      EXPECT_FALSE(trace.path.startsWith(p.requestFolder)) << trace.path.toStdString();
      // The removal is carried out even after a failed check, so that a wrong find also shows its
      // effect on the files below.
      UninstallTraces::remove(trace);
    }
  }
  // With fewer swaps the rounds would prove little, so that counts as a failure as well.
  EXPECT_GE(swapper.stop(), 300);
  EXPECT_FALSE(QFileInfo::exists(root.file("cache/tarnwell")));
  EXPECT_TRUE(QFileInfo::exists(p.requestFolder + "/com.orbelinworks.tarnwell.request.lock"));
  struct stat st {};
  // lstat looks at the path itself without following a link. The mask 07777 drops the file type
  // and keeps the permission bits, so a plain file with mode 0600 compares as 0600.
  ASSERT_EQ(::lstat(QFile::encodeName(root.file("home/secret")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::lstat(QFile::encodeName(root.file("home")).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(readFile(root.file("home/secret")), "secret");
}

TEST(UninstallMimeapps, OnlyOurIdLeavesTheLists) {
  struct Case {
    const char* name;
    QByteArray before;
    // None means that the id is not in the list and there is nothing to write.
    std::optional<QByteArray> after;
  };
  // A line goes entirely when ours was its one value; otherwise the other values keep their order.
  // A closing separator stays if there was one: "a;ours;b;" becomes "a;b;". Line ends are kept as
  // found, CR LF included, and a missing last one is not added. The id is compared whole, so the
  // one ending in "-old" stays, and a group left empty keeps its heading.
  const QList<Case> cases = {
      {"not named", "[Default Applications]\napplication/zip=a.desktop\n", std::nullopt},
      {"our default goes with its line",
       "[Default Applications]\napplication/zip=com.orbelinworks.tarnwell.desktop\ntext/plain=e.desktop\n",
       "[Default Applications]\ntext/plain=e.desktop\n"},
      {"one of several",
       "[Added Associations]\napplication/zip=a.desktop;com.orbelinworks.tarnwell.desktop;b.desktop;\n",
       "[Added Associations]\napplication/zip=a.desktop;b.desktop;\n"},
      {"no trailing separator", "[Added Associations]\nx/y=com.orbelinworks.tarnwell.desktop;a.desktop\n",
       "[Added Associations]\nx/y=a.desktop\n"},
      {"CR LF lines and a last line without a break",
       "[Default Applications]\r\na/b=com.orbelinworks.tarnwell.desktop;c.desktop;\r\nc/d=e.desktop",
       "[Default Applications]\r\na/b=c.desktop;\r\nc/d=e.desktop"},
      {"a longer id and comments stay",
       "# com.orbelinworks.tarnwell.desktop was here\n[Removed "
       "Associations]\na/b=com.orbelinworks.tarnwell.desktop-old;\n",
       std::nullopt},
      {"every group",
       "[A]\na/b=com.orbelinworks.tarnwell.desktop;\n[B]\na/b=com.orbelinworks.tarnwell.desktop;\n",
       "[A]\n[B]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UninstallTraces::withoutDesktopId(c.before, kOurs), c.after);
  }

  // On disk, a linked list stays a link and its file is edited.
  TempDir root;
  writeFile(root.file("dotfiles/mimeapps.list"), cases[1].before);
  QDir().mkpath(root.file("config"));
  ASSERT_TRUE(QFile::link(root.file("dotfiles/mimeapps.list"), root.file("config/mimeapps.list")));
  // Writing a new file over this path would turn the link into a plain file and leave the user's
  // real list unchanged, so the edit has to go to the link's target.
  EXPECT_TRUE(UninstallTraces::removeDesktopIdFrom(root.file("config/mimeapps.list"), kOurs));
  EXPECT_TRUE(QFileInfo(root.file("config/mimeapps.list")).isSymLink());
  EXPECT_EQ(readFile(root.file("dotfiles/mimeapps.list")), *cases[1].after);
  // A list that does not exist holds no id of ours, which counts as success.
  EXPECT_TRUE(UninstallTraces::removeDesktopIdFrom(root.file("config/none.list"), kOurs));
}

TEST(UninstallOtherCopies, TheProgramsOurEntriesAndMenusNameButThisOne) {
  struct Case {
    QByteArray entry;
    std::optional<QString> program;
  };
  // Two layers of escapes are undone in turn, first the entry file's, then the quoting of Exec. So
  // \s becomes a blank that ends an unquoted program, leaving /opt/My. In the quoted one the file
  // holds two backslashes and a quote: the first layer makes that a backslash and a quote, the
  // second a plain quote. Exec counts only in the Desktop Entry group, and Executable is a
  // different key.
  const QList<Case> cases = {
      {"[Desktop Entry]\nExec=/opt/t/tarnwell %F\n", QStringLiteral("/opt/t/tarnwell")},
      {"[Desktop Entry]\nExec=\"/opt/My Apps/tarnwell\" %F\n", QStringLiteral("/opt/My Apps/tarnwell")},
      {"[Desktop Entry]\nExec=/opt/My\\sApps/tarnwell\n", QStringLiteral("/opt/My")},
      {"[Desktop Entry]\nExec=\"/opt/a\\\\\"b/tarnwell\" %F\n", QStringLiteral("/opt/a\"b/tarnwell")},
      {"[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nName=T\n", std::nullopt},
      {"[Desktop Entry]\nExecutable=/no\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry.toStdString());
    EXPECT_EQ(UninstallTraces::execProgram(c.entry), c.program);
  }
  // Round trip through the entry we write.
  for (const QString& program :
       {QStringLiteral("/opt/My Apps/tarnwell"), QStringLiteral("/tmp/a\"b$c`d\\e/tarnwell")})
    EXPECT_EQ(
        UninstallTraces::execProgram(DesktopEntrySetup::entryText(program, {"application/zip"}).toUtf8()),
        program);

  TempDir root;
  const UninstallPlaces p = placesIn(root);
  // Two layouts lead from a TarnwellFinder to its program: both in one folder, as in self, or
  // bin/tarnwell next to lib/tarnwell/TarnwellFinder, as in copy2.
  makeProgram(root.file("self/tarnwell"));
  makeProgram(root.file("self/TarnwellFinder"));
  makeProgram(root.file("other/tarnwell"));
  makeProgram(root.file("copy2/bin/tarnwell"));
  makeProgram(root.file("copy2/lib/tarnwell/TarnwellFinder"));
  makeProgram(root.file("lonely/TarnwellFinder"));
  QDir().mkpath(root.file("links"));
  // The link leads to this copy. Compared as plain text its path would differ, and this copy would
  // be reported as another one.
  ASSERT_TRUE(QFile::link(root.file("self/tarnwell"), root.file("links/tarnwell")));
  writeFile(root.file("data/applications/" + kOurs),
            DesktopEntrySetup::entryText(root.file("links/tarnwell"), {}).toUtf8());  // this copy, by a link
  writeFile(root.file("sys/applications/" + kOurs),
            DesktopEntrySetup::entryText(root.file("other/tarnwell"), {}).toUtf8());
  // The four menus stand for this copy, a second copy, a TarnwellFinder with no program near it
  // and one that is gone. Only the second adds to the result.
  const QStringList menus = {root.file("self/TarnwellFinder"), root.file("copy2/lib/tarnwell/TarnwellFinder"),
                             root.file("lonely/TarnwellFinder"), root.file("gone/TarnwellFinder")};
  // The program from the desktop entry comes first, then the one found through the menus.
  EXPECT_EQ(UninstallTraces::otherCopies(p, menus, root.file("self/tarnwell")),
            QStringList({root.file("other/tarnwell"), root.file("copy2/bin/tarnwell")}));
  // A plus row carries the path of a menu's program after a tab. The first menu's path is repeated
  // in the third row and must come out once.
  EXPECT_EQ(Uninstaller::menuPrograms("+\t/a/TarnwellFinder\n+\t/b/TarnwellFinder\n+\t/a/TarnwellFinder\n"),
            QStringList({"/a/TarnwellFinder", "/b/TarnwellFinder"}));
  // A lone minus means that no menus are written, so there is no program to name.
  EXPECT_TRUE(Uninstaller::menuPrograms("-\n").isEmpty());
}

// ---- Whole runs -----------------------------------------------------------

// A home of its own, seeded with our traces and with files of others that
// must stay, and the uninstaller run on it as a program.
class SeededHome {
public:
  SeededHome() {
    for (const char* sub : {"home", "config", "data", "cache", "runtime", "tmp", "sys"})
      QDir().mkpath(root_.file(sub));
    // The XDG rules ask for a runtime folder that only its owner can enter.
    QFile::setPermissions(root_.file("runtime"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // Starts from the real environment, so that things like PATH still work, and then points the
    // folders that matter into the temporary root.
    env_ = QProcessEnvironment::systemEnvironment();
    env_.insert("HOME", root_.file("home"));
    env_.insert("XDG_CONFIG_HOME", root_.file("config"));
    env_.insert("XDG_DATA_HOME", root_.file("data"));
    env_.insert("XDG_CACHE_HOME", root_.file("cache"));
    env_.insert("XDG_RUNTIME_DIR", root_.file("runtime"));
    // The test's own system folder comes first, so its entries win; /usr/share stays behind it for
    // the shared data of the machine.
    env_.insert("XDG_DATA_DIRS", root_.file("sys") + ":/usr/share");
    env_.insert("XDG_CONFIG_DIRS", root_.file("sys/xdg"));
    env_.insert("TMPDIR", root_.file("tmp"));
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    // Without the address, children are not led to the session bus of whoever runs the tests.
    env_.remove("DBUS_SESSION_BUS_ADDRESS");
  }

  QString file(const QString& relative) const { return root_.file(relative); }
  const QString& path() const { return root_.path(); }
  QString uid() const { return QString::number(::geteuid()); }

  // Our traces and others' files; the menus written by the real
  // TarnwellFinder. Our settings keep the type's earlier application and a
  // temp folder of the user's, whose unmarked "tarnwell" must stay.
  void seed() {
    // Records which application had ZIP before us; the removal test expects the type to go back to
    // it.
    QJsonObject settings{{"TWPreviousApps", QJsonObject{{"application/zip", "other-archiver.desktop"}}},
                         {"tempFolderPath", file("home/scratch")},
                         {"level", 5}};
    writeFile(file("config/tarnwell/com.orbelinworks.tarnwell.json"), QJsonDocument(settings).toJson());
    // Lies in the same folder as our settings but is not ours, so that folder has to survive the
    // removal.
    writeFile(file("config/tarnwell/com.orbelinworks.ferrivan.json"), "{\"kept\": true}\n");
    writeFile(file("config/QtProject.conf"), "[FileDialog]\nlastVisited=file:///home\n");
    // Our id appears as the sole value of a default and as one of two in an association, so the
    // run has to deal with both a whole line and a part of one.
    writeFile(file("config/mimeapps.list"),
              "[Default Applications]\napplication/zip=com.orbelinworks.tarnwell.desktop\n"
              "text/plain=editor.desktop\n\n[Added Associations]\n"
              "application/zip=other-archiver.desktop;com.orbelinworks.tarnwell.desktop;\n"
              "text/plain=editor.desktop;\n");
    // This entry names the running copy, so it must be removed without being counted as another
    // copy.
    writeFile(file("data/applications/" + kOurs),
              DesktopEntrySetup::entryText(kThisCopy, {"application/zip"}).toUtf8());
    writeFile(file("data/applications/other-archiver.desktop"),
              "[Desktop Entry]\nType=Application\nName=Other Archiver\nExec=/bin/true %F\n"
              "MimeType=application/zip;\n");
    writeFile(file("data/applications/editor.desktop"),
              "[Desktop Entry]\nType=Application\nName=Editor\nExec=/bin/true %F\nMimeType=text/plain;\n");
    writeFile(file("data/recently-used.xbel"), "<xbel/>\n");
    writeFile(file("cache/tarnwell/thumbs/t1"), "thumb");
    writeFile(file("cache/other-app/keep"), "theirs");
    writeFile(file("home/elsewhere/linked-data"), "the link's target");
    // A failed ASSERT in a helper leaves just the helper and not the test that called it.
    ASSERT_TRUE(QFile::link(file("home/elsewhere"), file("data/tarnwell")));
    writeFile(file("runtime/tarnwell/com.orbelinworks.tarnwell.request"), {});
    writeFile(file("runtime/tarnwell/com.orbelinworks.tarnwell.request.lock"), {});
    writeFile(file("runtime/tarnwell/launch.lock"), {});
    makeMarkedRoot(file("tmp/tarnwell-" + uid()));
    writeFile(file("tmp/tarnwell-" + uid() + "/Open-1234ABCD/a.txt"), "unpacked");
    writeFile(file("home/scratch/tarnwell/mine.txt"), "a folder of the user's that happens to be called so");
    // The signature and 18 zero bytes make 22 bytes, the end record that is the whole of an empty
    // ZIP.
    writeFile(file("home/archives/a.zip"), "PK\x05\x06" + QByteArray(18, '\0'));
    makeProgram(file("opt/other/tarnwell"));
    // This entry is what makes the confirmation speak of 1 other copy. It lies in the system's
    // folder and stays there.
    writeFile(file("sys/applications/" + kOurs),
              DesktopEntrySetup::entryText(file("opt/other/tarnwell"), {}).toUtf8());
    // The user's own Thunar action beside ours.
    writeFile(file("config/Thunar/uca.xml"),
              "<?xml version=\"1.0\" "
              "encoding=\"UTF-8\"?>\n<actions>\n<action>\n\t<icon></icon>\n\t<name>Mine</name>\n"
              "\t<unique-id>1-mine</unique-id>\n\t<command>echo %f</command>\n\t<description></description>\n"
              "\t<patterns>*</patterns>\n\t<other-files/>\n</action>\n</actions>\n");
    // Comes after the Thunar list has been written, so that our action is added beside the user's
    // own.
    ASSERT_EQ(finder("--write-menus"), 0);
    ASSERT_TRUE(menuState().startsWith("+\t"));
  }

  int finder(const QString& mode, QByteArray* out = nullptr) const {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QStringLiteral(TARNWELL_FINDER_PROGRAM), {mode});
    p.waitForFinished(60000);
    // The output pointer may be null when just the exit status is of interest.
    if (out) *out = p.readAllStandardOutput();
    return p.exitCode();
  }
  QByteArray menuState() const {
    QByteArray out;
    finder("--menu-state", &out);
    return out;
  }

  struct Run {
    int status = -1;
    QStringList log;
  };
  // Applies to the children started afterwards, so it has to be called before the run.
  void setEnv(const QString& key, const QString& value) { env_.insert(key, value); }

  // A normal launch's desktop setup, run by this copy's own code.
  void firstLaunch() const {
    QProcess p;
    p.setProcessEnvironment(env_);
    // The child's output goes straight to the test's own, where it helps to explain a failure.
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(QStringLiteral(TARNWELL_UNINSTALL_CHILD), {"--first-launch"});
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(p.exitCode(), 0);
  }

  // Takes the formats over (`ours`) or gives them back, as the File Types
  // tab does on the real desktop; the problem met, empty when none.
  QString fileTypes(bool ours, const QStringList& ids) const {
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QStringLiteral(TARNWELL_UNINSTALL_CHILD),
            QStringList{"--file-types", ours ? "ours" : "back"} + ids);
    // Problems come back as text instead of failing here, so that callers can compare with an
    // empty string and see the reason in the message.
    if (!p.waitForFinished(120000)) return QStringLiteral("did not end");
    const QString said = QString::fromUtf8(p.readAllStandardError()).trimmed();
    return p.exitCode() == 0 ? QString() : said + " (exit " + QString::number(p.exitCode()) + ")";
  }

  // What GIO's readers name as the type's default, as `gio mime` prints
  // it; none when gio is missing.
  std::optional<QString> gioDefault(const QString& type) const {
    // Callers put their expected value in value_or, so without gio those checks hold trivially and
    // the rest of the test still runs.
    if (!QFileInfo("/usr/bin/gio").isExecutable()) return std::nullopt;
    QProcess p;
    p.setProcessEnvironment(env_);
    p.start(QStringLiteral("/usr/bin/gio"), {"mime", type});
    p.waitForFinished(60000);
    // The first line has the form "Default application for ...: name.desktop", and what follows
    // the first colon and blank is the name. A line without that separator gives an empty name.
    const QString first = QString::fromUtf8(p.readAllStandardOutput()).section('\n', 0, 0);
    return first.section(QStringLiteral(": "), 1).trimmed();
  }

  Run uninstall(bool passQuitCheck, int confirmAnswer, const QStringList& more = {}) const {
    Run run;
    // Lies beside the temporary root and not in it, so the log does not turn up in the snapshots
    // of the tree.
    const QString log = file("../uninstall.log");
    // An old log must not be read as this run's when the child fails to start.
    QFile::remove(log);
    QProcess p;
    p.setProcessEnvironment(env_);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child gets its answers ahead of time: --quit for the quit check, --confirm for the index
    // of the button pressed. More arguments come last.
    p.start(QStringLiteral(TARNWELL_UNINSTALL_CHILD),
            QStringList{"--program", kThisCopy, "--finder", TARNWELL_FINDER_PROGRAM, "--log", log, "--quit",
                        passQuitCheck ? "yes" : "no", "--confirm", QString::number(confirmAnswer)} +
                more);
    EXPECT_TRUE(p.waitForFinished(120000));
    // A crash becomes -1, so it cannot be mistaken for an exit status that a test expects.
    run.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.log = QString::fromUtf8(readFile(log)).split('\n', Qt::SkipEmptyParts);
    return run;
  }

private:
  TempDir root_;
  QProcessEnvironment env_;
};

TEST(UninstallRun, CancelLeavesEveryFileAsItWas) {
  SeededHome home;
  home.seed();
  // One snapshot serves three rounds: since a cancel may change nothing, the home is still as
  // seeded when the next round begins.
  const QMap<QString, QByteArray> before = snapshotTree(home.path());
  // Three ways to cancel: the quit check refuses, so the 0 is not used; the second button, Cancel,
  // is pressed; or -1, which is no button at all.
  for (const auto& [quit, answer] : {std::pair{false, 0}, std::pair{true, 1}, std::pair{true, -1}}) {
    SCOPED_TRACE(QStringLiteral("quit check %1, answer %2").arg(quit).arg(answer).toStdString());
    const SeededHome::Run run = home.uninstall(quit, answer);
    EXPECT_EQ(run.status, 3);
    ASSERT_FALSE(run.log.isEmpty());
    // The quit check comes first; after a cancel nothing else runs.
    EXPECT_EQ(run.log.front(), QStringLiteral("confirmQuit"));
    // A refused quit check logs confirmQuit and cancelled, which makes 2 lines. Otherwise the
    // question stands between them, which makes 3.
    EXPECT_EQ(run.log.size(), quit ? 3 : 2);
    if (quit) EXPECT_TRUE(run.log.at(1).startsWith(QStringLiteral("ask\tUninstall ")));
    EXPECT_EQ(run.log.back(), QStringLiteral("cancelled"));
    EXPECT_EQ(snapshotTree(home.path()), before);
  }
}

TEST(UninstallRun, RemovesExactlyOurTracesAndGivesTheTypesBack) {
  SeededHome home;
  home.seed();
  const QMap<QString, QByteArray> before = snapshotTree(home.path());
  const SeededHome::Run run = home.uninstall(true, 0);
  ASSERT_EQ(run.status, 0) << run.log.join('\n').toStdString();

  // The steps in order: the quit check, the confirmation, then nothing can
  // start and nothing runs before anything goes; the report; the end.
  QStringList steps;
  // A log line is the step's name followed by its details, parted by tabs; the name is enough to
  // compare the order.
  for (const QString& line : run.log) steps << line.section('\t', 0, 0);
  // The positions are relied on below: the confirmation is at index 1 and the report at index 5.
  EXPECT_EQ(steps, QStringList({"confirmQuit", "ask", "stopRequests", "stopJobs", "closeWindows", "ask",
                                "exit", "reveal"}));
  EXPECT_TRUE(
      run.log.at(1).contains(QStringLiteral("for this copy and the 1 other Tarnwell copy on this computer")))
      << run.log.join("\n").toStdString();
  const QString report = run.log.at(5);
  EXPECT_TRUE(report.startsWith(QStringLiteral("ask\t")));
  // The log writes a line break as a backslash and an n, so that each step stays on one line; the
  // expected text has to do the same.
  EXPECT_TRUE(report.contains(QStringLiteral(": its data is removed.\tRemoved 8 items.\\n\\n")))
      << report.toStdString();
  EXPECT_TRUE(report.contains(QStringLiteral("• ") + home.file("opt/other/tarnwell")));
  // The copy being removed is named in the last step and must not be listed among the other
  // copies.
  EXPECT_FALSE(report.contains(QStringLiteral("• ") + kThisCopy));
  EXPECT_TRUE(report.endsWith(QStringLiteral("Last step: delete Tarnwell (") + kThisCopy +
                              QStringLiteral(") in the file manager window that opens now.")));
  EXPECT_EQ(run.log.back(), QStringLiteral("reveal\t") + kThisCopy);

  const QMap<QString, QByteArray> after = snapshotTree(home.path());
  const QString uid = home.uid();
  // Ours: gone, with everything below them. A linked trace goes as a link.
  const QStringList ours = {"config/tarnwell/com.orbelinworks.tarnwell.json",
                            "cache/tarnwell",
                            "data/tarnwell@",
                            "runtime/tarnwell",
                            "tmp/tarnwell-" + uid,
                            "data/applications/" + kOurs};
  // The menu files TarnwellFinder wrote are ours too.
  const QByteArray state = home.menuState();
  EXPECT_EQ(state, "-\n");
  for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
    const QString& path = it.key();
    SCOPED_TRACE(path.toStdString());
    // Three forms match: the file itself, the folder, whose key ends in a slash, and whatever lies
    // below it. Without the added slash, "cache/tarnwell" would also match a neighbour such as
    // "cache/tarnwell-old".
    const bool isOurs = std::any_of(ours.begin(), ours.end(), [&](const QString& o) {
      return path == o || path == o + '/' || path.startsWith(o + '/');
    });
    if (isOurs) {
      EXPECT_FALSE(after.contains(path));
      continue;
    }
    // These two lists are shared with the user: they are edited and not deleted, so their contents
    // are checked on their own below.
    if (path == QLatin1String("config/mimeapps.list") || path == QLatin1String("config/Thunar/uca.xml"))
      continue;
    if (!after.contains(path)) {
      // Only menu files of ours may have gone besides.
      EXPECT_TRUE(it.value().contains("Tarnwell") || path.endsWith('/')) << "removed";
      continue;
    }
    EXPECT_EQ(after.value(path), it.value());
  }
  // Nothing new may appear except mimeinfo.cache, the index that update-desktop-database writes
  // for the entries that are left.
  for (auto it = after.constBegin(); it != after.constEnd(); ++it)
    EXPECT_TRUE(before.contains(it.key()) || it.key() == QLatin1String("data/applications/mimeinfo.cache"))
        << "new: " << it.key().toStdString();
  // Nothing of ours left anywhere, by content.
  for (auto it = after.constBegin(); it != after.constEnd(); ++it)
    if (!it.key().startsWith(QLatin1String("sys/")) && !it.key().startsWith(QLatin1String("opt/")))
      EXPECT_FALSE(it.value().contains(kThisCopy.toUtf8()) || it.value().contains(TARNWELL_FINDER_PROGRAM))
          << it.key().toStdString();

  // The links' target, the user's unmarked folder and archive, the earlier
  // application's settings and Qt's file stay.
  EXPECT_EQ(readFile(home.file("home/elsewhere/linked-data")), "the link's target");
  EXPECT_TRUE(QFileInfo::exists(home.file("home/scratch/tarnwell/mine.txt")));
  EXPECT_TRUE(QFileInfo::exists(home.file("config/tarnwell/com.orbelinworks.ferrivan.json")));
  // The late write found no file to write.
  EXPECT_FALSE(QFileInfo::exists(home.file("config/tarnwell/com.orbelinworks.tarnwell.json")));

  // The type went back to the application that had it; the user's other
  // lines are as they were.
  const QString mimeapps = QString::fromUtf8(readFile(home.file("config/mimeapps.list")));
  EXPECT_FALSE(mimeapps.contains(kOurs)) << mimeapps.toStdString();
  // Cuts out the text between the heading of the defaults and the next group, so that the same
  // application under Added Associations cannot satisfy the check.
  const QString defaults = mimeapps.section(QStringLiteral("[Default Applications]\n"), 1).section('[', 0, 0);
  EXPECT_TRUE(defaults.split('\n').contains(QStringLiteral("application/zip=other-archiver.desktop")))
      << mimeapps.toStdString();
  // The default has no closing separator and the association has one; both must be kept as they
  // were.
  EXPECT_TRUE(mimeapps.contains(QStringLiteral("text/plain=editor.desktop\n")));
  EXPECT_TRUE(mimeapps.contains(QStringLiteral("text/plain=editor.desktop;\n")));
  const QString uca = QString::fromUtf8(readFile(home.file("config/Thunar/uca.xml")));
  EXPECT_TRUE(uca.contains(QStringLiteral("<unique-id>1-mine</unique-id>")));
  EXPECT_FALSE(uca.contains(QStringLiteral("com.orbelinworks.tarnwell")));
}

// Makes the file impossible to remove for this test: an immutable file for
// root, a folder without write permission for others. Returns the paths that
// cannot go then, none when it could not be done.
std::optional<QStringList> makeUnremovable(const QString& folder, const QString& name) {
  // Permissions do not hold root back, so root needs the immutable attribute, which not every file
  // system supports.
  if (::geteuid() == 0) {
    QProcess chattr;
    chattr.start(QStringLiteral("chattr"), {"+i", folder + '/' + name});
    if (!chattr.waitForFinished(10000) || chattr.exitCode() != 0) return std::nullopt;
    return QStringList{folder + '/' + name};
  }
  QStringList all;
  // Deleting a file takes write permission on its folder. Taking that away holds back the other
  // files too, so the whole folder is returned as stuck.
  for (const QString& entry : QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name))
    all << folder + '/' + entry;
  QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  return all;
}

// Has to mirror the branch taken before. Without it the temporary folder could not be deleted at
// the end of the test.
void undoUnremovable(const QString& folder, const QString& name) {
  if (::geteuid() == 0)
    QProcess::execute(QStringLiteral("chattr"), {"-i", folder + '/' + name});
  else
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

TEST(UninstallRun, WhatCannotGoIsListedAndABrokenThunarListIsLeftAndNamed) {
  SeededHome home;
  home.seed();
  const QByteArray broken = "<actions><action><name>Mine</name>";
  // Written after seed(), which needs the well-formed list for adding our action. The elements
  // here are left open, so it cannot be parsed.
  writeFile(home.file("config/Thunar/uca.xml"), broken);
  const QString folder = home.file("runtime/tarnwell");
  const std::optional<QStringList> stuck = makeUnremovable(folder, "launch.lock");
  if (!stuck) GTEST_SKIP() << "chattr cannot mark files immutable here";
  const SeededHome::Run run = home.uninstall(true, 0);
  // Undone before the first ASSERT, since a failed one would leave the test with the file still
  // stuck.
  undoUnremovable(folder, "launch.lock");
  // Leftovers are told in the report and do not change the exit status.
  ASSERT_EQ(run.status, 0);
  // value() gives an empty string when the log is too short, where at() would end the test
  // program.
  const QString report = run.log.value(5);
  EXPECT_TRUE(report.contains(QStringLiteral(": most of its data is removed.\t")));
  EXPECT_TRUE(
      report.contains(QStringLiteral("These could not be removed; delete them in the file manager:")));
  for (const QString& path : *stuck)
    EXPECT_TRUE(report.contains(QStringLiteral("• ") + path)) << path.toStdString();
  EXPECT_TRUE(report.contains(home.file("config/Thunar/uca.xml"))) << report.toStdString();
  // A list that cannot be read cannot be edited without risk to the user's actions, so it has to
  // stay byte for byte.
  EXPECT_EQ(readFile(home.file("config/Thunar/uca.xml")), broken);
  EXPECT_TRUE(QFileInfo::exists(home.file("runtime/tarnwell/launch.lock")));
  // One stuck file must not stop the removal of the other traces.
  EXPECT_FALSE(QFileInfo::exists(home.file("cache/tarnwell")));
}

}  // namespace
}  // namespace tarnwell::test

namespace tarnwell::test {
namespace {

// Stands in for a file manager on the bus: notes what it was asked to show.
class RecordingFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
  // The test's thread calls this while ShowItems runs in the manager's thread, so a copy is
  // returned under the lock.
  QStringList shown() {
    QMutexLocker lock(&mutex_);
    return shown_;
  }

public slots:
  // The second argument is the startup id that the interface prescribes. It is not used, but it
  // must be there for the call to match.
  void ShowItems(const QStringList& uris, const QString&) {
    QMutexLocker lock(&mutex_);
    shown_ << uris;
  }

private:
  QMutex mutex_;
  QStringList shown_;
};

// Other archivers installed for the whole system, whose types our entry
// also claims.
void installOtherArchiver(const SeededHome& home) {
  writeFile(home.file("sys/applications/other-archiver.desktop"),
            "[Desktop Entry]\nType=Application\nName=Other Archiver\nExec=/bin/true %F\n"
            "MimeType=application/zip;application/x-7z-compressed;application/x-tar;\n");
  // Builds the index by which desktop programs find the applications for a type. It covers the
  // entries present at this moment, so others must be written before.
  QProcess::execute("/usr/bin/update-desktop-database", {home.file("sys/applications")});
}

}  // namespace

TEST(UninstallRun, TheFileManagerIsAskedToShowTheCopyBeforeTheProcessEnds) {
  SeededHome home;
  PrivateSessionBus bus(home.file("bus"));
  ASSERT_TRUE(bus.started());
  QThread thread;
  thread.start();
  RecordingFileManager manager;
  // uninstall() blocks the test's thread until the child ends. The manager needs a running event
  // loop of its own to answer the child's call in the meantime.
  manager.moveToThread(&thread);
  QDBusConnection peer =
      QDBusConnection::connectToBus(bus.address(), QStringLiteral("recording-file-manager"));
  // The object is registered before the name is taken, so whoever finds the name also finds the
  // object.
  ASSERT_TRUE(peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &manager,
                                  QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));
  // The constructor removed the address; it is set again here, now to the private bus.
  home.setEnv("DBUS_SESSION_BUS_ADDRESS", bus.address());

  const SeededHome::Run run = home.uninstall(true, 0, {"--real-desktop"});
  EXPECT_EQ(run.status, 0) << run.log.join('\n').toStdString();
  // Heard by the time the process is gone.
  EXPECT_EQ(manager.shown(), QStringList{QUrl::fromLocalFile(kThisCopy).toString(QUrl::FullyEncoded)});

  // The bus is cut off first, then the thread is ended and waited for: a QThread destroyed while
  // it still runs aborts the program.
  QDBusConnection::disconnectFromBus(QStringLiteral("recording-file-manager"));
  thread.quit();
  thread.wait();
}

// A first launch keeps the other archiver's types with lines of its own in the user's choices;
// the uninstaller takes exactly those out again.
TEST(UninstallRun, TheChoicesFileIsGivenBackAsItWasBeforeTheFirstLaunch) {
  if (!QFileInfo("/usr/bin/update-desktop-database").isExecutable())
    GTEST_SKIP() << "update-desktop-database is missing (Debian: desktop-file-utils)";
  const struct {
    const char* name;
    std::optional<QByteArray> choices;  // none: no file
  } cases[] = {
      {"no file", std::nullopt},
      {"the user's own lines, no defaults section",
       QByteArray("# mine\n[Added Associations]\ntext/plain=editor.desktop;\n")},
      {"the user's own defaults, no final newline",
       QByteArray("[Default Applications]\ntext/plain=editor.desktop\n  \n[Removed Associations]\n"
                  "image/png=viewer.desktop;")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeededHome home;
    installOtherArchiver(home);
    if (c.choices) writeFile(home.file("config/mimeapps.list"), *c.choices);
    // The other archiver and the choices file must be in place by now, because the first launch
    // writes its lines in view of them.
    home.firstLaunch();

    // What the first launch did: our entry and its cache, and lines that
    // keep the other archiver's types, all recorded.
    ASSERT_TRUE(QFileInfo::exists(home.file("data/applications/" + kOurs)));
    EXPECT_TRUE(QFileInfo::exists(home.file("data/applications/mimeinfo.cache")));
    const QByteArray written = readFile(home.file("config/mimeapps.list"));
    EXPECT_TRUE(written.contains("application/zip=other-archiver.desktop\n")) << written.toStdString();
    // Keeping a type takes a default line only; an association for it would be one more change to
    // the user's file.
    EXPECT_FALSE(written.contains("Added Associations]\napplication")) << written.toStdString();
    EXPECT_FALSE(written.contains(kOurs.toUtf8())) << written.toStdString();
    const QJsonObject settings =
        QJsonDocument::fromJson(readFile(home.file("config/tarnwell/com.orbelinworks.tarnwell.json")))
            .object();
    // The lines written are recorded in the settings. That record is what tells a line of ours
    // from the same line written by the user.
    EXPECT_TRUE(settings.value("TWWrittenChoices")
                    .toObject()
                    .value("lines")
                    .toArray()
                    .contains(QJsonValue("application/zip=other-archiver.desktop")));

    const SeededHome::Run run = home.uninstall(true, 0);
    ASSERT_EQ(run.status, 0) << run.log.join('\n').toStdString();
    if (c.choices) {
      // Byte for byte, including the line of blanks and the missing final newline of the third
      // case.
      EXPECT_EQ(readFile(home.file("config/mimeapps.list")), *c.choices);
    } else {
      // The file came into being with our lines alone, so it goes once they are out again.
      EXPECT_FALSE(QFileInfo::exists(home.file("config/mimeapps.list")));
    }
    EXPECT_FALSE(QFileInfo::exists(home.file("data/applications/mimeinfo.cache")));
    EXPECT_FALSE(QFileInfo::exists(home.file("data/applications/" + kOurs)));
  }
}

// Types taken over and given back from Settings change single lines of the
// user's choices, and the uninstaller puts back what is left: the file is as
// the user had it, byte for byte, but for a line the user changed meanwhile,
// which stays the user's.
TEST(UninstallRun, TakenOverTypesGiveTheUsersLinesBackExactly) {
  if (!QFileInfo("/usr/bin/update-desktop-database").isExecutable())
    GTEST_SKIP() << "update-desktop-database is missing (Debian: desktop-file-utils)";
  const QByteArray theirs =
      "# mine\n[Default "
      "Applications]\napplication/zip=second-archiver.desktop;\ntext/plain=editor.desktop\n\n"
      "[Added Associations]\napplication/x-7z-compressed=second-archiver.desktop;\n"
      "[Removed Associations]\nimage/png=viewer.desktop;";
  // Our lines have no closing separator, while the user's ZIP line has one. Giving the type back
  // must therefore restore the old line as it was and not write it anew from the application's
  // name.
  const QByteArray oursZip = "application/zip=" + kOurs.toUtf8();
  const QByteArray ours7z = "application/x-7z-compressed=" + kOurs.toUtf8();
  const struct {
    const char* name;
    std::optional<QByteArray> choices;  // none: no file
    // The user's own choice for ZIP, written over our line while ZIP is ours.
    std::optional<QByteArray> zipChangedTo;
    // Without a file the system's entries decide, and that is other-archiver; with the user's
    // lines it is second-archiver.
    QString zipBefore, sevenBefore;  // the defaults before the takeover
  } cases[] = {
      {"an empty home", std::nullopt, std::nullopt, "other-archiver.desktop", "other-archiver.desktop"},
      {"the user's own lines", theirs, std::nullopt, "second-archiver.desktop", "second-archiver.desktop"},
      {"the user changes ZIP meanwhile", theirs, QByteArray("application/zip=other-archiver.desktop;"),
       "second-archiver.desktop", "second-archiver.desktop"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeededHome home;
    writeFile(home.file("sys/applications/second-archiver.desktop"),
              "[Desktop Entry]\nType=Application\nName=Second Archiver\nExec=/bin/true %F\n"
              "MimeType=application/zip;application/x-7z-compressed;\n");
    // Called after the second archiver's entry is written, because it also builds the index over
    // that folder.
    installOtherArchiver(home);
    if (c.choices) writeFile(home.file("config/mimeapps.list"), *c.choices);
    home.firstLaunch();
    ASSERT_EQ(home.gioDefault("application/zip").value_or(c.zipBefore), c.zipBefore);

    ASSERT_EQ(home.fileTypes(true, {"zip", "7z"}), QString());
    const QByteArray taken = readFile(home.file("config/mimeapps.list"));
    // Our two lines and nothing else of ours: no associations added.
    EXPECT_TRUE(taken.contains(oursZip + '\n')) << taken.toStdString();
    EXPECT_TRUE(taken.contains(ours7z + '\n')) << taken.toStdString();
    // Exactly two mentions of our id: a third would be an association or a second line for one of
    // the types.
    EXPECT_EQ(taken.count(kOurs.toUtf8()), 2) << taken.toStdString();
    EXPECT_EQ(home.gioDefault("application/zip").value_or(kOurs), kOurs);
    EXPECT_EQ(home.gioDefault("application/x-7z-compressed").value_or(kOurs), kOurs);

    // Just 7z is given back here. ZIP stays ours, so that the uninstaller still has a type to
    // return.
    ASSERT_EQ(home.fileTypes(false, {"7z"}), QString());
    EXPECT_FALSE(readFile(home.file("config/mimeapps.list")).contains(ours7z));
    EXPECT_EQ(home.gioDefault("application/x-7z-compressed").value_or(c.sevenBefore), c.sevenBefore);
    EXPECT_EQ(home.gioDefault("application/zip").value_or(kOurs), kOurs);

    if (c.zipChangedTo) {
      QByteArray changed = readFile(home.file("config/mimeapps.list"));
      // replace() does nothing when the text is not found, so the line's presence is checked
      // first; otherwise the case would test no change at all.
      ASSERT_TRUE(changed.contains(oursZip + '\n'));
      changed.replace(oursZip + '\n', *c.zipChangedTo + '\n');
      writeFile(home.file("config/mimeapps.list"), changed);
    }

    const SeededHome::Run run = home.uninstall(true, 0);
    ASSERT_EQ(run.status, 0) << run.log.join('\n').toStdString();
    if (!c.choices) {
      EXPECT_FALSE(QFileInfo::exists(home.file("config/mimeapps.list")));
    } else {
      QByteArray expected = *c.choices;
      // Starts from the user's first file and swaps in the later choice for ZIP. The 7z
      // association and the comment must be back unchanged, and our own ZIP line must not return
      // the old default over the user's new one.
      if (c.zipChangedTo) expected.replace("application/zip=second-archiver.desktop;", *c.zipChangedTo);
      EXPECT_EQ(readFile(home.file("config/mimeapps.list")), expected);
    }
    // The first launch made this index in the user's folder for our entry, so it goes along with
    // the entry.
    EXPECT_FALSE(QFileInfo::exists(home.file("data/applications/mimeinfo.cache")));
    EXPECT_FALSE(QFileInfo::exists(home.file("data/applications/" + kOurs)));
  }
}

}  // namespace tarnwell::test

#include "UninstallerTest.moc"
