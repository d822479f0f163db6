/*
 * Decides whether the user may change an archive file and words the refusal. The facts are
 * gathered from the file and its folder first, and the decision is then made from them alone,
 * without touching the disk. The path-based check ties the two together and adds the owner's name.
 */
#include "session/WritePermission.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

#include "model/NativeNames.h"
#include "platform/VisibleNames.h"
#include "session/SessionFiles.h"

namespace tarnwell::WritePermission {

namespace {

QString quoted(const QString& name) {
  return QStringLiteral("“") + visibleName(NativeNames::shown(name)) + QStringLiteral("”");
}

const QString canStillRead = QStringLiteral(" You can open, drag out and unpack.");

}  // namespace

// The order matters: a read-only disk is named before ownership, since it stops the owner as well.
// The sticky rule comes last and applies to a writable file: user 1001 is refused a file of user
// 1000 in a sticky folder of user 0, while users 1000 and 0 pass.
std::optional<QString> reason(const Facts& facts, const QString& name, const QString& ownerName) {
  const bool own = facts.fileOwner == facts.user;
  if (facts.writeError == EROFS)
    return quoted(name) +
           QStringLiteral(" is on a disk that is mounted read-only, so it cannot be changed.") + canStillRead;
  if (facts.writeError != 0) {
    if (own)
      return quoted(name) +
             QStringLiteral(
                 " is read-only: its permissions do not let you write to it, so it cannot be "
                 "changed.") +
             canStillRead;
    return quoted(name) + QStringLiteral(" belongs to ") + visibleName(ownerName) +
           QStringLiteral(", and its permissions do not let you write to it, so it cannot be changed.") +
           canStillRead;
  }
  // The sticky bit: only the owner of the file or of the folder, or root,
  // may remove or replace a file.
  if (facts.folderSticky && !own && facts.folderOwner != facts.user && facts.user != 0)
    return quoted(name) + QStringLiteral(" belongs to ") + visibleName(ownerName) +
           QStringLiteral(
               ", and in its folder only a file’s owner may replace it, so it cannot be changed.") +
           canStillRead;
  return std::nullopt;
}

bool factsAt(int folderFd, const QString& name, Facts& facts) {
  const QByteArray native = NativeNames::encode(name);
  struct stat file {
  }, folder{};
  // Both looks go through the open folder, so file and folder belong together even if the path is
  // renamed meanwhile.
  if (::fstatat(folderFd, native.constData(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(folderFd, &folder) != 0)
    return false;
  // AT_EACCESS asks for the effective ids, matching the geteuid() below that ownership is compared
  // with.
  facts.writeError =
      ::faccessat(folderFd, native.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  facts.folderSticky = (folder.st_mode & S_ISVTX) != 0;
  facts.fileOwner = file.st_uid;
  facts.folderOwner = folder.st_uid;
  facts.user = ::geteuid();
  return true;
}

std::optional<QString> reasonFor(const QString& path) {
  const QString real = SessionFiles::resolvedFile(path);
  // O_PATH needs no read permission on the folder itself.
  const int folder =
      ::open(NativeNames::encode(SessionFiles::parentOf(real)).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return std::nullopt;
  Facts facts;
  const QString name = SessionFiles::lastComponent(real);
  const bool known = factsAt(folder, name, facts);
  ::close(folder);
  if (!known) return std::nullopt;
  // The real file is judged, but the message carries the name the caller used, which may be a
  // link's.
  return reason(facts, SessionFiles::lastComponent(path), userName(facts.fileOwner));
}

QString userName(uid_t uid) {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf may answer -1 for no fixed limit; 16384 bytes serve then.
  std::vector<char> buffer(size_t(size > 0 ? size : 16384));
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when there is no such user, leaving `found` null; that and a real
  // error both end in the number.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
    return QString::fromLocal8Bit(found->pw_name);
  return QStringLiteral("the user with the number ") + QString::number(uid);
}

}  // namespace tarnwell::WritePermission
