/*
 * Checks the menu built for a selection of paths, plus the name suggestion, the split-part test
 * and the fixed list of entries that do without a selection. The fixture lays out a small tree of
 * one-byte files and folders, and finderMenu() is called on paths inside it. The resulting items
 * are flattened to text lines by lines(), so a whole menu level is compared in one step, order and
 * separators included. Submenus are then looked up by title and compared the same way. The tree
 * matters because some answers depend on the disk, not just on the name.
 */
#include <gtest/gtest.h>
#include <QDir>

#include "FinderTestSupport.h"

#include "TestSupport.h"
#include "finder-extension/FinderMenu.h"

namespace tarnwell {
namespace {

// The menu as lines: "<tag> <title>" for items with a tag, "[<title>]" for a
// submenu, "---" for a separator.
QStringList lines(const QList<FinderMenuItem>& items) {
  QStringList out;
  for (const FinderMenuItem& item : items) {
    switch (item.kind) {
      case FinderMenuItem::Kind::separator:
        out << QStringLiteral("---");
        break;
      case FinderMenuItem::Kind::submenu:
        out << '[' + item.title + ']';
        break;
      // Commands and links both land here, so a link prints its own number: "0 GNU LGPL 2.1…" is
      // link 0, not a command tag.
      default:
        out << QString::number(item.tag) + ' ' + item.title;
        break;
    }
  }
  return out;
}

// Returns a reference into menu.items, so the menu passed in must outlive the result. When no
// title matches, the static empty item keeps the reference valid, and ADD_FAILURE records the
// failure without leaving the function, which a fatal assertion could not do in a function that
// returns a value.
const FinderMenuItem& submenuTitled(const FinderMenuItem& menu, const QString& title) {
  for (const FinderMenuItem& item : menu.items)
    if (item.kind == FinderMenuItem::Kind::submenu && item.title == title) return item;
  static const FinderMenuItem none;
  ADD_FAILURE() << "no submenu " << title.toStdString();
  return none;
}

// One selection with what the menu should show for it. The join flag is looked at just when
// archives is true, because the expected join line sits inside the archive block.
struct Row {
  const char* what;
  QStringList selection;  // relative to the tree, or absolute
  bool archives;
  QString unpackFolderTitle;  // item 3, when there are archives
  bool join;
  // The base name that the "Add to" titles put before each ending: "Docs" gives "Docs.zip",
  // "Docs.7z" and so on.
  QString name;
};

class FinderMenuTable : public ::testing::Test {
protected:
  void SetUp() override {
    // The content is a plain "x", so archives have to be recognised by name. The pair with/set.zip
    // and with/set.z01 against the single alone/set.zip shows that a ZIP counts as a split part
    // through its neighbour.
    for (const char* file :
         {"Backup.TAR.GZ", "Downloads/a.zip", "Downloads/b.rar", "movie.002", "with/set.zip", "with/set.z01",
          "alone/set.zip", "data.part3.rar", "data.rar", "mixed/a.zip", "notes.txt", "dot/.zip"})
      test::writeFile(tree.file(file), "x");
    // Folders with misleading names: old.001 looks like a numbered part and Tool.app like a file
    // with an extension, yet both are directories.
    for (const char* folder : {"Docs", "mixed/old.001", "Tool.app/Contents"})
      QDir().mkpath(tree.file(folder));
  }
  test::TempDir tree;
};

TEST_F(FinderMenuTable, ItemsTitlesAndTagsFollowTheSelection) {
  // Several rows pin down fallbacks. Two selected items take their parent folder's name, but the
  // root has none, so the name becomes "Archive"; the file named .zip gets the same, since nothing
  // is left once its ending is cut. In the mixed row the folder old.001 is not counted as a second
  // archive, so the title still names "a" instead of "Each to Its Own Folder".
  const QList<Row> rows{
      {"a folder", {"Docs"}, false, {}, false, "Docs"},
      {"an archive in capitals", {"Backup.TAR.GZ"}, true, "Unpack to “Backup”", false, "Backup"},
      {"two archives",
       {"Downloads/a.zip", "Downloads/b.rar"},
       true,
       "Unpack Each to Its Own Folder",
       false,
       "Downloads"},
      {"two items at the root", {"/notes-one.txt", "/notes-two.txt"}, false, {}, false, "Archive"},
      {"a numbered part", {"movie.002"}, true, "Unpack to “movie”", true, "movie"},
      {"a zip with its .z01", {"with/set.zip"}, true, "Unpack to “set”", true, "set"},
      {"a zip without .z01", {"alone/set.zip"}, true, "Unpack to “set”", false, "set"},
      {"a rar part", {"data.part3.rar"}, true, "Unpack to “data.part3”", true, "data.part3"},
      {"a plain rar", {"data.rar"}, true, "Unpack to “data”", false, "data"},
      {"a zip and a folder named like a part",
       {"mixed/a.zip", "mixed/old.001"},
       true,
       "Unpack to “a”",
       true,
       "mixed"},
      {"a text file", {"notes.txt"}, false, {}, false, "notes"},
      {"an application bundle", {"Tool.app"}, false, {}, false, "Tool.app"},
      {"a file named .zip", {"dot/.zip"}, true, "Unpack to “Archive”", false, "Archive"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    QStringList selection;
    // A leading slash marks a path to use as it stands, which lets a row select items directly
    // under the root, outside the temporary tree.
    for (const QString& path : row.selection) selection << (path.startsWith('/') ? path : tree.file(path));
    const std::optional<FinderMenuItem> menu = finderMenu(selection);
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->title, "Tarnwell");
    EXPECT_EQ(menu->menuTitle, "Tarnwell");
    EXPECT_EQ(menu->kind, FinderMenuItem::Kind::submenu);

    QStringList expected;
    if (row.archives) {
      // The + binds tighter than <<, so "3 " and the folder title are joined into one list entry.
      expected << "1 Open in Tarnwell"
               << "2 Unpack Here"
               << "3 " + row.unpackFolderTitle << "4 Unpack To…";
      if (row.join) expected << "6 Join Parts into One File";
      expected << "---";
    }
    // Tags 100 and 101 stand on the first level and again in the "Add to" submenu, so the same tag
    // may occur twice in one menu.
    expected << "100 Add to “" + row.name + ".zip”"
             << "101 Add to “" + row.name + ".7z”"
             << "[Add to]"
             << "5 Compress…  (type, password, split)"
             << "---"
             << "[Licenses (GPL / LGPL / others)]";
    EXPECT_EQ(lines(menu->items), expected);

    const FinderMenuItem& addTo = submenuTitled(*menu, "Add to");
    EXPECT_EQ(addTo.menuTitle, "Add to");
    // The parentheses keep the commas inside the braces from being read as separate arguments of
    // the EXPECT_EQ macro.
    EXPECT_EQ(lines(addTo.items), (QStringList{
                                      "100 " + row.name + ".zip   (ZIP)",
                                      "101 " + row.name + ".7z   (7z)",
                                      "102 " + row.name + ".tar   (TAR)",
                                      "103 " + row.name + ".tar.gz   (TAR.GZ)",
                                      "104 " + row.name + ".tar.bz2   (TAR.BZ2)",
                                      "105 " + row.name + ".tar.xz   (TAR.XZ)",
                                      "106 " + row.name + ".rar   (RAR (needs RARLAB rar))",
                                  }));
  }
}

// A name with a right-to-left override would show as another name ("rtlexe.txt"
// for "rtl\u202Etxt.exe"): the menu writes such characters out.
TEST_F(FinderMenuTable, NamesWithBidiControlsAreShownEscaped) {
  const QString name = QString::fromUtf8("rtl\u202Etxt");
  test::writeFile(tree.file(name + ".zip"), "x");
  const std::optional<FinderMenuItem> menu = finderMenu({tree.file(name + ".zip")});
  ASSERT_TRUE(menu);
  const QStringList shown = lines(menu->items);
  EXPECT_TRUE(shown.contains("3 Unpack to “rtl\\u202Etxt”")) << shown.join('\n').toStdString();
  EXPECT_TRUE(shown.contains("100 Add to “rtl\\u202Etxt.zip”")) << shown.join('\n').toStdString();
  EXPECT_EQ(lines(submenuTitled(*menu, "Add to").items).first(), "100 rtl\\u202Etxt.zip   (ZIP)");
}

// Links are numbered from 0 on their own scale, so link 1 and command tag 1 are different things
// that the item kind tells apart.
TEST_F(FinderMenuTable, LicencesSubmenuHoldsCreditsThenTheSevenLinks) {
  const std::optional<FinderMenuItem> menu = finderMenu({tree.file("notes.txt")});
  ASSERT_TRUE(menu);
  const FinderMenuItem& licences = submenuTitled(*menu, "Licenses (GPL / LGPL / others)");
  EXPECT_EQ(licences.menuTitle, "Licenses");
  EXPECT_EQ(lines(licences.items),
            (QStringList{
                "7 Tarnwell Credits, Licenses & Disclaimer…",
                "---",
                "0 GNU LGPL 2.1 — 7-Zip (the system’s 7zz, installed beside Tarnwell) and unar",
                "1 GNU GPL 3 — the license Qt’s LGPL 3 builds on (no GPL code in Tarnwell)",
                "2 7-Zip License",
                "3 The Unarchiver (XADMaster) License — unar and lsar",
                "4 libarchive License (BSD) — linked into Tarnwell, and bsdtar",
                "5 Info-ZIP License — zip and unzip",
                "6 RARLAB License — rar and unrar (non-free packages, not GPL)",
            }));
  EXPECT_EQ(licences.items[0].kind, FinderMenuItem::Kind::command);
  // Starts at 2 to step over the credits command and the separator.
  for (qsizetype i = 2; i < licences.items.size(); ++i) {
    EXPECT_EQ(licences.items[i].kind, FinderMenuItem::Kind::link);
    EXPECT_TRUE(licences.items[i].symbol == "doc.text");
  }
}

TEST_F(FinderMenuTable, EmptySelectionHasNoMenu) {
  EXPECT_FALSE(finderMenu({}));
}

TEST(SuggestedName, CutsTheLongestArchiveEndingOrTheLastExtension) {
  test::TempDir tree;
  QDir().mkpath(tree.file("Work/Photos.tar.gz"));  // a folder keeps its name whole
  test::writeFile(tree.file("Work/report.final.pdf"), "x");
  // The /x paths are not created, so their endings are cut by name alone: TBZ2 matches despite its
  // capitals, report.final.pdf loses just ".pdf", and the leading dot of .bashrc does not begin an
  // extension. Where cutting would leave nothing, as for .tar.gz, or the path is the root, the
  // name is "Archive".
  const struct {
    QStringList paths;
    QString name;
  } rows[] = {
      {{"/x/Photos.tar.gz"}, "Photos"},
      {{"/x/Photos.TBZ2"}, "Photos"},
      {{"/x/report.final.pdf"}, "report.final"},
      {{"/x/README"}, "README"},
      {{"/x/.bashrc"}, ".bashrc"},
      {{tree.file("Work/Photos.tar.gz")}, "Photos.tar.gz"},
      {{tree.file("Work/a"), tree.file("Work/b"), tree.file("Work/c")}, "Work"},
      {{"/a.zip", "/b.zip"}, "Archive"},
      {{"/x/.tar.gz"}, "Archive"},
      {{"/"}, "Archive"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.paths.join(", ").toStdString());
    EXPECT_EQ(suggestedName(row.paths), row.name);
  }
}

TEST(SplitParts, MatchTheLowercasedName) {
  test::TempDir tree;
  test::writeFile(tree.file("Set.Z01"), "x");
  test::writeFile(tree.file("Set.ZIP"), "x");
  // Numbered parts need exactly three digits, so .001 and .999 match while .01 and .0001 do not,
  // and .part needs a number before .rar. A .zip is a part when its .z01 lies beside it, here
  // found as Set.Z01 in capitals; lonely.zip has no such neighbour.
  const struct {
    QString path;
    bool part;
  } rows[] = {
      {"/x/movie.001", true},       {"/x/movie.999", true},    {"/x/a.Z05", true},
      {"/x/a.r17", true},           {"/x/b.PART12.RAR", true}, {"/x/movie.01", false},
      {"/x/movie.0001", false},     {"/x/b.part.rar", false},  {"/x/b.rar", false},
      {tree.file("Set.ZIP"), true}, {"/x/lonely.zip", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path.toStdString());
    EXPECT_EQ(isSplitPart(row.path), row.part);
  }
}

TEST(StaticMenu, ListsEveryCommandAndLinkOnceWithFixedTitles) {
  QStringList got;
  // A leading "| " marks an entry that starts a group, so the comparison below covers grouping as
  // well as order and titles.
  for (const StaticMenuEntry& entry : staticMenuEntries())
    got << (entry.startsGroup ? QStringLiteral("| ") : QString()) + entry.id + ' ' + entry.title;
  EXPECT_EQ(got, (QStringList{
                     "tag-1 Open in Tarnwell",
                     "tag-2 Unpack Here",
                     "tag-3 Unpack Each to Its Own Folder",
                     "tag-4 Unpack To…",
                     "tag-6 Join Parts into One File",
                     "| tag-100 Add to ZIP",
                     "tag-101 Add to 7z",
                     "| tag-102 Add to TAR",
                     "tag-103 Add to TAR.GZ",
                     "tag-104 Add to TAR.BZ2",
                     "tag-105 Add to TAR.XZ",
                     "tag-106 Add to RAR (needs RARLAB rar)",
                     "| tag-5 Compress…  (type, password, split)",
                     "| tag-7 Tarnwell Credits, Licenses & Disclaimer…",
                     "| link-0 GNU LGPL 2.1 — 7-Zip (the system’s 7zz, installed beside Tarnwell) and unar",
                     "link-1 GNU GPL 3 — the license Qt’s LGPL 3 builds on (no GPL code in Tarnwell)",
                     "link-2 7-Zip License",
                     "link-3 The Unarchiver (XADMaster) License — unar and lsar",
                     "link-4 libarchive License (BSD) — linked into Tarnwell, and bsdtar",
                     "link-5 Info-ZIP License — zip and unzip",
                     "link-6 RARLAB License — rar and unrar (non-free packages, not GPL)",
                 }));
  // Tags 1, 2, 3, 4 and 6 need archives in the selection; 5 compresses anything. Links must be
  // left out by kind, because their numbers 0 to 6 overlap these tags.
  for (const StaticMenuEntry& entry : staticMenuEntries()) {
    const bool archiveOnly =
        entry.tag >= 1 && entry.tag <= 6 && entry.tag != 5 && entry.kind != FinderMenuItem::Kind::link;
    SCOPED_TRACE(entry.id.toStdString());
    EXPECT_EQ(entry.shownFor != ShownFor::anySelection, archiveOnly);
  }
}

}  // namespace
}  // namespace tarnwell
