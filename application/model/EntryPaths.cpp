#include "model/EntryPaths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "model/NativeNames.h"

namespace tarnwell {

namespace {

// True when `name` is in normal form already: not empty, no "\\", and no
// empty or "." component (so no "/" at either end, no "//", no "./").
// Listings hold hundreds of thousands of such names; they skip the split.
bool isNormalEntryPath(const QString& name) {
  const qsizetype n = name.size();
  if (n == 0) return false;
  const QChar* c = name.constData();
  qsizetype start = 0;
  for (qsizetype i = 0; i <= n; ++i) {
    if (i < n && c[i] == QLatin1Char('\\')) return false;
    if (i == n || c[i] == QLatin1Char('/')) {
      const qsizetype length = i - start;
      if (length == 0 || (length == 1 && c[start] == QLatin1Char('.'))) return false;
      start = i + 1;
    }
  }
  return true;
}

// A folder below `parent`, never through a link; -1 when it cannot be opened.
int openFolder(int parent, const char* name) {
  int fd;
  do fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

struct Child {
  std::string name;
  bool isFolder;
};

// The names in the open folder `fd` (which stays open), "." and ".." left
// out; a folder that cannot be read has none.
std::vector<Child> childrenOf(int fd) {
  std::vector<Child> children;
  const int copy = ::dup(fd);
  if (copy < 0) return children;
  DIR* dir = ::fdopendir(copy);
  if (!dir) {
    ::close(copy);
    return children;
  }
  ::rewinddir(dir);
  while (const dirent* d = ::readdir(dir)) {
    const char* name = d->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    bool isFolder = d->d_type == DT_DIR;
    if (d->d_type == DT_UNKNOWN) {
      struct stat st {};
      isFolder = ::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
    }
    children.push_back({name, isFolder});
  }
  ::closedir(dir);
  return children;
}

// Walks the tree below the open folder `top` (taken over and closed),
// calling visit(folder fd, name, isFolder) for every item; the walk goes
// into a folder when visit answers true, and calls leave(folder fd, name)
// once it has come back out of it. Links are never followed. Only one
// folder is open at a time (a parent is reached again through ".."), and no
// path is ever put together, so a tree of any depth costs neither
// descriptors nor memory beyond the names of one branch.
template <typename Visit, typename Leave>
void walkFolders(int top, Visit visit, Leave leave) {
  struct Level {
    std::string name;
    std::vector<std::string> folders;
    size_t next = 0;
  };
  int fd = top;
  std::vector<Level> levels;
  const auto enter = [&](std::string name) {
    Level level{std::move(name), {}, 0};
    for (const Child& child : childrenOf(fd))
      if (visit(fd, child.name, child.isFolder)) level.folders.push_back(child.name);
    levels.push_back(std::move(level));
  };
  enter({});
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.folders.size()) {
      const std::string& name = level.folders[level.next++];
      const int child = openFolder(fd, name.c_str());
      if (child < 0) continue;
      ::close(fd);
      fd = child;
      enter(name);
      continue;
    }
    const std::string name = std::move(level.name);
    levels.pop_back();
    if (levels.empty()) break;
    const int parent = openFolder(fd, "..");
    ::close(fd);
    if (parent < 0) return;
    fd = parent;
    leave(fd, name);
  }
  ::close(fd);
}

// Removes `name` in the folder `parent`: a link or file itself, a folder with
// everything in it, at any depth. Failures are ignored.
void removeAt(int parent, const std::string& name) {
  if (::unlinkat(parent, name.c_str(), 0) == 0 || errno == ENOENT) return;
  const int top = openFolder(parent, name.c_str());
  if (top < 0) return;
  walkFolders(
      top,
      [](int fd, const std::string& child, bool isFolder) {
        if (isFolder) return true;
        ::unlinkat(fd, child.c_str(), 0);
        return false;
      },
      [](int fd, const std::string& child) { ::unlinkat(fd, child.c_str(), AT_REMOVEDIR); });
  ::unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

}  // namespace

std::optional<QString> normalizeEntryPath(const QString& raw) {
  if (isNormalEntryPath(raw)) return raw;
  QString text = raw;
  text.replace('\\', '/');
  qsizetype lead = 0;
  while (QStringView(text).mid(lead).startsWith(QLatin1String("./"))) lead += 2;
  text.remove(0, lead);
  QStringList kept;
  for (const QString& part : text.split('/', Qt::SkipEmptyParts))
    if (part != QLatin1String(".")) kept.append(part);
  if (kept.isEmpty()) return std::nullopt;
  return kept.join('/');
}

QString entryParentPath(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? QString() : path.left(slash);
}

bool hasParentComponent(const QString& path) {
  // Read in place: a deep path costs no copy per component.
  for (const QStringView part : QStringView(path).tokenize(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (part == QLatin1String("..")) return true;
  return false;
}

namespace {

bool isMacJunkView(QStringView name) {
  return name == QLatin1String("__MACOSX") || name == QLatin1String(".DS_Store") ||
         name.startsWith(QLatin1String("._"));
}

}  // namespace

bool isMacJunkName(const QString& name) {
  return isMacJunkView(name);
}

bool isMacJunkPath(const QString& path) {
  for (const QStringView part : QStringView(path).tokenize(QLatin1Char('/'), Qt::SkipEmptyParts))
    if (isMacJunkView(part)) return true;
  return false;
}

void removeMacJunk(const QString& folder) {
  const int top = openFolder(AT_FDCWD, NativeNames::encode(folder).constData());
  if (top < 0) return;
  walkFolders(
      top,
      [](int fd, const std::string& name, bool isFolder) {
        if (!isMacJunkName(QString::fromUtf8(name.data(), qsizetype(name.size())))) return isFolder;
        removeAt(fd, name);
        return false;
      },
      [](int, const std::string&) {});
}

}  // namespace tarnwell
