// The commands that read an archive: Open (into folders, inner archives,
// other applications), Open With, Extract and Extract All, the whole-archive
// extraction the application shares, Test, Save As / Recompress and
// Compress to New Archive, Show in File Manager.
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "FixtureMakers.h"
#include "TarBuilder.h"
#include "WindowTestSupport.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/Beep.h"
#include "window/Choosers.h"
#include "window/ExtractWholeArchive.h"
#include "window/NewArchiveDialog.h"
#include "window/NewArchiveModel.h"
#include "window/OpenPlan.h"
#include "window/PathBar.h"

namespace tarnwell::test {
namespace {

using App = DesktopServices::App;

// These two descriptions go into the desktop's tables as defaults or type lists, and tests then
// compare them with the app recorded in desktop->opened.
const App editor{"org.example.Editor.desktop", "Text Editor", {}, {}, {}};
const App viewer{"org.example.Viewer.desktop", "Viewer", {}, {}, {}};

// The answerers stand for the user: a command runs as it would in use, and the test supplies what
// the chooser or dialog would have returned.
class OpenExtract : public WindowTest {
protected:
  // The answerers are set through static or free functions, so they outlive a test unless cleared
  // here. They capture the fixture or a test's locals by reference, and a later test that called
  // one would touch dead objects.
  void TearDown() override {
    choosers::setFolderAnswerer({});
    choosers::setAppAnswerer({});
    NewArchiveDialog::setAnswerer({});
    WindowTest::TearDown();
  }
  // GoogleTest's fatal ASSERT macros work only in functions returning void, so this helper can
  // merely note a failure. Callers therefore check the pointer again with ASSERT_NE before they
  // use it.
  ArchiveWindowController* open(const QMap<QString, QByteArray>& files, const QString& name = "read.zip") {
    ArchiveWindowController* c = openAndWait(makeZip(name, files));
    EXPECT_NE(c, nullptr);
    return c;
  }
  // The folder chooser answers `folder` and notes what it was asked.
  void chooseFolder(const QString& folder) {
    // The folder is captured by value because the question comes later, when a command runs and
    // the parameter is gone. The fixture is captured by pointer so that the questions pile up in
    // its lists.
    choosers::setFolderAnswerer([this, folder](const QString& message, const QString& start) {
      folderQuestions << message;
      folderStarts << start;
      return std::optional<QString>(folder);
    });
  }
  // Filled in the order of asking and not emptied between commands of one test, so a test that
  // extracts twice sees two entries.
  QStringList folderQuestions;
  QStringList folderStarts;
};

// Builds an entry in memory without any archive behind it, which is enough for OpenPlan, since the
// plan is worked out from the entries alone.
ArchiveEntry file(const QString& path, bool link = false) {
  ArchiveEntry e(path);
  e.isSymlink = link;
  return e;
}

ArchiveEntry folder(const QString& path) {
  ArchiveEntry e(path);
  e.isDirectory = true;
  return e;
}

// Checks the decision by itself, with no window and no job, so a failure here points at OpenPlan
// and not at the commands that carry the plan out.
TEST_F(OpenExtract, OpenGoesIntoFoldersAndArchivesAndHandsOtherFilesOut) {
  struct Case {
    const char* name;
    std::vector<ArchiveEntry> selected;
    QString folder;
    QString inner;
    QStringList inApps;
  };
  // Plain files win over everything else: a.txt, x.zip and b.txt together give the two texts and
  // drop the archive. With archives alone the first is entered, so x.zip and y.7z give x.zip. One
  // folder is entered, two give an empty plan, and a folder beside a text is ignored. A link
  // counts as a plain file even when its name ends in .zip.
  const std::vector<Case> cases = {
      {"nothing", {}, "", "", {}},
      {"a folder", {folder("docs")}, "docs", "", {}},
      {"an archive", {file("docs/x.zip")}, "", "docs/x.zip", {}},
      {"a link named like an archive", {file("x.zip", true)}, "", "", {"x.zip"}},
      {"a text file", {file("a.txt")}, "", "", {"a.txt"}},
      {"an archive and two texts", {file("a.txt"), file("x.zip"), file("b.txt")}, "", "", {"a.txt", "b.txt"}},
      {"archives only", {file("x.zip"), file("y.7z")}, "", "x.zip", {}},
      {"folders only", {folder("d1"), folder("d2")}, "", "", {}},
      {"a folder and a text", {folder("d1"), file("a.txt")}, "", "", {"a.txt"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const OpenPlan plan = OpenPlan::of(k.selected);
    // An absent folder and an empty path compare alike here, so an empty string in the table means
    // that no folder is entered.
    EXPECT_EQ(plan.folder.value_or(""), k.folder);
    EXPECT_EQ(plan.innerArchive ? plan.innerArchive->path : QString(), k.inner);
    QStringList apps;
    for (const ArchiveEntry& e : plan.inApps) apps << e.path;
    EXPECT_EQ(apps, k.inApps);
  }
}

TEST_F(OpenExtract, DoubleClickingATextEntryOpensItsCopyInTheEditor) {
  desktop->defaults["text/plain"] = editor;
  ArchiveWindowController* c = open({{"notes/read me.txt", "hello"}, {"notes/other.txt", "x"}});
  ASSERT_NE(c, nullptr);
  // The clicks below are aimed at a row's place on screen, so the window has to be shown and laid
  // out first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
  c->showFolder("notes", true);
  // visualRect answers in viewport coordinates, which is why the mouse events go to the viewport
  // and not to the table itself.
  const QPoint row =
      c->table()->visualRect(c->model()->index(c->model()->rowOf("notes/read me.txt"), 0)).center();
  // An item view reports a double click only for the row that was pressed before it, so a plain
  // click on the same spot comes first.
  QTest::mouseClick(c->table()->viewport(), Qt::LeftButton, Qt::NoModifier, row);
  QTest::mouseDClick(c->table()->viewport(), Qt::LeftButton, Qt::NoModifier, row);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(desktop->opened.size(), 1);
  EXPECT_EQ(desktop->opened[0].app, editor);
  ASSERT_EQ(desktop->opened[0].paths.size(), 1);
  const QString copy = desktop->opened[0].paths[0];
  EXPECT_EQ(QFileInfo(copy).fileName(), "read me.txt");
  EXPECT_EQ(readFile(copy), "hello");
  // The application gets a file below the session's work folder, unpacked for this purpose under
  // the entry's own name, space included.
  EXPECT_TRUE(copy.startsWith(c->topSession().temp()));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

// A link entry's target is the archive's choice: one to an entry of the
// same archive opens that entry's copy; one that leads out is not opened,
// and no link is ever handed to another application.
TEST_F(OpenExtract, ALinkOpensTheEntryItNamesAndOneLeadingOutIsNotOpened) {
  desktop->defaults["text/plain"] = editor;
  writeFile(dir.file("victim"), "the user's own");
  ZipBuilder zip;
  // Targets count from the link's own folder. From docs/, “../top.txt” climbs one level and lands
  // on the entry top.txt, while “../../victim” climbs two and so passes the archive's root.
  // ZipBuilder is used because a map of paths to bytes cannot describe a link.
  zip.file("docs/report.txt", "report")
      .symlink("docs/escape.txt", "../../victim")
      .symlink("docs/sibling.txt", "report.txt")
      .symlink("docs/up.txt", "../top.txt")
      .file("top.txt", "top");
  zip.write(dir.file("links.zip"));
  ArchiveWindowController* c = openAndWait(dir.file("links.zip"));
  ASSERT_NE(c, nullptr);
  c->showFolder("docs", true);

  c->selectRow("docs/escape.txt");
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  // The refusal must come before any hand-over, so nothing is recorded as opened and the one alert
  // names both the link and its target.
  EXPECT_TRUE(desktop->opened.empty());
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].informative,
            "“escape.txt” is a link to “../../victim”, a place outside the archive, so it was not opened.");
  EXPECT_EQ(readFile(dir.file("victim")), "the user's own");

  struct Case {
    const char* link;
    const char* opens;
    QByteArray content;
  };
  // The expected name is that of the target: docs/sibling.txt hands out a copy called report.txt,
  // not one called sibling.txt.
  const Case cases[] = {{"docs/sibling.txt", "report.txt", "report"}, {"docs/up.txt", "top.txt", "top"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.link);
    // Emptied on each pass so that index 0 below is this link's copy and not the one before.
    desktop->opened.clear();
    c->selectRow(k.link);
    c->runCommand(WindowCommand::openSelected);
    ASSERT_TRUE(waitIdle(c));
    ASSERT_EQ(desktop->opened.size(), 1u);
    ASSERT_EQ(desktop->opened[0].paths.size(), 1);
    const QString copy = desktop->opened[0].paths[0];
    EXPECT_EQ(QFileInfo(copy).fileName(), k.opens);
    // The copy has to be a real file. A link would make the application follow a path that the
    // archive chose.
    EXPECT_FALSE(QFileInfo(copy).isSymLink());
    EXPECT_EQ(readFile(copy), k.content);
  }
  // Still the single alert from escape.txt, so the two links that stay inside were opened without
  // complaint.
  EXPECT_EQ(alerts.shown.size(), 1u);
  // Nothing in the work folder leads out.
  QDirIterator it(c->topSession().temp(),
                  QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) EXPECT_FALSE(QFileInfo(it.next()).isSymLink()) << it.filePath().toStdString();
}

TEST_F(OpenExtract, OpeningTwoTextsAndAnArchiveOpensTheTextsEachInItsOwnJob) {
  desktop->defaults["text/plain"] = editor;
  const QString inner = makeZip("inner.zip", {{"i.txt", "i"}});
  // The inner archive is stored as ordinary bytes in an entry, which makes it a candidate for
  // being entered as a further level.
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}, {"inner.zip", readFile(inner)}});
  ASSERT_NE(c, nullptr);
  c->table()->selectAll();
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  // Two records mean two separate hand-overs. A single job with both texts would have left one
  // record holding two paths.
  ASSERT_EQ(desktop->opened.size(), 2);
  EXPECT_EQ(QFileInfo(desktop->opened[0].paths[0]).fileName(), "a.txt");
  EXPECT_EQ(QFileInfo(desktop->opened[1].paths[0]).fileName(), "b.txt");
  // One level means the window stayed in the outer archive: with texts in the selection, inner.zip
  // is passed over as OpenPlan lays down.
  EXPECT_EQ(c->levels().size(), 1u);
}

