/*
 * Waits for changes in a folder tree by letting the kernel report them, and lists the files in
 * such a tree. Each round of the wait adds watches, asks the condition, then sleeps in poll()
 * until an event or the deadline. The events only wake the loop: their content is thrown away, as
 * the condition alone decides.
 */
#include "FolderWatch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <QDeadlineTimer>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace tarnwell::test {

namespace {

constexpr uint32_t kChanges =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;

// Watches the folder and every folder below it (watching one twice is the
// same watch).
void watchAll(int fd, const QString& folder) {
  inotify_add_watch(fd, QFile::encodeName(folder).constData(), kChanges | IN_ONLYDIR);
  QDirIterator it(folder, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) inotify_add_watch(fd, QFile::encodeName(it.next()).constData(), kChanges | IN_ONLYDIR);
}

}  // namespace

bool waitBelow(const QString& folder, const std::function<bool()>& condition, int timeoutMs) {
  const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (fd < 0) return false;
  const QDeadlineTimer deadline(timeoutMs);
  bool held = false;
  for (;;) {
    // Watched first, asked second: a change in between is still heard.
    watchAll(fd, folder);
    if ((held = condition())) break;
    pollfd p{fd, POLLIN, 0};
    const qint64 left = deadline.remainingTime();
    // At the deadline the condition is asked a last time, so a result that came without an event
    // still counts.
    if (left == 0 || ::poll(&p, 1, int(left)) == 0) {
      held = condition();
      break;
    }
    char events[16384];
    // Emptied until the nonblocking read finds nothing, or the next poll() would return at once
    // for old events.
    while (::read(fd, events, sizeof events) > 0) {
    }
  }
  ::close(fd);
  return held;
}

QStringList filesBelow(const QString& folder, const std::function<bool(const QString&)>& wanted) {
  QStringList found;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (wanted(QFileInfo(path).fileName())) found.append(path);
  }
  // Directory iteration promises no order, so sorting makes the result repeatable.
  found.sort();
  return found;
}

}  // namespace tarnwell::test
