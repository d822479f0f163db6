/*
 * Refuses a path that cannot be opened as an archive by throwing, and returns quietly otherwise.
 * The type is settled with stat() before open() is tried, so that nothing but a regular file is
 * opened by this order of steps. The trial descriptor is closed unread.
 */
#include "window/ArchiveFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>

#include "model/ArchiveError.h"
#include "platform/VisibleNames.h"

namespace tarnwell {

void ArchiveFileCheck::check(const QString& path) {
  const QString name = QFileInfo(path).fileName();
  const QString quoted = QStringLiteral("“") + visibleName(name) + QStringLiteral("”");
  const QByteArray native = QFile::encodeName(path);
  struct stat st {};
  // Follows links: a link to a file passes, and one whose target is gone counts as missing.
  if (::stat(native.constData(), &st) != 0) {
    // Copied at once, since building the message may change errno. ENOTDIR means that something
    // along the path is no longer a folder.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      throw ArchiveError::failed(QStringLiteral("There is no file ") + quoted + QStringLiteral(" any more."));
    throw ArchiveError::failed(quoted + QStringLiteral(" cannot be read: ") +
                               QString::fromLocal8Bit(std::strerror(error)));
  }
  if (S_ISDIR(st.st_mode))
    throw ArchiveError::failed(quoted + QStringLiteral(" is a folder, not an archive."));
  if (!S_ISREG(st.st_mode))
    throw ArchiveError::failed(quoted + QStringLiteral(" is not a file that holds an archive."));
  // Opening a regular file does not block; the descriptor only tells whether
  // this user may read it.
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    const int error = errno;
    throw ArchiveError::failed(quoted + QStringLiteral(" cannot be read: ") +
                               QString::fromLocal8Bit(std::strerror(error)));
  }
  ::close(fd);
}

}  // namespace tarnwell