TEST_F(OpenExtract, AFileNoApplicationOpensSaysSo) {
  // No default is registered at this point, so the first open fails for want of an application and
  // not because of a failed start.
  ArchiveWindowController* c = open({{"data.qqq", "?"}, {"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  c->selectRow("data.qqq");
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "No app opens “data.qqq”.");
  EXPECT_EQ(alerts.shown[0].informative, "Use Open With… to choose one, or drag it out.");

  // The default application is there but does not start: its reason.
  desktop->defaults["text/plain"] = editor;
  // Makes the start itself fail though a default exists. The headline stays the same, but the
  // second line now carries this reason in place of the hint about Open With.
  desktop->openFailure = QString("Failed to execute child process “nothing”");
  c->selectRow("a.txt");
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[1].message, "No app opens “a.txt”.");
  EXPECT_EQ(alerts.shown[1].informative, "Failed to execute child process “nothing”");
}

// "rtl<U+202E>txt.exe" would show as "rtlexe.txt": the override is written
// out wherever the name is shown, and the name stays as it is stored.
TEST_F(OpenExtract, ANameWithARightToLeftOverrideIsShownEscapedAndKeptAsStored) {
  // Keeps the extraction at the end from also asking the file manager to show its result.
  Prefs::shared().setRevealAfterExtract(false);
  const QString stored = QString::fromUtf8("rtl\u202Etxt.exe");
  const QString shown = "rtl\\u202Etxt.exe";
  const QString folder = QString::fromUtf8("d\u202Eir");
  ArchiveWindowController* c =
      open({{stored, "x"}, {folder + "/inside.txt", "i"}}, QString::fromUtf8("bidi\u202Epiz.zip"));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->window()->windowTitle(), "bidi\\u202Epiz.zip — ZIP");
  c->showFolder(folder, true);
  QStringList crumbs;
  // The path bar's buttons are searched by their text, so the check does not depend on how many
  // there are or in what order.
  for (const QToolButton* button : c->pathBar()->findChildren<QToolButton*>()) crumbs << button->text();
  EXPECT_TRUE(crumbs.contains("d\\u202Eir")) << crumbs.join(" › ").toStdString();
  c->showFolder(QString(), true);
  // The two roles part ways on purpose: DisplayRole gives the escaped text for reading, EditRole
  // the stored name. If editing began from the escaped form, a rename left unchanged would write
  // the backslash text into the archive.
  const QModelIndex name = c->model()->index(c->model()->rowOf(stored), 0);
  EXPECT_EQ(c->model()->data(name, Qt::DisplayRole).toString(), shown);
  EXPECT_EQ(c->model()->data(name, Qt::EditRole).toString(), stored) << "renaming starts from the real name";

  c->selectRow(stored);
  c->runCommand(WindowCommand::openSelected);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "No app opens “" + shown + "”.");

  chooseFolder(dir.file("target"));
  c->runCommand(WindowCommand::extractSelected);
  ASSERT_TRUE(waitIdle(c));
  // Escaping stops at the screen. The file on disk carries the real override character, so looking
  // it up by the stored name succeeds.
  EXPECT_EQ(readFile(dir.file("target/" + stored)), "x");
}

