/*
 * Exercises MemoryPage against scripted services and the shared preferences in both directions:
 * what its control tree shows for stored values, and what pick, press and setNumber store. Most
 * tests read the tree from controls() with no window; one puts the page in a PageView and types
 * into the real spin box. Prefs::shared() outlives a single test, so the fixture resets the
 * settings before and after. Folder answers, recorded alerts and the state of running work live in
 * the ScriptedServices object that test and page share.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>

#include "RecordingDesktop.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "model/Formatters.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/PlatformText.h"
#include "platform/UserDefaults.h"
#include "settings/MemoryPage.h"
#include "settings/PageView.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

class MemoryPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    // Must come before the page is made: the page measures the temp files while it is built, and
    // the size test expects that first figure to be 0.
    removeTempFolders();
    services_ = std::make_shared<ScriptedServices>();
    page_ = std::make_unique<MemoryPage>(Prefs::shared(), services_);
  }
  void TearDown() override { resetSettings(); }

  // Returns a copy of the control as it is at the time of the call, so tests call it again after a
  // change instead of keeping an old result.
  std::optional<Control> control(const QString& key) const { return findControl(page_->controls(), key); }
  QStringList labels() const {
    QStringList out;
    // flatten gives pointers to controls, so the list they point into is kept in a local that
    // outlives the loop.
    const QList<Control> tree = page_->controls();
    for (const Control* c : flatten(tree))
      if (c->kind == Control::Kind::label) out << c->text;
    return out;
  }

  std::shared_ptr<ScriptedServices> services_;
  std::unique_ptr<MemoryPage> page_;
};

}  // namespace

TEST_F(MemoryPageTest, ShowsItsGroupsAndControlsInOrder) {
  const QStringList lines = describeControls(page_->controls());
  // Keeps only groups and the controls a user can operate, so the comparison below fixes their
  // order without depending on labels. Label texts are checked separately, by containment.
  QStringList acting;
  for (const QString& line : lines)
    if (line.startsWith("group") || line.startsWith("toggle") || line.startsWith("button") ||
        line.startsWith("radios") || line.startsWith("number"))
      acting << line;
  EXPECT_EQ(acting, (QStringList{
                        "group \"How files are unpacked for opening and dragging\"",
                        "radios memoryMode",
                        "number memoryLimitMB",
                        "group \"Disk\"",
                        "number minFreeDiskGB",
                        "button chooseTempFolder \"Choose…\"",
                        "button useSystemTemp \"Use System Temp\"",
                        "button showTempFolder \"Show in File Manager\"",
                        "toggle cleanTempOnClose \"Remove an archive’s temp files when its window closes\"",
                        "toggle cleanTempAtLaunch \"Remove leftover temp files when Tarnwell starts\"",
                        "button removeTempFiles \"Remove Temp Files Now\"",
                        "button refreshTempSize \"Refresh\"",
                    }));
  const std::optional<Control> modes = control("memoryMode");
  EXPECT_EQ(modes->items,
            (QList<Control::Item>{
                {"perFile", "Per file: memory under the limit, temp folder over it"},
                {"alwaysTemp", "Always the temp folder"},
                {"wholeArchive", "Whole archive when it opens: memory under the limit, else temp folder"}}));
  EXPECT_EQ(modes->value, "perFile");
  // Physical memory, temp root and size differ from machine to machine, so the expected texts are
  // built with the same functions instead of fixed strings.
  const QStringList shown = labels();
  EXPECT_TRUE(
      shown.contains(platformText::memoryLimitUnit(byteFormatter().string(MemoryPage::physicalMemory()))));
  EXPECT_TRUE(shown.contains("GB free: larger jobs stop before they start."));
  EXPECT_TRUE(shown.contains(tempRoot()));
  EXPECT_TRUE(shown.contains("Temp files now: " + byteFormatter().string(tempFilesSize(tempRoot()))));

  // The first string of an item is both what pick takes and what ends up in the defaults; the
  // second is only the text shown.
  page_->pick("memoryMode", "wholeArchive");
  EXPECT_EQ(Prefs::shared().memoryMode(), Prefs::MemoryMode::wholeArchive);
  EXPECT_EQ(Prefs::shared().defaults()->string("memoryMode"), "wholeArchive");
}

TEST_F(MemoryPageTest, NumbersStayWithinWhatTheirUsersCanCount) {
  // stored goes straight into the preferences, shown is the number the page gives for it, typed
  // goes through the page, and kept is what is stored afterwards. In the first row -5 is shown as
  // 0, then 1000000000 is typed and 65536 is kept.
  const struct {
    const char* key;
    int stored;
    qint64 shown;
    qint64 typed;
    int kept;
  } cases[] = {
      {"memoryLimitMB", -5, 0, 1000000000, 65536},
      {"memoryLimitMB", 1000000000, 65536, -7, 0},
      {"memoryLimitMB", 1024, 1024, 300, 300},
      {"minFreeDiskGB", 5000, 1000, 5000, 1000},
      {"minFreeDiskGB", -1, 0, 12, 12},
  };
  Prefs& p = Prefs::shared();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.stored));
    const bool memory = QString(c.key) == "memoryLimitMB";
    memory ? p.setMemoryLimitMB(c.stored) : p.setMinFreeDiskGB(c.stored);
    const std::optional<Control> field = control(c.key);
    EXPECT_EQ(field->number, c.shown);
    EXPECT_EQ(memory ? p.memoryLimitMB() : p.minFreeDiskGB(), c.stored) << "showing changes nothing";
    // The preference setters above keep -5 or 1000000000 as given, so the limits seen here come
    // from the page's setNumber, with no spin box involved.
    page_->setNumber(c.key, c.typed);
    EXPECT_EQ(memory ? p.memoryLimitMB() : p.minFreeDiskGB(), c.kept);
  }
  EXPECT_EQ(control("memoryLimitMB")->step, 256);
  EXPECT_EQ(control("minFreeDiskGB")->maximum, 1000);
}

TEST_F(MemoryPageTest, TypedNumbersClampAndOtherTextIsRefused) {
  PageView view(page_.get());
  view.show();
  auto* field = qobject_cast<QSpinBox*>(view.widgetFor("memoryLimitMB"));
  ASSERT_TRUE(field);
  // The rows run in order on one field. "100000" is over the top and ends as 65536, "abc" leaves
  // the 2048 of the row before, and "12x" keeps the 12 typed ahead of the refused x.
  const struct {
    const char* typed;
    int stored;
  } cases[] = {{"100000", 65536}, {"2048", 2048}, {"abc", 2048}, {"12x", 12}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // Selecting the old text makes the first accepted key replace it; otherwise the digits would
    // be added to the number already there.
    field->findChild<QLineEdit*>()->selectAll();
    QTest::keyClicks(field, c.typed);
    QTest::keyClick(field, Qt::Key_Return);
    spinEvents();
    EXPECT_EQ(Prefs::shared().memoryLimitMB(), c.stored);
    EXPECT_EQ(field->value(), c.stored);
  }
  // The stepper: 256 at a time, back and forth, never past its ends.
  Prefs::shared().setMemoryLimitMB(1024);
  // Lets the field take over the 1024 set behind its back, because stepUp starts from the field's
  // own value: 1024 + 256 = 1280.
  spinEvents();
  field->stepUp();
  EXPECT_EQ(Prefs::shared().memoryLimitMB(), 1280);
  field->stepDown();
  EXPECT_EQ(Prefs::shared().memoryLimitMB(), 1024);
  Prefs::shared().setMemoryLimitMB(65536);
  spinEvents();
  field->stepUp();
  EXPECT_EQ(Prefs::shared().memoryLimitMB(), 65536);
}

TEST_F(MemoryPageTest, ChoosingATempFolderStoresItOnlyWhenTheRootCanBeMade) {
  TempDir chosen;
  EXPECT_FALSE(control("useSystemTemp")->enabled);
  // Answers the next folder question. No new answer is set before the second press below, which
  // plays the cancelled choice.
  services_->folders = {chosen.path()};
  page_->press("chooseTempFolder");
  ASSERT_EQ(services_->folderChoices.size(), 1);
  EXPECT_EQ(services_->folderChoices[0].message,
            "Choose where Tarnwell puts its temporary files (a “tarnwell” folder is made inside).");
  EXPECT_EQ(services_->folderChoices[0].prompt, "Use");
  EXPECT_EQ(Prefs::shared().tempFolderPath(), chosen.path());
  EXPECT_TRUE(control("useSystemTemp")->enabled);
  EXPECT_TRUE(labels().contains(chosen.path() + "/tarnwell"));
  EXPECT_TRUE(services_->alerts.isEmpty());

  // Cancelled: nothing changes.
  page_->press("chooseTempFolder");
  EXPECT_EQ(Prefs::shared().tempFolderPath(), chosen.path());

  // Two ways in which the root cannot be made: here a plain file already has the name "tarnwell",
  // and below a folder with mode 0500 lets nothing be created in it.
  TempDir withFile;
  writeFile(withFile.file("tarnwell"), "mine");
  TempDir locked;
  ::chmod(QFile::encodeName(locked.path()).constData(), 0500);
  QStringList refused{withFile.path()};
  // Permission bits do not stop root, for whom the locked folder would be accepted, so that case
  // runs only for other users.
  if (::geteuid() != 0) refused << locked.path();
  for (const QString& folder : refused) {
    SCOPED_TRACE(folder.toStdString());
    // Emptied for each folder, so that a size of 1 means one alert for this refusal.
    services_->alerts.clear();
    services_->folders = {folder};
    page_->press("chooseTempFolder");
    EXPECT_EQ(Prefs::shared().tempFolderPath(), chosen.path());
    ASSERT_EQ(services_->alerts.size(), 1);
    EXPECT_TRUE(services_->alerts[0].message.startsWith("Tarnwell cannot keep its temporary files in “"));
    EXPECT_FALSE(services_->alerts[0].informative.isEmpty());
  }
  ::chmod(QFile::encodeName(locked.path()).constData(), 0700);
  // The file in the way is the user's own, so a refusal must leave its content as it was.
  EXPECT_EQ(readFile(withFile.file("tarnwell")), "mine");

  // An empty stored path means the system temp folder, which is why the button is disabled again
  // afterwards.
  page_->press("useSystemTemp");
  EXPECT_TRUE(Prefs::shared().tempFolderPath().isEmpty());
  EXPECT_FALSE(control("useSystemTemp")->enabled);
}

TEST_F(MemoryPageTest, ShowInFileManagerMakesTheRootAndShowsIt) {
  RecordingDesktop::Installed desktop;
  TempDir chosen;
  Prefs::shared().setTempFolderPath(chosen.path());
  // Storing the path alone makes no folder, so the one found after the press was made by the
  // press.
  ASSERT_FALSE(QFileInfo::exists(chosen.file("tarnwell")));
  page_->press("showTempFolder");
  EXPECT_TRUE(QFileInfo(chosen.file("tarnwell")).isDir());
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{chosen.file("tarnwell")});
}

TEST_F(MemoryPageTest, SizeIsMeasuredOnRequestAndRemovalWithoutWindowsOnlyMeasures) {
  const QString folder = makeWorkFolder("window");
  writeFile(folder + "/big.bin", QByteArray(200000, 'b'));
  // The file was written after the page was built, so the page still holds its old figure until a
  // refresh is asked for.
  EXPECT_EQ(page_->usage(), 0) << "measured when the page was made";
  page_->press("refreshTempSize");
  EXPECT_EQ(page_->usage(), tempFilesSize(tempRoot()));
  // The line above would also hold if both sides missed the file; this lower bound shows that its
  // 200000 bytes were counted.
  EXPECT_GE(page_->usage(), 200000);

  page_->press("removeTempFiles");  // no archive windows here: nothing to ask, nothing removed
  EXPECT_TRUE(QFileInfo::exists(folder + "/big.bin"));
  EXPECT_TRUE(services_->alerts.isEmpty());

  // With a LiveWork value set, even a default one, the same press now removes the folder instead
  // of only measuring.
  services_->live = SettingsServices::LiveWork{};
  page_->press("removeTempFiles");
  EXPECT_FALSE(QFileInfo::exists(folder));
  // Nothing is left but the root's own marker, which is not counted.
  EXPECT_EQ(page_->usage(), 0);
  // The size line is a part of a row inside a group, so the search goes exactly that deep. The
  // literal text also pins how zero is written.
  bool shown = false;
  for (const Control& c : page_->controls())
    for (const Control& row : c.children)
      for (const Control& part : row.children)
        if (part.text == QStringLiteral("Temp files now: 0 KB")) shown = true;
  EXPECT_TRUE(shown) << "the line says what is left";
}
