/*
 * Builds an argument vector, descriptor setup and signal attributes for posix_spawn, then reports
 * only whether the spawn succeeded.
 */
#include "finder-extension/ProcessStart.h"

#include <fcntl.h>
#include <spawn.h>
#include <QFile>
#include <csignal>
#include <vector>

extern char** environ;

namespace tarnwell {

bool startDetached(const QString& program, const QStringList& arguments, bool searchPath) {
  std::vector<QByteArray> storage;
  storage.push_back(QFile::encodeName(program));
  for (const QString& argument : arguments) storage.push_back(argument.toUtf8());
  // These pointers reach into storage, which must stay unchanged until the spawn returns. With the
  // closing null, launchApp's two arguments make four entries.
  std::vector<char*> argv;
  for (QByteArray& bytes : storage) argv.push_back(bytes.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  // Blocked and ignored signals would otherwise survive exec into the new program; both settings
  // take effect only through their flags below.
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  // The pid is not handed back, so reaping falls to the caller, as deliverRequest does with
  // waitpid(-1) between attempts.
  pid_t pid = 0;
  const int status = searchPath ? ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ)
                                : ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return status == 0;
}

}  // namespace tarnwell
