// The menu in the real Thunar, Nautilus and Nemo on a private X server
// (Xvfb) with its own session bus: a right-click on a ZIP shows one
// "Tarnwell" item whose submenu holds that selection's items, a chosen item
// runs TarnwellFinder with its tag and the selection, and after
// --remove-menus the file manager's menu is what it was without us.
// desktop/drive_file_manager.py does what a user would and reads the menus
// through the accessibility bus; the pictures it takes of the open menus are
// kept in the build folder under finder-menu-pictures/.
#include <gtest/gtest.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include "FinderTestSupport.h"
#include "PrivateXServer.h"
#include "TestSupport.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"

namespace tarnwell {
namespace {

struct FileManager {
  const char* name;     // as drive_file_manager.py knows it
  const char* program;  // what must be installed
  bool MenuFileTargets::*python;
  QString (*moduleFile)(const MenuFileTargets&);
  bool nestedMenusOnTheBus;  // GTK 3 menus show every level on the bus
};

const FileManager thunar{"thunar", "thunar", &MenuFileTargets::thunarPython, &thunarModuleFile, true};
const FileManager nautilus{"nautilus", "nautilus", &MenuFileTargets::nautilusPython, &nautilusModuleFile,
                           false};
const FileManager nemo{"nemo", "nemo", &MenuFileTargets::nemoPython, &nemoModuleFile, true};

// The Tarnwell submenu as the bus shows it: depth and label of each item,
// separators left out.
QStringList expectedTree(const QString& path, bool nested) {
  QStringList lines;
  std::function<void(const FinderMenuItem&, int)> add = [&](const FinderMenuItem& item, int depth) {
    for (const FinderMenuItem& child : item.items) {
      if (child.kind == FinderMenuItem::Kind::separator) continue;
      lines << QStringLiteral("%1 %2").arg(depth).arg(child.title);
      if (nested) add(child, depth + 1);
    }
  };
  add(*finderMenu({path}), 1);
  return lines;
}

struct Step {
  QStringList context;  // the labels of the file manager's menu
  std::optional<QStringList> tarnwell;
  bool chosen = false;
  QString error;
};

struct Drive {
  QString error;
  QList<Step> steps;
};

class DesktopMenu : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xauth", "xdotool", "dbus-run-session", "gdbus", "zip"})
      if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps installs it).";
    python = test::systemPython();
    QProcess probe;
    probe.start(python, {"-c",
                         "import gi; gi.require_version('Atspi', '2.0'); gi.require_version('Gdk', '3.0');"
                         "from gi.repository import Atspi, Gdk"});
    if (python.isEmpty() || !probe.waitForFinished(30000) || probe.exitCode() != 0)
      GTEST_SKIP()
          << "Python with PyGObject, AT-SPI and GDK is not installed (python3-gi, gir1.2-atspi-2.0).";

    // The real tools make the archives: a plain ZIP, and a ZIP split into
    // set.z01... with set.zip as its last part.
    files = temp.file("files");
    QDir().mkpath(files);
    QByteArray noise(200 * 1024, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& c : noise) c = char((seed = seed * 1664525u + 1013904223u) >> 24);
    test::writeFile(files + "/noise.bin", noise);
    for (const QStringList& arguments : {QStringList{"-q", "sample.zip", "noise.bin"},
                                         QStringList{"-q", "-s", "64k", "set.zip", "noise.bin"}}) {
      QProcess zip;
      zip.setWorkingDirectory(files);
      zip.start("zip", arguments);
      ASSERT_TRUE(zip.waitForFinished(60000));
      ASSERT_EQ(zip.exitCode(), 0);
    }
    QFile::remove(files + "/noise.bin");
    ASSERT_TRUE(QFileInfo::exists(files + "/set.z01"));

    // Menus with their images, as an Xfce session shows them (GTK alone
    // leaves them out).
    const QString gtkConfig =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/gtk-3.0/settings.ini";
    QDir().mkpath(QFileInfo(gtkConfig).path());
    test::writeFile(gtkConfig, "[Settings]\ngtk-menu-images=true\n");