TEST_F(OpenExtract, OpenWithOffersTheTypesApplicationsAndAnyOtherOne) {
  desktop->defaults["text/plain"] = editor;
  // The default is listed second here and also stands in the defaults table. The expected offer of
  // editor, viewer therefore proves two things: the default is moved to the front, and it does not
  // appear twice.
  desktop->appsByType["text/plain"] = {viewer, editor};
  ArchiveWindowController* c = open({{"docs/", ""}, {"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  writeFile(dir.file("apps/picked.desktop"),
            "[Desktop Entry]\nType=Application\nName=Picked\nExec=true %F\n");
  writeFile(dir.file("apps/not a program"), "text");

  struct Case {
    const char* name;
    std::optional<choosers::AppChoice> answer;
    std::optional<App> opened;
    QString alert;
  };
  App picked;
  // The name comes from the file chosen and not from the Name= line inside it, so “picked.desktop”
  // is expected rather than “Picked”.
  picked.name = "picked.desktop";
  picked.desktopFile = dir.file("apps/picked.desktop");
  // An answer holds either an app from the list or a path to some other file, and no answer at all
  // means cancelled. Cancelling must leave neither an opened file nor an alert, while a path that
  // cannot be run gives an alert.
  const std::vector<Case> cases = {
      {"an application of the list", choosers::AppChoice{viewer, {}}, viewer, ""},
      {"another .desktop entry", choosers::AppChoice{std::nullopt, dir.file("apps/picked.desktop")}, picked,
       ""},
      {"a file that is no program", choosers::AppChoice{std::nullopt, dir.file("apps/not a program")},
       std::nullopt, "No app opens “a.txt”."},
      {"cancelled", std::nullopt, std::nullopt, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    desktop->opened.clear();
    alerts.shown.clear();
    QStringList asked;
    QList<App> offered;
    // Set anew on each pass, because it returns this case's answer and writes into this pass's
    // lists.
    choosers::setAppAnswerer([&](const QString& message, const QList<App>& apps) {
      asked << message;
      offered = apps;
      return k.answer;
    });
    c->selectRow("a.txt");
    c->runCommand(WindowCommand::openWith);
    ASSERT_TRUE(waitIdle(c));
    EXPECT_EQ(asked, QStringList{"Choose an app to open “a.txt” with."});
    EXPECT_EQ(offered, (QList<App>{editor, viewer}));  // the default first, each once
    if (k.opened) {
      ASSERT_EQ(desktop->opened.size(), 1);
      EXPECT_EQ(desktop->opened[0].app, *k.opened);
      EXPECT_EQ(readFile(desktop->opened[0].paths[0]), "a");
    } else {
      EXPECT_TRUE(desktop->opened.isEmpty());
    }
    if (k.alert.isEmpty()) {
      EXPECT_TRUE(alerts.shown.isEmpty());
    } else {
      ASSERT_EQ(alerts.shown.size(), 1);
      EXPECT_EQ(alerts.shown[0].message, k.alert);
      EXPECT_TRUE(alerts.shown[0].informative.contains("is not a program"));
    }
  }
  // Only folders chosen: a beep, no chooser.
  const int beeps = systemBeepCount();
  c->selectRow("docs");
  c->runCommand(WindowCommand::openWith);
  EXPECT_EQ(systemBeepCount(), beeps + 1);
}

TEST_F(OpenExtract, OpenWithOnAFileOfNoKnownTypeOffersEveryApplication) {
  // The full list is the fallback for names whose type is unknown, whether the ending is strange
  // (data.qqq) or missing (noext). A file of known type must not fall back to it: a.txt offers the
  // viewer alone, although the full list has the editor too.
  desktop->everyApp = {viewer, editor};
  desktop->appsByType["text/plain"] = {viewer};
  ArchiveWindowController* c = open({{"data.qqq", "?"}, {"a.txt", "a"}, {"noext", "?"}});
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* row;
    QList<App> offered;
  };
  const Case cases[] = {
      {"data.qqq", {viewer, editor}},
      {"noext", {viewer, editor}},
      {"a.txt", {viewer}},  // a known type: its own applications
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.row);
    QList<App> offered;
    choosers::setAppAnswerer([&](const QString&, const QList<App>& apps) {
      offered = apps;
      // Answering with nothing cancels the chooser, so the test looks at the offer alone and no
      // application is started.
      return std::nullopt;
    });
    c->selectRow(k.row);
    c->runCommand(WindowCommand::openWith);
    ASSERT_TRUE(waitIdle(c));
    EXPECT_EQ(offered, k.offered);
  }
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(OpenExtract, TheFolderRuleDecidesWhetherAWholeArchiveGetsAFolder) {
  using R = Prefs::ExtractFolder;
  struct Case {
    R rule;
    bool force;
    int items;
    bool folder;
  };
  // With whenNeeded, two or more items at the top get a folder, while none or one do not. The
  // force flag beats the setting, so even never with a single item gives a folder.
  const Case cases[] = {
      {R::whenNeeded, false, 0, false}, {R::whenNeeded, false, 1, false}, {R::whenNeeded, false, 2, true},
      {R::always, false, 1, true},      {R::never, false, 5, false},      {R::never, true, 1, true},
      {R::whenNeeded, true, 1, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(Prefs::rawValue(k.rule).toStdString() + (k.force ? " forced " : " ") +
                 std::to_string(k.items));
    EXPECT_EQ(makesFolder(k.rule, k.force, k.items), k.folder);
  }
}

TEST_F(OpenExtract, AWholeArchiveGoesStraightInOrIntoAFreshFolderNamedAfterIt) {
  using R = Prefs::ExtractFolder;
  // The -C switches further down enter one/ and two/ before packing, so those names do not reach
  // the archives: photos.tar.gz holds two files at its top, single.tar.gz holds deep and __MACOSX.
  runTool("/usr/bin/mkdir", {"-p", "in/one/deep", "in/two"}, dir.path());
  writeFile(dir.file("in/one/deep/a.txt"), "a");
  writeFile(dir.file("in/two/b.txt"), "b");
  writeFile(dir.file("in/two/c.txt"), "c");
  QDir().mkpath(dir.file("in/one/__MACOSX"));
  writeFile(dir.file("in/one/__MACOSX/._deep"), "junk");
  runTool("/usr/bin/bsdtar", {"-czf", dir.file("photos.tar.gz"), "-C", "two", "b.txt", "c.txt"},
          dir.file("in"));
  runTool("/usr/bin/bsdtar", {"-czf", dir.file("single.tar.gz"), "-C", "one", "deep", "__MACOSX"},
          dir.file("in"));

  struct Case {
    const char* name;
    QString archive;
    R rule;
    bool force;
    QStringList results;  // relative to the destination
  };
  // The order matters, as the cases share one destination and nothing is cleaned up between them.
  // The first makes “photos”, so the second, otherwise the same, finds that name taken and makes
  // “photos 2”. In the third, __MACOSX is not counted as an item, which leaves one and therefore
  // no folder.
  const std::vector<Case> cases = {
      {"two files get a folder", "photos.tar.gz", R::whenNeeded, false, {"photos"}},
      {"the name taken: the next one, never the user's folder",
       "photos.tar.gz",
       R::whenNeeded,
       false,
       {"photos 2"}},
      {"one folder and __MACOSX go straight in", "single.tar.gz", R::whenNeeded, false, {"deep"}},
      {"never", "photos.tar.gz", R::never, false, {"b.txt", "c.txt"}},
      {"forced", "single.tar.gz", R::never, true, {"single"}},
  };
  // None of these three levels exists yet, so the extraction has to make the whole path itself.
  const QString destination = dir.file("out/new/place");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Prefs::shared().setExtractFolder(k.rule);
    // A fresh session for each case, so no listing is carried over from the archive before.
    ArchiveSession session(dir.file(k.archive));
    Job job;
    ResultsBox results;
    extractWholeArchive(job, session, destination, k.force, results);
    QStringList names;
    // The results are full paths. They are made relative and sorted so that the comparison does
    // not depend on the order of unpacking.
    for (const QString& url : results.urls) names << QDir(destination).relativeFilePath(url);
    names.sort();
    EXPECT_EQ(names, k.results);
  }
  EXPECT_EQ(treeOf(destination + "/photos"), (QStringList{"b.txt", "c.txt"}));
  // Mac extras are left out as the settings say.
  EXPECT_EQ(treeOf(destination + "/single"), (QStringList{"deep", "deep/a.txt"}));
}

// Unpacking a compressed TAR nobody has listed yet reads it once for the
// listing, the folder rule and the files.
TEST_F(OpenExtract, AWholeCompressedTarIsReadOnceForTheFolderRuleAndTheFiles) {
  writeFile(dir.file("in/b.txt"), "b");
  writeFile(dir.file("in/c.txt"), QByteArray(200'000, 'c'));
  runTool("/usr/bin/bsdtar", {"-czf", dir.file("photos.tar.gz"), "b.txt", "c.txt"}, dir.file("in"));
  // The path of the real helper, needed so that the counting script below can hand over to it.
  const QString real = *LibArchiveEngine(ToolInfo{}).helper();
  // Each start adds one line to “runs”, then exec replaces the shell with the real helper, which
  // inherits the same input and output. The engine sees no difference, and the number of newlines
  // is the number of starts.
  writeFile(dir.file("counting-helper"),
            ("#!/bin/sh\necho run >> '" + dir.file("runs") + "'\nexec '" + real + "'\n").toUtf8());
  ::chmod(QFile::encodeName(dir.file("counting-helper")).constData(), 0755);
  LibArchiveEngine counting(ToolInfo{}, dir.file("counting-helper"));
  Prefs::shared().setExtractFolder(Prefs::ExtractFolder::whenNeeded);
  // The list holds this engine and no other, so a second reading could not slip past the counter
  // through a different tool.
  ArchiveSession session(dir.file("photos.tar.gz"), std::nullopt, Engines::EngineList{&counting});
  Job job;
  ResultsBox results;
  extractWholeArchive(job, session, dir.file("out"), false, results);
  EXPECT_EQ(results.urls, QStringList{dir.file("out/photos")});
  EXPECT_EQ(treeOf(dir.file("out")), (QStringList{"photos", "photos/b.txt", "photos/c.txt"}));
  EXPECT_EQ(readFile(dir.file("out/photos/c.txt")).size(), 200'000);
  // The folder rule needs to know that there are two items before files can be put in place, yet
  // one run has to serve both. Listing first and unpacking afterwards would leave two lines.
  EXPECT_EQ(readFile(dir.file("runs")).count('\n'), 1) << "the archive was read more than once";
}

TEST_F(OpenExtract, ASplitSetIsUnpackedIntoAFolderNamedAfterTheSet) {
  writeFile(dir.file("in/a.txt"), "a");
  writeFile(dir.file("in/b.txt"), QByteArray(300'000, 'b'));
  // Level 0 stores the data without packing it, which keeps the size predictable: about 300,000
  // bytes in volumes of 102,400 give two full parts and a third, smaller one. Data packed normally
  // would shrink to a single part, as it is one letter repeated.
  runTool("/usr/bin/7zz", {"a", "-bso0", "-bsp0", "-mx0", "-v100k", dir.file("set.7z"), "a.txt", "b.txt"},
          dir.file("in"));
  ASSERT_TRUE(QFileInfo::exists(dir.file("set.7z.003")));
  Prefs::shared().setExtractFolder(Prefs::ExtractFolder::always);
  // Opened from the middle part on purpose. The session has to find the first part itself, and the
  // folder is called “set”, without .7z or the part number.
  ArchiveSession session(dir.file("set.7z.002"));
  Job job;
  ResultsBox results;
  extractWholeArchive(job, session, dir.file("out"), false, results);
  EXPECT_EQ(results.urls, QStringList{dir.file("out/set")});
  EXPECT_EQ(treeOf(dir.file("out/set")), (QStringList{"a.txt", "b.txt"}));
}

TEST_F(OpenExtract, ExtractAllAsksForAFolderAndLeavesTheWindowFree) {
  Prefs::shared().setRevealAfterExtract(true);
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}}, "all.zip");
  ASSERT_NE(c, nullptr);
  chooseFolder(dir.file("target"));
  c->runCommand(WindowCommand::extractAll);
  // Checked straight after the command and before any waiting: the unpacking runs apart from the
  // window, which must not count as busy meanwhile.
  EXPECT_FALSE(c->busy());
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(folderQuestions, QStringList{"Unpack all of “all.zip” into this folder."});
  // The chooser starts in the folder that holds the archive.
  EXPECT_EQ(folderStarts, QStringList{dir.path()});
  EXPECT_EQ(treeOf(dir.file("target")), (QStringList{"all", "all/a.txt", "all/b.txt"}));
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{dir.file("target/all")});

  // Extract with nothing selected does the same.
  c->table()->clearSelection();
  // The same target is chosen again, so this second run cannot reuse “all” and its files land in
  // “all 2”.
  c->runCommand(WindowCommand::extractSelected);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(folderQuestions.last(), "Unpack all of “all.zip” into this folder.");
  EXPECT_TRUE(QFileInfo::exists(dir.file("target/all 2/a.txt")));
}

TEST_F(OpenExtract, ExtractUnpacksTheSelectionUnderItsOwnNames) {
  Prefs::shared().setRevealAfterExtract(false);
  ArchiveWindowController* c = open({{"docs/a.txt", "a"}, {"docs/sub/b.txt", "b"}, {"c.txt", "c"}});
  ASSERT_NE(c, nullptr);
  // Put there first so that both extractions run into a taken name. The first writes “c 2.txt”,
  // the second “c 3.txt”, and this file keeps its content.
  writeFile(dir.file("target/c.txt"), "the user's");
  chooseFolder(dir.file("target"));
  c->table()->selectAll();
  c->runCommand(WindowCommand::extractSelected);
  ASSERT_TRUE(waitIdle(c));
  c->selectRow("c.txt");
  c->runCommand(WindowCommand::extractSelected);
  ASSERT_TRUE(waitIdle(c));
  // The count is of selected rows, not files: at the top there are docs and c.txt, so the question
  // says 2 items although three files come out.
  EXPECT_EQ(folderQuestions,
            (QStringList{"Unpack 2 items into this folder.", "Unpack “c.txt” into this folder."}));
  EXPECT_EQ(treeOf(dir.file("target")),
            (QStringList{"c 2.txt", "c 3.txt", "c.txt", "docs", "docs/a.txt", "docs/sub", "docs/sub/b.txt"}));
  EXPECT_EQ(readFile(dir.file("target/c.txt")), "the user's");
  EXPECT_TRUE(desktop->revealed.isEmpty());
}

TEST_F(OpenExtract, HostileEntriesWriteNothingOutsideTheChosenFolder) {
  struct Case {
    const char* name;
    QByteArray bytes;
    bool named;  // the alert names the entry that points outside
  };
  // The flag marks the case where a whole-archive extraction must fail with an alert about the
  // entry. For the others the test asks just that nothing lands in the wrong place, whether or not
  // an alert appears.
  const std::vector<Case> cases = {
      {"../x", TarBuilder().file("../x", "out").file("ok.txt", "ok").file("b.txt", "b").bytes(), true},
      {"a/..", TarBuilder().file("a/..", "up").file("ok.txt", "ok").bytes(), false},
      {"a link, then a file through it", linkThenFileThroughItTar(), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A folder of its own for each case, so that treeOf lists everything the case could have left
    // beside the archive.
    TempDir place;
    writeFile(place.file("hostile.tar"), k.bytes);
    QDir().mkpath(place.file("inside"));
    ArchiveWindowController* c = openAndWait(place.file("hostile.tar"));
    // Two outcomes are accepted: the archive may be turned down when it is opened, or it may open
    // and then be held in check while unpacking.
    if (!c) {
      // Refused at the listing already: nothing could be written.
      EXPECT_EQ(treeOf(place.path()), (QStringList{"hostile.tar", "inside"}));
      continue;
    }
    // Opening may already have shown something, and the count below is meant for the extraction
    // alone.
    alerts.shown.clear();
    chooseFolder(place.file("inside/deeper"));
    c->runCommand(WindowCommand::extractAll);
    ASSERT_TRUE(waitIdle(c));
    for (const QString& item : treeOf(place.path()))
      EXPECT_TRUE(item == "hostile.tar" || item == "inside" || item.startsWith("inside/"))
          << item.toStdString();
    if (k.named) {
      ASSERT_EQ(alerts.shown.size(), 1);
      EXPECT_EQ(alerts.shown[0].message, "“hostile.tar” could not be unpacked.");
      EXPECT_TRUE(alerts.shown[0].informative.contains("points outside the folder"));
      // Refused before anything was placed: no empty folder is left for it.
      EXPECT_FALSE(QFileInfo::exists(place.file("inside/deeper/hostile")))
          << treeOf(place.path()).join(' ').toStdString();
    }
    // The window goes before the temporary folder, which is removed at the end of this pass while
    // the archive would still be open.
    closeAllWindows();
  }
}

TEST_F(OpenExtract, TestReportsAGoodArchiveABadOneAndBeepsForANewOne) {
  ArchiveWindowController* c = open({{"a.txt", QByteArray(4000, 'a')}}, "good.zip");
  ASSERT_NE(c, nullptr);
  c->runCommand(WindowCommand::testArchive);
  ASSERT_TRUE(waitIdle(c));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "No problems found in “good.zip”.");
  EXPECT_EQ(alerts.shown[0].informative, "Every file was read and checked.");

  QByteArray bad = ZipBuilder().deflate().file("a.txt", QByteArray(4000, 'a')).bytes();
  // A ZIP local header takes 30 bytes and the name a.txt 5 more, so without an extra field the
  // data starts at 35 and byte 38 is its fourth. XOR with a value other than zero is sure to
  // change the byte. The headers stay whole, so the archive still opens and the damage shows when
  // the data is read.
  bad[38] = char(bad[38] ^ 0x55);  // inside the packed data
  writeFile(dir.file("bad.zip"), bad);
  ArchiveWindowController* d = openAndWait(dir.file("bad.zip"));
  ASSERT_NE(d, nullptr);
  d->runCommand(WindowCommand::testArchive);
  ASSERT_TRUE(waitIdle(d));
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[1].message, "Checking bad.zip did not finish.");

  // This window belongs to an archive that is not on disk yet, so there is nothing to test. The
  // command beeps at once and starts no job, which is why no waiting is needed.
  ArchiveWindowController::openNew(dir.file("new.zip"), ArchiveFormat::zip, CreateOptions{});
  ArchiveWindowController* n = ArchiveWindowController::openWindows().last();
  const int beeps = systemBeepCount();
  n->runCommand(WindowCommand::testArchive);
  EXPECT_EQ(systemBeepCount(), beeps + 1);
  EXPECT_TRUE(n->isIdle());
}

TEST_F(OpenExtract, ShowInTheFileManagerSelectsTheFileOrBeepsWhenItMoved) {
  ArchiveWindowController* c = open({{"a.txt", "a"}}, "shown.zip");
  ASSERT_NE(c, nullptr);
  c->runCommand(WindowCommand::showInFinder);
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{dir.file("shown.zip")});
  // Moved without the window's knowledge. The command has to look at the disk when it runs, and
  // beep instead of revealing a path that is gone.
  ASSERT_TRUE(QFile::rename(dir.file("shown.zip"), dir.file("moved.zip")));
  const int beeps = systemBeepCount();
  c->runCommand(WindowCommand::showInFinder);
  EXPECT_EQ(systemBeepCount(), beeps + 1);
  EXPECT_EQ(desktop->revealed.size(), 1);
}

TEST_F(OpenExtract, SaveAsWritesA7zBesideTheArchive) {
  Prefs::shared().setRevealAfterCompress(true);
  ArchiveWindowController* c = open({{"docs/a.txt", "alpha"}, {"b.txt", "bravo"}}, "report.zip");
  ASSERT_NE(c, nullptr);
  QStringList seen;
  // Plays the user in the dialog: notes how it starts out, switches the format, and confirms by
  // returning true. The second reading of the name shows that the ending follows the format, from
  // report.zip to report.7z.
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    seen << d.windowTitle() << d.fileName() << d.folder() << d.confirmButton()->text();
    shoot(&d, "save-as-dialog");
    d.model().setFormat(ArchiveFormat::sevenZip);
    seen << d.fileName();
    return true;
  });
  c->runCommand(WindowCommand::recompress);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(seen, (QStringList{"Save “report.zip” As / Recompress", "report.zip", dir.path(), "&Save",
                               "report.7z"}));
  ASSERT_TRUE(QFileInfo::exists(dir.file("report.7z")));
  EXPECT_EQ(listArchive(dir.file("report.7z")), (QStringList{"b.txt", "docs/", "docs/a.txt"}));
  EXPECT_EQ(entryBytes(dir.file("report.7z"), "docs/a.txt"), "alpha");
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{dir.file("report.7z")});
  // A confirmed choice of format is remembered as the default for the next new archive.
  EXPECT_EQ(Prefs::shared().defaultFormat(), ArchiveFormat::sevenZip);
  EXPECT_TRUE(alerts.shown.isEmpty());
  // No work folder of the recompression is left.
  EXPECT_TRUE(QDir(tempRoot()).entryList({"recompress-*"}, QDir::Dirs).isEmpty());
}

