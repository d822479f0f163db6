// The shortcut for listed names gives what normalizeEntryPath gives.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "engines/ListedNames.h"
#include "model/EntryPaths.h"

namespace tarnwell {
namespace {

TEST(ListedNames, SameAnswerAsTheNormalForm) {
  const char* const names[] = {
      "a",       "dir/file.txt", "sp ",    " lead", "./a",  "././a", "a/./b", "a/.", ".",    "./",
      "/",       "//",           "/abs/x", "dir/",  "a//b", "a\\b",  "\\a",   "..",  "../x", "a/../b",
      ".hidden", "a/.b/..c",     "...",    "ünï/ä", "./.",  "a/b/",  "",      "x/./"};
  for (const char* raw : names) {
    SCOPED_TRACE(raw);
    const QString name = QString::fromUtf8(raw);
    // Neither answer is written out: normalizeEntryPath sets the expected one, so a change to its
    // rules must be followed in the shortcut. The table puts plain names beside ones with dots,
    // doubled slashes and backslashes.
    EXPECT_EQ(normalizeListedName(name), normalizeEntryPath(name));
  }
}

}  // namespace
}  // namespace tarnwell
