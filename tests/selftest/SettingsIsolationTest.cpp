// The self-test works on a private copy of the user's settings: the user's
// choices count during the run, and the user's settings file is never
// written.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>
#include <string>

#include "TestEnvironment.h"
#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "selftest/SelfTestSettings.h"

using namespace tarnwell;

namespace {

// Prefs::shared() is made once per process, so everything that needs the
// shared store happens in this one body, run in a fresh process of this
// program (whatever ran in this one before, and however often).
void runChangesOnlyItsPrivateCopy() {
  const QString userFile = UserDefaults::folder() + "/" + UserDefaults::standardDomainName() + ".json";
  const QByteArray userBytes =
      "{\n  \"showHiddenFiles\": true,\n  \"memoryMode\": \"alwaysTemp\",\n  \"verifyAfterEdit\": false,\n"
      "  \"customPaths\": \"{\\\"7zz\\\":\\\"/opt/7zz\\\"}\",\n  \"notOurs\": [1, 2]\n}\n";
  test::writeFile(userFile, userBytes);

  test::TempDir run;
  const QString privateFile = run.file("settings.json");
  ASSERT_TRUE(useSelfTestSettings(privateFile));

  Prefs& prefs = Prefs::shared();
  // The user's choices still count.
  EXPECT_TRUE(prefs.showHiddenFiles());
  EXPECT_EQ(prefs.memoryMode(), Prefs::MemoryMode::alwaysTemp);
  EXPECT_FALSE(prefs.verifyAfterEdit());
  EXPECT_EQ(prefs.customPaths().value("7zz"), "/opt/7zz");

  // What the run changes.
  prefs.setVerifyAfterEdit(true);
  prefs.setWriters({{"zip", "infozip"}});
  prefs.storeMap({{"zip", "infozip"}}, "writers");
  prefs.setMemoryMode(Prefs::MemoryMode::wholeArchive);
  prefs.setShowHiddenFiles(false);
  prefs.setLeaveOutHidden(true);

  EXPECT_EQ(test::readFile(userFile), userBytes);
  const QJsonObject copy = QJsonDocument::fromJson(test::readFile(privateFile)).object();
  EXPECT_EQ(copy.value("memoryMode").toString(), "wholeArchive");
  EXPECT_TRUE(copy.value("verifyAfterEdit").toBool());
  EXPECT_TRUE(copy.value("leaveOutHidden").toBool());
  EXPECT_TRUE(copy.contains("notOurs"));

  // Too late once the store is made: the run would have to stop.
  EXPECT_FALSE(useSelfTestSettings(run.file("again.json")));
  EXPECT_EQ(test::readFile(userFile), userBytes);
}

// Runs `body` and ends this process: status 0 when no expectation failed.
// The fresh process's own test folder (the parent of its HOME) goes first.
[[noreturn]] void runAndEnd(void (*body)()) {
  body();
  const bool failed = ::testing::Test::HasFailure();
  const std::string root = QFileInfo(QDir::homePath()).path().toStdString();
  test::removeTestEnvironment(root);
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(failed ? 1 : 0);
}

}  // namespace

TEST(SelfTestSettings, RunChangesOnlyItsPrivateCopy) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runAndEnd(runChangesOnlyItsPrivateCopy), ::testing::ExitedWithCode(0), "");
}
