#include "TestEnvironment.h"

#include <stdlib.h>
#include <unistd.h>
#include <filesystem>

#include "platform/Utf8Locale.h"

namespace tarnwell::test {

std::string prepareTestEnvironment() {
  tarnwell::useUtf8Ctype();
  char base[] = "/tmp/tarnwell-test-XXXXXX";
  if (!::mkdtemp(base)) return {};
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
  // The desktop the tests run on must not leak in: no session bus of the
  // user's, no desktop-specific behaviour.
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::unsetenv("XDG_CURRENT_DESKTOP");
  return root;
}

void removeTestEnvironment(const std::string& root) {
  if (root.empty()) return;
  std::error_code ignored;
  std::filesystem::permissions(root, std::filesystem::perms::owner_all, ignored);
  std::filesystem::remove_all(root, ignored);
}

}  // namespace tarnwell::test
