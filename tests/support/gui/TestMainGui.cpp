// The main of test programs that show windows: as TestMain, with a
// QApplication on the offscreen display.
#include <gtest/gtest.h>
#include <QApplication>

#include "TestEnvironment.h"

int main(int argc, char** argv) {
  const std::string root = tarnwell::test::prepareTestEnvironment();
  if (root.empty()) return 99;
  int status;
  {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  tarnwell::test::removeTestEnvironment(root);
  return status;
}
