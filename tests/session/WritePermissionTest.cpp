// Who may change an archive file: its own write permission for this user, and
// in a folder with the sticky bit only its owner, the folder's owner or root.
#include <gtest/gtest.h>

#include <cerrno>

#include "session/WritePermission.h"

namespace tarnwell::test {
namespace {

using WritePermission::Facts;

// One row of the table: the facts given to WritePermission::reason and the exact answer expected
// for them.
struct Case {
  const char* name;
  Facts facts;
  // Empty when the user may change the file. The whole optional is compared, so an unexpected
  // reason fails just as a missing one does.
  std::optional<QString> reason;
};

TEST(WritePermission, TheReasonSaysWhyTheUserMayNotChangeTheFile) {
  // Expected for both EACCES and EPERM when file owner and user are the same, here 1000.
  const QString readOnly = QStringLiteral(
      "“a.zip” is read-only: its permissions do not let you write to it, so it cannot be changed. You can "
      "open, drag out and unpack.");
  const QString othersFile = QStringLiteral(
      "“a.zip” belongs to bob, and its permissions do not let you write to it, so it cannot be changed. You "
      "can open, drag out and unpack.");
  // Needs a user who is neither root nor either owner: 1000 against file owner 1001 and folder
  // owner 0. Making the folder owner 1000 lifts the refusal.
  const QString sticky = QStringLiteral(
      "“a.zip” belongs to bob, and in its folder only a file’s owner may replace it, so it cannot be "
      "changed. You can open, drag out and unpack.");
  // The EROFS row has the user owning the file, so the mount must be named instead of the
  // permissions.
  const QString mount = QStringLiteral(
      "“a.zip” is on a disk that is mounted read-only, so it cannot be changed. You can open, drag out and "
      "unpack.");
  // writeError, folderSticky, fileOwner, folderOwner, user
  const Case cases[] = {
      {"own writable file", {0, false, 1000, 1000, 1000}, std::nullopt},
      {"own read-only file", {EACCES, false, 1000, 1000, 1000}, readOnly},
      {"own immutable file", {EPERM, false, 1000, 1000, 1000}, readOnly},
      {"another user's file in a folder the user may write", {EACCES, false, 1001, 1000, 1000}, othersFile},
      {"another user's writable file in an open folder", {0, false, 1001, 1000, 1000}, std::nullopt},
      {"another user's writable file in a sticky folder", {0, true, 1001, 0, 1000}, sticky},
      {"another user's file in the user's own sticky folder", {0, true, 1001, 1000, 1000}, std::nullopt},
      {"own file in a sticky folder", {0, true, 1000, 0, 1000}, std::nullopt},
      {"root in a sticky folder", {0, true, 1001, 1002, 0}, std::nullopt},
      {"a read-only mount", {EROFS, false, 1000, 1000, 1000}, mount},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // "bob" is passed even where the user owns the file, so those rows also check that the owner's
    // name stays out of the text.
    EXPECT_EQ(WritePermission::reason(c.facts, QStringLiteral("a.zip"), QStringLiteral("bob")), c.reason);
  }
}

TEST(WritePermission, ControlCharactersInTheNameAreShown) {
  const auto reason =
      WritePermission::reason({EACCES, false, 1, 1, 1}, QStringLiteral("rtl\u202Etxt.zip"), "x");
  // Stops here on an empty optional, which the next line would dereference.
  ASSERT_TRUE(reason.has_value());
  EXPECT_TRUE(reason->startsWith(QStringLiteral("“rtl\\u202Etxt.zip”"))) << reason->toStdString();
}

}  // namespace
}  // namespace tarnwell::test
