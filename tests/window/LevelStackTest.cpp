// Moving between folders and levels: what Up and Back do, the path bar's
// items, and going out level by level until the user cancels.
#include "WindowTestSupport.h"
#include "window/LevelStack.h"

namespace tarnwell::test {
namespace {

// No test here writes these archives; a level needs a session to hold, and the path gives the
// title shown in the path bar.
std::shared_ptr<ArchiveSession> sessionOn(const QString& path) {
  return std::make_shared<ArchiveSession>(path, ArchiveFormat(ArchiveFormat::zip));
}

class Levels : public WindowTest {
protected:
  // The initialiser may use dir because the base class is constructed before this member.
  LevelStack stack{sessionOn(dir.file("outer.zip"))};
  void pushInner(const QString& name, const QString& entryPath) {
    // The new level starts in its top folder with nothing to go back to, so Up and Back both leave
    // it at first.
    stack.push(Level{sessionOn(dir.file(name)), ArchiveEntry(entryPath), QString(), {}});
  }
};

TEST_F(Levels, UpAndBackStepsFollowTheFolderTheHistoryAndTheLevels) {
  using Move = LevelStack::Move;
  EXPECT_EQ(stack.upStep().move, Move::beep);
  EXPECT_EQ(stack.backStep().move, Move::beep);

  EXPECT_TRUE(stack.showFolder("a", true));
  EXPECT_TRUE(stack.showFolder("a/b", true));
  EXPECT_FALSE(stack.showFolder("a/b", true));  // the same folder: nothing, no history
  // The history holds the folders left behind, oldest first, and not the current one: a/b is open,
  // "" and "a" are remembered.
  EXPECT_EQ(stack.top().history, (QStringList{"", "a"}));

  // upStep and backStep only describe a move and change nothing, so the caller has to carry it
  // out. Here a/b is still open when backStep is asked next.
  LevelStack::Step up = stack.upStep();
  EXPECT_EQ(up.move, Move::showFolder);
  EXPECT_EQ(up.folder, "a");
  EXPECT_TRUE(up.remember);
  EXPECT_EQ(up.select, "a/b");

  LevelStack::Step back = stack.backStep();
  EXPECT_EQ(back.move, Move::showFolder);
  EXPECT_EQ(back.folder, "a");
  EXPECT_FALSE(back.remember);
  // Back takes the entry off the history and then shows the folder without remembering it. That
  // leaves only "", so the next Back leads to the top instead of returning to a/b.
  stack.dropLastHistory();
  stack.showFolder(back.folder, false);
  EXPECT_EQ(stack.backStep().folder, "");

  pushInner("inner.zip", "a/inner.zip");
  EXPECT_EQ(stack.upStep().move, Move::leaveLevel);
  EXPECT_EQ(stack.backStep().move, Move::leaveLevel);
  ASSERT_TRUE(stack.pop());
  EXPECT_EQ(stack.top().folder, "a");  // the level below kept its place
  EXPECT_FALSE(stack.pop());           // never the archive file
}

TEST_F(Levels, PathItemsNameEachLevelAndFolder) {
  stack.showFolder("a/b", true);
  pushInner("inner.zip", "a/b/inner.zip");
  stack.showFolder("x", true);
  QStringList titles;
  QStringList targets;
  for (const auto& item : stack.pathItems()) {
    titles << item.title;
    targets << QString::number(item.level) + ':' + item.folder;
  }
  EXPECT_EQ(titles, (QStringList{"outer.zip", "a", "b", "inner.zip", "x"}));
  // Each target is the level's index and the folder within it, so "1:" is the top of inner.zip and
  // "0:a/b" a folder of the outer archive.
  EXPECT_EQ(targets, (QStringList{"0:", "0:a", "0:a/b", "1:", "1:x"}));
}

TEST_F(Levels, SettledFolderFallsBackToTheTopWhenItVanished) {
  stack.showFolder("gone", true);
  const FolderIndex index({ArchiveEntry("kept")}, false);
  EXPECT_TRUE(stack.settleFolder(index));
  EXPECT_EQ(stack.top().folder, "");
  // The vanished folder is not added to the history, so Back cannot lead to it.
  EXPECT_EQ(stack.top().history, QStringList{""});
}

TEST_F(Levels, WalkingOutStopsWhereTheUserCancels) {
  pushInner("one.zip", "one.zip");
  pushInner("two.zip", "two.zip");
  struct Case {
    const char* what;
    int cancelAtLevel;  // the level whose leaving is cancelled, -1 none
    int topAfter;
    bool shown;
  };
  for (const Case& c : {Case{"all the way out", -1, 0, true}, Case{"cancel at the inner one", 2, 2, false},
                        Case{"cancel at the middle one", 1, 1, false}}) {
    SCOPED_TRACE(c.what);
    // Each case walks on its own stack of three levels, with top index 2, and leaves the fixture's
    // stack alone.
    LevelStack walk(stack.at(0).session);
    walk.push(stack.at(1));
    walk.push(stack.at(2));
    QStringList shown;
    // The second callback pops a level and only then continues, so that the walk sees the new top.
    // With a cancel at level 1, level 2 is left, the next call returns without continuing, the top
    // stays at 1 and no folder is shown. The value -1 matches no level, so that walk reaches level
    // 0 and shows "docs".
    LevelStack::walkTo(
        0, "docs", [&] { return walk.topIndex(); },
        [&](std::function<void()> then) {
          if (walk.topIndex() == c.cancelAtLevel) return;  // Cancel: the continuation never runs
          walk.pop();
          then();
        },
        [&](const QString& folder) { shown << folder; });
    EXPECT_EQ(walk.topIndex(), c.topAfter);
    EXPECT_EQ(shown, c.shown ? QStringList{"docs"} : QStringList{});
  }
}

}  // namespace
}  // namespace tarnwell::test
