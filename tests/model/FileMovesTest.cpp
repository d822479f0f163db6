/*
 * Moves, copies, removes and finds free names for real files in temporary folders. The rule behind
 * most of the tests is that a taken target makes the operation fail with both sides unchanged;
 * moveItemReplacing is the exception, and for files alone. The MoveRoutes tests put the same
 * demands on four ways of moving, passed to moveItemBy as a parameter. Links must stay links:
 * UserFolder is the outside target they lead to, and intact() tells whether anything reached
 * through them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "TestSupport.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"

using namespace tarnwell;

namespace {

// Gives the bytes the system calls expect. The string is a temporary, so local(path).c_str() is
// valid within the call it is passed to and must not be kept.
std::string local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

// Uses lstat, which does not follow the link; a missing path gives false.
bool isLink(const QString& path) {
  struct stat st;
  return ::lstat(local(path).c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// True for a dangling link too, where QFileInfo::exists would say false, so a link left behind by
// a move or removal is noticed.
bool lexists(const QString& path) {
  struct stat st;
  return ::lstat(local(path).c_str(), &st) == 0;
}

// Masks off the file type, leaving the permission bits with setuid, setgid and sticky. A missing
// path fails the test.
mode_t modeOf(const QString& path) {
  struct stat st;
  EXPECT_EQ(::lstat(local(path).c_str(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

// Arguments come in the order of symlink: target first. A failed assertion in here returns from
// the helper, and the calling test goes on.
void makeLink(const QString& target, const QString& link) {
  ASSERT_EQ(::symlink(local(target).c_str(), local(link).c_str()), 0);
}

// A folder of the user's that a link in another folder points at.
struct UserFolder {
  test::TempDir dir;
  QString path() const { return dir.file("precious"); }
  UserFolder() {
    test::writeFile(dir.file("precious/.secret"), "keep");
    test::writeFile(dir.file("precious/notes.txt"), "notes");
  }
  // Compares the contents, so a file that was emptied or overwritten counts as damage, not just
  // one that was removed.
  bool intact() const {
    return test::readFile(dir.file("precious/.secret")) == "keep" &&
           test::readFile(dir.file("precious/notes.txt")) == "notes";
  }
};

}  // namespace

TEST(FileMoves, UniqueNameSkipsTakenNames) {
  struct Case {
    QStringList taken;
    QString wanted;
    QString expected;
  };
  // The number goes before the last extension and counts up from 2 until the name is free, so
  // x.tar.gz becomes "x.tar 2.gz". A leading dot does not start an extension: .env becomes ".env
  // 2".
  const Case cases[] = {
      {{}, "Report.pdf", "Report.pdf"},
      {{"Report.pdf"}, "Report.pdf", "Report 2.pdf"},
      {{"Report.pdf", "Report 2.pdf"}, "Report.pdf", "Report 3.pdf"},
      {{"Photos/"}, "Photos", "Photos 2"},
      {{"x.tar.gz"}, "x.tar.gz", "x.tar 2.gz"},
      {{"a (joined).zip"}, "a (joined).zip", "a (joined) 2.zip"},
      {{".env"}, ".env", ".env 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.toStdString() + " with " + c.taken.join(",").toStdString());
    test::TempDir dir;
    for (const QString& name : c.taken) {
      // A trailing slash in the table asks for a folder; folders take a name just as files do.
      if (name.endsWith('/'))
        QDir().mkpath(dir.file(name));
      else
        test::writeFile(dir.file(name), "x");
    }
    EXPECT_EQ(uniqueURL(dir.file(c.wanted)), dir.file(c.expected));
  }
}

// A check that followed the link would find no target and call the name free, though a new file
// could not be created beside the link under it.
TEST(FileMoves, UniqueNameCountsADanglingLinkAsTaken) {
  test::TempDir dir;
  makeLink(dir.file("nowhere"), dir.file("a.txt"));
  EXPECT_EQ(uniqueURL(dir.file("a.txt")), dir.file("a 2.txt"));
}

class MoveRoutes : public ::testing::TestWithParam<MoveRoute> {};

// The function gives the tests readable names, such as the route's name at the end in place of an
// index. A route added to the list needs a case here, or it is named "unknown".
INSTANTIATE_TEST_SUITE_P(FileMoves, MoveRoutes,
                         ::testing::Values(MoveRoute::renameNoReplace, MoveRoute::linkThenUnlink,
                                           MoveRoute::claimThenRename, MoveRoute::copyThenRemove),
                         [](const ::testing::TestParamInfo<MoveRoute>& info) {
                           switch (info.param) {
                             case MoveRoute::renameNoReplace:
                               return "renameNoReplace";
                             case MoveRoute::linkThenUnlink:
                               return "linkThenUnlink";
                             case MoveRoute::claimThenRename:
                               return "claimThenRename";
                             case MoveRoute::copyThenRemove:
                               return "copyThenRemove";
                           }
                           return "unknown";
                         });

TEST_P(MoveRoutes, NeverReplacesAUsersFile) {
  test::TempDir dir;
  test::writeFile(dir.file("new.txt"), "new");
  test::writeFile(dir.file("user.txt"), "user");
  try {
    moveItemBy(GetParam(), dir.file("new.txt"), dir.file("user.txt"));
    FAIL() << "the move replaced a file";
  } catch (const FileSystemError& error) {
    // Whichever route is taken, the error must be the same, so that a caller can tell a taken name
    // from other failures.
    EXPECT_EQ(error.errorNumber(), EEXIST);
  }
  EXPECT_EQ(test::readFile(dir.file("user.txt")), "user");
  EXPECT_EQ(test::readFile(dir.file("new.txt")), "new");
  // Just the two files: a refused move leaves no claim or half-made copy behind. Hidden names are
  // listed because such an item may start with a dot.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 2);
}

TEST_P(MoveRoutes, NeverReplacesAUsersFolder) {
  if (GetParam() == MoveRoute::linkThenUnlink) GTEST_SKIP() << "folders cannot be hard-linked";
  test::TempDir dir;
  test::writeFile(dir.file("new/a.txt"), "new");
  QDir().mkpath(dir.file("user"));  // empty: a plain rename would replace it
  EXPECT_THROW(moveItemBy(GetParam(), dir.file("new"), dir.file("user")), FileSystemError);
  EXPECT_TRUE(QDir(dir.file("user")).isEmpty());
  EXPECT_EQ(test::readFile(dir.file("new/a.txt")), "new");
}

TEST_P(MoveRoutes, PutsFileFolderAndLinkInPlace) {
  test::TempDir dir;
  UserFolder user;
  test::writeFile(dir.file("file.txt"), "bytes");
  test::writeFile(dir.file("folder/inner/x.txt"), "x");
  // One link inside a folder and one on its own, since a route that copies has to recreate both
  // and must not enter the user's folder.
  makeLink(user.path(), dir.file("folder/link"));
  makeLink(user.path(), dir.file("link"));
  QDir().mkpath(dir.file("out"));

  moveItemBy(GetParam(), dir.file("file.txt"), dir.file("out/file.txt"));
  EXPECT_EQ(test::readFile(dir.file("out/file.txt")), "bytes");
  EXPECT_FALSE(lexists(dir.file("file.txt")));

  moveItemBy(GetParam(), dir.file("link"), dir.file("out/link"));
  EXPECT_TRUE(isLink(dir.file("out/link")));
  EXPECT_FALSE(lexists(dir.file("link")));

  if (GetParam() != MoveRoute::linkThenUnlink) {
    moveItemBy(GetParam(), dir.file("folder"), dir.file("out/folder"));
    EXPECT_EQ(test::readFile(dir.file("out/folder/inner/x.txt")), "x");
    EXPECT_TRUE(isLink(dir.file("out/folder/link")));
    EXPECT_FALSE(lexists(dir.file("folder")));
  }
  EXPECT_TRUE(user.intact());
  // Looks for leftover working items by their prefix. entryList covers this one folder and does
  // not go down into out.
  EXPECT_TRUE(
      QDir(dir.path()).entryList(QStringList{".tarnwell-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
}

TEST(FileMoves, MoveItemRefusesATakenName) {
  test::TempDir dir;
  test::writeFile(dir.file("a"), "a");
  test::writeFile(dir.file("b"), "b");
  EXPECT_THROW(moveItem(dir.file("a"), dir.file("b")), FileSystemError);
  EXPECT_EQ(test::readFile(dir.file("b")), "b");
  // The refused move left its source usable, so the same file can still go to a free name.
  moveItem(dir.file("a"), dir.file("c"));
  EXPECT_EQ(test::readFile(dir.file("c")), "a");
}

TEST(FileMoves, ReplacingMoveReplacesAFileButNeverAFolder) {
  test::TempDir dir;
  test::writeFile(dir.file("new"), "new");
  test::writeFile(dir.file("old"), "old");
  moveItemReplacing(dir.file("new"), dir.file("old"));
  EXPECT_EQ(test::readFile(dir.file("old")), "new");
  EXPECT_FALSE(lexists(dir.file("new")));

  test::writeFile(dir.file("again"), "again");
  QDir().mkpath(dir.file("folder"));
  // The folder is empty, so a replacing move that first cleared the target would succeed here and
  // lose it.
  EXPECT_THROW(moveItemReplacing(dir.file("again"), dir.file("folder")), FileSystemError);
  EXPECT_TRUE(QFileInfo(dir.file("folder")).isDir());
  EXPECT_EQ(test::readFile(dir.file("again")), "again");
}

TEST(FileMoves, CopyKeepsLinksAsLinksAndNeverEntersThem) {
  test::TempDir dir;
  UserFolder user;
  test::writeFile(dir.file("src/a.txt"), "a");
  makeLink(user.path(), dir.file("src/to-user"));
  copyItem(dir.file("src"), dir.file("copy"));
  EXPECT_TRUE(isLink(dir.file("copy/to-user")));
  EXPECT_EQ(QFileInfo(dir.file("copy/to-user")).symLinkTarget(), user.path());
  // The copy and the source go through different removal functions, and both have to drop the link
  // without following it.
  removeOwnItem(dir.file("copy"));
  removeItem(dir.file("src"));
  EXPECT_FALSE(lexists(dir.file("copy")));
  EXPECT_FALSE(lexists(dir.file("src")));
  EXPECT_TRUE(user.intact());
}

TEST(FileMoves, CopyKeepsModesAndDates) {
  test::TempDir dir;
  test::writeFile(dir.file("src/locked/file.txt"), "text");
  ASSERT_EQ(::chmod(local(dir.file("src/locked/file.txt")).c_str(), 0640), 0);
  // Locked last, and a copy needs the same order: a folder already at 0555 takes no new files from
  // an ordinary user, so the mode must be set after the contents are in.
  ASSERT_EQ(::chmod(local(dir.file("src/locked")).c_str(), 0555), 0);
  const QDateTime date = QDateTime::fromSecsSinceEpoch(1500000000);
  {
    // ReadWrite keeps the text, where WriteOnly alone would empty the file. The block closes the
    // file before the copy begins.
    QFile f(dir.file("src/locked/file.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(f.setFileTime(date, QFileDevice::FileModificationTime));
  }
  copyItem(dir.file("src"), dir.file("copy"));
  EXPECT_EQ(modeOf(dir.file("copy/locked")), 0555u);
  EXPECT_EQ(modeOf(dir.file("copy/locked/file.txt")), 0640u);
  EXPECT_EQ(QFileInfo(dir.file("copy/locked/file.txt")).lastModified(), date);
  EXPECT_EQ(test::readFile(dir.file("copy/locked/file.txt")), "text");
  // Our own copy can always be removed again.
  removeOwnItem(dir.file("copy"));
  EXPECT_FALSE(lexists(dir.file("copy")));
}

TEST(FileMoves, CopyMakesFifosAnewWithoutOpeningThem) {
  test::TempDir dir;
  QDir().mkpath(dir.file("src"));
  ASSERT_EQ(::mkfifo(local(dir.file("src/pipe")).c_str(), 0600), 0);
  copyItem(dir.file("src"), dir.file("copy"));  // would block if the FIFO were opened
  struct stat st;
  // lstat reads the type without opening the pipe, so the test itself cannot block either.
  ASSERT_EQ(::lstat(local(dir.file("copy/pipe")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(FileMoves, CopyRefusesAnExistingTarget) {
  test::TempDir dir;
  test::writeFile(dir.file("a"), "a");
  test::writeFile(dir.file("b"), "b");
  EXPECT_THROW(copyItem(dir.file("a"), dir.file("b")), FileSystemError);
  EXPECT_EQ(test::readFile(dir.file("b")), "b");
}

TEST(FileMoves, RemoveTakesTheLinkNotWhatItPointsAt) {
  test::TempDir dir;
  UserFolder user;
  makeLink(user.path(), dir.file("top-link"));
  test::writeFile(dir.file("tree/a.txt"), "a");
  makeLink(user.path(), dir.file("tree/inner-link"));
  removeItem(dir.file("top-link"));
  removeOwnItem(dir.file("tree"));
  EXPECT_FALSE(lexists(dir.file("top-link")));
  EXPECT_FALSE(lexists(dir.file("tree")));
  EXPECT_TRUE(user.intact());
  // Removing what is not there counts as done and does not throw.
  EXPECT_NO_THROW(removeItem(dir.file("nothing-here")));
}