TEST_F(OpenExtract, SavingOverTheOpenArchiveOrOneOfItsPartsIsRefused) {
  ArchiveWindowController* c = open({{"a.txt", "a"}, {"b.txt", "b"}}, "self.zip");
  ASSERT_NE(c, nullptr);
  int rounds = 0;
  // True on the first round confirms the unchanged name, which is the open archive itself. False
  // on the second cancels, which ends the loop of refusal and new question.
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog&) { return ++rounds == 1; });
  c->runCommand(WindowCommand::recompress);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(rounds, 2);  // refused, then the dialog again, cancelled
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Choose another name or place.");
  EXPECT_EQ(alerts.shown[0].informative, "“self.zip” is the archive that is open in this window.");
  EXPECT_EQ(listArchive(dir.file("self.zip")), (QStringList{"a.txt", "b.txt"}));

  writeFile(dir.file("big.bin"), QByteArray(60'000, 'x'));
  // The window is opened on the first part and the dialog then names the second. Writing over that
  // one would destroy the set just as surely, so the refusal has to cover the parts too.
  const QStringList bigParts = makeRarVolumes(dir.file("vol/big.rar"), dir.path(), {"big.bin"}, 20);
  ASSERT_GE(bigParts.size(), 2);
  ArchiveWindowController* r = openAndWait(bigParts[0]);
  ASSERT_NE(r, nullptr);
  alerts.shown.clear();
  rounds = 0;
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    d.model().setFormat(ArchiveFormat::rar);
    // Set after the format, because changing the format also rewrites the ending of the file name.
    d.setFileName(QFileInfo(bigParts[1]).fileName());
    return ++rounds == 1;
  });
  r->runCommand(WindowCommand::recompress);
  ASSERT_TRUE(waitIdle(r));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].informative,
            "“" + QFileInfo(bigParts[1]).fileName() + "” is the archive that is open in this window.");
}

