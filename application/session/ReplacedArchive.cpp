#include "session/ReplacedArchive.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "session/SessionFiles.h"
#include "session/WritePermission.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The same file, not changed since: a program that wrote it, or put
// another file at its name, changes one of these.
bool sameFile(const struct stat& a, const struct stat& b) {
  return sameInode(a, b) && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim) &&
         sameTime(a.st_ctim, b.st_ctim);
}

// The names of a file's extended attributes; throws with the errno.
std::vector<std::string> attributeNames(int fd, const QString& path) {
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::flistxattr(fd, nullptr, 0);
    if (size < 0) {
      if (errno == ENOTSUP) return {};
      throw FileSystemError::fromErrno(path, QStringLiteral("read the extended attributes of"));
    }
    std::vector<char> buffer(size_t(size) + 1);
    const ssize_t got = size == 0 ? 0 : ::flistxattr(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == ERANGE && attempt < 8) continue;  // grew in between
    if (got < 0) throw FileSystemError::fromErrno(path, QStringLiteral("read the extended attributes of"));
    std::vector<std::string> names;
    for (ssize_t at = 0; at < got;) {
      const std::string name(buffer.data() + at);
      at += ssize_t(name.size()) + 1;
      if (!name.empty()) names.push_back(name);
    }
    return names;
  }
}

// An attribute's value; none when it went in between.
std::optional<std::vector<char>> attributeValue(int fd, const std::string& name, const QString& path) {
  for (int attempt = 0;; ++attempt) {
    const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
    if (size < 0 && errno == ENODATA) return std::nullopt;
    if (size < 0) throw FileSystemError::fromErrno(path, QStringLiteral("read the extended attributes of"));
    std::vector<char> value(static_cast<size_t>(size));
    const ssize_t got = size == 0 ? 0 : ::fgetxattr(fd, name.c_str(), value.data(), value.size());
    if (got < 0 && errno == ERANGE && attempt < 8) continue;
    if (got < 0 && errno == ENODATA) return std::nullopt;
    if (got < 0) throw FileSystemError::fromErrno(path, QStringLiteral("read the extended attributes of"));
    value.resize(size_t(got));
    return value;
  }
}

// Attributes that are the user's, or that grant and deny access: what the
// new file must have exactly as the archive has it. The rest (security.*,
// trusted.*) are the system's labels, given where this user may.
bool mustMatch(const std::string& name) {
  return name.rfind("user.", 0) == 0 || name == "system.posix_acl_access";
}

bool inGroup(gid_t group) {
  if (::getegid() == group) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, group) != groups.begin() + got;
}

bool refusesExchange(int error) {
  return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

}  // namespace

