/*
 * Tests the text rules for entry paths and the removal of macOS extras from a folder on disk. The
 * path tests run tables of names through functions that work on strings alone. The removal tests
 * build a tree in a temporary folder, call removeMacJunk and then look at what is gone and what is
 * left, also outside the tree where links lead. The last one takes its tree from the zip and unzip
 * programs, so it needs both installed.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "TestSupport.h"
#include "model/ArchiveEntry.h"
#include "model/EntryPaths.h"

using namespace tarnwell;

// Slashes and backslashes both separate components; empty ones and "." are dropped, and a name
// with nothing left gives nullopt. A ".." is kept and not resolved, so a/../b does not become b
// and hasParentComponent can still find it.
TEST(EntryPaths, NormalFormKeepsParentComponentsAndDropsTheRest) {
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"./docs/a.txt", QString("docs/a.txt")},
      {"/abs/x/", QString("abs/x")},
      {"dir\\sub\\f", QString("dir/sub/f")},
      {"\\abs\\x\\", QString("abs/x")},
      {"a//./b", QString("a/b")},
      {"a/./b/.", QString("a/b")},
      {"././a", QString("a")},
      {".//a", QString("a")},
      {"./../x", QString("../x")},
      {"../up", QString("../up")},
      {"..", QString("..")},
      {"a/../b", QString("a/../b")},
      {"a\\..\\..\\b", QString("a/../../b")},
      {"/../etc/passwd", QString("../etc/passwd")},
      {"...", QString("...")},
      {".hidden", QString(".hidden")},
      {"dir/.hidden/", QString("dir/.hidden")},
      {"a.b/c", QString("a.b/c")},
      {"名前/ファイル.txt", QString::fromUtf8("名前/ファイル.txt")},
      {"with space/ x ", QString("with space/ x ")},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"\\", std::nullopt},
      {"/./", std::nullopt},
      {"././/./", std::nullopt},
      {".\\.\\", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(normalizeEntryPath(QString::fromUtf8(raw)), expected);
  }
}

// The names tools list, most of them in normal form already: those come
// back as they are, sharing their text; the others get their normal form.
TEST(EntryPaths, ListedNamesGetTheirNormalForm) {
  // Names such as a/.b/..c and "..." come close to a dropped component but are in normal form, so
  // a quick check for a dot after a slash is not enough to tell the two kinds apart.
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"a", QString("a")},
      {"a/b", QString("a/b")},
      {"dir/file.txt", QString("dir/file.txt")},
      {"sp ", QString("sp ")},
      {" lead", QString(" lead")},
      {"trail ", QString("trail ")},
      {".hidden", QString(".hidden")},
      {"a/.b", QString("a/.b")},
      {"a/.b/..c", QString("a/.b/..c")},
      {"...", QString("...")},
      {"ünï/ä", QString::fromUtf8("ünï/ä")},
      {"ünï/x", QString::fromUtf8("ünï/x")},
      {"..", QString("..")},
      {"../x", QString("../x")},
      {"a/../b", QString("a/../b")},
      {"./a", QString("a")},
      {"././a", QString("a")},
      {"a/./b", QString("a/b")},
      {"a/.", QString("a")},
      {"x/./", QString("x")},
      {"/abs", QString("abs")},
      {"/abs/x", QString("abs/x")},
      {"dir/", QString("dir")},
      {"a/b/", QString("a/b")},
      {"a//b", QString("a/b")},
      {"a\\b", QString("a/b")},
      {"back\\slash", QString("back/slash")},
      {"\\a", QString("a")},
      {".", std::nullopt},
      {"./", std::nullopt},
      {"./.", std::nullopt},
      {"/", std::nullopt},
      {"//", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [raw, expected] : cases) {
    SCOPED_TRACE(raw);
    const QString name = QString::fromUtf8(raw);
    const std::optional<QString> path = normalizeEntryPath(name);
    EXPECT_EQ(path, expected);
    // Compares the addresses of the text, not the text: an equal string in a buffer of its own
    // would fail here. constData does not detach, so asking for the address leaves the sharing as
    // it is.
    if (path && *path == name) EXPECT_EQ(path->constData(), name.constData());
  }
}

// A path without a slash gives the empty string, which stands for the top level. The parent of
// "../x" is "..", as no component is resolved.
TEST(EntryPaths, ParentPathIsTheTextBeforeTheLastSlash) {
  EXPECT_EQ(entryParentPath("a/b/c.txt"), "a/b");
  EXPECT_EQ(entryParentPath("c.txt"), "");
  EXPECT_EQ(entryParentPath("../x"), "..");
  EXPECT_EQ(ArchiveEntry("a/b/c.txt").parentPath(), "a/b");
}

TEST(EntryPaths, EntryNameIsTheLastComponent) {
  // One trailing slash does not count as an empty last component, so a/b/ is named b. A lone slash
  // has no component to give and stays as it is.
  const std::pair<const char*, const char*> cases[] = {
      {"a/b/c.txt", "c.txt"}, {"c.txt", "c.txt"}, {"a/b/", "b"}, {"dir", "dir"}, {"/", "/"}, {"", ""},
  };
  for (const auto& [path, name] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ArchiveEntry(path).name(), name);
  }
}

TEST(EntryPaths, ParentComponentIsFoundAtAnyPlace) {
  // The two dots must be a whole component: a/.. matches, while a/..b and a/b.. merely contain
  // them.
  const std::pair<const char*, bool> cases[] = {
      {"../x", true},   {"a/../b", true}, {"a/..", true},   {"..", true},
      {"a/..b", false}, {"...", false},   {"a/b..", false}, {"a/b", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(hasParentComponent(path), expected);
  }
}

TEST(EntryPaths, MacExtrasAreDsStoreDotUnderscoreAndMacosxAnywhere) {
  // __MACOSX and .DS_Store must match a whole component, so __MACOSX_old and x.DS_Store are not
  // extras. For "._" the start of a component is enough, and the two characters alone count too.
  const std::pair<const char*, bool> cases[] = {
      {"docs/._notes.txt", true},
      {"__MACOSX/a", true},
      {"__MACOSX", true},
      {"a/__MACOSX/b/c", true},
      {"x/.DS_Store", true},
      {".DS_Store", true},
      {"._", true},
      {"/__MACOSX/", true},
      {"docs/.git/config", false},
      {"My__MACOSX", false},
      {"__MACOSX_old/a", false},
      {"x.DS_Store", false},
      {".DS_Store_backup", false},
      {"a_._b", false},
      {".gitignore", false},
      {"", false},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(isMacJunkPath(path), expected);
  }
  // Takes a single name and does not split it: "a/._x" begins with a, so it is no match here,
  // although isMacJunkPath would find the second component.
  EXPECT_TRUE(isMacJunkName("._x"));
  EXPECT_FALSE(isMacJunkName("a/._x"));
}

TEST(EntryPaths, RemoveMacJunkClearsEveryDepthAndKeepsOtherDotFiles) {
  test::TempDir dir;
  const QString root = dir.file("out");
  for (const char* junk : {"__MACOSX/._a.txt", "__MACOSX/docs/._b.txt", "__MACOSX/docs/.DS_Store",
                           ".DS_Store", "docs/.DS_Store", "docs/deep/er/.DS_Store", "docs/._a.txt", "._top"})
    test::writeFile(root + "/" + junk, "junk");
  // Folders with junk names below the top, holding folders but no files: they must go as whole
  // trees, not just lose the junk files in them.
  QDir().mkpath(root + "/docs/__MACOSX/sub");
  QDir().mkpath(root + "/docs/._folder/inner");
  // Names that nearly match, ordinary dot files, and neighbours of junk: docs/deep/er loses its
  // .DS_Store but must stay, with its other file.
  const QStringList kept = {"a.txt",        "docs/a.txt",        ".gitignore",      "docs/.git/config",
                            "My__MACOSX/x", "docs/deep/er/file", ".DS_Store_backup"};
  for (const QString& k : kept) test::writeFile(root + "/" + k, "keep");

  removeMacJunk(root);

  for (const char* gone : {"__MACOSX", ".DS_Store", "docs/.DS_Store", "docs/deep/er/.DS_Store",
                           "docs/._a.txt", "._top", "docs/__MACOSX", "docs/._folder"}) {
    EXPECT_FALSE(QFileInfo::exists(root + "/" + gone)) << gone;
  }
  for (const QString& k : kept) EXPECT_TRUE(QFileInfo::exists(root + "/" + k)) << k.toStdString();
}

TEST(EntryPaths, RemoveMacJunkNeverFollowsALinkOutOfTheFolder) {
  test::TempDir dir;
  const QString root = dir.file("out");
  // Lies beside the cleaned folder and is full of junk names, so a walk that went through a link
  // would leave visible damage here.
  const QString outside = dir.file("outside");
  test::writeFile(outside + "/.DS_Store", "user's");
  test::writeFile(outside + "/._resource", "user's");
  test::writeFile(outside + "/__MACOSX/x", "user's");
  test::writeFile(dir.file("lonely/.DS_Store"), "user's");
  test::writeFile(root + "/a.txt", "a");
  QDir().mkpath(root + "/sub");
  // A plain link into the outside folder, and links that carry junk names
  // themselves: only the links go, never what they point at.
  ASSERT_TRUE(QFile::link(outside, root + "/link"));
  // This link has a folder's junk name and leads to a folder. Deleting it recursively through the
  // link would empty the outside folder.
  ASSERT_TRUE(QFile::link(outside, root + "/sub/__MACOSX"));
  ASSERT_TRUE(QFile::link(outside + "/.DS_Store", root + "/sub/.DS_Store"));
  ASSERT_TRUE(QFile::link(dir.file("lonely"), root + "/._lonely"));

  removeMacJunk(root);

  // These paths do not pass through a link, so they show the targets themselves.
  EXPECT_TRUE(QFileInfo::exists(outside + "/.DS_Store"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/._resource"));
  EXPECT_TRUE(QFileInfo::exists(outside + "/__MACOSX/x"));
  EXPECT_TRUE(QFileInfo::exists(dir.file("lonely/.DS_Store")));
  // isSymLink asks about the link itself. For the three junk names below, false means the link is
  // gone, whereas exists() would follow it and answer for the target.
  EXPECT_TRUE(QFileInfo(root + "/link").isSymLink());
  EXPECT_FALSE(QFileInfo(root + "/sub/__MACOSX").isSymLink());
  EXPECT_FALSE(QFileInfo(root + "/sub/.DS_Store").isSymLink());
  EXPECT_FALSE(QFileInfo(root + "/._lonely").isSymLink());
  EXPECT_TRUE(QFileInfo::exists(root + "/a.txt"));
}

// Neither a missing path nor a plain file given as the folder is an error, and the file is left in
// place.
TEST(EntryPaths, RemoveMacJunkOfAMissingFolderDoesNothing) {
  test::TempDir dir;
  removeMacJunk(dir.file("not-there"));
  test::writeFile(dir.file("file"), "x");
  removeMacJunk(dir.file("file"));
  EXPECT_TRUE(QFileInfo::exists(dir.file("file")));
}

TEST(EntryPaths, RemoveMacJunkWorksOnWhatTheToolsUnpacked) {
  // A ZIP as other systems make it, unpacked by the real unzip.
  test::TempDir dir;
  const QString src = dir.file("src");
  test::writeFile(src + "/Report/page.txt", "text");
  test::writeFile(src + "/Report/.DS_Store", "x");
  test::writeFile(src + "/Report/.gitignore", "*.o");
  test::writeFile(src + "/__MACOSX/Report/._page.txt", "fork");
  QProcess zip;
  // Run from inside src so that the names in the archive start at Report and __MACOSX.
  zip.setWorkingDirectory(src);
  zip.start("zip", {"-qr", dir.file("a.zip"), "Report", "__MACOSX"});
  // Also false when the program could not be started, so a missing tool stops the test here.
  ASSERT_TRUE(zip.waitForFinished(60000));
  ASSERT_EQ(zip.exitCode(), 0);
  QProcess unzip;
  unzip.start("unzip", {"-q", dir.file("a.zip"), "-d", dir.file("out")});
  ASSERT_TRUE(unzip.waitForFinished(60000));
  ASSERT_EQ(unzip.exitCode(), 0);
  // Makes sure the junk really was unpacked; without it the checks at the end could pass with
  // nothing removed.
  ASSERT_TRUE(QFileInfo::exists(dir.file("out/__MACOSX/Report/._page.txt")));

  removeMacJunk(dir.file("out"));

  EXPECT_FALSE(QFileInfo::exists(dir.file("out/__MACOSX")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("out/Report/.DS_Store")));
  EXPECT_TRUE(QFileInfo::exists(dir.file("out/Report/.gitignore")));
  EXPECT_TRUE(QFileInfo::exists(dir.file("out/Report/page.txt")));
}