TEST_F(OpenExtract, AOneFileArchiveOffersTheOneFileFormatsUnderThatFilesName) {
  ArchiveWindowController* c = open({{"report.pdf", "%PDF"}}, "one.zip");
  ASSERT_NE(c, nullptr);
  bool singleOK = false;
  QString name;
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    singleOK = d.model().singleFileOK();
    // The suggestion is built from the single entry and not from the archive: report.pdf.zip
    // rather than one.zip. The values are read straight after the command, since the dialog is
    // answered within the call.
    name = d.fileName();
    return false;
  });
  c->runCommand(WindowCommand::recompress);
  EXPECT_TRUE(singleOK);
  EXPECT_EQ(name, "report.pdf.zip");
}

TEST_F(OpenExtract, CompressingAnEmptyFolderFailsWithNothingToCompress) {
  // The trailing slash makes “empty/” a folder entry with nothing in it, so the command has
  // neither a selection nor any rows to fall back on.
  ArchiveWindowController* c = open({{"empty/", ""}, {"a.txt", "a"}});
  ASSERT_NE(c, nullptr);
  c->showFolder("empty", true);
  QString title;
  QString name;
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    title = d.windowTitle();
    name = d.fileName();
    d.setFileName("empty.zip");
    return true;
  });
  c->runCommand(WindowCommand::compressSelectionToNew);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(title, "Compress 0 Items to a New Archive");
  EXPECT_EQ(name, "read.zip");  // named after the archive
  // The runner's alert, then the command's own.
  EXPECT_EQ(alerts.messages(),
            (QStringList{"Compressing to empty.zip did not finish.", "“empty.zip” was not made."}));
  EXPECT_FALSE(QFileInfo::exists(dir.file("empty.zip")));
  ASSERT_EQ(alerts.shown.size(), 2);
  EXPECT_EQ(alerts.shown[1].informative, "There is nothing to compress.");

  // One selected row: its name, and a one-file format may be chosen.
  c->showFolder("", true);
  c->selectRow("a.txt");
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    title = d.windowTitle();
    // Gzip holds a single file, so this format fits here because exactly one file is selected. The
    // name becomes a.txt.gz, in the folder of the open archive.
    d.model().setFormat(ArchiveFormat::gz);
    return true;
  });
  c->runCommand(WindowCommand::compressSelectionToNew);
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(title, "Compress “a.txt” to a New Archive");
  ASSERT_TRUE(QFileInfo::exists(dir.file("a.txt.gz")));
  // The system's own gzip unpacks to standard output, so the result is checked without the code
  // that wrote it.
  const Run::Output unpacked =
      Run::run("/bin/gzip", {"-dc", dir.file("a.txt.gz")}, std::nullopt, Run::Sink::capture());
  EXPECT_EQ(unpacked.out, "a");
}

