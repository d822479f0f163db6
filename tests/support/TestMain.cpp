// The main of every test program: a UTF-8 LC_CTYPE, and HOME, TMPDIR and the
// XDG folders pointed at a private folder, so that no test ever touches the
// user's files or settings.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <cstdlib>
#include <filesystem>

#include "platform/Utf8Locale.h"

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  char base[] = "/tmp/tarnwell-test-XXXXXX";
  if (!::mkdtemp(base)) return 99;
  const std::string root = base;
  for (const char* sub : {"home", "config", "data", "cache", "state", "runtime", "tmp"})
    std::filesystem::create_directories(root + "/" + sub);
  std::filesystem::permissions(root + "/runtime", std::filesystem::perms::owner_all);
  ::setenv("HOME", (root + "/home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (root + "/state").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);

  int status;
  {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    status = RUN_ALL_TESTS();
  }
  std::error_code ignored;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root, ignored);
  return status;
}
