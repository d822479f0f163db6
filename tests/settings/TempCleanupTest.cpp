/*
 * Checks clearTempFiles against real folders on disk. The fixture builds, for each test, two
 * archive sessions whose work folders are in use and one leftover folder that belongs to nobody. A
 * test hands the sessions over as live work, scripts the buttons to press, and then compares the
 * folders, the alerts and the returned size.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Formatters.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"
#include "settings/TempCleanup.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

// Every file below a folder with its bytes.
QMap<QString, QByteArray> contentsOf(const QString& folder) {
  QMap<QString, QByteArray> files;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Keys are relative to the folder and values are the bytes, so comparing two of these maps
    // finds added, missing and altered files alike.
    files.insert(QDir(folder).relativeFilePath(path), readFile(path));
  }
  return files;
}

// Two live sessions as an archive window holds them: the outer archive with
// a file opened in another application and changed there, and an archive
// inside it, taken out and changed but not yet put back. Plus a leftover
// work folder of an earlier run.
class TempCleanup : public ::testing::Test {
protected:
  // The order counts: the temp root is emptied before the sessions and the leftover are made, so
  // the cleanup cannot take this test's own folders.
  void SetUp() override {
    resetSettings();
    // What the tests before this one left in the temp root is not this
    // test's to count.
    removeTempFolders();
    writeFile(dir_.file("src/notes.txt"), "notes");
    writeFile(dir_.file("src/inner/a.txt"), QByteArray(4000, 'a'));
    // Run inside src/inner so the entry is plain "a.txt"; "../inner.zip" puts the archive next to
    // notes.txt in src.
    run("/usr/bin/zip", {"-q", "-r", "../inner.zip", "."}, dir_.file("src/inner"));
    QDir(dir_.file("src/inner")).removeRecursively();
    run("/usr/bin/zip", {"-q", "-r", dir_.file("outer.zip"), "notes.txt", "inner.zip"}, dir_.file("src"));

    Job job;
    outer_ = std::make_shared<ArchiveSession>(dir_.file("outer.zip"));
    outer_->load(job);
    const QString opened = outer_->openEntry(*outer_->index()->entry("notes.txt"), job);
    // Written behind the session's back, as an editor would do it. This is what changedOpened
    // later reports as one changed file.
    writeFile(opened, "notes, changed in the editor");
    const QString innerCopy = outer_->extractInner(*outer_->index()->entry("inner.zip"), job);
    inner_ = std::make_shared<ArchiveSession>(innerCopy);
    inner_->load(job);
    writeFile(dir_.file("added.txt"), "added");
    // Changes the extracted copy of the inner archive; outer.zip still holds the former one.
    inner_->apply({EditOp::add({dir_.file("added.txt")}, QString())}, job);

    // No session owns this folder and live() does not mention it, which is what makes it
    // removable.
    leftover_ = makeWorkFolder("window");
    writeFile(leftover_ + "/old/unpacked.bin", QByteArray(50000, 'o'));
  }

  // Returns void because ASSERT_EQ needs that. A failing tool leaves this helper and marks the
  // test as failed, with the tool's error text.
  static void run(const QString& tool, const QStringList& args, const QString& in) {
    const Run::Output out = Run::run(tool, args, in, Run::Sink::discard());
    ASSERT_EQ(out.status, 0) << out.err.toStdString();
  }

  // The same two sessions are handed over for any window count, so a test can vary the wording of
  // the question without opening windows.
  SettingsServices::LiveWork live(int windows, bool running = false) const {
    SettingsServices::LiveWork work;
    work.windowCount = windows;
    work.jobRunning = running;
    work.sessions = {outer_, inner_};
    return work;
  }

  TempDir dir_;
  std::shared_ptr<ArchiveSession> outer_;
  std::shared_ptr<ArchiveSession> inner_;
  QString leftover_;
  ScriptedServices services_;
};

}  // namespace

TEST_F(TempCleanup, RemovesLeftoversAndKeepsWhatOpenArchivesUse) {
  const QMap<QString, QByteArray> outerBefore = contentsOf(outer_->temp());
  const QMap<QString, QByteArray> innerBefore = contentsOf(inner_->temp());
  ASSERT_EQ(outerBefore.size(), 2) << "the opened copy and the inner archive";
  // Puts something into memory, so the later check for zero memoryBytes shows that the cache was
  // dropped.
  outer_->cacheData("notes.txt", "cached");
  // Measured now, since the folder is gone after the call; it is the exact amount that must be
  // reported as freed.
  const qint64 leftoverSize = sizeOnDisk(leftover_);

  services_.live = live(1);
  // Two alerts are expected: the first 0 presses Remove, the second closes the report.
  services_.answers = {0, 0};
  const std::optional<qint64> freed = clearTempFiles(services_, nullptr);

  ASSERT_TRUE(freed);
  // Equality shows that nothing belonging to the open sessions was counted.
  EXPECT_EQ(*freed, leftoverSize);
  EXPECT_FALSE(QFileInfo::exists(leftover_));
  EXPECT_EQ(contentsOf(outer_->temp()), outerBefore);
  EXPECT_EQ(contentsOf(inner_->temp()), innerBefore);
  EXPECT_EQ(outer_->memoryBytes(), 0);
  // The changed copy is still seen as changed, so it can be put back.
  EXPECT_EQ(outer_->changedOpened().size(), 1u);

  ASSERT_EQ(services_.alerts.size(), 2);
  EXPECT_EQ(services_.alerts[0].message, "Remove Tarnwell’s temporary files?");
  EXPECT_EQ(services_.alerts[0].buttons, (QStringList{"Remove", "Cancel"}));
  EXPECT_EQ(services_.alerts[0].destructive, 0) << "Cancel is the default";
  EXPECT_EQ(services_.alerts[1].message, "Temporary files removed.");
  EXPECT_EQ(services_.alerts[1].informative, byteFormatter().string(leftoverSize) + " freed.");
}

TEST_F(TempCleanup, QuestionNamesTheOpenWindows) {
  const struct {
    int windows;
    const char* text;
  } cases[] = {
      {1, "1 archive window is open: the files it uses are kept."},
      {2, "2 archive windows are open: the files they use are kept."},
      {5, "5 archive windows are open: the files they use are kept."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows);
    // Cleared in each pass, because the check below expects exactly one alert per case.
    services_.alerts.clear();
    services_.live = live(c.windows);
    // Button 1 is Cancel, so the cases can share one fixture without removing anything.
    services_.answers = {1};
    // The result is an optional: false means no removal took place, which differs from zero bytes
    // freed.
    EXPECT_FALSE(clearTempFiles(services_, nullptr));
    ASSERT_EQ(services_.alerts.size(), 1);
    EXPECT_EQ(services_.alerts[0].informative, c.text);
    EXPECT_EQ(services_.alerts[0].buttons, (QStringList{"Remove", "Cancel"}));
  }
}

TEST_F(TempCleanup, CancelAndRunningJobsRemoveNothing) {
  for (const bool running : {false, true}) {
    SCOPED_TRACE(running);
    services_.alerts.clear();
    services_.live = live(2, running);
    // Cancels the question in the first pass; in the second it merely closes the notice that jobs
    // are running.
    services_.answers = {1};
    EXPECT_FALSE(clearTempFiles(services_, nullptr));
    EXPECT_TRUE(QFileInfo::exists(leftover_ + "/old/unpacked.bin"));
    ASSERT_EQ(services_.alerts.size(), 1);
    if (running) {
      EXPECT_EQ(services_.alerts[0].message, "Tarnwell is still working.");
      EXPECT_EQ(services_.alerts[0].informative,
                "Remove the temporary files when the running jobs have finished.");
    }
  }
}

TEST_F(TempCleanup, WithoutWindowsRemovesAtOnceAndWithoutLiveWorkNothing) {
  // No live work at all ends the call silently, with neither a question nor a report.
  services_.live = std::nullopt;
  EXPECT_FALSE(clearTempFiles(services_, nullptr));
  EXPECT_TRUE(services_.alerts.isEmpty());
  EXPECT_TRUE(QFileInfo::exists(leftover_));

  // An empty LiveWork says that nothing is open, so there is no question to answer. The one alert
  // is the report, closed by the default answer 0 of the empty queue.
  services_.live = SettingsServices::LiveWork{};
  EXPECT_TRUE(clearTempFiles(services_, nullptr));
  ASSERT_EQ(services_.alerts.size(), 1);
  EXPECT_EQ(services_.alerts[0].message, "Temporary files removed.");
  EXPECT_FALSE(QFileInfo::exists(leftover_));
}