TEST_F(OpenExtract, ARecompressionThatFailsLeavesTheFileThereAlone) {
  // The archive's data is damaged: nothing can be packed.
  QByteArray bad = ZipBuilder().deflate().file("a.txt", QByteArray(4000, 'a')).bytes();
  // The same flipped byte as in the Test command's case: the listing works, and the failure comes
  // when the entry is unpacked for packing again.
  bad[38] = char(bad[38] ^ 0x55);
  writeFile(dir.file("src.zip"), bad);
  // Not an archive at all, so any write to the file would show in its content.
  writeFile(dir.file("src.7z"), "keep me");
  ArchiveWindowController* c = openAndWait(dir.file("src.zip"));
  ASSERT_NE(c, nullptr);
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    d.model().setFormat(ArchiveFormat::sevenZip);
    d.setFileName("src");  // the extension comes with the format
    return true;
  });
  // Queued before the command, because the question about replacing comes up while it runs.
  alerts.answer(0);  // replace it
  c->runCommand(WindowCommand::recompress);
  ASSERT_TRUE(waitIdle(c));
  // The number of alerts is left open, as the failing job may add its own. What counts is that the
  // question came first and the command's verdict last.
  ASSERT_GE(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "“src.7z” already exists. Replace it?");
  EXPECT_EQ(alerts.messages().last(), "“src.7z” was not made.");
  // Agreeing to the replacement is not enough to lose the old file: it may go only once a complete
  // new archive is there to take its place.
  EXPECT_EQ(readFile(dir.file("src.7z")), "keep me");
}

