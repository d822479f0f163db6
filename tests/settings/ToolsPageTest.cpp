#include <gtest/gtest.h>
#include <QFileInfo>
#include <QTimer>

#include "EngineStub.h"
#include "RecordingDesktop.h"
#include "SettingsTestSupport.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/Prefs.h"
#include "platform/PlatformText.h"
#include "settings/RarLicense.h"
#include "settings/ToolVersions.h"
#include "settings/ToolsPage.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

// One engine's row as the page shows it.
struct ShownRow {
  QString name;
  QString status;
  // Control keys such as "chooseTool.7zz", not the captions on the buttons.
  QStringList buttons;
  // In page order. For a tool that is present the tests read 0 as the credits, 1 as the place and
  // 2 as the version. Read with value(), which gives an empty string past the end, as a missing
  // tool has fewer notes.
  QStringList notes;
  QStringList links;  // link texts
  bool green = false;
};

// Depends on the page's layout: a group titled "The tools" with one column per engine, whose first
// child is a header row starting with dot, name and status. A change to that order has to be
// followed here. The rows copy their texts, so they outlive the tree.
QList<ShownRow> shownRows(const QList<Control>& tree) {
  QList<ShownRow> rows;
  for (const Control* group : flatten(tree)) {
    if (group->kind != Control::Kind::group || group->text != "The tools") continue;
    for (const Control& column : group->children) {
      if (column.kind != Control::Kind::column) continue;
      ShownRow row;
      const Control& header = column.children.first();
      row.green = header.children[0].on;
      row.name = header.children[1].text;
      row.status = header.children[2].text;
      for (const Control& c : header.children)
        if (c.kind == Control::Kind::button) row.buttons << c.key;
      for (const Control& c : column.children) {
        if (c.kind == Control::Kind::note) row.notes << c.text;
        // The header is a row of the same column, so it is told apart by address; without that
        // test its children would be searched for links too.
        if (c.kind == Control::Kind::row && &c != &header)
          for (const Control& link : c.children)
            if (link.kind == Control::Kind::link) row.links << link.text;
      }
      rows << row;
    }
  }
  return rows;
}

ShownRow rowNamed(const QList<ShownRow>& rows, const QString& name) {
  for (const ShownRow& row : rows)
    if (row.name == name) return row;
  // ADD_FAILURE marks the test as failed but does not leave it, so an empty row is returned and
  // the caller's further checks still run.
  ADD_FAILURE() << "no row " << name.toStdString();
  return {};
}

// An engine that answers what the test says and does no work.
class StandInEngine final : public test::EngineStub {
public:
  StandInEngine(EngineID id, bool available, std::function<bool(ArchiveFormat)> reads,
                std::function<bool(ArchiveFormat)> writes)
      : id_(id), available_(available), reads_(std::move(reads)), writes_(std::move(writes)) {
    info_ = Engines::creditsRow(id);
  }
  EngineID id() const override { return id_; }
  const ToolInfo& info() const override { return info_; }
  bool isAvailable() const override { return available_; }
  // Does not look at available_: what an engine can handle and whether it is installed are
  // separate answers, and the picker test sets them against each other.
  bool canRead(ArchiveFormat f) const override { return reads_(f); }
  bool canWrite(ArchiveFormat f) const override { return writes_(f); }
  // Has to be defined, but the page tests need no listing; a call would end at once as cancelled.
  std::vector<ArchiveEntry> list(const ArchiveRef&, Job&) const override { throw ArchiveError::cancelled(); }

private:
  EngineID id_;
  bool available_;
  std::function<bool(ArchiveFormat)> reads_;
  std::function<bool(ArchiveFormat)> writes_;
  ToolInfo info_;
};

class ToolsPageTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetSettings();
    services_ = std::make_shared<ScriptedServices>();
  }
  void TearDown() override {
    // The licence window is not owned by the page, so it is deleted here lest the next test find
    // it open.
    if (QWidget* w = RarLicense::window()) delete w;
    // Reset again on the way out, so custom paths into deleted temp folders do not reach tests of
    // other fixtures.
    resetSettings();
  }

  // Returns the page with its first tool lookup finished. With the default list the rows depend on
  // what this machine has installed; a test that wants fixed results passes its own engines, which
  // must outlive the page.
  std::unique_ptr<ToolsPage> page(Engines::EngineList engines = Engines::all()) {
    auto made = std::make_unique<ToolsPage>(Prefs::shared(), services_, std::move(engines));
    EXPECT_TRUE(spinUntil([&] { return made->snapshot() != nullptr; }));
    return made;
  }
  // Waits for the snapshot taken after a tool location changed.
  static void waitForNewSnapshot(ToolsPage& page) {
    // Lets the queued reaction to the change run first. Otherwise the old snapshot could still be
    // in place and the wait below would end at once with stale rows.
    spinEvents();
    EXPECT_TRUE(spinUntil([&] { return page.snapshot() != nullptr; }));
  }

  std::shared_ptr<ScriptedServices> services_;
};

}  // namespace

// Needs no fixture, since the parsers turn plain bytes into text. Each keeps the name and version
// and cuts what follows: the Zip line loses its "by Info-ZIP", the 7-Zip line everything from the
// " :" on.
TEST(ToolVersionsParse, ReadsEachToolsBanner) {
  // Besides ordinary banners, the rows cover a leading blank line, bsdtar without a library part,
  // and unar's bare "v1.10.1", which gains the program name. Usage text, empty output and
  // "unrar-free 0.1.3" must give nullopt, so that a different program is not shown as RARLAB's.
  const struct {
    std::function<std::optional<QString>(const QByteArray&)> parse;
    const char* output;
    std::optional<QString> version;
  } cases[] = {
      {ToolVersions::fromBsdtar, "bsdtar 3.6.2 - libarchive 3.6.2 zlib/1.2.13 liblzma/5.4.1\n",
       "bsdtar 3.6.2 (libarchive 3.6.2)"},
      {ToolVersions::fromBsdtar, "bsdtar 3.7.4\n", "bsdtar 3.7.4"},
      {ToolVersions::fromZip,
       "Copyright (c) 1990-2008 Info-ZIP - Type 'zip \"-L\"' for software license.\nThis is Zip 3.0 (July "
       "5th "
       "2008), by Info-ZIP.\n",
       "Zip 3.0 (July 5th 2008)"},
      {ToolVersions::fromUnzip, "UnZip 6.00 of 20 April 2009, by Debian. Original by Info-ZIP.\n",
       "UnZip 6.00 of 20 April 2009"},
      {ToolVersions::fromSevenZip,
       "\n7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n 64-bit locale=C.UTF-8\n",
       "7-Zip (z) 26.02 (x64)"},
      {ToolVersions::fromSevenZip, "7-Zip 23.01 (x64) : Copyright (c) 1999-2023 Igor Pavlov\n",
       "7-Zip 23.01 (x64)"},
      {ToolVersions::fromUnar, "v1.10.1\n", "unar 1.10.1"},
      {ToolVersions::fromRarBanner, "\nRAR 7.01   Copyright (c) 1993-2024 Alexander Roshal   12 May 2024\n",
       "RAR 7.01"},
      {ToolVersions::fromRarBanner, "\nUNRAR 6.21 freeware      Copyright (c) 1993-2023 Alexander Roshal\n",
       "UNRAR 6.21"},
      {ToolVersions::fromRarBanner, "unrar-free 0.1.3\n", std::nullopt},
      {ToolVersions::fromUnar, "Usage: unar [options] archive\n", std::nullopt},
      {ToolVersions::fromZip, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output);
    // Compares optionals, so an empty string would not pass for "no version".
    EXPECT_EQ(c.parse(QByteArray(c.output)), c.version);
  }
}

