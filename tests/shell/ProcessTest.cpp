// The tarnwell program as a process: one running copy per user, the start
// window and the signals, no display, services, and the file manager's
// menu item handled by a copy the file manager started.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include "FixtureMakers.h"
#include "ShellFixture.h"
#include "model/WorkFolders.h"
#include "platform/RequestChannel.h"

namespace tarnwell {
namespace {

using test::TarnwellProcess;
using test::waitFor;

class Program : public ::testing::Test {
protected:
  QString makeZip(const QString& name, const QString& entry) {
    return test::makeOneEntryZip(dir, name, entry);
  }
  QString log(const QString& name) const { return dir.file(name + ".log"); }
  // The work folders in the temp root, by name.
  static QStringList workFolders() {
    return QDir(systemTempRoot()).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  static QStringList lines(const QByteArray& text) {
    QStringList list;
    for (const QByteArray& line : text.split('\n'))
      if (!line.trimmed().isEmpty()) list << QString::fromUtf8(line);
    return list;
  }
  test::TempDir dir;
};

TEST_F(Program, ShowsTheStartWindowAndEndsOnSigtermWithItsSocketGone) {
  TarnwellProcess first(log("first"));
  first.start({});
  ASSERT_TRUE(first.waitForShown("Tarnwell")) << first.standardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(requestSocketPath()));
  first.terminate();
  ASSERT_TRUE(first.waitForExit());
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(requestSocketPath()));
}

TEST_F(Program, HandsASecondLaunchToTheRunningCopyWithoutCleaningItsFiles) {
  const QString a = makeZip("a.zip", "a.txt");
  const QString b = makeZip("b.zip", "b.txt");
  TarnwellProcess first(log("first"));
  first.start({a});
  ASSERT_TRUE(first.waitForShown("a.zip — ZIP")) << first.standardError().toStdString();
  ASSERT_TRUE(waitFor([] { return !workFolders().isEmpty(); }));
  const QStringList before = workFolders();

  // From another folder, by a relative name, with the clean-up at launch on.
  TarnwellProcess second(log("second"));
  second.workingFolder = dir.path();
  EXPECT_EQ(second.run({"b.zip"}), 0) << second.standardError().toStdString();
  EXPECT_TRUE(second.shownTitles().isEmpty()) << "the second copy shows nothing";
  ASSERT_TRUE(first.waitForShown("b.zip — ZIP"));
  for (const QString& folder : before) EXPECT_TRUE(workFolders().contains(folder)) << folder.toStdString();

  // A bare launch only brings the running copy forward: no second start
  // window is made.
  TarnwellProcess third(log("third"));
  EXPECT_EQ(third.run({}), 0);
  // Handing over needs no display of one's own.
  TarnwellProcess headless(log("headless"));
  headless.environment = {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
  EXPECT_EQ(headless.run({}), 0) << headless.standardError().toStdString();
  EXPECT_EQ(first.shownTitles(), (QStringList{"a.zip — ZIP", "b.zip — ZIP"}));
  first.terminate();
  ASSERT_TRUE(first.waitForExit());
  EXPECT_EQ(first.exitCode(), 0);
}

TEST_F(Program, MakesOneCopyOfTwoLaunchedAtOnce) {
  const QString a = makeZip("a.zip", "a.txt");
  const QString b = makeZip("b.zip", "b.txt");
  TarnwellProcess one(log("one"));
  TarnwellProcess two(log("two"));
  one.start({a});
  two.start({b});
  auto shown = [&] {
    const QStringList all = one.shownTitles() + two.shownTitles();
    return all.contains("a.zip — ZIP") && all.contains("b.zip — ZIP");
  };
  ASSERT_TRUE(waitFor(shown)) << one.standardError().toStdString() << two.standardError().toStdString();
  ASSERT_TRUE(waitFor([&] { return one.running() != two.running(); }));
  TarnwellProcess& served = one.running() ? one : two;
  TarnwellProcess& handed = one.running() ? two : one;
  EXPECT_EQ(handed.exitCode(), 0);
  EXPECT_TRUE(handed.shownTitles().isEmpty());
  EXPECT_EQ(served.shownTitles().size(), 2);
  served.terminate();
  EXPECT_TRUE(served.waitForExit());
}

TEST_F(Program, ALaunchWhileTheRunningCopyQuitsFromAPasswordQuestionOpensItsFiles) {
  test::writeFile(dir.file("secret/inside.txt"), "hidden");
  ASSERT_TRUE(test::makeEncrypted7z(dir.file("locked.7z"), dir.file("secret"), {"inside.txt"}, "pw", true));
  const QString b = makeZip("b.zip", "b.txt");
  TarnwellProcess first(log("first"));
  first.start({dir.file("locked.7z")});
  // The password question is up (it has no title of its own).
  ASSERT_TRUE(first.waitForShown("")) << first.standardError().toStdString();
  first.terminate();
  // The socket goes as soon as the quit is taken, long before the copy has
  // ended; a launch in that moment must not hand its files to it. (A launch
  // before the quit is taken is a race no test can order.)
  ASSERT_TRUE(waitFor([] { return !QFileInfo::exists(requestSocketPath()); }, 30000));
  TarnwellProcess second(log("second"));
  second.start({b});
  ASSERT_TRUE(first.waitForExit());
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_TRUE(second.waitForShown("b.zip — ZIP"));
  if (!second.running()) second.waitForExit();
  EXPECT_TRUE(second.running()) << second.exitCode() << " " << second.standardError().toStdString();
  second.terminate();
  EXPECT_TRUE(second.waitForExit());
}

TEST_F(Program, SaysInOneLineThatThereIsNoDisplay) {
  // Far above the displays the tests' X servers take (the lowest free
  // one), so that a server another test starts meanwhile does not take it.
  int unused = 20000 + int(QCoreApplication::applicationPid() % 20000);
  while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)) ||
         QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(unused)))
    ++unused;
  struct Case {
    const char* name;
    QMap<QString, std::optional<QString>> env;
    QString named;
  };
  const Case cases[] = {
      {"nothing set", {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}}, "DISPLAY"},
      {"an X display nobody serves",
       {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", QStringLiteral(":%1").arg(unused)}, {"WAYLAND_DISPLAY", {}}},
       QStringLiteral(":%1").arg(unused)},
      {"xcb asked for without DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", {}}}, "DISPLAY"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TarnwellProcess p(log("nodisplay"));
    p.environment = c.env;
    EXPECT_EQ(p.run({}), 1);
    const QStringList said = lines(p.standardError());
    ASSERT_EQ(said.size(), 1) << said.join('\n').toStdString();
    EXPECT_TRUE(said[0].contains(c.named)) << said[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(requestSocketPath())) << "nothing is left serving";
  }
}

