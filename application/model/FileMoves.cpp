#include "model/FileMoves.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <string>
#include <memory>
#include <vector>

#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "model/WorkFolders.h"

namespace tarnwell {

namespace {

std::string local(const QString& path) {
  return NativeNames::encode(path).toStdString();
}

QString parentOf(const QString& path) {
  const int slash = path.lastIndexOf('/');
  if (slash < 0) return QStringLiteral(".");
  if (slash == 0) return QStringLiteral("/");
  return path.left(slash);
}

QString nameOf(const QString& path) {
  return path.mid(path.lastIndexOf('/') + 1);
}

QString trimmed(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

bool lexists(const QString& path) {
  struct stat st;
  return ::lstat(local(path).c_str(), &st) == 0;
}

bool isFolder(const QString& path) {
  struct stat st;
  return ::lstat(local(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

[[noreturn]] void throwMove(const QString& from, const QString& to, int error) {
  throw FileSystemError(to, error, QStringLiteral("move “") + nameOf(from) + QStringLiteral("” to"));
}

// Closes on scope exit; close errors of descriptors only read are of no
// interest.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  // Closes now and reports the close's error (for files just written).
  int closeChecked() {
    const int result = ::close(fd);
    fd = -1;
    return result;
  }
};

struct Dir {
  DIR* dir = nullptr;
  explicit Dir(DIR* d) : dir(d) {}
  ~Dir() {
    if (dir) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

// The names in an open folder, "." and ".." left out. Takes over `fd`.
std::vector<std::string> listNames(int fd, const QString& path) {
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int error = errno;
    ::close(fd);
    throw FileSystemError(path, error, QStringLiteral("read the folder"));
  }
  Dir guard(d);
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    dirent* entry = ::readdir(d);
    if (!entry) {
      if (errno != 0) throw FileSystemError::fromErrno(path, QStringLiteral("read the folder"));
      break;
    }
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

QString childPath(const QString& parent, const std::string& name) {
  return parent + '/' + NativeNames::decode(name.data(), qsizetype(name.size()));
}

// ---- removal

// A descriptor for reading the folder `name` in `parent`, never through a
// symbolic link. With `openUp`, a folder of this user's that lacks the
// owner's read, write or search permission gets it first; the mode is
// changed through a descriptor of the very folder opened (its own or an
// O_PATH one, reached through /proc/self/fd), never by name, so a name
// swapped for a link in between changes nothing outside. Folders of other
// users keep their modes. -1 with ENOENT when nothing is there any more.
int openFolderForRemoval(int parent, const std::string& name, bool openUp) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(parent, name.c_str(), flags);
  if (fd >= 0) {
    struct stat st;
    if (openUp && ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & S_IRWXU) != S_IRWXU &&
        ::fchmod(fd, (st.st_mode & 07777) | S_IRWXU) != 0) {
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }
  if (errno != EACCES || !openUp) return -1;
  // No read permission: a handle that needs none, then the mode through it.
  Fd handle(::openat(parent, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (handle.fd < 0) return -1;
  struct stat st;
  if (::fstat(handle.fd, &st) != 0) return -1;
  if (st.st_uid != ::geteuid()) {
    errno = EACCES;
    return -1;
  }
  const std::string self = "/proc/self/fd/" + std::to_string(handle.fd);
  if (::chmod(self.c_str(), (st.st_mode & 07777) | S_IRWXU) != 0) return -1;
  return ::openat(handle.fd, ".", flags);
}

// A folder being emptied: a descriptor of it for the *at calls, its names,
// the next of them to remove, and its own name in the folder above.
struct Emptying {
  explicit Emptying(int fd) : folder(fd) {}
  Fd folder;
  std::vector<std::string> names;
  size_t next = 0;
  std::string name;
  QString path;
};

// Removes `name` of `parent` when it is not a folder; opens it for emptying
// when it is one of ours. Null when nothing is left to empty there.
std::unique_ptr<Emptying> enter(int parent, const std::string& name, const QString& path, bool openUp,
                                bool top) {
  struct stat st;
  if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return nullptr;
    throw FileSystemError::fromErrno(path, QStringLiteral("remove"));
  }
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
      throw FileSystemError::fromErrno(path, QStringLiteral("remove"));
    return nullptr;
  }
  const int fd = openFolderForRemoval(parent, name, openUp);
  if (fd < 0) {
    // Gone, or a link or file put there since the look above.
    if (errno == ENOENT) return nullptr;
    if (errno == ENOTDIR || errno == ELOOP) {
      if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
        throw FileSystemError::fromErrno(path, QStringLiteral("remove"));
      return nullptr;
    }
    throw FileSystemError::fromErrno(path, QStringLiteral("remove"));
  }
  // A scratch item of ours is a folder of ours: a folder of another user at
  // that name was put there by someone else, and is left to them.
  struct stat opened;
  if (::fstat(fd, &opened) != 0 || (top && openUp && opened.st_uid != ::geteuid())) {
    ::close(fd);
    throw FileSystemError(path, EPERM, QStringLiteral("remove"));
  }
  auto folder = std::make_unique<Emptying>(::dup(fd));
  if (folder->folder.fd < 0) {
    const int error = errno;
    ::close(fd);
    throw FileSystemError(path, error, QStringLiteral("remove"));
  }
  folder->names = listNames(fd, path);
  folder->name = name;
  folder->path = path;
  return folder;
}

// Depth first without recursion, so that a tree however deep (an archive
// can make one of tens of thousands of levels) needs no more stack.
void removeAt(int parent, const std::string& name, const QString& path, bool openUp, bool top) {
  std::vector<std::unique_ptr<Emptying>> open;
  if (std::unique_ptr<Emptying> first = enter(parent, name, path, openUp, top)) open.push_back(std::move(first));
  while (!open.empty()) {
    Emptying& at = *open.back();
    if (at.next < at.names.size()) {
      const std::string& child = at.names[at.next++];
      std::unique_ptr<Emptying> inner = enter(at.folder.fd, child, childPath(at.path, child), openUp, false);
      if (inner) open.push_back(std::move(inner));
      continue;
    }
    const int above = open.size() > 1 ? open[open.size() - 2]->folder.fd : parent;
    if (::unlinkat(above, at.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
      throw FileSystemError::fromErrno(at.path, QStringLiteral("remove"));
    open.pop_back();
  }
}

void removeTree(const QString& path, bool openUp) {
  const QString clean = trimmed(path);
  removeAt(AT_FDCWD, local(clean), clean, openUp, true);
}

// ---- copying

void copyFileContents(int in, int out, const QString& from, const QString& to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(in, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      throw FileSystemError::fromErrno(from, QStringLiteral("read"));
    }
    if (got == 0) return;
    ssize_t done = 0;
    while (done < got) {
      const ssize_t wrote = ::write(out, buffer.data() + done, size_t(got - done));
      if (wrote < 0) {
        if (errno == EINTR) continue;
        throw FileSystemError::fromErrno(to, QStringLiteral("write"));
      }
      done += wrote;
    }
  }
}

void copyAt(int srcParent, const std::string& srcName, const QString& from, int dstParent,
            const std::string& dstName, const QString& to) {
  struct stat st;
  if (::fstatat(srcParent, srcName.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    throw FileSystemError::fromErrno(from, QStringLiteral("copy"));
  const struct timespec times[2] = {st.st_atim, st.st_mtim};

  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(size_t(st.st_size > 0 ? st.st_size : 255) + 1);
    for (;;) {
      const ssize_t n = ::readlinkat(srcParent, srcName.c_str(), target.data(), target.size());
      if (n < 0) throw FileSystemError::fromErrno(from, QStringLiteral("copy"));
      if (size_t(n) < target.size()) {
        target[size_t(n)] = '\0';
        break;
      }
      target.resize(target.size() * 2);
    }
    if (::symlinkat(target.data(), dstParent, dstName.c_str()) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("create"));
    ::utimensat(dstParent, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);  // dates of links are a nicety
    return;
  }

  if (S_ISREG(st.st_mode)) {
    Fd in(::openat(srcParent, srcName.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.fd < 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
    struct stat opened;
    if (::fstat(in.fd, &opened) != 0) throw FileSystemError::fromErrno(from, QStringLiteral("read"));
    if (!S_ISREG(opened.st_mode)) throw FileSystemError(from, EINVAL, QStringLiteral("read"));
    ::fcntl(in.fd, F_SETFL, ::fcntl(in.fd, F_GETFL) & ~O_NONBLOCK);
    Fd out(::openat(dstParent, dstName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0) throw FileSystemError::fromErrno(to, QStringLiteral("create"));
    copyFileContents(in.fd, out.fd, from, to);
    if (::fchmod(out.fd, opened.st_mode & 07777) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("write"));
    if (::futimens(out.fd, times) != 0) throw FileSystemError::fromErrno(to, QStringLiteral("write"));
    if (out.closeChecked() != 0) throw FileSystemError::fromErrno(to, QStringLiteral("write"));
    return;
  }

  if (S_ISDIR(st.st_mode)) {
    const int srcFd = ::openat(srcParent, srcName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (srcFd < 0) throw FileSystemError::fromErrno(from, QStringLiteral("copy"));
    Fd src(::dup(srcFd));
    const std::vector<std::string> names = listNames(srcFd, from);
    if (src.fd < 0) throw FileSystemError::fromErrno(from, QStringLiteral("copy"));
    if (::mkdirat(dstParent, dstName.c_str(), 0700) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("create"));
    Fd dst(::openat(dstParent, dstName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (dst.fd < 0) throw FileSystemError::fromErrno(to, QStringLiteral("create"));
    for (const std::string& child : names)
      copyAt(src.fd, child, childPath(from, child), dst.fd, child, childPath(to, child));
    if (::fchmod(dst.fd, st.st_mode & 07777) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("write"));
    if (::futimens(dst.fd, times) != 0) throw FileSystemError::fromErrno(to, QStringLiteral("write"));
    return;
  }

  if (S_ISFIFO(st.st_mode)) {
    if (::mkfifoat(dstParent, dstName.c_str(), st.st_mode & 07777) != 0)
      throw FileSystemError::fromErrno(to, QStringLiteral("create"));
    ::utimensat(dstParent, dstName.c_str(), times, AT_SYMLINK_NOFOLLOW);
    return;
  }
  // Sockets and device nodes carry nothing that can be copied: left out.
}

QString hiddenNameBeside(const QString& to) {
  return parentOf(to) + QStringLiteral("/.tarnwell-move-") +
         QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
}

// ---- the routes

bool refusesFlag(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// 0 on success, else the errno; never throws.
int tryRenameNoReplace(const QString& from, const QString& to) {
  return ::renameat2(AT_FDCWD, local(from).c_str(), AT_FDCWD, local(to).c_str(), RENAME_NOREPLACE) == 0
             ? 0
             : errno;
}

int tryLinkThenUnlink(const QString& from, const QString& to) {
  if (isFolder(from)) return EISDIR;
  if (::linkat(AT_FDCWD, local(from).c_str(), AT_FDCWD, local(to).c_str(), 0) != 0) return errno;
  if (::unlink(local(from).c_str()) != 0) {
    const int error = errno;
    ::unlink(local(to).c_str());
    return error;
  }
  return 0;
}

int tryClaimThenRename(const QString& from, const QString& to) {
  const bool folder = isFolder(from);
  if (folder) {
    if (::mkdir(local(to).c_str(), 0700) != 0) return errno;
  } else {
    const int fd = ::open(local(to).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return errno;
    ::close(fd);
  }
  if (::rename(local(from).c_str(), local(to).c_str()) != 0) {
    const int error = errno;
    if (folder)
      ::rmdir(local(to).c_str());
    else
      ::unlink(local(to).c_str());
    return error;
  }
  return 0;
}

// Puts an item in place on the same file system without replacing anything;
// 0 or the errno of the route that decided.
int placeNoReplace(const QString& from, const QString& to) {
  int error = tryRenameNoReplace(from, to);
  if (error == 0 || !refusesFlag(error)) return error;
  if (!isFolder(from)) {
    error = tryLinkThenUnlink(from, to);
    if (error == 0 || error == EEXIST || error == ENOENT || error == EXDEV) return error;
  }
  return tryClaimThenRename(from, to);
}

void copyThenRemove(const QString& from, const QString& to, bool replacing) {
  if (!replacing && lexists(to)) throwMove(from, to, EEXIST);
  if (replacing && isFolder(to)) throwMove(from, to, EISDIR);
  const QString temp = hiddenNameBeside(to);
  try {
    copyItem(from, temp);
  } catch (...) {
    try {
      removeOwnItem(temp);
    } catch (...) {
    }
    throw;
  }
  const int error = replacing ? (::rename(local(temp).c_str(), local(to).c_str()) == 0 ? 0 : errno)
                              : placeNoReplace(temp, to);
  if (error != 0) {
    try {
      removeOwnItem(temp);
    } catch (...) {
    }
    throwMove(from, to, error);
  }
  removeItem(from);
}

}  // namespace

QString uniqueURL(const QString& path) {
  const QString clean = trimmed(path);
  if (!lexists(clean)) return clean;
  const QString folder = parentOf(clean);
  const QString name = nameOf(clean);
  const int dot = name.lastIndexOf('.');
  const bool hasExtension = dot > 0 && dot < name.size() - 1;
  const QString stem = hasExtension ? name.left(dot) : name;
  const QString extension = hasExtension ? name.mid(dot) : QString();
  const QString prefix = folder == QLatin1String("/") ? QString() : folder;
  for (qint64 i = 2;; ++i) {
    const QString candidate = prefix + '/' + stem + ' ' + QString::number(i) + extension;
    if (!lexists(candidate)) return candidate;
  }
}

void moveItem(const QString& from, const QString& to) {
  const QString source = trimmed(from), target = trimmed(to);
  int error = tryRenameNoReplace(source, target);
  if (error == 0) return;
  if (refusesFlag(error)) {
    error = placeNoReplace(source, target);
    if (error == 0) return;
  }
  if (error == EXDEV) return copyThenRemove(source, target, false);
  throwMove(source, target, error);
}

void moveItemReplacing(const QString& from, const QString& to) {
  const QString source = trimmed(from), target = trimmed(to);
  if (isFolder(target)) throwMove(source, target, EISDIR);
  if (::rename(local(source).c_str(), local(target).c_str()) == 0) return;
  const int error = errno;
  if (error == EXDEV) return copyThenRemove(source, target, true);
  throwMove(source, target, error);
}

void moveItemBy(MoveRoute route, const QString& from, const QString& to) {
  const QString source = trimmed(from), target = trimmed(to);
  int error = 0;
  switch (route) {
    case MoveRoute::renameNoReplace:
      error = tryRenameNoReplace(source, target);
      break;
    case MoveRoute::linkThenUnlink:
      error = tryLinkThenUnlink(source, target);
      break;
    case MoveRoute::claimThenRename:
      error = tryClaimThenRename(source, target);
      break;
    case MoveRoute::copyThenRemove:
      return copyThenRemove(source, target, false);
  }
  if (error != 0) throwMove(source, target, error);
}

void copyItem(const QString& from, const QString& to) {
  const QString source = trimmed(from), target = trimmed(to);
  copyAt(AT_FDCWD, local(source), source, AT_FDCWD, local(target), target);
}

void removeItem(const QString& path) {
  removeTree(path, false);
}

void removeOwnItem(const QString& path) {
  removeTree(path, true);
  // A work folder of ours goes with the lock that held it.
  letGoOfWorkFolder(path);
}

}  // namespace tarnwell