TEST_F(ToolsPageTest, RowsOfTheDebianToolsTellStateCreditsPlaceAndVersion) {
  const auto tools = page();
  const QList<ShownRow> rows = shownRows(tools->controls());
  // Every engine has a row, installed or not; missing ones differ in status and notes.
  ASSERT_EQ(rows.size(), 7);
  QStringList names;
  for (const ShownRow& row : rows) names << row.name;
  EXPECT_EQ(names,
            (QStringList{"libarchive (API)", "bsdtar (command line)", "Info-ZIP zip / unzip (command line)",
                         "ditto (command line)", "7-Zip 7zz (command line)",
                         "The Unarchiver unar / lsar (command line)", "RARLAB rar / unrar (command line)"}));

  const ShownRow libarchive = rowNamed(rows, "libarchive (API)");
  // libarchive must be ready wherever this test runs, whereas the command-line tools further down
  // are checked just when they are found.
  EXPECT_TRUE(libarchive.green);
  EXPECT_EQ(libarchive.status, "ready");
  const ToolInfo info = Engines::creditsRow(EngineID::libarchive);
  EXPECT_EQ(libarchive.notes.value(0),
            info.kind + ". By Tim Kientzle and the libarchive project. License: BSD 2-clause.");
  EXPECT_TRUE(libarchive.notes.value(1).startsWith("At: /"));
  EXPECT_TRUE(libarchive.notes.value(2).startsWith("Version: libarchive 3."));
  EXPECT_EQ(libarchive.notes.value(3), info.notes);
  EXPECT_EQ(libarchive.links, (QStringList{"Website", "License", "Source code"}));
  EXPECT_TRUE(libarchive.buttons.isEmpty());

  const ShownRow ditto = rowNamed(rows, "ditto (command line)");
  EXPECT_FALSE(ditto.green);
  // Checked twice on purpose: against the shared text, so page and platform agree, and against the
  // literal words, so a change of wording is noticed.
  EXPECT_EQ(ditto.status, platformText::toolMissingHere());
  EXPECT_EQ(ditto.status, "not on this computer");
  // A maker's name that ends in a full stop must not be given a second one when the sentence is
  // put together.
  EXPECT_EQ(ditto.notes.value(0).count("Inc.."), 0);
  for (const QString& note : ditto.notes) {
    EXPECT_FALSE(note.startsWith("At: "));
    EXPECT_FALSE(note.startsWith("Version: "));
  }

  // The prefixes stop where installed versions differ. The last one names no program, since the
  // banner may come from rar or from unrar.
  const std::pair<const char*, const char*> versions[] = {
      {"bsdtar (command line)", "Version: bsdtar "},
      {"Info-ZIP zip / unzip (command line)", "Version: Zip 3."},
      {"7-Zip 7zz (command line)", "Version: 7-Zip"},
      {"The Unarchiver unar / lsar (command line)", "Version: unar "},
      {"RARLAB rar / unrar (command line)", "Version: "},
  };
  for (const auto& [name, prefix] : versions) {
    SCOPED_TRACE(name);
    const ShownRow row = rowNamed(rows, name);
    if (!row.green) continue;  // a tool this machine lacks
    EXPECT_EQ(row.status, "ready");
    EXPECT_TRUE(row.notes.value(1).startsWith("At: /"));
    EXPECT_TRUE(row.notes.value(2).startsWith(prefix)) << row.notes.value(2).toStdString();
    EXPECT_FALSE(row.links.contains("Download")) << "only while the tool is missing";
  }
  const ShownRow sevenZip = rowNamed(rows, "7-Zip 7zz (command line)");
  // Exact equality also rules out "useDefault.7zz", which belongs to a custom location, and SetUp
  // has cleared those.
  EXPECT_EQ(sevenZip.buttons, QStringList{"chooseTool.7zz"});
  const ShownRow rar = rowNamed(rows, "RARLAB rar / unrar (command line)");
  EXPECT_EQ(rar.buttons, QStringList{"chooseRar"});
  // The extra link needs licence files from the installed package, so it is expected only where
  // they exist. RAR has no "Source code" link in either case.
  if (!RarLicense::files(platformText::rarPackageDocFolder()).isEmpty()) {
    EXPECT_EQ(rar.links, (QStringList{"Website", "RARLAB License (from the rar package)", "License"}));
  }
}

