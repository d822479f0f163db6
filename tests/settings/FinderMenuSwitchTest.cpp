/*
 * Checks FinderMenuSwitch, which turns the file manager menu on and off by running the
 * TarnwellFinder program and asking it for the state. The parsing of the answer is tested alone
 * first. A shell script then plays the program, with marker files that make it slow or make it
 * fail, to reach the moments between a request and its answer, both directly and through the
 * General page. The last test runs the real program when it is built and looks at the menu files
 * it writes and removes. The runs are asynchronous, so the tests spin the event loop until the
 * switch has settled.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/PlatformText.h"
#include "settings/FinderMenuSwitch.h"
#include "settings/GeneralPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

// What a --menu-state run says, as the switch reads it.
TEST(MenuState, ReadsTheReportOfTheMenuFiles) {
  // The state is unknown when the program did not start, ended with a status other than 0 or
  // printed only blank lines. Otherwise a line that begins with a plus means on, and other text
  // means off. The plus has to be the very first character: " +" and a tab before it both read as
  // off, while empty lines and lone carriage returns ahead of it are skipped.
  const struct {
    bool started;
    int status;
    const char* output;
    std::optional<bool> state;
  } cases[] = {
      {true, 0, "+\t/usr/lib/tarnwell/TarnwellFinder\n", true},
      {true, 0, "+\t/a/TarnwellFinder\n+\t/b/TarnwellFinder\n", true},
      {true, 0, "\n\r\n+\t/x\r\n\n", true},
      {true, 0, "+", true},
      {true, 0, "-\n", false},
      {true, 0, " +\t/x\n", false},
      {true, 0, "\t+\n", false},
      {true, 0, "yes\n", false},
      {true, 0, "", std::nullopt},
      {true, 0, "\n\r\n", std::nullopt},
      {true, 1, "+\t/x\n", std::nullopt},
      {true, 1, "", std::nullopt},
      {true, 2, "-\n", std::nullopt},
      {false, 0, "+\t/x\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    EXPECT_EQ(FinderMenuSwitch::parseState(c.started, c.status, QByteArray(c.output)), c.state);
  }
}

// A TarnwellFinder stand-in: keeps the menu's state in a file beside
// itself, notes its calls, and can be told to be slow or to fail.
class MenuSwitchStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    // The menu counts as on while the file "state" exists. Each run notes its argument before
    // doing anything else, so "calls" holds the order in which runs began. "slow-write" delays the
    // write by a second, and "unknown" makes the state query exit with 1. "slow-read" answers off
    // after a second, but only while no write has been noted; a query that starts after the write
    // reports the real state.
    writeScript(
        program(),
        "dir=$(dirname \"$0\")\n"
        "echo \"$1\" >> \"$dir/calls\"\n"
        "case \"$1\" in\n"
        "  --write-menus) [ -f \"$dir/slow-write\" ] && sleep 1; echo on > \"$dir/state\" ;;\n"
        "  --remove-menus) rm -f \"$dir/state\" ;;\n"
        "  --menu-state)\n"
        "    [ -f \"$dir/unknown\" ] && exit 1\n"
        "    if [ -f \"$dir/slow-read\" ] && ! grep -q -- --write-menus \"$dir/calls\"; then\n"
        "      sleep 1; echo -; exit 0\n"
        "    fi\n"
        "    if [ -f \"$dir/state\" ]; then printf '+\\t%s\\n' \"$0\"; else echo -; fi ;;\n"
        "esac\n");
  }
  QString program() const { return dir_.file("TarnwellFinder"); }
  // The script looks only at whether the file exists. Marking "state" turns the menu on without a
  // write.
  void mark(const char* name) const { writeFile(dir_.file(name), ""); }
  QStringList calls() const {
    return QString::fromUtf8(readFile(dir_.file("calls"))).split('\n', Qt::SkipEmptyParts);
  }

  TempDir dir_;
};

}  // namespace

TEST_F(MenuSwitchStandIn, RefreshReadsTheState) {
  FinderMenuSwitch menu(program());
  // Nothing is read on construction; the state stays unknown until the first refresh has its
  // answer.
  EXPECT_EQ(menu.on(), std::nullopt);
  menu.refresh();
  ASSERT_TRUE(spinUntil([&] { return menu.on().has_value(); }));
  EXPECT_EQ(menu.on(), false);

  mark("state");
  menu.refresh();
  // Waits for the value itself, because the earlier answer (off) is still held while the new run
  // goes on.
  ASSERT_TRUE(spinUntil([&] { return menu.on() == true; }));

  mark("unknown");
  menu.refresh();
  // A failed query clears the known state instead of keeping the last one.
  ASSERT_TRUE(spinUntil([&] { return !menu.on().has_value(); }));
}

TEST_F(MenuSwitchStandIn, ToggleIsDisabledUntilTheStateIsReadBack) {
  auto services = std::make_shared<ScriptedServices>();
  services->finder = program();
  GeneralPage page(Prefs::shared(), services);
  // Holds the write open for a second, which leaves time to look at the control and send the
  // second change while the switch is busy.
  mark("slow-write");

  page.toggle("finderMenu", true);
  std::optional<Control> toggle = findControl(page.controls(), "finderMenu");
  ASSERT_TRUE(toggle);
  // The control already shows the state asked for, although the script has not written it yet; it
  // is locked until the read back.
  EXPECT_TRUE(toggle->on);
  EXPECT_FALSE(toggle->enabled);
  EXPECT_TRUE(page.menuSwitch().busy());

  // A second change while the first runs is not taken.
  page.toggle("finderMenu", false);
  // Showing the page again must not start a query either: the calls checked below are just the
  // write and its read back.
  page.appeared();

  ASSERT_TRUE(spinUntil([&] { return !page.menuSwitch().busy(); }));
  toggle = findControl(page.controls(), "finderMenu");
  EXPECT_TRUE(toggle->on);
  EXPECT_TRUE(toggle->enabled);
  EXPECT_EQ(calls(), (QStringList{"--write-menus", "--menu-state"}));
  const QList<Control> tree = page.controls();
  EXPECT_EQ(tree[0].children[1].text, platformText::fileManagerMenuNote(true));

  page.toggle("finderMenu", false);
  ASSERT_TRUE(spinUntil([&] { return !page.menuSwitch().busy(); }));
  EXPECT_EQ(page.menuSwitch().on(), false);
  EXPECT_FALSE(QFileInfo::exists(dir_.file("state")));
}

TEST_F(MenuSwitchStandIn, ReadBegunBeforeASwitchIsDroppedWhenItLandsLater) {
  FinderMenuSwitch menu(program());
  int changes = 0;
  QObject::connect(&menu, &FinderMenuSwitch::changed, [&changes] { ++changes; });
  // The query may report off a second later, when the write has long been done. That stale answer
  // has to be ignored, or the menu would show as off although it is on.
  mark("slow-read");
  menu.refresh();  // reads "off", slowly, when it comes before the write
  menu.set(true);  // writes, reads "on" at once
  // Counts signals instead of waiting for on() to be true, since that can happen before the slow
  // query lands and the test would then end too early.
  ASSERT_TRUE(spinUntil([&] { return changes >= 3; }));
  EXPECT_EQ(menu.on(), true);
  EXPECT_FALSE(menu.busy());
}

TEST_F(MenuSwitchStandIn, MissingProgramIsUnknown) {
  // Covers a path where no program exists and no path at all; both must act alike.
  for (const std::optional<QString>& program :
       {std::optional<QString>(dir_.file("missing/TarnwellFinder")), std::optional<QString>()}) {
    FinderMenuSwitch menu(program);
    int changes = 0;
    QObject::connect(&menu, &FinderMenuSwitch::changed, [&changes] { ++changes; });
    menu.refresh();
    // The signal comes even though the state was unknown before and still is, so a page waiting
    // for the answer hears of it.
    ASSERT_TRUE(spinUntil([&] { return changes >= 1; }));
    EXPECT_EQ(menu.on(), std::nullopt);
    menu.set(true);
    // A change that cannot run still has to end, otherwise the control would stay locked.
    ASSERT_TRUE(spinUntil([&] { return !menu.busy(); }));
    EXPECT_EQ(menu.on(), std::nullopt);
  }
  // No finder is set in these services, so the page shows the note for an unknown state.
  auto services = std::make_shared<ScriptedServices>();
  GeneralPage page(Prefs::shared(), services);
  const QList<Control> tree = page.controls();
  EXPECT_EQ(tree[0].children[1].text, platformText::fileManagerMenuNote(false));
  EXPECT_TRUE(tree[0].children[1].text.endsWith(
      "Tarnwell could not tell whether the menu is there: turn it on here."));
}

// ---- The real TarnwellFinder ---------------------------------------------------

namespace {

class RealMenuSwitch : public ::testing::Test {
protected:
  // Skipping here keeps the test body from running at all. Exit status 1 is accepted as an answer,
  // a higher one is not, and with status 0 the output must begin with a plus or a minus.
  void SetUp() override {
    program_ = QStringLiteral(TARNWELL_BINARY_DIR) + "/finder-extension/TarnwellFinder";
    if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "TarnwellFinder is not built";
    QProcess probe;
    probe.start(program_, {"--menu-state"});
    probe.waitForFinished(10000);
    const QByteArray out = probe.readAllStandardOutput();
    if (probe.exitStatus() != QProcess::NormalExit || probe.exitCode() > 1 ||
        (probe.exitCode() == 0 && !out.startsWith('+') && !out.startsWith('-')))
      GTEST_SKIP() << "this TarnwellFinder does not answer --menu-state yet";
  }
  static QString dataHome() { return qEnvironmentVariable("XDG_DATA_HOME"); }
  // Both folders come from the environment and must be ones the test may change: uca.xml is
  // overwritten whole, and the program writes its menus there.
  static QString thunarFile() { return qEnvironmentVariable("XDG_CONFIG_HOME") + "/Thunar/uca.xml"; }
  // The files of ours that the file managers read: the service menus, the
  // scripts, actions and extension modules, and our Thunar actions.
  static QStringList ourMenuFiles() {
    QStringList found;
    for (const QString& root : {dataHome(), qEnvironmentVariable("XDG_CONFIG_HOME")}) {
      QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
      while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains("/tarnwell/") &&
            path.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + "/tarnwell/"))
          continue;  // our settings, not a menu
        // Lower case, so that file names such as TarnwellFinder match as well; the folder name in
        // the path is compared as it is written.
        const QString name = QFileInfo(path).fileName().toLower();
        if (path == dataHome() + "/applications/com.orbelinworks.tarnwell.desktop")
          continue;  // our desktop entry (the file types' tests write it), not a menu
        // Thunar's uca.xml is shared with the user's own actions, so it counts as ours only while
        // it holds an action with our id prefix.
        if (name.contains("tarnwell") || path.contains("/Tarnwell/") ||
            (name == "uca.xml" && readFile(path).contains("com.orbelinworks.tarnwell.finder.")))
          found << path;
      }
    }
    return found;
  }

  QString program_;
};

}  // namespace

TEST_F(RealMenuSwitch, OnWritesTheMenuFilesAndOffRemovesThemKeepingTheUsersOwnActions) {
  // An action of the user's with its own unique id, which has to come through both the writing and
  // the removal.
  const QByteArray userAction =
      "<action><icon>terminal</icon><name>Open Terminal Here</name>"
      "<unique-id>1700000000000000-1</unique-id><command>xterm %f</command>"
      "<description>mine</description><patterns>*</patterns><directories/></action>";
  writeFile(thunarFile(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<actions>\n" + userAction + "\n</actions>\n");

  FinderMenuSwitch menu(program_);
  menu.refresh();
  ASSERT_TRUE(spinUntil([&] { return menu.on().has_value(); }));
  // An existing uca.xml without our actions does not make the menu count as on.
  EXPECT_EQ(menu.on(), false);

  menu.set(true);
  EXPECT_TRUE(menu.busy());
  ASSERT_TRUE(spinUntil([&] { return !menu.busy(); }));
  EXPECT_EQ(menu.on(), true);
  EXPECT_FALSE(ourMenuFiles().isEmpty());
  EXPECT_TRUE(readFile(thunarFile()).contains("Open Terminal Here"));

  menu.set(false);
  ASSERT_TRUE(spinUntil([&] { return !menu.busy(); }));
  EXPECT_EQ(menu.on(), false);
  // Compared with an empty list, not tested with isEmpty(), so a failure prints the paths left
  // behind.
  EXPECT_EQ(ourMenuFiles(), QStringList());
  const QByteArray left = readFile(thunarFile());
  EXPECT_FALSE(left.contains("com.orbelinworks.tarnwell.finder."));
  EXPECT_TRUE(left.contains("Open Terminal Here"));
  EXPECT_TRUE(left.contains("1700000000000000-1"));
}
