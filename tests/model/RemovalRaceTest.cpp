// Removing items in a folder another user may write to, while that user
// keeps swapping the item for a link to the victim's files: nothing outside
// ever changes its mode or goes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "LinkSwapper.h"
#include "OtherUser.h"
#include "TestSupport.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

unsigned modeOf(const QString& path) {
  struct stat st {};
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// The removals of one round, as many rounds as the other user swaps (at
// least `rounds`), however the two are scheduled.
void removeWhileSwapping(const QString& item, const test::LinkSwapper& swapper, long rounds) {
  for (long round = 0; round < rounds || (swapper.swaps() < rounds && round < 100 * rounds); ++round) {
    try {
      removeOwnItem(item);
    } catch (const FileSystemError&) {
    }
    try {
      removeItem(item);
    } catch (const FileSystemError&) {
    }
  }
}

TEST(RemovalRace, ASwappedLinkNeverLeadsARemovalOutside) {
  test::OtherUser mallory;
  SKIP_WITHOUT_OTHER_USER(mallory);
  // The victim removes as this user (root, who may change any mode) and as
  // an unprivileged one, whose removal of the other user's folder fails and
  // so meets the swapped name again and again.
  test::OtherUser alice;
  SKIP_WITHOUT_OTHER_USER(alice);
  struct Case {
    const char* name;
    const char* item;     // the name removed, in the shared folder
    bool folderIsTheirs;  // the folder is the other user's (a squatted one)
    bool asAlice;
  };
  const Case cases[] = {
      {"a lock file in a request folder another user made", "launch.lock", true, false},
      {"a lock file in a request folder another user made, removed by a user", "launch.lock", true, true},
      {"our hidden folder in a destination every user may write to", ".tarnwell-1A2B3C4D", false, false},
      {"our hidden folder in a shared destination, removed by a user", ".tarnwell-1A2B3C4D", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    ASSERT_TRUE(test::OtherUser::letThrough(dir.path()));
    // The victim: a private folder and a file in it.
    test::writeFile(dir.file("home/secret"), "secret");
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("home/secret")).constData(), 0600), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(dir.file("home")).constData(), 0700), 0);
    if (k.asAlice) {
      ASSERT_TRUE(alice.own(dir.file("home")));
      ASSERT_TRUE(alice.own(dir.file("home/secret")));
    }
    const QString shared = dir.file("shared");
    ASSERT_TRUE(QDir().mkpath(shared));
    if (k.folderIsTheirs) {
      ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0755), 0);
      ASSERT_TRUE(mallory.own(shared));
    } else {
      ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0777), 0);
    }
    const QString item = shared + '/' + k.item;
    for (const QString& target : {dir.file("home/secret"), dir.file("home")}) {
      test::LinkSwapper swapper(mallory, item, target);
      ASSERT_TRUE(swapper.started());
      const long rounds = 5000;
      if (k.asAlice) {
        const pid_t victim = alice.spawn([&] {
          removeWhileSwapping(item, swapper, rounds);
          return 0;
        });
        ASSERT_GT(victim, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(victim, &status, 0), victim);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      } else {
        removeWhileSwapping(item, swapper, rounds);
      }
      EXPECT_GE(swapper.stop(), rounds);
      EXPECT_EQ(modeOf(dir.file("home")), 0700u);
      EXPECT_EQ(modeOf(dir.file("home/secret")), 0600u);
      EXPECT_EQ(test::readFile(dir.file("home/secret")), "secret");
      EXPECT_EQ(QDir(dir.file("home")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                QStringList{"secret"});
    }
  }
}

// Our own scratch folder with no permissions left is still removed, its
// mode opened up through a descriptor of it; a link inside goes as a link.
TEST(RemovalRace, AClosedFolderOfOursIsOpenedUpAndRemovedWithoutFollowingLinks) {
  test::TempDir dir;
  test::writeFile(dir.file("victim/file"), "keep");
  ASSERT_EQ(::chmod(QFile::encodeName(dir.file("victim")).constData(), 0750), 0);
  test::writeFile(dir.file("work/closed/inner/x"), "x");
  ASSERT_EQ(::symlink(QFile::encodeName(dir.file("victim")).constData(),
                      QFile::encodeName(dir.file("work/closed/link")).constData()),
            0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir.file("work/closed/inner")).constData(), 0), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(dir.file("work/closed")).constData(), 0), 0);
  removeOwnItem(dir.file("work"));
  EXPECT_FALSE(QFileInfo::exists(dir.file("work")));
  EXPECT_EQ(modeOf(dir.file("victim")), 0750u);
  EXPECT_EQ(test::readFile(dir.file("victim/file")), "keep");
}

TEST(RemovalRace, AScratchFolderOfAnotherUserIsNotOursToRemove) {
  test::OtherUser mallory;
  SKIP_WITHOUT_OTHER_USER(mallory);
  test::TempDir dir;
  test::writeFile(dir.file("theirs/f"), "f");
  ASSERT_TRUE(mallory.own(dir.file("theirs")));
  ASSERT_EQ(::chmod(QFile::encodeName(dir.file("theirs")).constData(), 07077), 0);
  EXPECT_THROW(removeOwnItem(dir.file("theirs")), FileSystemError);
  EXPECT_EQ(modeOf(dir.file("theirs")), 07077u);
  EXPECT_EQ(test::readFile(dir.file("theirs/f")), "f");
}

}  // namespace
}  // namespace tarnwell
