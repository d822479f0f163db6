/*
 * Joins names that come out of an archive to a folder without leaving it, and wraps the
 * file-system calls for reading, naming, copying and removing items. Both public joins run through
 * one helper, which checks the text of the path first and the folders on disk second. The readers
 * share one way of opening, so a link or a fifo is turned away before a byte is read. Copying
 * builds on moving: the copy grows under a scratch name and takes its final name in one last step.
 * Nothing is kept between calls.
 */
#include "session/SessionFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <memory>

#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell::SessionFiles {

namespace {

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

// "/" survives the trimming, so join() has to treat it apart when it builds its prefix.
QString trimmedBase(const QString& base) {
  QString b = QDir::cleanPath(base);
  while (b.size() > 1 && b.endsWith('/')) b.chop(1);
  return b;
}

QString join(const QString& base, const QString& relative, bool allowBase) {
  // Checked on the raw text, before any cleaning: "a/../b" is refused although it would end up
  // below the base.
  if (relative.startsWith('/') || hasParentComponent(relative)) throw ArchiveError::unsafePath(relative);
  QStringList parts;
  // "a//./b" becomes the parts a and b; "./" leaves none and so counts as the base itself.
  for (const QString& part : relative.split('/', Qt::SkipEmptyParts))
    if (part != QLatin1String(".")) parts.append(part);
  const QString root = trimmedBase(base);
  if (parts.isEmpty()) {
    if (allowBase) return root;
    throw ArchiveError::unsafePath(relative);
  }
  const QString result = root + '/' + parts.join('/');
  // Lexically below the base, whatever the components were.
  const QString prefix = root == QLatin1String("/") ? root : root + '/';
  if (!QDir::cleanPath(result).startsWith(prefix)) throw ArchiveError::unsafePath(relative);
  // No link on the way: a folder an archive made into a link would carry the
  // path somewhere else.
  QString walk = root;
  // Stops before the last component: for "a/b/c" it looks at root/a and root/a/b. The root itself
  // is not examined.
  for (qsizetype i = 0; i + 1 < parts.size(); ++i) {
    walk += '/' + parts[i];
    struct stat st {};
    // Below a folder that does not exist there can be no link, so the walk ends here without a
    // refusal.
    if (::lstat(native(walk).constData(), &st) != 0) break;
    if (!S_ISDIR(st.st_mode)) throw ArchiveError::unsafePath(relative);
  }
  return result;
}

// The regular file at `path` (not a link, not a fifo that would block),
// opened to read, and its status in `st`; -1 when it is none.
int openRegular(const QString& path, struct stat& st) {
  // O_NOFOLLOW covers only the last component. O_NONBLOCK makes the open of a fifo without a
  // writer return at once, and fstat then judges the very file that was opened, not whatever has
  // the name by now.
  const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

QString contained(const QString& base, const QString& relative) {
  return join(base, relative, false);
}

QString containedOrBase(const QString& base, const QString& relative) {
  return join(base, relative, true);
}

void makeFolders(const QString& path) {
  struct stat st {};
  const QByteArray p = native(path);
  // stat follows links, so a link to a folder is accepted as the folder.
  if (::stat(p.constData(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    throw FileSystemError(path, ENOTDIR, QStringLiteral("create the folder"));
  }
  const QString parent = QFileInfo(path).path();
  // The recursion climbs until it meets something that exists; the comparison with `path` ends it
  // at a path that is its own parent, such as "/".
  if (!parent.isEmpty() && parent != path) makeFolders(parent);
  // EEXIST is no failure: another process may have made the folder since the stat above. The umask
  // narrows the mode 0777.
  if (::mkdir(p.constData(), 0777) != 0 && errno != EEXIST)
    throw FileSystemError::fromErrno(path, QStringLiteral("create the folder"));
}

bool existsNoFollow(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0;
}

bool isRealFolder(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isRegularFile(const QString& path) {
  struct stat st {};
  return ::lstat(native(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}

void removeQuietly(const QString& path) {
  if (path.isEmpty()) return;
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

void removeIgnoringErrors(const QString& path) {
  if (path.isEmpty()) return;
  try {
    removeItem(path);
  } catch (...) {
  }
}

QStringList namesIn(const QString& folder) {
  QStringList names;
  DIR* dir = ::opendir(native(folder).constData());
  if (!dir) return names;
  while (const dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    names.append(NativeNames::decode(name, qsizetype(std::strlen(name))));
  }
  ::closedir(dir);
  return names;
}

void emptyFolder(const QString& folder) {
  const QString base = trimmedBase(folder);
  // namesIn() has read every name and closed the folder before the first removal, so the deletions
  // cannot disturb the reading.
  for (const QString& name : namesIn(base)) removeOwnItem(base + '/' + name);
}

QString shortID() {
  // The first 8 characters end just before the UUID's first dash. They carry 32 bits, which makes
  // a clash unlikely but not impossible.
  return QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

QString backupName(const QString& fileName) {
  // "photos.zip" has its dot at 6 and gives "photos (backup).zip"; ".zip" (0), "photos." (last
  // place) and "photos" (-1) get the mark at the end.
  const qsizetype dot = fileName.lastIndexOf('.');
  // A leading dot starts a name, not an extension.
  if (dot <= 0 || dot == fileName.size() - 1) return fileName + QStringLiteral(" (backup)");
  return fileName.left(dot) + QStringLiteral(" (backup)") + fileName.mid(dot);
}

std::optional<FileStamp> stamp(const QString& path) {
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
  FileStamp s;
  s.size = qint64(st.st_size);
  // Whole milliseconds, the rest cut off: 5 s and 999999999 ns give 5999. Two changes within one
  // millisecond can carry the same date.
  s.modified =
      QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
  return s;
}

std::optional<quint32> checksumOf(const QString& path) {
  struct stat st {};
  const int fd = openRegular(path, st);
  if (fd < 0) return std::nullopt;
  constexpr size_t piece = size_t(1) << 20;
  const std::unique_ptr<char[]> buffer(new char[piece]);
  // The starting value zlib asks for; an empty file keeps it and yields 0, which is a result and
  // not none.
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), piece);
    // A signal interrupted the read before any data came; trying again loses nothing.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(n));
  }
  ::close(fd);
  return quint32(crc);
}

std::optional<QByteArray> readRegularFile(const QString& path) {
  struct stat st {};
  const int fd = openRegular(path, st);
  if (fd < 0) return std::nullopt;
  QByteArray data;
  // Only a hint: the loop reads to the end of the file, so one that grows or shrinks meanwhile
  // still gives the bytes really read.
  data.reserve(qsizetype(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buffer, qsizetype(got));
  }
  ::close(fd);
  return data;
}

QString moveToFreeName(const QString& from, const QString& wanted) {
  for (int attempt = 0;; ++attempt) {
    const QString target = uniqueURL(wanted);
    try {
      moveItem(from, target);
      return target;
    } catch (const FileSystemError& e) {
      // Only a name taken in the meantime is worth another round, in which uniqueURL is asked
      // afresh. Attempts 0 to 20 make 21 tries before the error goes out.
      if (e.errorNumber() != EEXIST || attempt >= 20) throw;
    }
  }
}

QString copyToFreeName(const QString& from, const QString& wanted, const QString& scratchFolder) {
  const QString hidden = trimmedBase(scratchFolder) + QStringLiteral("/copy-") + shortID();
  try {
    copyItem(from, hidden);
    return moveToFreeName(hidden, wanted);
  } catch (...) {
    // Reached when the copy fails and when the move does; removeQuietly() lets no exception out,
    // so the first error is the one rethrown.
    removeQuietly(hidden);
    throw;
  }
}

QString parentOf(const QString& path) {
  return QFileInfo(path).absolutePath();
}

// QFileInfo finds no file name in "/x/photos/", so the slashes go first and the result is
// "photos"; "/" gives an empty name.
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return QFileInfo(p).fileName();
}

QString resolvedFile(const QString& path) {
  // Qt returns an empty string for a missing file or a dangling link, hence the fallback.
  const QString real = QFileInfo(path).canonicalFilePath();
  return real.isEmpty() ? path : real;
}

}  // namespace tarnwell::SessionFiles
