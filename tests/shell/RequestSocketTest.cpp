// The requests over the real socket: served on a thread of its own,
// delivered to the main thread (also inside a modal dialog), the file
// manager's menu item through TarnwellFinder, and when a run the file
// manager started ends.
#include <gtest/gtest.h>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <thread>

#include "ShellFixture.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/FinderRequest.h"
#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"
#include "shell/AppDelegate.h"
#include "shell/RequestDispatcher.h"
#include "shell/RequestListener.h"
#include "window/ArchiveWindowController.h"
#include "window/ProgressController.h"

namespace tarnwell {
namespace {

using test::waitFor;

// Every request goes through a real RequestServer that the application takes over once
// ShellTest::SetUp has made it. SendResult::sent tells only that the request was handed over,
// since even text that is not JSON gets it, so the tests wait for a file, a window or a quit
// instead.
class Socket : public test::ShellTest {
protected:
  void SetUp() override {
    ShellTest::SetUp();
    auto server = std::make_unique<RequestServer>();
    // A fatal failure here leaves SetUp before the server is handed over, and GoogleTest then
    // skips the test body.
    ASSERT_EQ(server->start(), RequestServer::Start::listening) << server->problem().toStdString();
    app->serve(std::move(server));
  }
  static SendResult send(const QString& verb, const QStringList& paths, const QString& name = {},
                         std::optional<QString> format = std::nullopt) {
    return sendRequest(FinderRequest{verb, paths, name, format}.toJson());
  }
};

TEST_F(Socket, UnpacksBesideTheArchiveWhenTheMenuAsks) {
  const QString zip = makeZip("menu.zip", {{"inside.txt", "from the menu"}});
  ASSERT_EQ(send("unpackHere", {zip}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("inside.txt")); }));
  EXPECT_EQ(test::readFile(dir.file("inside.txt")), QByteArray("from the menu"));
  EXPECT_TRUE(alerts.shown.isEmpty());
}

TEST_F(Socket, CarriesOutAMenuItemChosenThroughTarnwellFinder) {
  const QString zip = makeZip("chosen.zip", {{"a.txt", "a"}, {"b.txt", "b"}});
  QProcess finder;
  finder.start(test::finderProgram(), {"--tag", "3", "--", zip});
  ASSERT_TRUE(finder.waitForFinished(30000));
  EXPECT_EQ(finder.exitCode(), 0) << finder.readAllStandardError().toStdString();
  // This item's files land in a folder named after the archive, chosen/ for chosen.zip, not
  // directly beside it as in the test above.
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("chosen/b.txt")); }));
}

TEST_F(Socket, MakesAddArchivesUnderTheGivenOrTheFallbackName) {
  test::writeFile(dir.file("report.txt"), "r");
  struct Case {
    QString name;
    QString made;
  };
  // The order matters. The blank name falls back to Archive.zip, "x/Quarter" keeps only its last
  // part, and ".." falls back as well, becoming "Archive 2.zip" because the first case has already
  // made Archive.zip.
  const Case cases[] = {{"   ", "Archive.zip"}, {"x/Quarter", "Quarter.zip"}, {"..", "Archive 2.zip"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    ASSERT_EQ(send("add", {dir.file("report.txt")}, c.name, QStringLiteral("zip")), SendResult::sent);
    ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file(c.made)); }));
  }
  // This is the name that ".." would give if ".zip" were simply appended to it.
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/...zip"));
}

TEST_F(Socket, DropsBadRequestsAndKeepsServing) {
  const QString zip = makeZip("after.zip", {{"after.txt", "a"}});
  // Three requests must come to nothing: text that is not JSON, a relative path and an unknown
  // verb. The good request after them shows that the server still answers.
  EXPECT_EQ(sendRequest("not json at all"), SendResult::sent);
  EXPECT_EQ(send("unpackHere", {"after.zip"}), SendResult::sent);
  EXPECT_EQ(send("format-the-disk", {zip}), SendResult::sent);
  EXPECT_EQ(send("unpackHere", {zip}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("after.txt")); }));
  // The listing does not descend, so the copy of after.txt in makeZip's stage folder is not
  // counted.
  EXPECT_EQ(QDir(dir.path()).entryList({"*.txt"}, QDir::Files), QStringList{"after.txt"});
}

TEST_F(Socket, DeliversRequestsWhileAModalDialogRuns) {
  const QString zip = makeZip("modal.zip", {{"modal.txt", "m"}});
  QDialog dialog;
  // The timer fires only once exec() runs the loop, so the request is sent while the dialog is up.
  // It goes from another thread to leave the main thread free to take delivery, and the detached
  // thread holds its own copy of the path because it may outlast this scope.
  QTimer::singleShot(0, &dialog, [&] { std::thread([zip] { send("unpackHere", {zip}); }).detach(); });
  QTimer watch;
  watch.setInterval(20);
  QObject::connect(&watch, &QTimer::timeout, &dialog, [&] {
    if (QFileInfo::exists(dir.file("modal.txt"))) dialog.accept();
  });
  watch.start();
  // If nothing is unpacked within 20 seconds, the dialog is rejected, so the test fails instead of
  // hanging in exec().
  QTimer::singleShot(20000, &dialog, &QDialog::reject);
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
}

