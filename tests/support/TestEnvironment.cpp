#include "TestEnvironment.h"

#include <stdlib.h>
#include <unistd.h>
#include <filesystem>

#if defined(__SANITIZE_THREAD__)
#include <dlfcn.h>
#include <sched.h>
#include <stdarg.h>
#endif

#include "platform/Utf8Locale.h"

#if defined(__SANITIZE_THREAD__)
// Only in a ThreadSanitizer build. QProcess (Qt 6.4) and Run::run start a
// tool with clone(CLONE_VM | CLONE_VFORK): the child runs on this process's
// memory until it execs. TSan's clone interceptor takes every clone for a
// fork and does its after-fork bookkeeping in the child, which then writes
// the parent's own thread state (it shares even the thread-local storage):
// from the first tool a test starts, the calling thread's locks are no
// longer seen, and every lock-guarded hand-over between it and a worker is
// reported as a race. Defined in every test program, this clone is the one
// Qt and Run bind to; it gives such a child a copy of the memory instead,
// which changes nothing for a child that only sets up and execs, and passes
// the call on to TSan's interceptor.
extern "C" int clone(int (*fn)(void*), void* stack, int flags, void* arg, ...) noexcept {
  using Clone = int (*)(int (*)(void*), void*, int, void*, ...);
  static const Clone next = reinterpret_cast<Clone>(::dlsym(RTLD_NEXT, "clone"));
  va_list more;
  va_start(more, arg);
  pid_t* parentTid = va_arg(more, pid_t*);
  void* tls = va_arg(more, void*);
  pid_t* childTid = va_arg(more, pid_t*);
  va_end(more);
  if ((flags & CLONE_VM) && (flags & CLONE_VFORK) && !(flags & CLONE_THREAD)) flags &= ~CLONE_VM;
  return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
#endif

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
