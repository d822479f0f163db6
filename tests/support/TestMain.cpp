// The main of every test program without windows: a UTF-8 LC_CTYPE, and
// HOME, TMPDIR and the XDG folders pointed at a private folder, so that no
// test ever touches the user's files or settings.
#include <gtest/gtest.h>
#include <QCoreApplication>

#include "TestEnvironment.h"

int main(int argc, char** argv) {
  const std::string root = tarnwell::test::prepareTestEnvironment();
  if (root.empty()) return 99;
  int status;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  tarnwell::test::removeTestEnvironment(root);
  return status;
}
