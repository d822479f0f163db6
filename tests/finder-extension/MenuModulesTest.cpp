// The Python menu modules of Nautilus, Nemo and Thunar, loaded outside the
// file manager with a stand-in PyGObject (python/gi): the items each makes
// from what TarnwellFinder --menu prints, and what a chosen item runs.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "FinderTestSupport.h"
#include "TestSupport.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"
#include "finder-extension/RequestDelivery.h"

namespace tarnwell {
namespace {

// Keys the fixture's map of module files, so a file manager added here also needs a row in the
// table below and an entry in SetUp.
enum class FileManager { nautilus, nemo, thunar };

// What the tests vary per file manager. The name does more than label failures: render() hands it
// to render_menu.py as an argument.
struct Adapter {
  FileManager fileManager;
  const char* name;
  bool separators;  // the file manager's extension menus have them
};

// The tests loop over this table, and the check for the join item takes row 0, so the order
// matters a little.
const Adapter adapters[] = {
    {FileManager::nautilus, "nautilus", false},
    {FileManager::nemo, "nemo", true},
    {FileManager::thunar, "thunar", false},
};

// Each file manager reads "_" in a label as a mnemonic.
QString labelOf(const QString& title, const Adapter&) {
  // Doubling makes the mark show as itself: "my_photos.zip" becomes "my__photos.zip".
  QString label = title;
  label.replace('_', QStringLiteral("__"));
  return label;
}

// The lines render_menu.py prints for a menu the program computes.
void expectedLines(const FinderMenuItem& item, int depth, const Adapter& adapter, QStringList& lines) {
  // The doubled form is used because render_menu.py prints the label the module handed over, not
  // the bare title.
  const QString label = labelOf(item.title, adapter);
  switch (item.kind) {
    case FinderMenuItem::Kind::separator:
      // Where the file manager has no separators the line is left out altogether, so the lists
      // still match entry by entry.
      if (adapter.separators) lines << QStringLiteral("%1\tseparator\t").arg(depth);
      return;
    case FinderMenuItem::Kind::submenu:
      lines << QStringLiteral("%1\tsubmenu\t%2\t%3").arg(depth).arg(menuIconName(item.symbol), label);
      // Children come straight after their parent and one level deeper, which makes the flat list
      // a depth-first walk: a submenu at 0, its items at 1, the items of a submenu in it at 2.
      for (const FinderMenuItem& child : item.items) expectedLines(child, depth + 1, adapter, lines);
      return;
    // Commands and links look alike once they are in a file manager's menu, so both are expected
    // as "item".
    default:
      lines << QStringLiteral("%1\titem\t%2\t%3").arg(depth).arg(menuIconName(item.symbol), label);
  }
}

// Asks finderMenu() in this process, which makes the expected lines independent of the Python
// side. A selection without a menu gives an empty list, the same as render() returns when nothing
// was printed.
QStringList expectedLines(const QStringList& selection, const Adapter& adapter) {
  QStringList lines;
  if (const std::optional<FinderMenuItem> menu = finderMenu(selection))
    expectedLines(*menu, 0, adapter, lines);
  return lines;
}

// Every test gets its own temporary folder with freshly written modules. Variables that a test
// puts into the environment stay for its later render() calls until they are overwritten.
class MenuModules : public ::testing::Test {
protected:
  void SetUp() override {
    python = test::systemPython();
    // Skipping returns from SetUp at once and gtest then leaves out the test body, so no test runs
    // with an empty interpreter path.
    if (python.isEmpty()) GTEST_SKIP() << "No python3 here to load the menu modules with.";
    // Quotes, a backslash and letters beyond ASCII in the program's path
    // must reach the module's literal unchanged.
    finder = temp.file("it's \"odd\" \\ dïr/TarnwellFinder");
    test::writeRecordingFinder(finder);
    MenuFileTargets targets;
    targets.dataHome = temp.file("data");
    targets.configHome = temp.file("config");
    targets.nautilusPython = targets.nemoPython = targets.thunarPython = true;
    // The returned list has to be empty. A fatal failure in SetUp also keeps the test body from
    // running against modules that were not written.
    ASSERT_EQ(writeMenuFiles(finder, targets), QStringList());
    // The paths come from the same targets the files were written with; a change to the targets
    // after this point would leave the map pointing elsewhere.
    modules = {{FileManager::nautilus, nautilusModuleFile(targets)},
               {FileManager::nemo, nemoModuleFile(targets)},
               {FileManager::thunar, thunarModuleFile(targets)}};
    environment = QProcessEnvironment::systemEnvironment();
    // Keeps Python from leaving compiled bytecode beside the modules and scripts it imports.
    environment.insert("PYTHONDONTWRITEBYTECODE", "1");
    environment.insert("TARNWELL_CHOSEN_LOG", chosenLog());
  }