TEST_F(ToolsPageTest, PickersFollowTheChoicesAndTheDefaultOrder) {
  const auto all = [](ArchiveFormat) { return true; };
  const auto none = [](ArchiveFormat) { return false; };
  const auto zipOnly = [](ArchiveFormat f) { return f == ArchiveFormat::zip; };
  // libarchive reads everything and writes ZIP; ditto writes ZIP but is not
  // here; rar is here through unrar alone, so it makes nothing.
  StandInEngine libarchive(EngineID::libarchive, true, all, zipOnly);
  StandInEngine ditto(EngineID::ditto, false, none, zipOnly);
  StandInEngine rar(
      EngineID::rar, true, [](ArchiveFormat f) { return f == ArchiveFormat::rar; }, none);
  // Stored before the page exists, and naming an engine that is not in the list below, to see what
  // becomes of a choice the page cannot offer.
  Prefs::shared().setWriters({{"tar", "7zz"}});
  const auto tools = page({&libarchive, &ditto, &rar});
  const QList<Control> tree = tools->controls();

  // Nobody chose: the engine the default order picks, with no entry of its own.
  const std::optional<Control> zipReader = findControl(tree, "reader.zip");
  ASSERT_TRUE(zipReader);
  // The preferences hold no reader for ZIP, yet the picker shows the engine that would be used:
  // libarchive, the one engine here that reads ZIP.
  EXPECT_EQ(zipReader->value, "libarchive");
  EXPECT_EQ(zipReader->items, (QList<Control::Item>{{"libarchive", "libarchive (API)"}}));
  EXPECT_EQ(zipReader->width, 260);

  const std::optional<Control> zipWriter = findControl(tree, "writer.zip");
  // An engine that could write ZIP but is not installed stays in the list, marked as such, so the
  // user learns that the choice exists.
  EXPECT_EQ(zipWriter->items, (QList<Control::Item>{{"libarchive", "libarchive (API)"},
                                                    {"ditto", "ditto (command line) — not installed"}}));
  // RAR is offered the rar engine although it cannot make RAR now, and with
  // unrar there it is not marked missing.
  const std::optional<Control> rarWriter = findControl(tree, "writer.rar");
  ASSERT_TRUE(rarWriter);
  EXPECT_EQ(rarWriter->items, (QList<Control::Item>{{"rar", "RARLAB rar / unrar (command line)"}}));
  // Offered but not selected: no engine here can make RAR at the moment, so there is nothing to
  // show as current.
  EXPECT_EQ(rarWriter->value, "");
  // A stored choice outside the list is shown as no entry, and kept.
  EXPECT_EQ(findControl(tree, "writer.tar"), std::nullopt) << "nothing here makes TAR";
  // Building and showing the page must not tidy away a stored choice it has no picker for.
  EXPECT_EQ(Prefs::shared().writers().value("tar"), "7zz");
  // No engine for a format: the one entry "none".
  StandInEngine zipReaderOnly(EngineID::libarchive, true, zipOnly, none);
  const auto narrow = page({&zipReaderOnly});
  EXPECT_EQ(findControl(narrow->controls(), "reader.7z")->items, (QList<Control::Item>{{"", "none"}}));

  // Choosing stores that format's entry only.
  tools->pick("writer.zip", "ditto");
  // The "tar" entry set at the start is still there, which shows that pick adds to the stored map
  // and does not replace it.
  EXPECT_EQ(Prefs::shared().writers(), (Prefs::StringMap{{"tar", "7zz"}, {"zip", "ditto"}}));
  EXPECT_TRUE(Prefs::shared().readers().isEmpty());
  const std::optional<Control> chosen = findControl(tools->controls(), "writer.zip");
  EXPECT_EQ(chosen->value, "ditto") << "shown although it is not installed";
  tools->pick("reader.zip", "libarchive");
  EXPECT_EQ(Prefs::shared().readers(), (Prefs::StringMap{{"zip", "libarchive"}}));
  tools->pick("reader.cpio", "rar");
  EXPECT_EQ(findControl(tools->controls(), "reader.cpio")->value, "rar");
  EXPECT_EQ(Prefs::shared().readers().value("cpio"), "rar");

  QStringList formats;
  for (const Control* c : flatten(tree))
    if (c->kind == Control::Kind::label && c->text == "— (open and unpack only)") formats << c->text;
  // ZIP can be written by libarchive and ditto, and RAR has its rar entry; each remaining format
  // shows this label in place of a writer picker, hence the count minus two.
  EXPECT_EQ(formats.size(), ArchiveFormat::count - 2) << "only ZIP and RAR have writers here";
}