    pictures = QStringLiteral(TARNWELL_BINARY_DIR) + "/finder-menu-pictures";
    QDir().mkpath(pictures);
    finder = temp.file("bin/TarnwellFinder");
    test::writeRecordingFinder(finder);
  }

  // The file manager started on the private server and driven through the
  // steps: (file to right-click, item of the Tarnwell submenu to choose).
  Drive drive(const FileManager& fm, const QString& label, const QList<std::pair<QString, QString>>& steps) {
    QJsonArray jobSteps;
    for (const auto& [file, choose] : steps) {
      QJsonObject step{{"show", files + "/" + file},
                       {"shot", pictures + "/" + fm.name + "-" + label + "-" + file + ".png"}};
      if (!choose.isEmpty()) step["choose"] = choose;
      jobSteps << step;
    }
    const QString result = temp.file(label + "-result.json");
    const QJsonObject job{{"file_manager", fm.name},
                          {"steps", jobSteps},
                          {"result", result},
                          {"log", pictures + "/" + fm.name + "-" + label + ".log"}};
    test::writeFile(temp.file("job.json"), QJsonDocument(job).toJson());
    QFile::remove(pictures + "/" + fm.name + "-" + label + ".log");

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "NO_AT_BRIDGE"})
      environment.remove(name);
    environment.insert("GSETTINGS_BACKEND", "memory");
    environment.insert("GTK_A11Y", "atspi");
    // GTK 4 (Nautilus) draws with OpenGL by default, which on a display
    // without a GPU is Mesa's software rasterizer: every frame of the
    // "Loading…" spinner then needs a thread on each core, and on a busy
    // machine the window spends its time drawing rather than reading the
    // folder. Its Cairo renderer draws the same on the CPU alone.
    environment.insert("GSK_RENDERER", "cairo");
    environment.insert("TARNWELL_CHOSEN_LOG", chosenLog());
    Drive out;
    test::PrivateXServer x(temp.file(label + "-x-server"), QStringLiteral("1280x800x24"));
    if (!x.ready()) {
      out.error = "the X server did not start: " + x.error();
      return out;
    }
    x.addTo(environment);
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.setStandardOutputFile(pictures + "/" + fm.name + "-" + label + ".log", QIODevice::Append);
    run.start("dbus-run-session",
              {"--", python, QStringLiteral(TARNWELL_FINDER_TEST_SOURCES) + "/desktop/drive_file_manager.py",
               temp.file("job.json")});
    if (!run.waitForFinished(240000)) {
      run.kill();
      run.waitForFinished();
    }
    const QJsonObject answer = QJsonDocument::fromJson(test::readFile(result)).object();
    if (answer.isEmpty()) out.error = "the driver wrote no result";
    if (!answer["error"].isNull()) out.error = answer["error"].toString();
    for (const QJsonValue& value : answer["steps"].toArray()) {
      const QJsonObject o = value.toObject();
      Step step;
      for (const QJsonValue& label : o["context"].toArray()) step.context << label.toString();
      if (o["tarnwell"].isArray()) {
        step.tarnwell = QStringList();
        for (const QJsonValue& line : o["tarnwell"].toArray())
          *step.tarnwell << QStringLiteral("%1 %2").arg(line[0].toInt()).arg(line[1].toString());
      }
      step.chosen = o["chosen"].toBool();
      if (!o["error"].isNull()) step.error = o["error"].toString();
      out.steps << step;
    }
    return out;
  }

  QString chosenLog() const { return temp.file("chosen.log"); }

  void tryInRealFileManager(const FileManager& fm) {
    if (QStandardPaths::findExecutable(QString::fromLatin1(fm.program)).isEmpty())
      GTEST_SKIP() << fm.program << " is not installed.";
    MenuFileTargets targets = MenuFileTargets::fromEnvironment();
    if (!(targets.*fm.python))
      GTEST_SKIP() << fm.name << "'s Python extension loader is not installed (scripts/install-deps).";
    ASSERT_EQ(writeMenuFiles(finder, targets), QStringList());

    const Drive with = drive(fm, "menu", {{"sample.zip", {}}, {"set.zip", "Unpack Here"}});
    ASSERT_EQ(with.error, "");
    ASSERT_EQ(with.steps.size(), 2);
    const QStringList zips{files + "/sample.zip", files + "/set.zip"};
    for (int i = 0; i < 2; ++i) {
      SCOPED_TRACE(zips[i].toStdString());
      const Step& step = with.steps[i];
      ASSERT_EQ(step.error, "");
      EXPECT_EQ(step.context.count("Tarnwell"), 1) << step.context.join(", ").toStdString();
      ASSERT_TRUE(step.tarnwell);
      EXPECT_EQ(*step.tarnwell, expectedTree(zips[i], fm.nestedMenusOnTheBus));
    }
    // Joining is offered beside the first part only.
    EXPECT_FALSE(with.steps[0].tarnwell->contains("1 Join Parts into One File"));
    EXPECT_TRUE(with.steps[1].tarnwell->contains("1 Join Parts into One File"));

    // "Unpack Here" ran TarnwellFinder with its tag and the selection.
    EXPECT_TRUE(with.steps[1].chosen);
    ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(chosenLog()); }, 30000));
    EXPECT_EQ(test::recordedArguments(chosenLog()), (QStringList{"--tag", "2", "--", files + "/set.zip"}));

    // Without our files the file manager's menu is its own again.
    // Python kept a compiled copy of our module beside it; that goes too.
    ASSERT_EQ(removeMenuFiles(targets), QStringList());
    ASSERT_EQ(menuFileState(targets).programs, QStringList());
    const QString loaderFolder = QFileInfo(QFileInfo(fm.moduleFile(targets)).path()).path();
    EXPECT_FALSE(QFileInfo::exists(loaderFolder)) << loaderFolder.toStdString();
    const Drive without = drive(fm, "removed", {{"sample.zip", {}}});
    ASSERT_EQ(without.error, "");
    ASSERT_EQ(without.steps.size(), 1);
    ASSERT_EQ(without.steps[0].error, "");
    QStringList expected = with.steps[0].context;
    expected.removeAll("Tarnwell");
    EXPECT_EQ(without.steps[0].context, expected);
    EXPECT_FALSE(without.steps[0].tarnwell);
  }

  test::TempDir temp;
  QString python;
  QString files;
  QString pictures;
  QString finder;
};