int ReplacedArchive::openFolderOf(const QString& output) const {
  const QString folder = SF::parentOf(output);
  if (folder == folder_) return ::fcntl(folderFd_, F_DUPFD_CLOEXEC, 0);
  // The change's hidden folder beside the archive: never a link put at its
  // name.
  return ::open(native(folder).constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

ReplacedArchive::ReplacedArchive(const QString& path)
    : path_(SF::resolvedFile(path)), folder_(SF::parentOf(path_)), name_(SF::lastComponent(path_)) {
  folderFd_ = ::open(native(folder_).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) throw FileSystemError::fromErrno(folder_, QStringLiteral("open the folder"));
  fileFd_ = ::openat(folderFd_, native(name_).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fileFd_ < 0) {
    const int error = errno;
    ::close(folderFd_);
    throw FileSystemError(path_, error, QStringLiteral("open"));
  }
  if (::fstat(fileFd_, &start_) != 0 || !S_ISREG(start_.st_mode)) {
    const int error = S_ISREG(start_.st_mode) ? errno : EINVAL;
    ::close(fileFd_);
    ::close(folderFd_);
    throw FileSystemError(path_, error, QStringLiteral("open"));
  }
}

ReplacedArchive::~ReplacedArchive() {
  if (fileFd_ >= 0) ::close(fileFd_);
  if (folderFd_ >= 0) ::close(folderFd_);
}

std::optional<QString> ReplacedArchive::writeRefusal() const {
  WritePermission::Facts facts;
  if (!WritePermission::factsAt(folderFd_, name_, facts)) return std::nullopt;
  return WritePermission::reason(facts, name_, WritePermission::userName(facts.fileOwner));
}

void ReplacedArchive::giveIdentityTo(const QString& output) const {
  const QString outName = SF::lastComponent(output);
  const Fd outFolder(openFolderOf(output));
  const Fd out(outFolder.fd < 0 ? -1
                                : ::openat(outFolder.fd, native(outName).constData(),
                                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat made {};
  if (out.fd < 0 || ::fstat(out.fd, &made) != 0 || !S_ISREG(made.st_mode) || made.st_uid != ::geteuid())
    throw FileSystemError(output, out.fd < 0 ? errno : EINVAL, QStringLiteral("open the changed archive"));
  const QString action = QStringLiteral("give the changed archive what the original has: ");

  // Owner and group first: a change of owner clears the set-id bits, which
  // the mode below puts back.
  const bool root = ::geteuid() == 0;
  const uid_t owner = root ? start_.st_uid : uid_t(-1);
  const gid_t group = (root || inGroup(start_.st_gid)) ? start_.st_gid : gid_t(-1);
  if ((owner != uid_t(-1) && owner != made.st_uid) || (group != gid_t(-1) && group != made.st_gid)) {
    if (::fchown(out.fd, owner, group) != 0)
      throw FileSystemError::fromErrno(output, action + QStringLiteral("its owner, for"));
  }

  const std::vector<std::string> wanted = attributeNames(fileFd_, path_);
  for (const std::string& name : wanted) {
    const std::optional<std::vector<char>> value = attributeValue(fileFd_, name, path_);
    if (!value) continue;
    if (::fsetxattr(out.fd, name.c_str(), value->data(), value->size(), 0) != 0 && mustMatch(name))
      throw FileSystemError::fromErrno(output, action + QStringLiteral("its extended attributes, for"));
  }
  // What the writer or the folder's default ACL gave the new file and the
  // archive does not have goes.
  for (const std::string& name : attributeNames(out.fd, output)) {
    if (!mustMatch(name) || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) continue;
    if (::fremovexattr(out.fd, name.c_str()) != 0 && errno != ENODATA)
      throw FileSystemError::fromErrno(output, action + QStringLiteral("its extended attributes, for"));
  }

  // Last, so that an ACL's mask follows the archive's group bits.
  if (::fchmod(out.fd, start_.st_mode & 07777) != 0)
    throw FileSystemError::fromErrno(output, action + QStringLiteral("its permissions, for"));
}

bool ReplacedArchive::unchanged() const {
  struct stat now {};
  return ::fstatat(folderFd_, native(name_).constData(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(now, start_);
}

bool ReplacedArchive::sameAs(const struct stat& read) const {
  // Not by the change time: a new name (hard link) or new permissions
  // given since change it, not the content the listing was read from.
  return sameInode(start_, read) && start_.st_size == read.st_size && sameTime(start_.st_mtim, read.st_mtim);
}

std::optional<struct stat> ReplacedArchive::identityOf(const QString& path) {
  struct stat st {};
  if (::stat(native(path).constData(), &st) != 0) return std::nullopt;
  return st;
}

QString ReplacedArchive::changedElsewhere(const QString& name) {
  return QStringLiteral("The change was not made: “") + name +
         QStringLiteral("” was changed by another program since Tarnwell read it. Open it again.");
}

void ReplacedArchive::replaceWith(const QString& output) const {
  const QByteArray outName = native(SF::lastComponent(output));
  const QByteArray name = native(name_);
  if (!unchanged()) throw ArchiveError::failed(changedElsewhere(name_));
  const Fd outFolder(openFolderOf(output));
  if (outFolder.fd < 0) throw FileSystemError::fromErrno(path_, QStringLiteral("replace"));
  const int from = outFolder.fd;
  if (::renameat2(from, outName.constData(), folderFd_, name.constData(), RENAME_EXCHANGE) == 0) {
    // The name held the archive up to the exchange, unless it was swapped
    // at that very moment: then the other program's file goes back.
    struct stat moved {};
    if (::fstatat(from, outName.constData(), &moved, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(moved, start_)) {
      ::renameat2(from, outName.constData(), folderFd_, name.constData(), RENAME_EXCHANGE);
      throw ArchiveError::failed(changedElsewhere(name_));
    }
    ::unlinkat(from, outName.constData(), 0);  // the old archive, under the work file's name
    return;
  }
  const int error = errno;
  if (!refusesExchange(error)) throw FileSystemError(path_, error, QStringLiteral("replace"));
  // A file system without the exchange: the check above is the last word.
  if (::renameat(from, outName.constData(), folderFd_, name.constData()) != 0)
    throw FileSystemError::fromErrno(path_, QStringLiteral("replace"));
}

}  // namespace tarnwell
