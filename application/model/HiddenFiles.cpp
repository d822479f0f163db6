#include "model/HiddenFiles.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QFile>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <functional>
#include <utility>
#include <vector>

#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/WorkFolders.h"

namespace tarnwell::HiddenFiles {

namespace {

std::string local(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString trimmed(QString path) {
  while (path.size() > 1 && path.endsWith('/')) path.chop(1);
  return path;
}

// The names in a folder; false when it cannot be read.
bool listNames(const QString& folder, QStringList& names) {
  DIR* dir = ::opendir(local(folder).c_str());
  if (!dir) return false;
  while (dirent* entry = ::readdir(dir)) {
    const QString name = QFile::decodeName(entry->d_name);
    if (name != QLatin1String(".") && name != QLatin1String("..")) names.append(name);
  }
  ::closedir(dir);
  return true;
}

// True when some item below `folder`, at any depth, is dot-named; stops at
// the first. Symbolic links are looked at, never entered. Unreadable
// sub-folders are skipped: the copy meets them again and fails there.
bool holdsDotNamed(const QString& folder) {
  QStringList names;
  if (!listNames(folder, names)) return false;
  std::vector<QString> subfolders;
  for (const QString& name : names) {
    if (isDotNamed(name)) return true;
    const QString path = folder + '/' + name;
    struct stat st;
    if (::lstat(local(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) subfolders.push_back(path);
  }
  return std::any_of(subfolders.begin(), subfolders.end(), holdsDotNamed);
}

// What removing the dot-named items from a copy needs to know.
struct CopyWalk {
  QStringList dotNamed;                            // in walk order
  std::vector<std::pair<QString, mode_t>> opened;  // folders opened up, with their own modes
};

// Walks the copy, dot-named folders included, never entering a link; opens
// up for the owner every folder that lacks the owner's read, write or search
// permission, before it is listed.
void walkCopy(const QString& folder, CopyWalk& walk) {
  QStringList names;
  if (!listNames(folder, names)) throw FileSystemError::fromErrno(folder, QStringLiteral("read the folder"));
  for (const QString& name : names) {
    const QString path = folder + '/' + name;
    if (isDotNamed(name)) walk.dotNamed.append(path);
    struct stat st;
    if (::lstat(local(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    if ((st.st_mode & S_IRWXU) != S_IRWXU) {
      if (::chmod(local(path).c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
        throw FileSystemError::fromErrno(path, QStringLiteral("open up"));
      walk.opened.emplace_back(path, st.st_mode & 07777);
    }
    walkCopy(path, walk);
  }
}

}  // namespace

bool isDotNamed(const QString& name) {
  const QString clean = trimmed(name);
  return clean.mid(clean.lastIndexOf('/') + 1).startsWith('.');
}

Stage::~Stage() {
  cleanup();
}

QStringList Stage::stage(const QStringList& items) {
  QStringList staged;
  staged.reserve(items.size());
  for (const QString& item : items) staged.append(stageItem(item));
  return staged;
}

QString Stage::stageItem(const QString& given) {
  const QString item = trimmed(given);
  struct stat st;
  if (::lstat(local(item).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return given;
  if (!holdsDotNamed(item)) return given;

  if (!folder_) folder_ = makeWorkFolder(QStringLiteral("leave-out-hidden"));
  const QString holder = *folder_ + '/' + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
  if (::mkdir(local(holder).c_str(), 0700) != 0)
    throw FileSystemError::fromErrno(holder, QStringLiteral("create"));
  const QString copy = holder + '/' + item.mid(item.lastIndexOf('/') + 1);
  copyItem(item, copy);

  // The copy's own top folder counts too: its mode may forbid removing
  // anything from it.
  CopyWalk walk;
  if (::lstat(local(copy).c_str(), &st) == 0 && (st.st_mode & S_IRWXU) != S_IRWXU) {
    if (::chmod(local(copy).c_str(), (st.st_mode & 07777) | S_IRWXU) != 0)
      throw FileSystemError::fromErrno(copy, QStringLiteral("open up"));
    walk.opened.emplace_back(copy, st.st_mode & 07777);
  }
  walkCopy(copy, walk);

  // Deepest first; an item that went with its folder is simply not there.
  QStringList doomed = walk.dotNamed;
  std::stable_sort(doomed.begin(), doomed.end(),
                   [](const QString& a, const QString& b) { return a.size() > b.size(); });
  for (const QString& path : doomed) {
    try {
      removeOwnItem(path);
    } catch (const FileSystemError& error) {
      throw FileSystemError(item + path.mid(copy.size()), error.errorNumber(), QStringLiteral("leave out"));
    }
  }

  // Give the folders that are left their own modes back, deepest first.
  for (auto it = walk.opened.rbegin(); it != walk.opened.rend(); ++it) {
    struct stat now;
    if (::lstat(local(it->first).c_str(), &now) == 0 && S_ISDIR(now.st_mode))
      ::chmod(local(it->first).c_str(), it->second);  // a mode left open is no harm
  }
  return copy;
}

void Stage::cleanup() {
  if (!folder_) return;
  try {
    removeOwnItem(*folder_);
  } catch (...) {
  }
}

}  // namespace tarnwell::HiddenFiles