  QString chosenLog() const { return temp.file("chosen.log"); }

  // The lines render_menu.py prints; "exit N" and its errors when it fails.
  QStringList render(const Adapter& adapter, const QStringList& paths, const QStringList& options = {}) {
    QProcess process;
    process.setProcessEnvironment(environment);
    // The options have to stand before "--" and the selection after it, so that a path is not read
    // as an option.
    process.start(python, QStringList{QStringLiteral(TARNWELL_FINDER_TEST_SOURCES) + "/python/render_menu.py",
                                      modules.value(adapter.fileManager), QString::fromLatin1(adapter.name)} +
                              options + QStringList{"--"} + paths);
    // A run that takes over a minute gives one line that no expected menu contains, so the
    // comparison fails instead of hanging.
    if (!process.waitForFinished(60000)) return {"did not finish"};
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    QStringList lines = out.split('\n');
    // Output that ends in a newline leaves an empty last entry after the split. Empty output
    // splits into one empty string, so dropping it gives the empty list that stands for no menu.
    if (lines.last().isEmpty()) lines.removeLast();
    // The extra entries keep a module that raised an error from passing as one that showed no
    // menu.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
      lines << QStringLiteral("exit %1").arg(process.exitCode())
            << QString::fromUtf8(process.readAllStandardError());
    return lines;
  }

  // Prints `text` as the menu, with `status`, instead of the real program.
  void fakeMenu(const QByteArray& text, int status = 0) {
    // The text travels in a file, so bytes that are not valid UTF-8 arrive as they were given.
    test::writeFile(temp.file("menu.txt"), text);
    environment.insert("TARNWELL_FAKE_MENU", temp.file("menu.txt"));
    environment.insert("TARNWELL_FAKE_STATUS", QString::number(status));
  }

  test::TempDir temp;
  QString python;
  QString finder;
  QMap<FileManager, QString> modules;
  QProcessEnvironment environment;
};

TEST_F(MenuModules, EachShowsTheMenuTheProgramComputes) {
  const QString folder = temp.file("files");
  QDir().mkpath(folder + "/Docs");
  // set.z01 is what makes set.zip a split archive; my_photos.zip has no such neighbour. The join
  // checks below rest on that difference.
  for (const char* name : {"my_photos.zip", "set.zip", "set.z01", "notes.txt", "data.part3.rar"})
    test::writeFile(folder + "/" + name, "x");
  struct Case {
    const char* name;
    QStringList selection;
  };
  const Case cases[] = {
      {"an archive (with an underscore)", {folder + "/my_photos.zip"}},
      {"a ZIP beside its first part", {folder + "/set.zip"}},
      {"a split part", {folder + "/data.part3.rar"}},
      {"a folder", {folder + "/Docs"}},
      {"a mixed selection", {folder + "/my_photos.zip", folder + "/notes.txt", folder + "/Docs"}},
      {"nothing", {}},
  };
  for (const Adapter& adapter : adapters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(adapter.name) + ": " + c.name);
      const QStringList expected = expectedLines(c.selection, adapter);
      EXPECT_EQ(render(adapter, c.selection), expected);
      // Two empty lists would be equal as well, so this makes sure there was a real menu to
      // compare.
      if (!c.selection.isEmpty()) {
        EXPECT_GT(expected.size(), 8);
      }
    }
  }
  // The join item only where the selection has a split part.
  EXPECT_TRUE(render(adapters[0], {folder + "/set.zip"})
                  .contains("1\titem\tpackage-x-generic\tJoin Parts into One File"));
  EXPECT_FALSE(render(adapters[0], {folder + "/my_photos.zip"})
                   .contains("1\titem\tpackage-x-generic\tJoin Parts into One File"));
  // Every item but a separator shows an image, one that the common themes
  // have.
  const QStringList themeNames{"package-x-generic", "document-open", "folder-download",
                               "folder-new",        "folder",        "list-add",
                               "text-x-generic",    "help-about"};
  // The icon is field 2 counted from zero: in "1\titem\tfolder\tLabel" that is "folder".
  for (const Adapter& adapter : adapters)
    for (const QString& line : render(adapter, {folder + "/my_photos.zip"}))
      if (!line.contains("\tseparator\t"))
        EXPECT_TRUE(themeNames.contains(line.section('\t', 2, 2))) << line.toStdString();
}

