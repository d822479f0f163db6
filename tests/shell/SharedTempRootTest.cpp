// Several copies of the program side by side: copies that serve different
// request folders share one temp root, and no copy's clean-up takes what
// another still uses; a request folder another user made first moves aside.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include "OtherUser.h"
#include "ShellFixture.h"
#include "model/WorkFolders.h"
#include "platform/RequestChannel.h"

namespace tarnwell {
namespace {

using test::TarnwellProcess;
using test::waitFor;

class SideBySide : public ::testing::Test {
protected:
  QString makeZip(const QString& name, const QString& entry) {
    return test::makeOneEntryZip(dir, name, entry);
  }
  QString log(const QString& name) const { return dir.file(name + ".log"); }
  QString runtimeFolder(const QString& name) const {
    const QString folder = dir.file("run-" + name);
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
  }
  static QStringList windowFolders() {
    return QDir(systemTempRoot()).entryList({"window-*"}, QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  test::TempDir dir;
};

TEST_F(SideBySide, EachCopyKeepsTheOthersLiveWorkThroughItsLaunchQuitAndCleanUp) {
  const QString a = makeZip("a.zip", "a.txt");
  const QString b = makeZip("b.zip", "b.txt");
  TarnwellProcess first(log("first"));
  first.environment = {{"XDG_RUNTIME_DIR", runtimeFolder("first")}};
  first.start({a});
  ASSERT_TRUE(first.waitForShown("a.zip — ZIP")) << first.standardError().toStdString();
  ASSERT_TRUE(waitFor([] { return windowFolders().size() == 1; }));
  const QString live = systemTempRoot() + '/' + windowFolders().first();
  // A copy of an entry opened in another application and edited there.
  const QString edited = live + "/open/0A1B2C3D/report.txt";
  test::writeFile(edited, "my unsaved edits");

  // A second copy with a request folder of its own: its launch clean-up,
  // then its quit.
  TarnwellProcess second(log("second"));
  second.environment = {{"XDG_RUNTIME_DIR", runtimeFolder("second")}};
  second.start({b});
  ASSERT_TRUE(second.waitForShown("b.zip — ZIP")) << second.standardError().toStdString();
  EXPECT_EQ(windowFolders().size(), 2);
  EXPECT_EQ(test::readFile(edited), "my unsaved edits");
  second.terminate();
  ASSERT_TRUE(second.waitForExit());
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_EQ(test::readFile(edited), "my unsaved edits");
  EXPECT_EQ(windowFolders(), QStringList{QFileInfo(live).fileName()}) << "the quitting copy took its own";

  // The clean-up of Settings' Memory & Disk tab, from yet another process.
  removeTempFoldersExcept({});
  EXPECT_EQ(test::readFile(edited), "my unsaved edits");
  ASSERT_TRUE(first.running());

  // Its holder killed, the folder goes with the next launch's clean-up.
  ASSERT_EQ(::kill(pid_t(first.pid()), SIGKILL), 0);
  ASSERT_TRUE(first.waitForExit());
  TarnwellProcess third(log("third"));
  third.environment = {{"XDG_RUNTIME_DIR", runtimeFolder("third")}};
  third.start({});
  ASSERT_TRUE(third.waitForShown("Tarnwell")) << third.standardError().toStdString();
  EXPECT_FALSE(QFileInfo::exists(live));
  third.terminate();
  ASSERT_TRUE(third.waitForExit());
}

// With no runtime folder, another user made the request folder in the shared
// temporary folder first: the copies still find each other, in a folder of
// the user's own, and so does the file manager's menu.
TEST_F(SideBySide, ARequestFolderAnotherUserMadeFirstStillGivesOneCopyAndTheMenu) {
  test::OtherUser mallory;
  SKIP_WITHOUT_OTHER_USER(mallory);
  const QString squatted = QDir::tempPath() + "/tarnwell-requests-" + QString::number(::geteuid());
  // Made afresh: an earlier test of this run may have used the folder.
  QDir(squatted).removeRecursively();
  ASSERT_TRUE(QDir().mkpath(squatted));
  ASSERT_EQ(::chmod(QFile::encodeName(squatted).constData(), 0755), 0);
  ASSERT_TRUE(mallory.own(squatted));
  const QString a = makeZip("a.zip", "a.txt");
  const QString b = makeZip("b.zip", "b.txt");
  const QString menu = makeZip("menu.zip", "from-menu.txt");
  const QMap<QString, std::optional<QString>> noRuntime = {{"XDG_RUNTIME_DIR", std::nullopt}};

  TarnwellProcess first(log("first"));
  first.environment = noRuntime;
  first.start({a});
  ASSERT_TRUE(first.waitForShown("a.zip — ZIP")) << first.standardError().toStdString();
  TarnwellProcess second(log("second"));
  second.environment = noRuntime;
  EXPECT_EQ(second.run({b}), 0) << second.standardError().toStdString();
  EXPECT_TRUE(second.shownTitles().isEmpty()) << "the second launch is handed to the first copy";
  EXPECT_TRUE(first.waitForShown("b.zip — ZIP"));

  QProcess finder;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("XDG_RUNTIME_DIR");
  finder.setProcessEnvironment(env);
  finder.start(test::finderProgram(), {"--tag", "2", "--", menu});
  ASSERT_TRUE(finder.waitForFinished(30000));
  EXPECT_EQ(finder.exitCode(), 0) << finder.readAllStandardOutput().toStdString()
                                  << finder.readAllStandardError().toStdString();
  EXPECT_TRUE(waitFor([&] { return QFileInfo::exists(dir.file("from-menu.txt")); }));
  EXPECT_TRUE(QDir(squatted).isEmpty()) << "nothing of ours in the other user's folder";

  first.terminate();
  ASSERT_TRUE(first.waitForExit());
  EXPECT_EQ(first.exitCode(), 0);
  EXPECT_FALSE(first.standardError().contains("another user")) << first.standardError().toStdString();
  QDir(squatted).removeRecursively();
}

}  // namespace
}  // namespace tarnwell
