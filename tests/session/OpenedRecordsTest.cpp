// Where an opened copy's entry is after a change: renames of the entry and
// of its folders move it along, in order; nothing else does.
#include <gtest/gtest.h>

#include "session/OpenedRecords.h"

namespace tarnwell {
namespace {

TEST(OpenedRecords, AnEntryFollowsRenamesOfItselfAndItsFolders) {
  const struct {
    const char* name;
    QString path;
    std::vector<EditOp> ops;
    QString followed;
  } cases[] = {
      {"renamed", "note.txt", {EditOp::rename("note.txt", "memo.txt")}, "memo.txt"},
      {"moved into a folder", "note.txt", {EditOp::rename("note.txt", "docs/note.txt")}, "docs/note.txt"},
      {"its folder renamed", "docs/a/x.txt", {EditOp::rename("docs", "papers")}, "papers/a/x.txt"},
      {"a folder of a like name", "docs2/x.txt", {EditOp::rename("docs", "papers")}, "docs2/x.txt"},
      {"renamed twice", "a", {EditOp::rename("a", "b"), EditOp::rename("b", "c")}, "c"},
      {"another entry renamed", "a", {EditOp::rename("b", "c")}, "a"},
      {"deleted", "a", {EditOp::remove({"a"})}, "a"},
      {"something added", "a", {EditOp::add({"/tmp/b"}, "")}, "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(openedRecords::followed(c.path, c.ops), c.followed);
  }
}

}  // namespace
}  // namespace tarnwell