TEST_F(OpenExtract, ARecompressionIntoAFolderItCannotWriteIsNotMade) {
  // Root passes over permission bits, so the write would succeed and the test would prove nothing.
  if (::getuid() == 0) GTEST_SKIP() << "root writes into folders without write permission";
  ArchiveWindowController* good = open({{"a.txt", "a"}, {"b.txt", "b"}}, "good.zip");
  ASSERT_NE(good, nullptr);
  QDir().mkpath(dir.file("locked"));
  // Written before the folder is closed to writing. Mode 0555 still lets the file be seen and
  // read, so the question about replacing is reached, but nothing can be created, renamed or
  // removed beside it.
  writeFile(dir.file("locked/good.7z"), "keep me");
  ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0555);
  NewArchiveDialog::setAnswerer([&](NewArchiveDialog& d) {
    d.model().setFormat(ArchiveFormat::sevenZip);
    d.setFolder(dir.file("locked"));
    return true;
  });
  alerts.answer(0);
  good->runCommand(WindowCommand::recompress);
  // The job has to be over before the folder is opened to writing again, or it could still
  // succeed. The permission comes back ahead of the checks so that the temporary folder can be
  // cleared away.
  ASSERT_TRUE(waitIdle(good));
  ::chmod(QFile::encodeName(dir.file("locked")).constData(), 0755);
  EXPECT_EQ(alerts.messages().last(), "“good.7z” was not made.");
  EXPECT_EQ(readFile(dir.file("locked/good.7z")), "keep me");
}

}  // namespace
}  // namespace tarnwell::test
