// The change watcher's decisions: when a tick looks, which copy it handles,
// and the order in which copies go back.
#include "WindowTestSupport.h"
#include "window/ChangeWatcher.h"

namespace tarnwell::test {
namespace {

// The url is made from the path, so the tests can tell which copy an operation adds. No file is
// written at either place.
ArchiveSession::Opened record(const QString& path) {
  ArchiveSession::Opened r;
  r.path = path;
  r.url = "/tmp/copies/" + path;
  return r;
}

TEST(ChangeWatcher, LooksOnlyWhenNothingElseHappens) {
  struct Case {
    const char* what;
    ChangeWatcher::Conditions c;
    bool looks;
  };
  using C = ChangeWatcher::Conditions;
  // The flags are positional: busy, question up, modal running, application active, window key,
  // typing. Any of the first three blocks a look, and so does typing. Otherwise it is enough that
  // the application is active or the window is key; only when both are false is there no look.
  const std::vector<Case> cases{
      {"idle and in front", C{}, true},
      {"busy", C{true, false, false, true, true}, false},
      {"its question is up", C{false, true, false, true, true}, false},
      {"a modal alert or menu runs", C{false, false, true, true, true}, false},
      {"application in the background, window not key", C{false, false, false, false, false}, false},
      {"application in the background, but the window is key", C{false, false, false, false, true}, true},
      {"application active, another window key", C{false, false, false, true, false}, true},
      {"a name or another field of the window being typed in", C{false, false, false, true, true, true},
       false},
      {"typed in, in the background", C{false, false, false, false, true, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ChangeWatcher::mayLook(c.c), c.looks);
  }
}

TEST(ChangeWatcher, HandlesTheFirstCopyOfTheFirstLevelThatHasOne) {
  std::vector<std::vector<ArchiveSession::Opened>> changed{{}, {record("a"), record("b")}, {record("c")}};
  std::vector<bool> readOnly{false, false, true};
  std::vector<int> asked;
  // Recording each level asked for shows that the search stops at the first level with a changed
  // copy, and does not merely return the right one.
  const auto changedAt = [&](int level) {
    asked.push_back(level);
    return changed[size_t(level)];
  };
  const auto readOnlyAt = [&](int level) { return bool(readOnly[size_t(level)]); };

  ChangeWatcher::Step step = ChangeWatcher::next(3, changedAt, readOnlyAt, true);
  EXPECT_EQ(step.action, ChangeWatcher::Action::ask);
  EXPECT_EQ(step.level, 1);
  EXPECT_EQ(step.record.path, "a");
  EXPECT_EQ(asked, (std::vector<int>{0, 1}));  // level 2 waits for a later tick

  // The same copy is found again; only the last argument differs, and it turns asking into putting
  // back directly.
  step = ChangeWatcher::next(3, changedAt, readOnlyAt, false);
  EXPECT_EQ(step.action, ChangeWatcher::Action::putBack);

  changed[1].clear();
  // With level 1 emptied the search reaches level 2, which is read only. That outranks the last
  // argument, still true here, so the copy is declined instead of asked about.
  step = ChangeWatcher::next(3, changedAt, readOnlyAt, true);
  EXPECT_EQ(step.action, ChangeWatcher::Action::decline);  // read only: never offered
  EXPECT_EQ(step.level, 2);

  changed[2].clear();
  EXPECT_EQ(ChangeWatcher::next(3, changedAt, readOnlyAt, true).action, ChangeWatcher::Action::none);
}

TEST(ChangeWatcher, PutsBackOneLevelAtATimeInTheOrderLevelsFirstOccur) {
  const std::vector<ChangedItem> items{
      {2, record("x")}, {0, record("a")}, {2, record("y")}, {1, record("m")}};
  // The first item's level, 2, decides the group: x and y are gathered although a stands between
  // them. What remains keeps its order, so level 0 stays ahead of level 1.
  auto [mine, rest] = ChangeWatcher::splitFirstLevel(items);
  ASSERT_EQ(mine.size(), 2u);
  EXPECT_EQ(mine[0].opened.path, "x");
  EXPECT_EQ(mine[1].opened.path, "y");
  ASSERT_EQ(rest.size(), 2u);
  EXPECT_EQ(rest[0].level, 0);
  EXPECT_EQ(rest[1].level, 1);

  // The folder part of the record's path becomes the destination, so docs/deep/b.txt returns to
  // docs/deep and top.txt to the top folder, written as an empty string.
  const std::vector<EditOp> ops =
      ChangeWatcher::putBackOperations({{0, record("top.txt")}, {0, record("docs/deep/b.txt")}});
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0], EditOp::add({"/tmp/copies/top.txt"}, ""));
  EXPECT_EQ(ops[1], EditOp::add({"/tmp/copies/docs/deep/b.txt"}, "docs/deep"));
}

}  // namespace
}  // namespace tarnwell::test