TEST_F(ToolsPageTest, TheWindowStaysLiveWhileASlowToolIsLookedFor) {
  TempDir dir;
  // The sleep keeps the lookup busy long enough for the page to be examined before any result is
  // there.
  writeScript(dir.file("7zz"),
              "sleep 3\n"
              "echo '7-Zip (z) 99.01 (x64) : Copyright (c) 1999-2099 Igor Pavlov'\n");
  // Has to be stored before the page is built, as building it starts the lookup. The folder is
  // declared ahead of the page and so outlives it.
  Prefs::shared().setCustomPaths({{"7zz", dir.file("7zz")}});
  // Built directly, because page() would wait for the very snapshot whose absence is checked next.
  ToolsPage tools(Prefs::shared(), services_);
  EXPECT_EQ(tools.snapshot(), nullptr);
  QStringList notes;
  for (const Control* c : flatten(tools.controls()))
    if (c->kind == Control::Kind::note && c->text == "Looking for the tools…") notes << c->text;
  // The placeholder stands in two places of the page until the lookup is done.
  EXPECT_EQ(notes.size(), 2);

  bool ticked = false;
  // A zero timer fires on a turn of the event loop, so ticked shows that events were handled while
  // the page waited for its tools.
  QTimer::singleShot(0, [&] { ticked = true; });
  ASSERT_TRUE(spinUntil([&] { return tools.snapshot() != nullptr; }));
  EXPECT_TRUE(ticked);
  const ShownRow row = rowNamed(shownRows(tools.controls()), "7-Zip 7zz (command line)");
  // The exact path shows that the custom location wins over a 7zz installed on the machine.
  EXPECT_EQ(row.notes.value(1), "At: " + dir.file("7zz"));
  // Comes from running the script: its echoed banner is cut before the " :", just like a real one.
  EXPECT_EQ(row.notes.value(2), "Version: 7-Zip (z) 99.01 (x64)");
  EXPECT_TRUE(row.buttons.contains("useDefault.7zz"));
}

TEST_F(ToolsPageTest, ChoosingAProgramStoresItAndUseDefaultForgetsIt) {
  TempDir dir;
  // Both programs are written, because the page looks for lsar next to the chosen unar; the "At:"
  // note further down names the two paths.
  writeScript(dir.file("unar"), "echo v9.9.9\n");
  writeScript(dir.file("lsar"), "echo v9.9.9\n");
  writeFile(dir.file("notes.txt"), "not a program");
  auto tools = page();

  // writeFile does not make the file executable as writeScript does, so this choice must be
  // refused with an alert and leave the preferences alone.
  services_->files = {dir.file("notes.txt")};
  tools->press("chooseTool.unar");
  ASSERT_EQ(services_->fileChoices.size(), 1);
  EXPECT_EQ(services_->fileChoices[0].message, "Choose the unar program.");
  EXPECT_EQ(services_->fileChoices[0].prompt, "Use");
  EXPECT_EQ(services_->fileChoices[0].startFolder, "/usr/local/bin");
  ASSERT_EQ(services_->alerts.size(), 1);
  EXPECT_EQ(services_->alerts[0].message, "That file is not a program Tarnwell can run.");
  EXPECT_TRUE(Prefs::shared().customPaths().isEmpty());

  services_->files = {dir.file("unar")};
  tools->press("chooseTool.unar");
  // Just the chosen program is stored, under its tool name; lsar's place is worked out from it and
  // not saved.
  EXPECT_EQ(Prefs::shared().customPaths(), (Prefs::StringMap{{"unar", dir.file("unar")}}));
  waitForNewSnapshot(*tools);
  ShownRow unar = rowNamed(shownRows(tools->controls()), "The Unarchiver unar / lsar (command line)");
  EXPECT_EQ(unar.buttons, (QStringList{"chooseTool.unar", "useDefault.unar"}));
  EXPECT_EQ(unar.notes.value(1), "At: " + dir.file("unar") + ", " + dir.file("lsar"));

  // A cancelled chooser: the size of 1 checked below is the unar entry from before, so nothing was
  // added for 7zz.
  services_->files = {std::nullopt};
  tools->press("chooseTool.7zz");
  EXPECT_EQ(services_->fileChoices.last().message, "Choose the 7zz (or 7z) program.");
  EXPECT_EQ(Prefs::shared().customPaths().size(), 1);

  tools->press("useDefault.unar");
  EXPECT_TRUE(Prefs::shared().customPaths().isEmpty());
  waitForNewSnapshot(*tools);
  unar = rowNamed(shownRows(tools->controls()), "The Unarchiver unar / lsar (command line)");
  EXPECT_EQ(unar.buttons, QStringList{"chooseTool.unar"});
  // Where unar lies by default differs between machines, and it may be missing, so the check is
  // just that the temp folder is no longer named.
  EXPECT_FALSE(unar.notes.value(1).contains(dir.path()));
}

