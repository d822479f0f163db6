/*
 * Checks how folders are staged for packing without their dot-named items. Each test builds real
 * files and links in a temporary folder, passes paths to a Stage, and compares the listing of the
 * returned path with the expected one. A folder holding dot items comes back as a copy under the
 * stage's work folder, and other paths come back unchanged. The given folders and the targets of
 * links must stay as they were. The work folder exists from the first copy until cleanup() or the
 * end of the Stage.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "TestSupport.h"
#include "model/HiddenFiles.h"
#include "model/WorkFolders.h"

using namespace tarnwell;

namespace {

// Gives the path in the bytes the file system uses, as lstat, chmod and symlink take. The returned
// string is a temporary, so its c_str() holds only until the end of the calling expression.
std::string local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Every item below a folder, relative, sorted; links are listed, not entered.
QStringList tree(const QString& folder) {
  QStringList items;
  // Without Hidden the dot items would be missing from the listing, and the checks that they are
  // gone from the copy would pass for nothing. System brings in links whose target is missing.
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) items.append(QDir(folder).relativeFilePath(it.next()));
  // The iterator promises no order, so the list is sorted before it is compared with a fixed one.
  items.sort();
  return items;
}

// Uses lstat because stat would follow the link and report on its target instead.
bool isLink(const QString& path) {
  struct stat st;
  return ::lstat(local(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type, so
// the result compares directly with a value such as 0555.
mode_t modeOf(const QString& path) {
  struct stat st;
  EXPECT_EQ(::lstat(local(path).c_str(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

void makeProject(const test::TempDir& dir) {
  test::writeFile(dir.file("Project/.git/config"), "config");
  test::writeFile(dir.file("Project/.git/objects/ab/cdef"), "object");
  test::writeFile(dir.file("Project/src/.DS_Store"), "junk");
  test::writeFile(dir.file("Project/src/main.c"), "int main() {}");
}

// Written in the order tree() sorts to: a dot comes before letters, so ".git" stands before "src"
// and "src/.DS_Store" before "src/main.c".
const QStringList projectTree = {
    ".git", ".git/config",   ".git/objects", ".git/objects/ab", ".git/objects/ab/cdef",
    "src",  "src/.DS_Store", "src/main.c"};

}  // namespace

TEST(HiddenFiles, CopyLeavesOutEveryDotNamedItem) {
  test::TempDir dir;
  makeProject(dir);
  HiddenFiles::Stage stage;
  const QString staged = stage.stageItem(dir.file("Project"));
  // Stops the test here, since with the original path every later check would look at the user's
  // folder and not at a copy.
  ASSERT_NE(staged, dir.file("Project"));
  EXPECT_EQ(QFileInfo(staged).fileName(), "Project");
  EXPECT_EQ(tree(staged), (QStringList{"src", "src/main.c"}));
  EXPECT_EQ(test::readFile(staged + "/src/main.c"), "int main() {}");
  EXPECT_EQ(tree(dir.file("Project")), projectTree);  // the given folder is untouched

  // <work folder>/<UUID>/Project, the work folder in the temp root.
  ASSERT_TRUE(stage.folder());
  const QString uuidFolder = QFileInfo(staged).absolutePath();
  EXPECT_EQ(QFileInfo(uuidFolder).absolutePath(), *stage.folder());
  EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                  .match(QFileInfo(uuidFolder).fileName())
                  .hasMatch());
  EXPECT_TRUE(QRegularExpression("^leave-out-hidden-[0-9A-F]{8}$")
                  .match(QFileInfo(*stage.folder()).fileName())
                  .hasMatch());
  EXPECT_EQ(QFileInfo(*stage.folder()).absolutePath(), tempRoot());

  stage.cleanup();
  // The folder is gone from the disk, but the optional still holds its path, which is why it can
  // be dereferenced after cleanup().
  EXPECT_FALSE(QFileInfo::exists(*stage.folder()));
  EXPECT_TRUE(stage.folder());  // keeps its value
}

TEST(HiddenFiles, WhatNeedsNoCopyIsReturnedAsItIs) {
  test::TempDir dir;
  test::writeFile(dir.file("Plain/a/b.txt"), "b");
  test::writeFile(dir.file(".env"), "SECRET=1");
  test::writeFile(dir.file("notes.txt"), "notes");
  HiddenFiles::Stage stage;
  // Four ways to need no copy: a folder without dot items, a dot-named file given directly, a
  // plain file and a path that does not exist. The order of the list is kept too.
  const QStringList items = {dir.file("Plain"), dir.file(".env"), dir.file("notes.txt"), dir.file("gone")};
  EXPECT_EQ(stage.stage(items), items);
  EXPECT_FALSE(stage.folder());
  stage.cleanup();  // nothing to do
  EXPECT_FALSE(stage.folder());
}

TEST(HiddenFiles, FoldersOfTheSameNameGetFoldersOfTheirOwn) {
  test::TempDir dir;
  test::writeFile(dir.file("one/Docs/.hidden"), "1");
  test::writeFile(dir.file("one/Docs/a.txt"), "a");
  test::writeFile(dir.file("two/Docs/.hidden"), "2");
  test::writeFile(dir.file("two/Docs/b.txt"), "b");
  HiddenFiles::Stage stage;
  const QStringList staged = stage.stage({dir.file("one/Docs"), dir.file("two/Docs")});
  ASSERT_EQ(staged.size(), 2);
  EXPECT_EQ(QFileInfo(staged[0]).fileName(), "Docs");
  EXPECT_EQ(QFileInfo(staged[1]).fileName(), "Docs");
  // Both copies keep the name "Docs", so they can stand side by side only under different parents.
  // In one parent, a.txt and b.txt would end up in the same folder.
  EXPECT_NE(QFileInfo(staged[0]).absolutePath(), QFileInfo(staged[1]).absolutePath());
  EXPECT_EQ(tree(staged[0]), QStringList{"a.txt"});
  EXPECT_EQ(tree(staged[1]), QStringList{"b.txt"});
}

TEST(HiddenFiles, LinksToAUsersFolderSurviveStaging) {
  test::TempDir user;
  test::writeFile(user.file("precious/.secret"), "keep");
  test::writeFile(user.file("precious/notes.txt"), "notes");
  // Taken before any staging, so that a change made through one of the links shows up in the later
  // comparisons.
  const QStringList userTree = tree(user.path());

  test::TempDir dir;
  test::writeFile(dir.file("Project/.env"), "SECRET=1");
  test::writeFile(dir.file("Project/readme"), "read me");
  ASSERT_EQ(::symlink(local(user.file("precious")).c_str(), local(dir.file("Project/link")).c_str()), 0);
  ASSERT_EQ(::symlink(local(user.file("precious")).c_str(), local(dir.file("Project/.hidden-link")).c_str()),
            0);
  ASSERT_EQ(::symlink(local(user.file("precious")).c_str(), local(dir.file("linked-folder")).c_str()), 0);

  {
    // The inner block ends the stage's life before the checks that follow it, so they also cover
    // what its destructor removes. A removal that followed "link" would empty the user's folder.
    HiddenFiles::Stage stage;
    const QString staged = stage.stageItem(dir.file("Project"));
    EXPECT_EQ(tree(staged), (QStringList{"link", "readme"}));
    EXPECT_TRUE(isLink(staged + "/link"));
    EXPECT_EQ(QFileInfo(staged + "/link").symLinkTarget(), user.file("precious"));
    // A link given directly is packed as it is, never staged as the folder
    // it points to.
    EXPECT_EQ(stage.stageItem(dir.file("linked-folder")), dir.file("linked-folder"));
    EXPECT_EQ(tree(user.path()), userTree);
  }  // the stage cleans up as it goes
  EXPECT_EQ(tree(user.path()), userTree);
  EXPECT_EQ(test::readFile(user.file("precious/.secret")), "keep");
  EXPECT_TRUE(isLink(dir.file("Project/.hidden-link")));
}

TEST(HiddenFiles, ReadOnlyFoldersAreEmptiedOfDotItemsAndKeepTheirModes) {
  test::TempDir dir;
  test::writeFile(dir.file("Project/locked/.env"), "SECRET=1");
  test::writeFile(dir.file("Project/locked/keep.txt"), "keep");
  test::writeFile(dir.file("Project/.cache/deep/x"), "x");
  // The modes are set after the files are written, as an ordinary user cannot add entries to a
  // folder without write permission. The same rule makes removing entries from such folders hard.
  ASSERT_EQ(::chmod(local(dir.file("Project/.cache/deep")).c_str(), 0500), 0);
  ASSERT_EQ(::chmod(local(dir.file("Project/.cache")).c_str(), 0500), 0);
  ASSERT_EQ(::chmod(local(dir.file("Project/locked")).c_str(), 0555), 0);
  ASSERT_EQ(::chmod(local(dir.file("Project")).c_str(), 0555), 0);

  HiddenFiles::Stage stage;
  const QString staged = stage.stageItem(dir.file("Project"));
  EXPECT_EQ(tree(staged), (QStringList{"locked", "locked/keep.txt"}));
  EXPECT_EQ(modeOf(staged), 0555u);
  EXPECT_EQ(modeOf(staged + "/locked"), 0555u);
  // The copy has the read-only modes as well, so cleanup has to delete entries from folders that
  // do not allow writing.
  stage.cleanup();
  EXPECT_FALSE(QFileInfo::exists(*stage.folder()));
}
