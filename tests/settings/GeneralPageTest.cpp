/*
 * Checks the General page of the settings as a tree of plain control descriptions, without a
 * window. Tests read the tree from controls(), act through toggle(), pick(), setNumber() and
 * press(), and then look at the shared Prefs, at the store beneath them and at a newly read tree.
 * Whatever the page asks of the rest of the program goes to scripted services, which note notices
 * and alerts and supply the answers. Prefs is one object for the whole process, so settings are
 * reset before and after each test.
 */
#include <gtest/gtest.h>

#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "engines/SevenZipEngine.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "platform/PlatformText.h"
#include "settings/GeneralPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

class GeneralPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    // Shared with the page, so a test can set the answers beforehand and read what the page asked
    // for afterwards.
    services_ = std::make_shared<ScriptedServices>();
    page_ = std::make_unique<GeneralPage>(Prefs::shared(), services_);
  }
  void TearDown() override { resetSettings(); }

  // The texts of the controls of one kind, in page order.
  QStringList texts(Control::Kind kind) const {
    QStringList out;
    // Kept in a named variable because flatten() hands out pointers into the tree; they would
    // dangle if the tree were a temporary inside the loop.
    const QList<Control> tree = page_->controls();
    // A control with a key gives "key text", such as "reset Reset All Settings…"; one without a
    // key gives its text alone.
    for (const Control* c : flatten(tree))
      if (c->kind == kind) out << (c->key.isEmpty() ? c->text : c->key + " " + c->text);
    return out;
  }

  std::shared_ptr<ScriptedServices> services_;
  std::unique_ptr<GeneralPage> page_;
};

}  // namespace

TEST_F(GeneralPageTest, GroupsTogglesAndNotesInTheirOrder) {
  // Whole lists are compared, so a control that is added, moved or reworded has to be changed here
  // too.
  EXPECT_EQ(texts(Control::Kind::group), (QStringList{"File manager right-click menu",
                                                      "Opening and unpacking", "Compressing", "Checking"}));
  EXPECT_EQ(
      texts(Control::Kind::toggle),
      (QStringList{
          "finderMenu Show Tarnwell in the file manager’s right-click menu",
          "showHiddenFiles Show hidden files in the list (names starting with “.”, __MACOSX)  Ctrl+Shift+.",
          "revealAfterExtract Show unpacked items in the file manager afterwards",
          "revealAfterCompress Show a new archive in the file manager after compressing",
          "confirmDelete Ask before deleting from an archive",
          "askBeforeUpdate Ask before putting a changed file back into its archive (off: put back at once)",
          "encryptNames 7z and RAR passwords hide the file names too",
          "leaveOutMacJunk Leave out Mac extras (.DS_Store, ._ files, __MACOSX), also when unpacking",
          "leaveOutHidden Leave out hidden files inside folders (.git, .env, .cache …)",
          "verifyAfterCompress Check every new archive after making it (verify)",
          "verifyAfterEdit Check an archive after each change, before it replaces the original",
          "keepBackup Keep a backup copy “name (backup)” next to an archive when it is changed",
      }));
  EXPECT_EQ(texts(Control::Kind::picker),
            (QStringList{"extractFolder Extract All puts things in a folder named after the archive:",
                         "defaultFormat New archives are:", "zipEncryption ZIP passwords use:"}));
  EXPECT_EQ(texts(Control::Kind::button), (QStringList{"reset Reset All Settings…"}));
  const QStringList notes = texts(Control::Kind::note);
  // Stops the test when the count differs, since the lines below index the notes directly.
  ASSERT_EQ(notes.size(), 4);
  // The menu as the file managers here get it, in the words Help uses too.
  EXPECT_TRUE(notes[0].startsWith(platformText::fileManagerMenuItems() +
                                  " The menu starts Tarnwell when needed. "));
  EXPECT_TRUE(notes[0].contains("Unpack to “name”")) << notes[0].toStdString();
  EXPECT_TRUE(notes[0].contains("Unpack Each to Its Own Folder")) << notes[0].toStdString();
  EXPECT_TRUE(notes[1].startsWith("Hidden files are always kept:"));
  EXPECT_TRUE(notes[2].startsWith("A hidden file you add by itself always goes in."));
  EXPECT_TRUE(notes[3].startsWith("A check reads every file back out of the archive."));
}

