/*
 * Writes, inspects and removes the menu files for Dolphin, Nautilus, Nemo and Thunar inside a
 * temporary folder. The fixture's targets redirect the data and configuration folders there, and
 * its Python flags choose between fixed files and extension modules. Most tests go through the
 * same cycle: writeMenuFiles(), a look at the text on disk, removeMenuFiles(), and a check of what
 * is left. An empty list of problems means success. Two tests repeat this through the finder
 * program, with the same folders passed in its environment. The user's own files run through it
 * all as the thing that must survive.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <tuple>

#include "FinderTestSupport.h"
#include "TestSupport.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"
#include "platform/FinderRequest.h"
#include "platform/RequestServer.h"

namespace tarnwell {
namespace {

// Holds details that a merge could easily disturb: the encoding placed before the version, an
// empty icon, an escaped ampersand beside curly quotes, and an id that resembles ours without
// being one. The text is compared literally, so a merge that parsed and rewrote the file would
// fail.
const QString usersActions = QStringLiteral(
    "<?xml encoding=\"UTF-8\" version=\"1.0\"?>\n"
    "<actions>\n"
    "<action>\n"
    "\t<icon>utilities-terminal</icon>\n"
    "\t<name>Open Terminal Here</name>\n"
    "\t<unique-id>1612345678901234-1</unique-id>\n"
    "\t<command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "\t<description>Example for a custom action</description>\n"
    "\t<patterns>*</patterns>\n"
    "\t<startup-notify/>\n"
    "\t<directories/>\n"
    "</action>\n"
    "<action>\n"
    "\t<icon></icon>\n"
    "\t<name>Mine &amp; “yours”</name>\n"
    "\t<unique-id>com.orbelinworks.tarnwell.finderish-2</unique-id>\n"
    "\t<command>echo %F</command>\n"
    "\t<description></description>\n"
    "\t<patterns>*.txt</patterns>\n"
    "\t<text-files/>\n"
    "</action>\n"
    "</actions>\n");

// What Debian's Thunar puts in /etc/xdg, in short: a document type with its
// own declarations before the actions.
const QString systemActions = QStringLiteral(
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE actions [\n"
    "  <!ELEMENT actions (action)+>\n"
    "  <!ELEMENT name (#PCDATA)>\n"
    "  <!ATTLIST name xml:lang CDATA #IMPLIED>\n"
    "]>\n"
    "<actions>\n"
    "  <action>\n"
    "    <icon>utilities-terminal</icon>\n"
    "    <name>Open Terminal Here</name>\n"
    "    <name xml:lang=\"de\">Terminal hier öffnen</name>\n"
    "    <command>exo-open --working-directory %f --launch TerminalEmulator</command>\n"
    "    <patterns>*</patterns>\n"
    "    <directories/>\n"
    "  </action>\n"
    "</actions>\n");

int ourThunarActions(const QString& text) {
  // Includes the opening tag in the search, so the prefix is counted just where it begins an id
  // and not where it occurs in other text.
  return int(text.count("<unique-id>" + thunarIdPrefix()));
}

// Every file under a folder, as paths relative to it.
QStringList filesUnder(const QString& folder) {
  QStringList files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << QDir(folder).relativeFilePath(it.next());
  // QDirIterator promises no order; sorting makes the lists comparable.
  files.sort();
  return files;
}

QStringList foldersUnder(const QString& folder) {
  QStringList folders;
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) folders << QDir(folder).relativeFilePath(it.next());
  folders.sort();
  return folders;
}

class MenuFiles : public ::testing::Test {
protected:
  test::TempDir temp;
  // Uses temp, so it has to stay declared after it: members are initialised in the order of their
  // declaration.
  MenuFileTargets targets = [this] {
    MenuFileTargets t;
    t.dataHome = temp.file("data");
    t.configHome = temp.file("config");
    t.configDirs = {temp.file("xdg")};
    return t;
  }();
  QString uca() const { return thunarActionsFile(targets); }
  QString read(const QString& path) const { return QString::fromUtf8(test::readFile(path)); }
  // Switches all three file managers at once; a test that wants them mixed sets the flags itself.
  void withPython(bool on) { targets.nautilusPython = targets.nemoPython = targets.thunarPython = on; }
  // The finder program run with one option in this test's folders: its
  // status, output and errors.
  std::tuple<int, QByteArray, QByteArray> runFinder(const QString& option) const {
    // The variables are set for the child alone and name the same folders as targets, so files
    // written by the program and by direct calls meet in one place.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_DATA_HOME", targets.dataHome);
    environment.insert("XDG_CONFIG_HOME", targets.configHome);
    environment.insert("XDG_CONFIG_DIRS", temp.file("xdg"));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(test::finderProgram(), {option});
    EXPECT_TRUE(process.waitForFinished(30000));
    return std::make_tuple(process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError());
  }
};

TEST_F(MenuFiles, DolphinServiceMenusValidate) {
  // A program path that needs quoting in an Exec line.
  const QString program = QStringLiteral("/opt/Tarnwell Apps/$HOME \"x\"/TarnwellFinder");
  ASSERT_EQ(writeMenuFiles(program, targets), QStringList());
  const QStringList files = dolphinMenuFiles(targets);
  for (const QString& file : files) {
    SCOPED_TRACE(file.toStdString());
    ASSERT_TRUE(QFileInfo(file).isFile());
    EXPECT_TRUE(QFileInfo(file).isExecutable());  // Dolphin runs only executable service menus
    QProcess validate;
    // Merging the channels lets the check for empty output catch warnings too, which need not
    // change the exit code.
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {file});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(validate.readAll(), "");
    EXPECT_TRUE(
        read(file).contains("Exec=\"/opt/Tarnwell Apps/\\\\$HOME \\\\\"x\\\\\"/TarnwellFinder\" --tag "));
    EXPECT_TRUE(read(file).contains("X-KDE-Submenu=Tarnwell\n"));
  }
  // The archive items appear for archive types only (split parts have no
  // type of their own, so there is no join item); the others for
  // everything. Dolphin sorts by the keys, which follow the menu's order.
  EXPECT_TRUE(read(files[0]).contains("MimeType=application/zip;"));
  // The numbers have two digits because in a text sort item10 would come before item2. They run on
  // into the second file, which begins with item05; the join entry is left out and takes no
  // number.
  EXPECT_TRUE(read(files[0]).contains("Actions=item01-tag-1;item02-tag-2;item03-tag-3;item04-tag-4;\n"));
  EXPECT_FALSE(read(files[0] + read(files[1])).contains("Join"));
  EXPECT_TRUE(read(files[1]).contains("inode/directory;"));
  EXPECT_TRUE(read(files[1]).contains("Actions=item05-tag-100;item06-tag-101;"));
  EXPECT_TRUE(read(files[1]).contains("Name=Compress…  (type, password, split)\n"));
  EXPECT_TRUE(read(files[1]).contains("--link 3\n"));
}

TEST_F(MenuFiles, NautilusScriptsHandTheSelectionOnUnchanged) {
  ASSERT_EQ(writeMenuFiles(test::finderProgram(), targets), QStringList());
  const QString script = nautilusScriptsFolder(targets) + "/Unpack Here";
  ASSERT_TRUE(QFileInfo(script).isExecutable());
  // One script for each entry of the static menu, with the entry's title as its file name.
  EXPECT_EQ(QDir(nautilusScriptsFolder(targets)).entryList(QDir::Files).size(), staticMenuEntries().size());

  RequestServer server;
  ASSERT_EQ(server.start(), RequestServer::Start::listening);
  // Command substitutions, both kinds of quotes, a semicolon, a wildcard and a name that looks
  // like an option. Any of them would do harm or go missing if the script let the shell read its
  // arguments again.
  const QStringList paths{temp.file("a b $(touch pwned) `touch pwned`.zip"),
                          temp.file("it's \"here\"; *.rar"), QStringLiteral("-rf")};
  QProcess run;
  // The script starts in the temporary folder, so the relative "-rf" must arrive as a path in it,
  // and a "pwned" file made by a stray substitution would turn up there as well.
  run.setWorkingDirectory(temp.path());
  run.start(script, paths);
  ASSERT_TRUE(run.waitForFinished(30000));
  EXPECT_EQ(run.exitCode(), 0) << run.readAllStandardError().toStdString();
  const std::optional<QByteArray> bytes = server.receive(3000);
  ASSERT_TRUE(bytes);
  const std::optional<FinderRequest> request = FinderRequest::fromJson(*bytes);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->verb, "unpackHere");
  EXPECT_EQ(request->paths, (QStringList{paths[0], paths[1], temp.file("-rf")}));
  EXPECT_FALSE(QFile::exists(temp.file("pwned")));
}

TEST_F(MenuFiles, NemoActionsRunTheirTagWithTheSelection) {
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  // Sorting by file name has to give the menu's order, so the names carry the position. The checks
  // below rely on it: index 1 is Unpack Here, 4 is the join and 7 is Compress.
  const QStringList files =
      QDir(nemoActionsFolder(targets)).entryList({"*.nemo_action"}, QDir::Files, QDir::Name);
  // Only the first level of the menu, in its order.
  QStringList names;
  for (const QString& file : files) {
    const QString text = read(nemoActionsFolder(targets) + "/" + file);
    // Skips the 5 characters of "Name=" and takes the text up to the line break.
    names << text.mid(text.indexOf("Name=") + 5).section('\n', 0, 0);
  }
  EXPECT_EQ(names, (QStringList{"Open in Tarnwell", "Unpack Here", "Unpack Each to Its Own Folder",
                                "Unpack To…", "Join Parts into One File", "Add to ZIP", "Add to 7z",
                                "Compress…  (type, password, split)"}));
  ASSERT_EQ(files.size(), 8);
  const QString unpack = read(nemoActionsFolder(targets) + "/" + files[1]);
  EXPECT_TRUE(unpack.contains("Name=Unpack Here\n"));
  // The program is quoted but %F is not, so that the file manager can replace it with the selected
  // files.
  EXPECT_TRUE(unpack.contains("Exec='/usr/lib/tarnwell/TarnwellFinder' --tag 2 -- %F\n"));
  EXPECT_TRUE(unpack.contains("Extensions=zip;zipx;7z;rar;"));
  const QString join = read(nemoActionsFolder(targets) + "/" + files[4]);
  EXPECT_TRUE(join.contains("--tag 6 -- %F\n"));
  // Just the endings of first parts are listed, so the item does not appear for every RAR or ZIP.
  EXPECT_TRUE(join.contains("Extensions=001;z01;r00;part1.rar;part01.rar;part001.rar;\n"));
  const QString compress = read(nemoActionsFolder(targets) + "/" + files[7]);
  EXPECT_TRUE(compress.contains("--tag 5 -- %F\n"));
  EXPECT_TRUE(compress.contains("Extensions=any;\n"));
}

TEST_F(MenuFiles, ThunarMergeKeepsTheUsersOwnActionsAndTakesOutOnlyOurs) {
  test::writeFile(uca(), usersActions.toUtf8());
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  const QString merged = read(uca());
  // Everything before the user's closing tag has to come back character for character, with our
  // actions added between it and the new end of the list.
  EXPECT_TRUE(merged.startsWith(usersActions.left(usersActions.indexOf("</actions>"))));
  EXPECT_TRUE(merged.endsWith("</action>\n</actions>\n"));
  EXPECT_EQ(ourThunarActions(merged), staticMenuEntries().size());
  EXPECT_EQ(merged.count("<submenu>Tarnwell</submenu>"), staticMenuEntries().size());
  EXPECT_TRUE(merged.contains("<command>'/usr/lib/tarnwell/TarnwellFinder' --tag 2 -- %F</command>"));
  // Join only on the first parts' names, never on every ZIP.
  EXPECT_TRUE(merged.contains("<patterns>*.001;*.z01;*.Z01;*.r00;*.R00;*.part1.rar;*.PART1.RAR;"));

  // Written again: still one copy of ours.
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  // A second writing must replace our block, not add another; equal text also shows that no blank
  // lines pile up.
  EXPECT_EQ(read(uca()), merged);

  // The user adds an action after ours; writing and removing leave it alone.
  QString withLater = merged;
  const QString later =
      QStringLiteral("<action>\n\t<name>Later</name>\n\t<unique-id>99-1</unique-id>\n</action>\n");
  // Inserted before the last closing tag, so the user's new action follows ours, and ours are no
  // longer at the end of the file.
  withLater.insert(withLater.lastIndexOf("</actions>"), later);
  test::writeFile(uca(), withLater.toUtf8());
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/lib/tarnwell/TarnwellFinder"), targets), QStringList());
  EXPECT_TRUE(read(uca()).contains(later));
  EXPECT_EQ(ourThunarActions(read(uca())), staticMenuEntries().size());

  ASSERT_EQ(removeMenuFiles(targets), QStringList());
  // What remains is the first text plus the later action, with no trace of ours between them.
  QString expected = usersActions;
  expected.insert(expected.lastIndexOf("</actions>"), later);
  EXPECT_EQ(read(uca()), expected);
}

TEST_F(MenuFiles, ThunarFileThatIsNotXmlIsLeftAsItIs) {
  // Both elements lack their closing tags, so there is no reliable place to insert anything or to
  // tell whose action is whose.
  const QByteArray broken = "<actions>\n<action><name>Half</name>\n";
  test::writeFile(uca(), broken);
  const QStringList problems = writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets);
  ASSERT_EQ(problems.size(), 2);  // the removal first, then the writing
  EXPECT_TRUE(problems[0].contains("uca.xml")) << problems[0].toStdString();
  EXPECT_EQ(test::readFile(uca()), broken);
  EXPECT_TRUE(QFileInfo(dolphinMenuFiles(targets)[0]).isFile());  // the others are still written
}

// Thunar reads the first uca.xml it finds: a new one of the user's must keep
// the system's actions, and goes again when only those are left.
TEST_F(MenuFiles, NewThunarFileKeepsTheSystemsActionsAndGoesWithOurs) {
  // Each round ends with our file removed, so the second one starts without a user file again. The
  // system's file lies in a separate folder and is read but not changed.
  for (const bool hasSystemFile : {false, true}) {
    SCOPED_TRACE(hasSystemFile ? "system file" : "no system file");
    QFile::remove(temp.file("xdg/Thunar/uca.xml"));
    if (hasSystemFile) test::writeFile(temp.file("xdg/Thunar/uca.xml"), systemActions.toUtf8());
    ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
    const QString written = read(uca());
    EXPECT_EQ(ourThunarActions(written), staticMenuEntries().size());
    if (hasSystemFile)
      EXPECT_TRUE(written.startsWith(systemActions.left(systemActions.indexOf("</actions>"))));
    else
      EXPECT_TRUE(written.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n<action>\n"));

    ASSERT_EQ(removeMenuFiles(targets), QStringList());
    // With a system file present, the copy still holds the system's actions once ours are out. It
    // goes too, because it contains nothing of the user's own.
    EXPECT_FALSE(QFileInfo::exists(uca()));
  }
}

TEST_F(MenuFiles, PythonModulesTakeThePlaceOfFixedFilesWhereTheLoaderIsInstalled) {
  struct Case {
    const char* name;
    bool nautilus, nemo, thunar;
    QStringList files;
  };
  const QStringList dolphin{"data/kio/servicemenus/tarnwell-1-archives.desktop",
                            "data/kio/servicemenus/tarnwell-2-everything.desktop"};
  // The first case lists every file that may exist, Dolphin's included, as that one has no Python
  // module here. The second leaves the list empty, which skips the exact comparison and relies on
  // the checks for each file manager.
  const Case cases[] = {
      {"all three", true, true, true,
       dolphin + QStringList{"data/nautilus-python/extensions/tarnwell_menu.py",
                             "data/nemo-python/extensions/tarnwell_menu.py",
                             "data/thunarx-python/extensions/tarnwell_menu.py"}},
      {"only Thunar's", false, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    targets.nautilusPython = c.nautilus;
    targets.nemoPython = c.nemo;
    targets.thunarPython = c.thunar;
    ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
    const QStringList files = filesUnder(temp.path());
    if (!c.files.isEmpty()) {
      EXPECT_EQ(files, c.files);
    }
    // Each file manager gets its module or its fixed files, never both, or its menu would show up
    // twice.
    EXPECT_EQ(files.contains("data/thunarx-python/extensions/tarnwell_menu.py"), c.thunar);
    EXPECT_EQ(files.contains("config/Thunar/uca.xml"), !c.thunar);
    EXPECT_EQ(files.contains("data/nautilus/scripts/Tarnwell/Unpack Here"), !c.nautilus);
    EXPECT_EQ(files.filter(".nemo_action").size(), c.nemo ? 0 : 8);
    for (const QString& file : files.filter(".py")) {
      const QString text = read(temp.file(file));
      EXPECT_TRUE(text.contains("\nFINDER = '/usr/bin/TarnwellFinder'\n"));
      EXPECT_TRUE(text.contains("\ndef parse_menu(text):\n"));
      EXPECT_TRUE(text.contains("(GObject.GObject, ")) << file.toStdString();
    }
    ASSERT_EQ(removeMenuFiles(targets), QStringList());
    // Also clears the ground for the next case, which would otherwise find files from the last
    // one.
    EXPECT_EQ(filesUnder(temp.path()), QStringList());
  }
}

// Files are ours by what they hold, never by their names: the user's own
// files beside ours stay, named like ours or not, and so do their folders;
// the files of earlier versions (without the marker line) go.
TEST_F(MenuFiles, RemovingTakesAwayExactlyOurFiles) {
  // Both kinds at once: the modules of one run beside the fixed files of
  // another.
  withPython(true);
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  const QStringList modules{nautilusModuleFile(targets), nemoModuleFile(targets), thunarModuleFile(targets)};
  // The module texts are held in memory and written back after the second run, so both kinds lie
  // side by side whatever that run does with the modules.
  QList<QByteArray> moduleTexts;
  for (const QString& module : modules) moduleTexts << test::readFile(module);
  withPython(false);
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  for (qsizetype i = 0; i < modules.size(); ++i) test::writeFile(modules[i], moduleTexts[i]);
  // Python's compiled copy of a module it loaded.
  test::writeFile(targets.dataHome + "/nemo-python/extensions/__pycache__/tarnwell_menu.cpython-311.pyc",
                  "x");

  // Near misses in both directions: other.desktop runs our program but is the user's, while
  // tarnwell-finder-mine.desktop, tarnwell-01-tag-1.nemo_action and tarnwell_mine.py have names
  // like ours and foreign content. One file sits inside our own scripts folder, so that folder has
  // to stay as well.
  const QMap<QString, QByteArray> users{
      {"data/nautilus/scripts/My own script", "#!/bin/sh\necho mine\n"},
      {"data/nautilus/scripts/Tarnwell/Unpack Here too", "#!/bin/sh\necho mine\n"},
      {"data/kio/servicemenus/other.desktop",
       "[Desktop Entry]\nExec=/usr/bin/TarnwellFinder --tag 2 -- %F\n"},
      {"data/kio/servicemenus/tarnwell-finder-mine.desktop", "[Desktop Entry]\nName=Mine\n"},
      {"data/nemo/actions/user.nemo_action", "[Nemo Action]\nName=Mine\n"},
      {"data/nemo/actions/tarnwell-01-tag-1.nemo_action", "[Nemo Action]\nName=Mine too\n"},
      {"data/nautilus-python/extensions/tarnwell_mine.py", "print('mine')\n"},
      {"data/thunarx-python/extensions/__pycache__/other.cpython-311.pyc", "x"},
  };
  for (auto it = users.begin(); it != users.end(); ++it) test::writeFile(temp.file(it.key()), it.value());
  const QMap<QString, QByteArray> earlier{
      {"data/kio/servicemenus/tarnwell-finder-1-archives.desktop",
       "[Desktop Entry]\nType=Application\nName=Tarnwell\nComment=The Tarnwell menu of the file manager\n"
       "Exec=/usr/bin/TarnwellFinder --tag 1 -- %F\nX-KDE-Submenu=Tarnwell\n"
       "\n[Desktop Action tag-1]\nName=Open in Tarnwell\nExec=/usr/bin/TarnwellFinder --tag 1 -- %F\n"},
      {"data/nemo/actions/tarnwell-finder-02-tag-2.nemo_action",
       "[Nemo Action]\nActive=true\nName=Unpack Here\nComment=Tarnwell\n"
       "Exec='/usr/bin/TarnwellFinder' --tag 2 -- %F\n"},
      {"data/nautilus/scripts/Tarnwell/Open in Tarnwell",
       "#!/bin/sh\n# A Tarnwell menu item, written by TarnwellFinder.\nexec '/usr/bin/TarnwellFinder' --tag "
       "1 -- "
       "\"$@\"\n"},
  };
  for (auto it = earlier.begin(); it != earlier.end(); ++it) test::writeFile(temp.file(it.key()), it.value());

  ASSERT_EQ(removeMenuFiles(targets), QStringList());
  // QMap keeps its keys sorted and filesUnder() sorts its result, so the two lists can be compared
  // directly.
  EXPECT_EQ(filesUnder(temp.path()), QStringList(users.keys()));
  for (auto it = users.begin(); it != users.end(); ++it)
    EXPECT_EQ(test::readFile(temp.file(it.key())), it.value());
  // Nothing of the user's was in this folder, so it goes together with Python's compiled copy. The
  // Nautilus and Thunar module folders stay, since each still holds a user's file.
  EXPECT_FALSE(QDir(targets.dataHome + "/nemo-python").exists());

  // With the user's files out of the way, a plain write and remove in both modes must leave no
  // file behind and none of the folders that were made just for us.
  for (const QString& file : users.keys()) QFile::remove(temp.file(file));
  for (const bool python : {false, true}) {
    withPython(python);
    ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
    ASSERT_EQ(removeMenuFiles(targets), QStringList());
  }
  EXPECT_EQ(filesUnder(temp.path()), QStringList());
  // Only the folders the file managers make for themselves stay.
  EXPECT_EQ(foldersUnder(temp.path()),
            (QStringList{"config", "config/Thunar", "data", "data/nautilus", "data/nautilus/scripts",
                         "data/nemo", "data/nemo/actions"}));
}

TEST_F(MenuFiles, StateNamesWhatTheFilesRunInEveryFormat) {
  // Spaces, quotes, a backslash, a dollar and letters beyond ASCII all read
  // back unchanged from each format's quoting.
  const QString program = QStringLiteral("/opt/it's a \"test\" \\ $x/Tärnwell Fïnder/TarnwellFinder");
  // Having no files is a definite answer: the list of programs is empty, yet the state is known.
  EXPECT_EQ(menuFileState(targets).programs, QStringList());
  EXPECT_TRUE(menuFileState(targets).known);
  for (const bool python : {false, true}) {
    SCOPED_TRACE(python ? "modules" : "fixed files");
    withPython(python);
    ASSERT_EQ(writeMenuFiles(program, targets), QStringList());
    const MenuFileState state = menuFileState(targets);
    EXPECT_TRUE(state.known) << state.problems.join('\n').toStdString();
    // Every written file names the program, but it is reported once.
    EXPECT_EQ(state.programs, QStringList{program});
    ASSERT_EQ(removeMenuFiles(targets), QStringList());
    EXPECT_EQ(menuFileState(targets).programs, QStringList());
  }

  // Two copies' files at once: both programs, each once.
  ASSERT_EQ(writeMenuFiles(QStringLiteral("/usr/bin/TarnwellFinder"), targets), QStringList());
  test::writeFile(targets.dataHome + "/nemo/actions/tarnwell-finder-02-tag-2.nemo_action",
                  "[Nemo Action]\nName=Unpack Here\nComment=Tarnwell\n"
                  "Exec='/home/u/Tarnwell/TarnwellFinder' --tag 2 -- %F\n");
  EXPECT_EQ(menuFileState(targets).programs,
            (QStringList{"/usr/bin/TarnwellFinder", "/home/u/Tarnwell/TarnwellFinder"}));

  // An actions file that cannot be read as XML may hold ours or not.
  test::writeFile(uca(), "<actions>\n<action>");
  const MenuFileState unknown = menuFileState(targets);
  EXPECT_FALSE(unknown.known);
  ASSERT_EQ(unknown.problems.size(), 1);
  EXPECT_TRUE(unknown.problems[0].contains("uca.xml"));
}

TEST_F(MenuFiles, MenuStateIsPrintedOneProgramALine) {
  auto run = [&](const QString& option) { return runFinder(option); };
  // A lone "-" means that no menu files were found; otherwise each program has a line of its own,
  // "+", a tab and its path.
  EXPECT_EQ(run("--menu-state"), std::make_tuple(0, QByteArray("-\n"), QByteArray()));
  EXPECT_EQ(std::get<0>(run("--write-menus")), 0);
  EXPECT_EQ(run("--menu-state"),
            std::make_tuple(0, ("+\t" + test::finderProgram() + "\n").toUtf8(), QByteArray()));
  EXPECT_EQ(std::get<0>(run("--remove-menus")), 0);
  EXPECT_EQ(run("--menu-state"), std::make_tuple(0, QByteArray("-\n"), QByteArray()));

  test::writeFile(uca(), "<actions>\n<action>");
  const auto [status, out, err] = run("--menu-state");
  EXPECT_EQ(status, 1);
  // Nothing goes to standard output on failure, so a caller cannot take an unknown state for the
  // "-" that means no menus.
  EXPECT_EQ(out, "");
  EXPECT_TRUE(err.contains("uca.xml")) << err.toStdString();
}

// A file of the user's own at one of our names is never written over nor
// removed: ours goes beside it, and the state says what was left alone.
TEST_F(MenuFiles, AUsersOwnFileAtOneOfOurNamesSurvivesWritingAndRemoving) {
  const QByteArray dolphin = "[Desktop Entry]\nType=Service\nName=My own archive menu\n";
  const QByteArray module = "print('my own module')\n";
  const QString dolphinFile = dolphinMenuFiles(targets)[0];
  // Both files take names that we would use but hold nothing of ours.
  test::writeFile(dolphinFile, dolphin);
  test::writeFile(nemoModuleFile(targets), module);
  // Expects each call to succeed and returns its standard output, which is empty for writing and
  // removing.
  auto run = [&](const QString& option) {
    const auto [status, out, err] = runFinder(option);
    EXPECT_EQ(status, 0) << err.toStdString();
    return out;
  };
  for (const bool python : {false, true}) {
    SCOPED_TRACE(python ? "modules" : "fixed files");
    withPython(python);
    ASSERT_EQ(writeMenuFiles(test::finderProgram(), targets), QStringList());
    EXPECT_EQ(test::readFile(dolphinFile), dolphin);
    EXPECT_EQ(test::readFile(nemoModuleFile(targets)), module);
    // The free name is found by adding a number: " 2" for a desktop file, "_2" for a module, since
    // a Python module name cannot contain a space.
    const QString beside = QFileInfo(dolphinFile).path() + "/tarnwell-1-archives 2.desktop";
    EXPECT_TRUE(read(beside).contains("--tag")) << "ours went beside it";
    if (python) {
      const QString moduleBeside = QFileInfo(nemoModuleFile(targets)).path() + "/tarnwell_menu_2.py";
      EXPECT_TRUE(read(moduleBeside).contains("FINDER = ")) << "a module name without spaces";
    }
    // Both files are reported in both modes. The Nemo module's name is checked even when the fixed
    // files are in use.
    EXPECT_EQ(menuFileState(targets).leftAlone, (QStringList{dolphinFile, nemoModuleFile(targets)}));
    ASSERT_EQ(removeMenuFiles(targets), QStringList());
    EXPECT_EQ(test::readFile(dolphinFile), dolphin);
    EXPECT_EQ(test::readFile(nemoModuleFile(targets)), module);
    EXPECT_FALSE(QFileInfo::exists(beside));
  }

  // The same through the program, as the Settings switch and the
  // uninstaller run it.
  EXPECT_EQ(run("--write-menus"), QByteArray());
  // The "+" line comes first, then a "=" line for each file left alone. After the removal the "="
  // lines stay and "-" takes the place of the program.
  EXPECT_EQ(run("--menu-state"), ("+\t" + test::finderProgram() + "\n=\t" + dolphinFile + "\n").toUtf8() +
                                     ("=\t" + nemoModuleFile(targets) + "\n").toUtf8());
  EXPECT_EQ(run("--remove-menus"), QByteArray());
  EXPECT_EQ(run("--menu-state"),
            ("-\n=\t" + dolphinFile + "\n=\t" + nemoModuleFile(targets) + "\n").toUtf8());
  EXPECT_EQ(test::readFile(dolphinFile), dolphin);
  EXPECT_EQ(test::readFile(nemoModuleFile(targets)), module);
}

TEST_F(MenuFiles, AProgramPathNoMenuCanCarryIsRefused) {
  // A percent sign, which starts a field code in Exec lines, a line break, a relative path, and
  // the character that stands for bytes that could not be decoded.
  for (const QString& program :
       {QStringLiteral("/opt/100%/TarnwellFinder"), QStringLiteral("/opt/a\nb/TarnwellFinder"),
        QStringLiteral("TarnwellFinder"), QStringLiteral("/opt/\uFFFD/TarnwellFinder")}) {
    SCOPED_TRACE(program.toStdString());
    // One problem in all, not one for each file manager: the path is turned down as a whole, and
    // not even the first Dolphin file is written.
    EXPECT_EQ(writeMenuFiles(program, targets).size(), 1);
    EXPECT_FALSE(QFileInfo::exists(dolphinMenuFiles(targets)[0]));
  }
}

}  // namespace
}  // namespace tarnwell
