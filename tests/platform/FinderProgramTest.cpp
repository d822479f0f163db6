/*
 * Builds small folder trees out of dummy scripts and checks which path FinderProgram works out
 * from the application's path. One test walks through the layouts, the other covers candidates
 * that must be turned down.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>

#include "TestSupport.h"
#include "platform/FinderProgram.h"

using namespace tarnwell;
using namespace tarnwell::test;

namespace {

void program(const QString& path) {
  writeFile(path, "#!/bin/sh\n");
  QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace

// Where TarnwellFinder lies beside the application, for each way a copy is
// laid out.
TEST(FinderProgram, IsFoundBesideTheApplicationInEachLayout) {
  const struct {
    const char* application;
    const char* finder;
  } cases[] = {
      {"one/tarnwell", "one/TarnwellFinder"},
      {"prefix/bin/tarnwell", "prefix/lib/tarnwell/TarnwellFinder"},
      {"prefix2/bin/tarnwell", "prefix2/libexec/tarnwell/TarnwellFinder"},
      {"build/application/shell/tarnwell", "build/finder-extension/TarnwellFinder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application);
    TempDir dir;
    program(dir.file(c.application));
    // Asked before the finder exists, so the hit below can come from nothing but the file made in
    // between.
    EXPECT_EQ(FinderProgram::besideApplication(dir.file(c.application)), std::nullopt);
    program(dir.file(c.finder));
    EXPECT_EQ(FinderProgram::besideApplication(dir.file(c.application)), dir.file(c.finder));
  }
}

TEST(FinderProgram, NeedsAnExecutableFile) {
  TempDir dir;
  program(dir.file("bin/tarnwell"));
  writeFile(dir.file("bin/TarnwellFinder"), "not executable");
  // A folder usually has execute bits too, so looking at permissions alone would accept this one
  // in the lib layout.
  QDir().mkpath(dir.file("lib/tarnwell/TarnwellFinder"));
  EXPECT_EQ(FinderProgram::besideApplication(dir.file("bin/tarnwell")), std::nullopt);
  EXPECT_EQ(FinderProgram::besideApplication(QString()), std::nullopt);
}