// Whatever the program prints that is not a whole menu, and whatever keeps
// it from printing one, shows no menu at all.
TEST_F(MenuModules, ParserShowsNothingForAnythingButAWholeMenu) {
  // The fields are depth, kind, tag, icon and title, with "-" for a tag or icon that is absent.
  // The title is the rest of the line, so the tab in the last one belongs to it.
  const QByteArray good =
      "0\tsubmenu\t-\tpackage-x-generic\tTarnwell\n"
      "1\tcommand\t2\tarchive-extract\tUnpack Here\n"
      "1\tseparator\t-\t-\t\n"
      "1\tsubmenu\t-\tlist-add\tAdd to\n"
      "2\tcommand\t100\tpackage-x-generic\tx_y.zip   (ZIP)\n"
      "1\tlink\t3\t-\tA title\twith a tab\n";
  struct Case {
    const char* name;
    QByteArray text;
    int status;
    bool shown;
  };
  // The broken texts each depart from a whole menu in one way. The depth that is no number is an
  // Arabic-Indic digit one, which Python's int() would accept as 1, so converting without a
  // stricter check is not enough.
  const Case cases[] = {
      {"a whole menu", good, 0, true},
      {"a whole menu from a failed run", good, 1, false},
      {"no output", "", 0, false},
      {"a line with three fields", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t2\n", 0, false},
      {"a line without its icon", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t2\tUnpack Here\n", 0, false},
      {"a line two levels down", "0\tsubmenu\t-\t-\tTarnwell\n2\tcommand\t2\t-\tUnpack Here\n", 0, false},
      {"a child of a command", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t2\t-\tA\n2\tcommand\t3\t-\tB\n", 0,
       false},
      {"an unknown kind", "0\tsubmenu\t-\t-\tTarnwell\n1\tbutton\t2\t-\tUnpack Here\n", 0, false},
      {"a tag that is no number", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t2x\t-\tUnpack Here\n", 0, false},
      {"a command without a tag", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t-\t-\tUnpack Here\n", 0, false},
      {"two top items", "0\tsubmenu\t-\t-\tTarnwell\n0\tsubmenu\t-\t-\tOther\n", 0, false},
      {"a top item that is a command", "0\tcommand\t2\t-\tUnpack Here\n", 0, false},
      {"a depth that is no number", "0\tsubmenu\t-\t-\tTarnwell\n١\tcommand\t2\t-\tUnpack Here\n", 0, false},
      {"bytes that are not UTF-8", "0\tsubmenu\t-\t-\tTarnwell\n1\tcommand\t2\t-\tUnpack \xff\n", 0, false},
  };
  // The file is never created, since the menu comes from the fake text and not from what is on
  // disk.
  const QString zip = temp.file("x_y.zip");
  for (const Adapter& adapter : adapters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(adapter.name) + ": " + c.name);
      fakeMenu(c.text, c.status);
      const QStringList lines = render(adapter, {zip});
      if (!c.shown) {
        // An empty list also rules out the "exit" entry: the module has to turn the text down
        // without raising an error.
        EXPECT_EQ(lines, QStringList());
        continue;
      }
      // Tags are not printed, the command and the link both become "item", and the underscore in
      // "x_y.zip" is doubled.
      QStringList expected{"0\tsubmenu\tpackage-x-generic\tTarnwell",
                           "1\titem\tarchive-extract\tUnpack Here"};
      if (adapter.separators) expected << "1\tseparator\t";
      expected << "1\tsubmenu\tlist-add\tAdd to"
               << "2\titem\tpackage-x-generic\tx__y.zip   (ZIP)"
               << "1\titem\t-\tA title\twith a tab";
      EXPECT_EQ(lines, expected);
    }
  }
  // A place the program cannot see (a remote folder) shows nothing either.
  fakeMenu(good);
  // The text is the one shown above as a whole menu, so only the place can be the reason that
  // nothing appears.
  for (const Adapter& adapter : adapters) EXPECT_EQ(render(adapter, {zip}, {"--not-local"}), QStringList());
}

TEST_F(MenuModules, WhatTheProgramSaysReachesTheFileManagersLog) {
  const QString zip = temp.file("said.zip");
  test::writeFile(zip, "x");
  const QString said = notAnsweredMessage();
  environment.insert("TARNWELL_FAKE_COMPLAINT", said);
  for (const Adapter& adapter : adapters) {
    SCOPED_TRACE(adapter.name);
    const QString logFile = temp.file(QString("stderr-%1.log").arg(adapter.name));
    environment.insert("TARNWELL_STDERR_FILE", logFile);
    // A record left by the previous file manager would end the wait below at once.
    QFile::remove(chosenLog());
    const QStringList lines =
        render(adapter, {zip}, {"--choose", QStringList{"Tarnwell", "Unpack Here"}.join('\t')});
    ASSERT_FALSE(lines.isEmpty());
    // The chosen program may still be running when render() returns, so its record is polled for.
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(chosenLog()); }, 15000));
    // The line is written before the record: it is there now.
    EXPECT_TRUE(QString::fromUtf8(test::readFile(logFile)).contains(said)) << "the line was thrown away";
  }
}