TEST_F(ToolsPageTest, ARarFolderMustHoldRarOrUnrarItself) {
  TempDir both;
  writeScript(both.file("rar"), "echo 'RAR 7.01   Copyright (c) 1993-2024 Alexander Roshal'\n");
  writeScript(both.file("unrar"),
              "echo 'UNRAR 7.01 freeware      Copyright (c) 1993-2024 Alexander Roshal'\n");
  writeFile(both.file("license.txt"), "RAR LICENSE TEXT\n");
  // The single byte e9 is é in ISO Latin 1 but not valid UTF-8 here, so the licence window must
  // show "café" by decoding it as Latin 1.
  writeFile(both.file("acknow.txt"), "Acknowledgments: caf\xe9\n");  // ISO Latin 1
  TempDir unrarOnly;
  writeScript(unrarOnly.file("unrar"), "echo 'UNRAR 7.01 freeware'\n");
  TempDir empty;
  writeFile(empty.file("readme.txt"), "no tools here");
  // Collects the links the page opens, so they can be compared as a list.
  RecordingDesktop::Installed desktop;
  auto tools = page();

  // The order matters. The refused folders come first, while no rar path is stored, and the folder
  // with both programs comes last, since the checks after the loop read its window and its stored
  // path.
  const struct {
    QString folder;
    bool accepted;
    QStringList alerts;
  } cases[] = {
      {empty.path(), false, {platformText::noRarInFolder(QFileInfo(empty.path()).fileName())}},
      // rar and unrar are found below it (/usr/bin), not in it.
      {"/usr", false, {platformText::noRarInFolder("usr")}},
      {unrarOnly.path(),
       true,
       {"Only unrar is in that folder: Tarnwell can open and unpack RAR archives, but making them needs rar "
        "too."}},
      {both.path(), true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder.toStdString());
    services_->alerts.clear();
    desktop->links.clear();
    // Closes what an earlier case may have opened, so the window examined after the loop belongs
    // to the last case.
    if (QWidget* w = RarLicense::window()) delete w;
    services_->folders = {c.folder};
    tools->press("chooseRar");
    QStringList messages;
    for (const auto& alert : services_->alerts) messages << alert.message;
    // Compares the whole list: a folder with both programs must raise no alert, and the unrar-only
    // one is accepted but with a warning.
    EXPECT_EQ(messages, c.alerts);
    if (c.accepted) {
      EXPECT_EQ(Prefs::shared().customPaths().value("rar"), c.folder);
    } else {
      EXPECT_NE(Prefs::shared().customPaths().value("rar"), c.folder);
    }
    EXPECT_EQ(services_->folderChoices.last().message, platformText::rarFolderChooserMessage());
    EXPECT_EQ(services_->folderChoices.last().prompt, "Use This Folder");
  }
  EXPECT_TRUE(platformText::noRarInFolder("x").contains("“RAR for Linux”"));

  // The licence texts of the folder, in their window.
  QWidget* window = RarLicense::window();
  // Nothing but "chooseRar" was pressed, so accepting a folder with licence files opens this
  // window by itself.
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "RARLAB License — rar and unrar");
  EXPECT_EQ(window->size(), QSize(680, 620));
  // Read through Qt's property system, so the test need not know the widget's class; a window
  // without that property would give an empty text.
  const QString text = window->property("plainText").toString();
  EXPECT_TRUE(text.startsWith("RARLAB’s license for rar and unrar (from " + both.path() + ")."));
  // The licence stands before the acknowledgments, though sorting by name would put acknow.txt
  // first.
  EXPECT_LT(text.indexOf("—— license.txt ——"), text.indexOf("—— acknow.txt ——"));
  EXPECT_TRUE(text.contains("RAR LICENSE TEXT"));
  EXPECT_TRUE(text.contains("Acknowledgments: café"));
  EXPECT_TRUE(text.contains("Online: www.rarlab.com/license.htm"));

  // The row still shows the former state until a lookup has run with the new folder.
  waitForNewSnapshot(*tools);
  const ShownRow rar = rowNamed(shownRows(tools->controls()), "RARLAB rar / unrar (command line)");
  EXPECT_TRUE(rar.links.contains("RARLAB License (from your rar folder)"));
  EXPECT_TRUE(rar.buttons.contains("useDefault.rar"));

  // The unrar-only folder has no licence files: its licence is RARLAB's page.
  delete RarLicense::window();
  RarLicense::show(unrarOnly.path());
  // The old window was deleted just above, so null here means show() made no new one and turned to
  // the web page.
  EXPECT_EQ(RarLicense::window(), nullptr);
  ASSERT_EQ(desktop->links.size(), 1);
  EXPECT_EQ(desktop->links[0], QUrl("https://www.rarlab.com/license.htm"));
}