TEST_F(GeneralPageTest, PickersOfferTheirValuesInOrder) {
  const QList<Control> tree = page_->controls();
  const struct {
    const char* key;
    // Each item pairs the value that is stored with the text that is shown. The last field is the
    // choice a freshly reset page starts with.
    QList<Control::Item> items;
    const char* value;
  } cases[] = {
      {"extractFolder",
       {{"whenNeeded", "Only when the archive holds more than one item"},
        {"always", "Always"},
        {"never", "Never"}},
       "whenNeeded"},
      {"zipEncryption",
       {{"aes256", "AES-256 (strong)"}, {"zipCrypto", "ZipCrypto (weak, opens anywhere)"}},
       "aes256"},
      {"defaultFormat",
       {{"zip", "ZIP"},
        {"7z", "7z"},
        {"rar", "RAR"},
        {"tar", "TAR"},
        {"tgz", "TAR.GZ"},
        {"tbz2", "TAR.BZ2"},
        {"txz", "TAR.XZ"},
        {"gz", "GZ (one file)"},
        {"bz2", "BZ2 (one file)"},
        {"xz", "XZ (one file)"},
        {"cpio", "CPIO"}},
       "zip"},
  };
  // The formats are listed by hand and in order, so a new format the page offers fails here until
  // it is added to the table.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const std::optional<Control> picker = findControl(tree, c.key);
    ASSERT_TRUE(picker);
    EXPECT_EQ(picker->items, c.items);
    EXPECT_EQ(picker->value, c.value);
  }
  EXPECT_EQ(findControl(tree, "defaultFormat")->width, 320);
  EXPECT_EQ(findControl(tree, "zipEncryption")->width, 380);
}

TEST_F(GeneralPageTest, EachControlStoresItsSetting) {
  Prefs& p = Prefs::shared();
  const struct {
    const char* key;
    // Reads through the typed getter, so that the getter and the raw store can be compared
    // separately after each toggle.
    std::function<bool()> read;
    bool defaultValue;
  } toggles[] = {
      {"showHiddenFiles", [&] { return p.showHiddenFiles(); }, false},
      {"revealAfterExtract", [&] { return p.revealAfterExtract(); }, true},
      {"revealAfterCompress", [&] { return p.revealAfterCompress(); }, false},
      {"confirmDelete", [&] { return p.confirmDelete(); }, true},
      {"askBeforeUpdate", [&] { return p.askBeforeUpdate(); }, true},
      {"encryptNames", [&] { return p.encryptNames(); }, true},
      {"leaveOutMacJunk", [&] { return p.leaveOutMacJunk(); }, true},
      {"leaveOutHidden", [&] { return p.leaveOutHidden(); }, false},
      {"verifyAfterCompress", [&] { return p.verifyAfterCompress(); }, true},
      {"verifyAfterEdit", [&] { return p.verifyAfterEdit(); }, true},
      {"keepBackup", [&] { return p.keepBackup(); }, false},
  };
  for (const auto& t : toggles) {
    SCOPED_TRACE(t.key);
    EXPECT_EQ(findControl(page_->controls(), t.key)->on, t.defaultValue);
    // Each toggle goes to the opposite of its default, because writing the default could not be
    // told from writing nothing. For confirmDelete, which starts as on, that means storing off.
    page_->toggle(t.key, !t.defaultValue);
    EXPECT_EQ(t.read(), !t.defaultValue);
    // The control's key is also the key in the store; renaming one without the other breaks this
    // line.
    EXPECT_EQ(p.defaults()->boolean(t.key), !t.defaultValue);
    EXPECT_EQ(findControl(page_->controls(), t.key)->on, !t.defaultValue);
  }
  page_->pick("extractFolder", "never");
  EXPECT_EQ(p.extractFolder(), Prefs::ExtractFolder::never);
  page_->pick("zipEncryption", "zipCrypto");
  EXPECT_EQ(p.zipEncryption(), Prefs::ZipEncryption::zipCrypto);
  page_->pick("defaultFormat", "txz");
  EXPECT_EQ(p.defaultFormat(), ArchiveFormat::txz);
  // A value that names no format is ignored: the earlier choice of txz stays, and the default of
  // ZIP does not come back.
  page_->pick("defaultFormat", "no such format");
  EXPECT_EQ(p.defaultFormat(), ArchiveFormat::txz);
  page_->setNumber("level", 3);
  EXPECT_EQ(p.level(), 3);
  // Read from the store as well, to show that the number did not stay in the page alone.
  EXPECT_EQ(p.defaults()->integer("level"), 3);
}

