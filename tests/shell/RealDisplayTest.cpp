// The program on a real X server (Xvfb), driven by xdotool as a user
// would: an archive's rows on screen, a folder entered by Ctrl+Down and left
// by Ctrl+Up, a second launch opening in the same process, Ctrl+Q quitting
// with no temporary files left, a row dragged onto a folder row, and a
// folder typed into the Add Files chooser, and an opened file followed
// through a rename and offered back after its entry was deleted.
#include <gtest/gtest.h>
#include <signal.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <memory>
#include <optional>
#include <vector>

#include "RealDisplay.h"
#include "ShellFixture.h"
#include "model/WorkFolders.h"

namespace tarnwell {
namespace {

using test::aloneAgain;
using test::haveXTools;
using test::makeNotingEditor;
using test::openInEditor;
using test::RealWindow;
using test::rowsBetween;
using test::TarnwellProcess;
using test::waitFor;
using test::XServer;
using test::zipEntry;
using test::zipNames;

int distinctColours(const QImage& image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3)
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  return int(colours.size());
}

// Servers started at the same moment, as the tests run side by side, each
// take a display of their own, and each lets in only the clients given its
// authority, and none over TCP.
TEST(RealDisplay, ServersStartedAtOnceTakeDisplaysOfTheirOwnAndLetInOnlyTheirClients) {
  if (!test::PrivateXServer::toolsInstalled() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs Xvfb, xauth and xdotool (scripts/install-deps installs them)";
  test::TempDir dir;
  std::vector<std::unique_ptr<test::PrivateXServer>> servers;
  for (int i = 0; i < 12; ++i)
    servers.push_back(std::make_unique<test::PrivateXServer>(dir.file(QStringLiteral("x%1").arg(i)),
                                                             QStringLiteral("320x%1x24").arg(200 + i)));
  // The size of the screen it shows, or none when the client was turned away.
  auto geometry = [](const QString& display, const QString& authority) -> std::optional<QString> {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    env.insert("XAUTHORITY", authority);
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("xdotool"), {"getdisplaygeometry"});
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
      return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
  };
  QSet<QString> displays;
  for (int i = 0; i < 12; ++i) {
    SCOPED_TRACE(i);
    test::PrivateXServer& x = *servers[i];
    ASSERT_TRUE(x.ready()) << x.error().toStdString();
    displays.insert(x.display());
    EXPECT_EQ(geometry(x.display(), x.authority()), QStringLiteral("320 %1").arg(200 + i));
    EXPECT_EQ(geometry(x.display(), dir.file("no-such-authority")), std::nullopt);
    // Nothing answers on its TCP port.
    QProcess tcp;
    tcp.start(QStringLiteral("bash"), {"-c", "exec 3<>\"/dev/tcp/127.0.0.1/$0\"",
                                       QString::number(6000 + x.display().mid(1).toInt())});
    ASSERT_TRUE(tcp.waitForFinished(60000));
    EXPECT_NE(tcp.exitCode(), 0);
  }
  EXPECT_EQ(displays.size(), 12);
}

TEST(RealDisplay, ShowsAnArchiveGoesInAndOutOpensASecondInTheSameProcessAndQuits) {
  if (!test::PrivateXServer::toolsInstalled() || QStandardPaths::findExecutable("xdotool").isEmpty())
    GTEST_SKIP() << "needs Xvfb, xauth and xdotool (scripts/install-deps installs them)";
  test::TempDir dir;
  test::writeFile(dir.file("stage-a/docs/inside.txt"), "inside");
  test::writeFile(dir.file("stage-a/zeta.txt"), "zeta");
  test::runTool("/usr/bin/zip", {"-q", "-r", dir.file("a.zip"), "docs", "zeta.txt"}, dir.file("stage-a"));
  test::writeFile(dir.file("stage-b/b.txt"), "b");
  test::runTool("/usr/bin/zip", {"-q", dir.file("b.zip"), "b.txt"}, dir.file("stage-b"));

  XServer x(dir.path());
  ASSERT_TRUE(x.ready()) << x.error().toStdString();
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS", dir.file("shots"));
  QDir().mkpath(shots);

  TarnwellProcess app(dir.file("app.log"));
  app.environment = x.environment();
  app.start({dir.file("a.zip")});
  ASSERT_TRUE(app.waitForShown("a.zip — ZIP")) << app.standardError().toStdString();
  ASSERT_TRUE(app.waitForNoJobs("a.zip — ZIP")) << "a.zip was not listed";
  const QString window = x.window("a.zip — ZIP");
  ASSERT_FALSE(window.isEmpty());
  ASSERT_TRUE(x.focus(window));
  const QImage opened = x.settled(window, shots + "/x-a-opened.png");

  // The first row (the folder) selected by the keyboard: the last row,
  // then the first.
  auto whole = [](const QImage& image) { return image; };
  x.xdotool({"key", "--clearmodifiers", "End"});
  const QImage atEnd = x.changed(window, shots + "/x-a-end.png", opened, whole);
  x.xdotool({"key", "--clearmodifiers", "Home"});
  const QImage atTop = x.changed(window, shots + "/x-a-top.png", atEnd, whole);
  ASSERT_FALSE(atTop.isNull());
  EXPECT_GT(atTop.width(), 400);
  EXPECT_GT(distinctColours(atTop), 20) << "the window shows its rows";

  // Into the folder and out again: the same path bar and rows (the toolbar
  // differs: Back is on now), the folder selected again.
  auto belowToolbar = [](const QImage& image) {
    return image.copy(0, image.height() / 7, image.width(), image.height() * 6 / 7 - 30);
  };
  x.xdotool({"key", "--clearmodifiers", "ctrl+Down"});
  const QImage inside = x.changed(window, shots + "/x-a-docs.png", atTop, belowToolbar);
  EXPECT_NE(belowToolbar(inside), belowToolbar(atTop)) << "Ctrl+Down went into the folder";
  x.xdotool({"key", "--clearmodifiers", "ctrl+Up"});
  const QImage back = x.became(window, shots + "/x-a-back.png", atTop, belowToolbar);
  EXPECT_EQ(belowToolbar(back), belowToolbar(atTop))
      << "Ctrl+Up came back to the top, with the folder selected";

  // A second launch opens its archive in the first process.
  TarnwellProcess second(dir.file("second.log"));
  second.environment = x.environment();
  EXPECT_EQ(second.run({dir.file("b.zip")}), 0) << second.standardError().toStdString();
  ASSERT_TRUE(app.waitForShown("b.zip — ZIP"));
  ASSERT_TRUE(app.waitForNoJobs("b.zip — ZIP")) << "b.zip was not listed";
  const QString other = x.window("b.zip — ZIP");
  EXPECT_FALSE(other.isEmpty());
  EXPECT_EQ(x.xdotool({"getwindowpid", other}).value_or("?"), QString::number(app.pid()));
  x.settled(other, shots + "/x-b.png");

  // Ctrl+Q: the whole application ends, and its temporary files with it.
  ASSERT_TRUE(QFileInfo(systemTempRoot()).isDir()) << "the open archives have work folders";
  ASSERT_TRUE(x.focus(other));
  ASSERT_TRUE(app.waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(app.waitForExit(20000));
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_FALSE(QFileInfo::exists(systemTempRoot()));
}

TEST(RealDisplay, ARowDraggedOntoAFolderRowOfItsWindowMovesIntoIt) {
  if (!haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  RealWindow w(dir, {{"docs/", ""}, {"docs/inside.txt", "in"}, {"a.txt", "a"}, {"b.txt", "b"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  ASSERT_TRUE(w.findRows());
  // Rows: docs, a.txt, b.txt. Press on a.txt, move up onto docs in small
  // steps as a hand does, and let go there.
  const int x = w.rows.left + 30;
  w.at(x, w.rows.centre(1));
  w.x().xdotool({"mousedown", "1"});
  for (int y = w.rows.centre(1) - 2; y >= w.rows.centre(0); y -= 2) w.at(x + 2, y);
  w.x().xdotool({"mouseup", "1"});
  const QString zip = dir.file("a.zip");
  EXPECT_TRUE(waitFor([&] { return zipNames(zip).contains("docs/a.txt"); }, 30000))
      << zipNames(zip).join(' ').toStdString();
  EXPECT_EQ(zipNames(zip), (QStringList{"b.txt", "docs/", "docs/a.txt", "docs/inside.txt"}));
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
}

TEST(RealDisplay, AFolderTypedIntoTheAddFilesPlaceBoxIsShownAtReturn) {
  if (!haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  test::writeFile(dir.file("elsewhere/found.txt"), "found");
  RealWindow w(dir, {{"a.txt", "a"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+shift+a"});
  const QString chooser = w.x().window("Add Files");
  ASSERT_FALSE(chooser.isEmpty());
  ASSERT_TRUE(w.x().focus(chooser));
  // The place box, a folder typed into it, Return; then the first row of
  // what it shows, and Return for Add.
  // The list, below the place box and above the buttons.
  auto list = [](const QImage& image) {
    return image.copy(0, image.height() / 6, image.width(), image.height() * 2 / 3);
  };
  const QImage home = w.x().settled(chooser, dir.file("chooser-home.png"));
  w.x().xdotool({"mousemove", "--window", chooser, "330", "49", "click", "1"});
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+a"});
  w.x().xdotool({"type", "--delay", "10", dir.file("elsewhere")});
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  const QImage elsewhere = w.x().changed(chooser, dir.file("chooser-elsewhere.png"), home, list);
  w.x().xdotool({"mousemove", "--window", chooser, "80", "101", "click", "1"});
  w.x().changed(chooser, dir.file("chooser-selected.png"), elsewhere, list);
  w.x().xdotool({"key", "--clearmodifiers", "Return"});
  const QString zip = dir.file("a.zip");
  EXPECT_TRUE(waitFor([&] { return zipNames(zip).contains("found.txt"); }, 30000))
      << "the chooser did not reach the typed folder: " << zipNames(zip).join(' ').toStdString();
  ASSERT_TRUE(w.x().focus(w.window));
  ASSERT_TRUE(w.app().waitForNoJobs()) << "the work begun was not over";
  w.x().xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(w.app().waitForExit(20000));
}

TEST(RealDisplay, AnOpenedFileFollowsItsRenamedEntryAndQuitAsksAfterNotNow) {
  if (!haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  const QString given = makeNotingEditor(dir);
  RealWindow w(dir, {{"note.txt", "original"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  XServer& x = w.x();
  TarnwellProcess& app = w.app();
  const QString zip = dir.file("a.zip");
  auto asked = [&](const QString& message) { return int(app.shownTitles().count(message)); };
  auto onlyTheWindow = [&] { return aloneAgain(w); };

  // note.txt, found by typing its first letter, opened in the other
  // application.
  const QString copy = openInEditor(w, given);
  ASSERT_FALSE(copy.isEmpty()) << "the editor was not started: " << app.shownTitles().join(" | ").toStdString()
                               << " " << app.standardError().toStdString();
  ASSERT_TRUE(copy.endsWith("/note.txt")) << copy.toStdString();

  // Renamed in the window (F2, a new name, Return) while it is open there.
  x.xdotool({"key", "--clearmodifiers", "F2"});
  x.xdotool({"type", "--delay", "20", "memo"});
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(waitFor([&] { return zipNames(zip) == QStringList{"memo.txt"}; }, 30000))
      << zipNames(zip).join(' ').toStdString();

  // Saved there: the question names the new name, and Update Archive (the
  // first button, Return) puts the edit into memo.txt; nothing comes back
  // as note.txt.
  QFile edited(copy);
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" edited elsewhere");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“memo.txt” was changed.") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.settled(x.xdotool({"getwindowfocus"}).value_or(QString()), dir.file("x-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow());
  ASSERT_TRUE(waitFor([&] { return zipEntry(zip, "memo.txt") == "original edited elsewhere"; }, 30000))
      << zipEntry(zip, "memo.txt").toStdString();
  EXPECT_EQ(zipNames(zip), QStringList{"memo.txt"});
  x.settled(w.window, dir.file("x-renamed-put-back.png"));

  // Saved again, and "Not Now" (Alt+N): quitting asks about it all the
  // same, and Cancel (Return) keeps the program and the edit.
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" and again");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“memo.txt” was changed.") == 2; }, 30000));
  x.xdotool({"key", "--clearmodifiers", "alt+n"});
  ASSERT_TRUE(onlyTheWindow());
  const QString quitQuestion = "1 file opened from archives changed but was not put back.";
  ASSERT_TRUE(app.waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(waitFor([&] { return asked(quitQuestion) == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.settled(x.xdotool({"getwindowfocus"}).value_or(QString()), dir.file("x-quit-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow()) << "Cancel kept the program";
  // Quit Anyway (Alt+Q) the second time.
  ASSERT_TRUE(app.waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  ASSERT_TRUE(waitFor([&] { return asked(quitQuestion) == 2; }, 30000));
  x.xdotool({"key", "--clearmodifiers", "alt+q"});
  ASSERT_TRUE(app.waitForExit(20000));
  EXPECT_EQ(app.exitCode(), 0);
  EXPECT_EQ(zipEntry(zip, "memo.txt"), "original edited elsewhere");
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS");
  if (!shots.isEmpty())
    for (const char* name : {"x-question.png", "x-renamed-put-back.png", "x-quit-question.png"})
      QFile::copy(dir.file(name), shots + '/' + name);
}

TEST(RealDisplay, AnOpenedFileWhoseEntryWasDeletedIsOfferedBackUnderItsName) {
  if (!haveXTools()) GTEST_SKIP() << "needs Xvfb, xauth, xdotool, zip and unzip (scripts/install-deps)";
  test::TempDir dir;
  const QString given = makeNotingEditor(dir);
  RealWindow w(dir, {{"keep.txt", "kept"}, {"note.txt", "original"}});
  ASSERT_TRUE(w.start()) << w.app().standardError().toStdString();
  XServer& x = w.x();
  TarnwellProcess& app = w.app();
  const QString zip = dir.file("a.zip");
  auto asked = [&](const QString& message) { return int(app.shownTitles().count(message)); };
  auto onlyTheWindow = [&] { return aloneAgain(w); };

  // note.txt opened in the other application, then deleted in the window
  // (Delete, and Alt+D in the question, whose default is Cancel).
  const QString copy = openInEditor(w, given);
  ASSERT_FALSE(copy.isEmpty()) << "the editor was not started: " << app.shownTitles().join(" | ").toStdString();
  x.xdotool({"key", "--clearmodifiers", "Delete"});
  ASSERT_TRUE(waitFor([&] { return asked("Delete “note.txt” from the archive?") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  x.xdotool({"key", "--clearmodifiers", "alt+d"});
  ASSERT_TRUE(waitFor([&] { return zipNames(zip) == QStringList{"keep.txt"}; }, 30000))
      << zipNames(zip).join(' ').toStdString();
  ASSERT_TRUE(onlyTheWindow());

  // Saved there: the question says the entry was deleted and offers it back
  // under its name; Add Back (Return) puts the edit in as note.txt.
  QFile edited(copy);
  ASSERT_TRUE(edited.open(QIODevice::Append));
  edited.write(" edited elsewhere");
  edited.close();
  ASSERT_TRUE(waitFor([&] { return asked("“note.txt” was changed.") == 1; }, 30000))
      << app.shownTitles().join(" | ").toStdString();
  const QString question = x.xdotool({"getwindowfocus"}).value_or(QString());
  x.settled(question, dir.file("x-deleted-question.png"));
  x.xdotool({"key", "--clearmodifiers", "Return"});
  ASSERT_TRUE(onlyTheWindow());
  ASSERT_TRUE(waitFor([&] { return zipEntry(zip, "note.txt") == "original edited elsewhere"; }, 30000))
      << zipEntry(zip, "note.txt").toStdString();
  EXPECT_EQ(zipNames(zip), (QStringList{"keep.txt", "note.txt"}));
  ASSERT_TRUE(app.waitForNoJobs()) << "the work begun was not over";
  x.xdotool({"key", "--clearmodifiers", "ctrl+q"});
  EXPECT_TRUE(app.waitForExit(20000));
  const QString shots = qEnvironmentVariable("TARNWELL_SHOTS");
  if (!shots.isEmpty()) QFile::copy(dir.file("x-deleted-question.png"), shots + "/x-deleted-question.png");
}

}  // namespace
}  // namespace tarnwell
