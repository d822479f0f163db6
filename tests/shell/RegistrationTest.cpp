// Keeping the file manager's menu pointed at this copy, with the real
// TarnwellFinder in the test's own home: no menu files, files of another
// copy, files of this one, and a run the file manager started.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include "ShellFixture.h"
#include "settings/FinderMenuSwitch.h"
#include "shell/FinderRegistration.h"

namespace tarnwell {
namespace {

using Action = FinderRegistration::Action;
using test::waitFor;

// Every file below HOME and the XDG data folder with its modification time.
QMap<QString, QDateTime> menuFileTimes() {
  QMap<QString, QDateTime> times;
  for (const QString& root : {qEnvironmentVariable("HOME"), qEnvironmentVariable("XDG_DATA_HOME")}) {
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      const QString path = it.next();
      if (path.contains("/tarnwell/") || path.endsWith(".json")) continue;
      times.insert(path, QFileInfo(path).lastModified());
    }
  }
  return times;
}

class Registration : public ::testing::Test {
protected:
  // Each test starts without the menu files an earlier one wrote.
  void SetUp() override { run(test::finderProgram(), "--remove-menus"); }

  // A second copy of TarnwellFinder elsewhere, whose menu files then name
  // it: as a copy that moved would have left them.
  QString otherCopy() {
    const QString copy = dir.file("old-copy/TarnwellFinder");
    QDir().mkpath(QFileInfo(copy).absolutePath());
    EXPECT_TRUE(QFile::copy(test::finderProgram(), copy));
    QFile::setPermissions(copy, QFile::permissions(copy) | QFileDevice::ExeOwner);
    return copy;
  }
  static void run(const QString& program, const QString& option) {
    QProcess p;
    p.start(program, {option});
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  }
  static std::optional<QStringList> programs() {
    return FinderMenuSwitch::readPrograms(test::finderProgram());
  }
  test::TempDir dir;
};

TEST_F(Registration, DecidesFromTheProgramsTheMenuFilesRun) {
  const QString own = test::finderProgram();
  const QString link = dir.file("link-to-finder");
  ASSERT_TRUE(QFile::link(own, link));
  struct Case {
    const char* name;
    std::optional<QStringList> programs;
    QString ownPath;
    Action action;
  };
  const Case cases[] = {
      {"the state cannot be told", std::nullopt, own, Action::leave},
      {"no menu files", QStringList{}, own, Action::leave},
      {"this copy's", QStringList{own}, own, Action::leave},
      {"this copy's among others", QStringList{"/opt/old/TarnwellFinder", own}, own, Action::leave},
      {"this copy reached through a link", QStringList{own}, link, Action::leave},
      {"only another copy's", QStringList{"/opt/old/TarnwellFinder"}, own, Action::rewrite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FinderRegistration::decide(c.programs, c.ownPath), c.action);
  }
}

TEST_F(Registration, LeavesAMenuThatDoesNotExist) {
  EXPECT_EQ(FinderRegistration::run(test::finderProgram()), Action::leave);
  EXPECT_EQ(programs(), QStringList{});
}

TEST_F(Registration, RewritesTheMenuOfAnotherCopy) {
  const QString copy = otherCopy();
  run(copy, "--write-menus");
  ASSERT_EQ(programs(), QStringList{QFileInfo(copy).canonicalFilePath()});
  EXPECT_EQ(FinderRegistration::run(test::finderProgram()), Action::rewrite);
  EXPECT_EQ(programs(), QStringList{QFileInfo(test::finderProgram()).canonicalFilePath()});
}

TEST_F(Registration, LeavesThisCopysMenuUntouched) {
  run(test::finderProgram(), "--write-menus");
  const QMap<QString, QDateTime> before = menuFileTimes();
  ASSERT_FALSE(before.isEmpty());
  EXPECT_EQ(FinderRegistration::run(test::finderProgram()), Action::leave);
  EXPECT_EQ(menuFileTimes(), before);
}

TEST_F(Registration, RunsAfterANormalLaunchButNotForTheFileManager) {
  const QString copy = otherCopy();
  run(copy, "--write-menus");
  const QStringList stale{QFileInfo(copy).canonicalFilePath()};

  // Started for the file manager: no check at all (the run stays for the
  // window it was asked to open).
  test::writeFile(dir.file("stage/x.txt"), "x");
  test::runTool("/usr/bin/zip", {"-q", dir.file("keep.zip"), "x.txt"}, dir.file("stage"));
  {
    test::TarnwellProcess finderRun(dir.file("finder.log"));
    finderRun.start({"--finder-request", dir.file("keep.zip")});
    ASSERT_TRUE(finderRun.waitForShown("keep.zip — ZIP"));
    QTest::qWait(FinderRegistration::delayMs + 1500);
    EXPECT_EQ(programs(), stale);
    finderRun.terminate();
    EXPECT_TRUE(finderRun.waitForExit());
  }

  test::TarnwellProcess normal(dir.file("normal.log"));
  normal.start({});
  ASSERT_TRUE(normal.waitForShown("Tarnwell"));
  // The old files go before the new ones are written: wait for the end.
  const QStringList own{QFileInfo(test::finderProgram()).canonicalFilePath()};
  EXPECT_TRUE(waitFor([&] { return programs() == own; }));
  EXPECT_EQ(programs(), own);
  normal.terminate();
  EXPECT_TRUE(normal.waitForExit());
  EXPECT_EQ(normal.exitCode(), 0);
}

}  // namespace
}  // namespace tarnwell