TEST_F(GeneralPageTest, LevelRowShowsTheStoredLevelWithinItsRange) {
  const struct {
    // What setLevel() is given, which may lie outside the slider's range; "shown" is what the page
    // makes of it. A stored 42 shows as 9 and a stored -3 as 0.
    int stored;
    qint64 shown;
    const char* text;
  } cases[] = {
      {6, 6, "6  (0 = store only, 9 = smallest)"},
      {0, 0, "0  (0 = store only, 9 = smallest)"},
      {42, 9, "9  (0 = store only, 9 = smallest)"},
      {-3, 0, "0  (0 = store only, 9 = smallest)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Prefs::shared().setLevel(c.stored);
    const QList<Control> tree = page_->controls();
    const std::optional<Control> slider = findControl(tree, "level");
    ASSERT_TRUE(slider);
    EXPECT_EQ(slider->number, c.shown);
    EXPECT_EQ(slider->minimum, 0);
    EXPECT_EQ(slider->maximum, 9);
    EXPECT_EQ(slider->width, 200);
    // The level also appears in a label of its own, which must show the same limited number as the
    // slider; just one such label may exist.
    QStringList rowTexts;
    for (const Control* control : flatten(tree))
      if (control->kind == Control::Kind::label && control->text.contains("store only"))
        rowTexts << control->text;
    EXPECT_EQ(rowTexts, QStringList{c.text});
    // The limit applies to the display only: after the page has shown 9, the stored value is still
    // 42.
    EXPECT_EQ(Prefs::shared().level(), c.stored) << "showing changes nothing";
  }
  // A number that comes in through the page is limited before it is stored, unlike one given to
  // setLevel(): 12 becomes 9.
  page_->setNumber("level", 12);
  EXPECT_EQ(Prefs::shared().level(), 9);
}

TEST_F(GeneralPageTest, HiddenFilesReachTheArchiveWindowsOnceAfterTheStore) {
  page_->toggle("showHiddenFiles", true);
  // The list grows by exactly one for each flip, so a second notice for the same change would fail
  // here.
  ASSERT_EQ(services_->showHidden.size(), 1);
  EXPECT_EQ(services_->showHidden[0], std::make_pair(true, true));
  page_->toggle("showHiddenFiles", false);
  ASSERT_EQ(services_->showHidden.size(), 2);
  EXPECT_EQ(services_->showHidden[1], std::make_pair(false, false));
  // Another setting must not notify the windows, so the count stays at 2.
  page_->toggle("keepBackup", true);
  EXPECT_EQ(services_->showHidden.size(), 2);
}

TEST_F(GeneralPageTest, ResetAsksAndOnlyResetPutsEveryDefaultBack) {
  Prefs& p = Prefs::shared();
  TempDir dir;
  // A 7-Zip of the user's own, found and kept by the engine.
  writeScript(dir.file("my7zz"), "echo '7-Zip (a) 99.00 (x64) : Copyright (c) 1999-2099 Igor Pavlov'\n");
  p.setCustomPaths({{"7zz", dir.file("my7zz")}});
  // The cast to a reference throws if the engine under this id is of another type, so the test
  // cannot go on with the wrong one.
  const auto& sevenZip = dynamic_cast<const SevenZipEngine&>(Engines::engine(EngineID::sevenZip));
  // The engine keeps the path it found, so it has to forget that before it looks at the custom
  // path just set.
  sevenZip.resetToolCache();
  // Without this the check after the reset would prove nothing, since the engine might never have
  // used the script.
  ASSERT_EQ(sevenZip.toolPath(), dir.file("my7zz"));
  // Level, hidden files and format all move away from their defaults, so that both an untouched
  // setting and a restored one can be recognised.
  p.setLevel(2);
  p.setShowHiddenFiles(true);
  p.setDefaultFormat(ArchiveFormat::sevenZip);

  // Answers are button indexes: 1 is Cancel and 0 is Reset, in the order of the buttons checked
  // below.
  services_->answers = {1};
  page_->press("reset");
  ASSERT_EQ(services_->alerts.size(), 1);
  EXPECT_EQ(services_->alerts[0].message, "Reset all settings?");
  EXPECT_EQ(services_->alerts[0].informative, "Every choice in Settings goes back to how Tarnwell came.");
  EXPECT_EQ(services_->alerts[0].buttons, (QStringList{"Reset", "Cancel"}));
  EXPECT_EQ(services_->alerts[0].destructive, 0) << "Cancel is the default";
  // After Cancel everything has to be as it was, the custom tool path included.
  EXPECT_EQ(p.level(), 2);
  EXPECT_TRUE(p.showHiddenFiles());
  EXPECT_EQ(p.customPaths().value("7zz"), dir.file("my7zz"));

  services_->answers = {0};
  // The test does not clear the engine's cache a second time. The reset itself has to make the
  // engine drop the path, or it would go on using a tool that the settings no longer name.
  page_->press("reset");
  EXPECT_EQ(p.level(), 6);
  EXPECT_FALSE(p.showHiddenFiles());
  EXPECT_EQ(p.defaultFormat(), ArchiveFormat::zip);
  EXPECT_TRUE(p.customPaths().isEmpty());
  // The store gives the default as well, not just the getter.
  EXPECT_EQ(p.defaults()->integer("level"), 6);
  // The engine no longer uses the tool that the reset took out of the
  // settings.
  EXPECT_NE(sevenZip.toolPath(), dir.file("my7zz"));
  // Archive windows are not told.
  EXPECT_TRUE(services_->showHidden.isEmpty());
}