TEST_F(Program, PrintsItsUsageOrVersionAndEndsWithoutAWindow) {
  struct Case {
    QStringList args;
    const char* printed;
  };
  const Case cases[] = {
      {{"--help"}, "Usage: tarnwell [FILE…]"},
      {{"-h"}, "Usage: tarnwell [FILE…]"},
      {{"--version"}, "Tarnwell "},
      {{"--help", dir.path()}, "Usage: tarnwell [FILE…]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    TarnwellProcess p(log("usage"));
    // No display at all: a program that started its windows would say so
    // and end with 1.
    p.environment = {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
    EXPECT_EQ(p.run(c.args), 0) << p.standardError().toStdString();
    const QString out = QString::fromUtf8(p.standardOutput());
    EXPECT_TRUE(out.startsWith(QString::fromUtf8(c.printed))) << out.toStdString();
    EXPECT_TRUE(p.standardError().isEmpty()) << p.standardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(requestSocketPath())) << "nothing was started or sent";
  }
  TarnwellProcess help(log("usage"));
  help.environment = {{"QT_QPA_PLATFORM", {}}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
  ASSERT_EQ(help.run({"--help"}), 0);
  const QString usage = QString::fromUtf8(help.standardOutput());
  for (const char* named : {"--service", "extractHere", "--selftest", "--snapshot", "--version"})
    EXPECT_TRUE(usage.contains(QLatin1String(named))) << named;
}

TEST_F(Program, RefusesServicesWithoutFilesOrByAnUnknownName) {
  TarnwellProcess compress(log("compress"));
  EXPECT_EQ(compress.run({"--service", "compressFiles"}), 1);
  EXPECT_EQ(lines(compress.standardError()), QStringList{"No files were passed to Tarnwell."});
  TarnwellProcess unknown(log("unknown"));
  EXPECT_EQ(unknown.run({"--service", "shred", "--", dir.path()}), 2);
  EXPECT_TRUE(unknown.standardError().contains("openFiles, compressFiles, extractHere and extractToFolder"));
  EXPECT_FALSE(QFileInfo::exists(requestSocketPath())) << "nothing was started or sent";
}

TEST_F(Program, RunsAServiceItselfAndEndsWhenItIsDone) {
  const QString zip = makeZip("service.zip", "unpacked.txt");
  TarnwellProcess p(log("service"));
  EXPECT_EQ(p.run({"--service", "extractHere", "--", zip}, 60000), 0) << p.standardError().toStdString();
  EXPECT_TRUE(QFileInfo::exists(dir.file("unpacked.txt")));
}

TEST_F(Program, SkipsMissingFilesWithALineEach) {
  const QString zip = makeZip("here.zip", "x.txt");
  TarnwellProcess first(log("first"));
  first.start({dir.file("gone.zip"), zip});
  ASSERT_TRUE(first.waitForShown("here.zip — ZIP"));
  first.terminate();
  ASSERT_TRUE(first.waitForExit());
  const QStringList said = lines(first.standardError());
  EXPECT_EQ(said.filter("gone.zip").size(), 1) << said.join('\n').toStdString();
}

TEST_F(Program, UnpacksBesideTheArchiveForTheFileManagerAndThenEnds) {
  const QString zip = makeZip("menu.zip", "from-menu.txt");
  // The copy the file manager starts, as TarnwellFinder starts it.
  TarnwellProcess app(log("finder"));
  app.start({"--finder-request", "tarnwell-finder:launch"});
  ASSERT_TRUE(waitFor([] { return QFileInfo::exists(requestSocketPath()); }));
  QProcess finder;
  finder.start(test::finderProgram(), {"--tag", "2", "--", zip});
  ASSERT_TRUE(finder.waitForFinished(30000));
  EXPECT_EQ(finder.exitCode(), 0) << finder.readAllStandardError().toStdString();
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("from-menu.txt")); }));
  EXPECT_EQ(test::readFile(dir.file("from-menu.txt")), QByteArray("content of from-menu.txt"));
  ASSERT_TRUE(app.waitForExit(15000)) << "the copy ends once the job is done";
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_TRUE(app.shownTitles().isEmpty()) << "no start window for the file manager";
}

}  // namespace
}  // namespace tarnwell