TEST_F(DesktopMenu, Thunar) {
  tryInRealFileManager(thunar);
}

// Without thunarx-python, Thunar's own custom actions carry the menu: all
// in one "Tarnwell" submenu, the archive items only for archives, joining
// only for the names of first parts.
TEST_F(DesktopMenu, ThunarWithItsCustomActions) {
  if (QStandardPaths::findExecutable("thunar").isEmpty()) GTEST_SKIP() << "thunar is not installed.";
  MenuFileTargets targets = MenuFileTargets::fromEnvironment();
  targets.thunarPython = false;
  ASSERT_EQ(writeMenuFiles(finder, targets), QStringList());

  const Drive run = drive(thunar, "actions", {{"sample.zip", "Unpack Here"}});
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.steps.size(), 1);
  const Step& step = run.steps[0];
  ASSERT_EQ(step.error, "");
  EXPECT_EQ(step.context.count("Tarnwell"), 1) << step.context.join(", ").toStdString();
  ASSERT_TRUE(step.tarnwell);
  QStringList expected;
  for (const StaticMenuEntry& entry : staticMenuEntries())
    if (entry.shownFor != ShownFor::splitParts) expected << "1 " + entry.title;
  EXPECT_EQ(*step.tarnwell, expected);
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(chosenLog()); }, 30000));
  EXPECT_EQ(test::recordedArguments(chosenLog()), (QStringList{"--tag", "2", "--", files + "/sample.zip"}));
}

// Without nemo-python, Nemo's actions carry the first level of the menu,
// each for the names it fits.
TEST_F(DesktopMenu, NemoWithItsActions) {
  if (QStandardPaths::findExecutable("nemo").isEmpty()) GTEST_SKIP() << "nemo is not installed.";
  MenuFileTargets targets = MenuFileTargets::fromEnvironment();
  targets.nemoPython = false;
  ASSERT_EQ(writeMenuFiles(finder, targets), QStringList());

  const Drive run = drive(nemo, "actions", {{"sample.zip", "Unpack Here"}});
  ASSERT_EQ(run.error, "");
  ASSERT_EQ(run.steps.size(), 1);
  const Step& step = run.steps[0];
  ASSERT_EQ(step.error, "");
  for (const char* shown : {"Open in Tarnwell", "Unpack Here", "Unpack Each to Its Own Folder", "Unpack To…",
                            "Add to ZIP", "Add to 7z", "Compress…  (type, password, split)"})
    EXPECT_EQ(step.context.count(shown), 1) << shown << " in " << step.context.join(", ").toStdString();
  EXPECT_FALSE(step.context.contains("Join Parts into One File"));
  EXPECT_FALSE(step.context.contains("Tarnwell"));
  EXPECT_TRUE(step.chosen);
  ASSERT_TRUE(test::waitUntil([&] { return QFileInfo::exists(chosenLog()); }, 30000));
  EXPECT_EQ(test::recordedArguments(chosenLog()), (QStringList{"--tag", "2", "--", files + "/sample.zip"}));
}

TEST_F(DesktopMenu, Nautilus) {
  tryInRealFileManager(nautilus);
}

TEST_F(DesktopMenu, Nemo) {
  tryInRealFileManager(nemo);
}

}  // namespace
}  // namespace tarnwell
