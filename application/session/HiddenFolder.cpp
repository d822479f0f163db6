#include "session/HiddenFolder.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QRegularExpression>
#include <cerrno>

#include "model/FileSystemError.h"
#include "model/FolderLock.h"
#include "model/NativeNames.h"
#include "session/SessionFiles.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

const QString prefix = QStringLiteral(".tarnwell-");

bool lstatOf(const QString& path, struct stat& st) {
  return ::lstat(NativeNames::encode(path).constData(), &st) == 0;
}

bool isOwnItem(const QString& path) {
  struct stat st;
  return lstatOf(path, st) && st.st_uid == ::geteuid();
}

bool isOwnRealFolder(const QString& path) {
  struct stat st;
  return lstatOf(path, st) && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

}  // namespace

HiddenFolder::HiddenFolder(const QString& folder) {
  SF::makeFolders(folder);
  QString base = QDir::cleanPath(folder);
  if (base != QLatin1String("/")) base += '/';
  removeLeftovers(folder);
  for (int attempt = 0;; ++attempt) {
    id_ = SF::shortID();
    path_ = base + prefix + id_;
    lockFd_ = FolderLock::takeNew(path_);
    if (lockFd_ < 0) {
      if ((errno == EEXIST || errno == EAGAIN) && attempt < 100) continue;
      throw FileSystemError::fromErrno(path_, QStringLiteral("create the folder"));
    }
    if (::mkdir(NativeNames::encode(path_).constData(), 0700) == 0) return;
    // A folder of that name that no lock holds: not ours to use.
    const int error = errno;
    FolderLock::release(lockFd_, path_);
    lockFd_ = -1;
    if (error != EEXIST || attempt >= 100)
      throw FileSystemError(path_, error, QStringLiteral("create the folder"));
  }
}

HiddenFolder::~HiddenFolder() {
  SF::removeQuietly(path_);
  if (SF::existsNoFollow(path_)) {
    // What could not be removed stays proven ours for the next sweep.
    ::close(lockFd_);
    return;
  }
  FolderLock::release(lockFd_, path_);
}

void HiddenFolder::removeLeftovers(const QString& folder) {
  static const QRegularExpression lockName(QStringLiteral("^\\.tarnwell-([0-9A-F]{8})\\.lock$"));
  const QString base = QDir::cleanPath(folder);
  const QStringList names = SF::namesIn(base);
  for (const QString& name : names) {
    const QRegularExpressionMatch match = lockName.match(name);
    if (!match.hasMatch()) continue;
    const QString left = base + '/' + prefix + match.captured(1);
    LeftLock lock(left);
    if (lock.state() != LeftLock::State::taken) continue;
    if (isOwnRealFolder(left)) SF::removeQuietly(left);
    const QString besideName = prefix + match.captured(1) + '-';
    for (const QString& other : names)
      if (other.startsWith(besideName) && isOwnItem(base + '/' + other))
        SF::removeQuietly(base + '/' + other);
    // A folder of ours that could not be removed keeps its lock for the
    // next sweep; anything else at its name was never ours.
    if (!isOwnRealFolder(left)) lock.removeFile();
  }
}

}  // namespace tarnwell