TEST_F(ToolsPageTest, LicenceTextsComeFromTheChosenFolderElseTheDebianPackages) {
  // One folder for each place find() searches, plus one without licence files to stand for a place
  // that has nothing.
  TempDir chosen, rarDoc, unrarDoc, bare;
  writeFile(chosen.file("acknow.txt"), "a");
  writeFile(rarDoc.file("license.txt"), "l");
  writeFile(unrarDoc.file("license.txt"), "l");
  using S = RarLicense::Source;
  // acknow.txt alone is enough to count as licence files, and the chosen folder wins although both
  // package folders have some too.
  EXPECT_EQ(RarLicense::find(chosen.path(), rarDoc.path(), unrarDoc.path()),
            (S{chosen.path(), "RARLAB License (from your rar folder)"}));
  // A chosen folder without licence files does not end the search; the rar package comes next,
  // ahead of unrar.
  EXPECT_EQ(RarLicense::find(bare.path(), rarDoc.path(), unrarDoc.path()),
            (S{rarDoc.path(), "RARLAB License (from the rar package)"}));
  // nullopt stands for no chosen folder, and the label tells the user which place the text comes
  // from.
  EXPECT_EQ(RarLicense::find(std::nullopt, bare.path(), unrarDoc.path()),
            (S{unrarDoc.path(), "RARLAB License (from the unrar package)"}));
  EXPECT_EQ(RarLicense::find(std::nullopt, bare.path(), bare.path()), std::nullopt);
  EXPECT_EQ(RarLicense::files(chosen.path()), QStringList{chosen.file("acknow.txt")});
}

TEST_F(ToolsPageTest, LinksOpenTheEnginesPages) {
  RecordingDesktop::Installed desktop;
  auto tools = page();
  tools->press("website.7zz");
  tools->press("license.7zz");
  tools->press("source.rar");  // rar names no source
  // Here, too, no link is to be opened, and the press must pass without effect.
  tools->press("download.ditto");
  const ToolInfo sevenZip = Engines::creditsRow(EngineID::sevenZip);
  // Two links from four presses, in the order pressed. The expected addresses are taken from the
  // credits row, so a new address there needs no change here.
  EXPECT_EQ(desktop->links, (QList<QUrl>{QUrl(sevenZip.homepage), QUrl(sevenZip.licenseURL)}));
}