TEST_F(Socket, QuitsALaunchedRunAfterItsLastJobButNotDuringACompressJob) {
  app->setLaunchedForFinderRequest();
  // A compress job that takes a moment: incompressible bytes at the highest
  // level.
  QByteArray noise(24 * 1024 * 1024, '\0');
  // A xorshift generator fills the buffer eight bytes at a time. The seed must not be zero, since
  // zero would stay zero, and the size is a multiple of eight, so no tail of zeros is left. A
  // fixed seed gives the same bytes in each run.
  quint64 x = 88172645463325252ull;
  for (qsizetype i = 0; i + 8 <= noise.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(noise.data() + i, &x, 8);
  }
  test::writeFile(dir.file("big/noise.bin"), noise);
  Prefs::shared().setLevel(9);
  Prefs::shared().setVerifyAfterCompress(true);
  // The answer must be queued before the request is sent, since a question without one counts as
  // cancelled. It must also follow the settings above, whose options it takes over now.
  answerNewArchive(dir.file("big.zip"));
  int runningAtQuit = -1;
  bool madeAtQuit = false;
  // This replaces the fixture's handler, so it has to fill quits itself. The job count and the
  // archive are looked at inside the handler because only there do they show the state at the
  // moment of quitting.
  app->setQuitHandler([&](int status) {
    quits << status;
    runningAtQuit = ProgressController::runningCount();
    madeAtQuit = QFileInfo::exists(dir.file("big.zip"));
  });
  ASSERT_EQ(send("compress", {dir.file("big")}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return !quits.isEmpty(); }, 120000));
  EXPECT_EQ(runningAtQuit, 0);
  EXPECT_TRUE(madeAtQuit);
  EXPECT_EQ(quits, QList<int>{0});
  EXPECT_FALSE(QFileInfo::exists(requestSocketPath())) << "the socket goes at quit";
  EXPECT_EQ(send("open", {dir.file("big.zip")}), SendResult::noServer);
}

TEST_F(Socket, QuitsALaunchedRunHalfASecondAfterARequestWithNothingToDo) {
  app->setLaunchedForFinderRequest();
  test::writeFile(dir.file("plain.txt"), "no archive here");
  ASSERT_EQ(send("unpackHere", {dir.file("plain.txt")}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return !quits.isEmpty(); }));
  EXPECT_EQ(app->dispatcher().pendingJobs(), 0);
}

TEST_F(Socket, KeepsALaunchedRunThatOpenedAWindow) {
  app->setLaunchedForFinderRequest();
  const QString zip = makeZip("stays.zip", {{"x", "x"}});
  ASSERT_EQ(send("open", {zip}), SendResult::sent);
  ASSERT_TRUE(waitFor([] { return !ArchiveWindowController::openWindows().isEmpty(); }));
  // That nothing happens can only be shown by waiting, here well past the half second after which
  // an idle launched run quits.
  QTest::qWait(1200);
  EXPECT_TRUE(quits.isEmpty());
}

TEST_F(Socket, NeverQuitsARunTheUserStarted) {
  const QString zip = makeZip("user.zip", {{"user.txt", "u"}});
  ASSERT_EQ(send("unpackHere", {zip}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("user.txt")); }));
  QTest::qWait(1200);
  EXPECT_TRUE(quits.isEmpty());
}

TEST_F(Socket, OpensALaterLaunchsFilesAndMarksAFinderLaunch) {
  const QString zip = makeZip("later.zip", {{"x", "x"}});
  ASSERT_EQ(send("launch", {zip}), SendResult::sent);
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().size() == 1; }));
  // This has to be checked before the next request: a launch that carries files leaves the mark
  // unset, and only the special argument sets it.
  EXPECT_FALSE(app->launchedForFinderRequest());
  ASSERT_EQ(send("launch", {"tarnwell-finder:launch"}), SendResult::sent);
  ASSERT_TRUE(waitFor([&] { return app->launchedForFinderRequest(); }));
}

TEST(SocketFolder, IsNotTheTemporaryRootWithoutARuntimeFolder) {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  qunsetenv("XDG_RUNTIME_DIR");
  // If the two were the same folder, clearing the temp root could take the socket with it.
  EXPECT_NE(requestFolderPath(), systemTempRoot());
  {
    // The inner scope ends the server while the variable is still unset, before the old value is
    // put back.
    RequestServer server;
    ASSERT_EQ(server.start(), RequestServer::Start::listening) << server.problem().toStdString();
    makeWorkFolder(QStringLiteral("open"));
    removeTempFolders();
    EXPECT_TRUE(QFileInfo::exists(server.socketPath())) << "the clean-up leaves the live socket";
    // No application is attached to this server, so only delivery is checked.
    EXPECT_EQ(sendRequest(FinderRequest{"open", {"/"}, {}, {}}.toJson(), 5000, server.socketPath()),
              SendResult::sent);
  }
  qputenv("XDG_RUNTIME_DIR", runtime);
}

}  // namespace
}  // namespace tarnwell