TEST_F(MenuModules, AChosenItemRunsTheProgramWithTheSelectionAsItsArguments) {
  // Names a shell would split, expand or read as options.
  const QStringList paths{temp.file("a b $(touch pwned) `touch pwned`.zip"),
                          temp.file("it's \"here\"; *.rar"), temp.file("-rf"), temp.file("line\nbreak.7z")};
  for (const QString& path : paths) test::writeFile(path, "x");
  // Gives the third case its titles, so the last link is found without spelling out its wording
  // here.
  const FinderMenuItem menu = *finderMenu(paths);
  struct Case {
    QStringList titles;
    QStringList arguments;
  };
  // Commands pass their tag, then "--", then the whole selection in order; a link passes its
  // number and no paths.
  const Case cases[] = {
      {{"Tarnwell", "Unpack Here"}, QStringList{"--tag", "2", "--"} + paths},
      {{"Tarnwell", "Add to", suggestedName(paths) + ".tar.xz   (TAR.XZ)"},
       QStringList{"--tag", "105", "--"} + paths},
      {{"Tarnwell", menu.items.last().title, menu.items.last().items.last().title}, {"--link", "6"}},
  };
  for (const Adapter& adapter : adapters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(adapter.name) + ": " + c.titles.join(" ▸ ").toStdString());
      QFile::remove(chosenLog());
      QStringList labels;
      // The item is looked up by the label on display, so the titles need the same doubling of
      // underscores.
      for (const QString& title : c.titles) labels << labelOf(title, adapter);
      const QStringList lines = render(adapter, paths, {"--choose", labels.join('\t')});
      ASSERT_FALSE(lines.isEmpty());
      EXPECT_FALSE(lines.last().startsWith("exit")) << lines.join('\n').toStdString();
      ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(chosenLog()); }, 15000));
      // Whole lists are compared, so a name split at a space or at its line break would show up as
      // extra arguments.
      EXPECT_EQ(test::recordedArguments(chosenLog()), c.arguments);
    }
  }
  EXPECT_FALSE(QFile::exists(temp.file("pwned")));
}

}  // namespace
}  // namespace tarnwell
