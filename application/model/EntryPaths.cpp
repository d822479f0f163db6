#include "model/EntryPaths.h"

#include <QStringList>
#include <algorithm>
#include <filesystem>
#include <vector>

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

}  // namespace

std::optional<QString> normalizeEntryPath(const QString& raw) {
  if (isNormalEntryPath(raw)) return raw;
  QString text = raw;
  text.replace('\\', '/');
  while (text.startsWith(QLatin1String("./"))) text.remove(0, 2);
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
  for (const QString& part : path.split('/', Qt::SkipEmptyParts))
    if (part == QLatin1String("..")) return true;
  return false;
}

bool isMacJunkName(const QString& name) {
  return name == QLatin1String("__MACOSX") || name == QLatin1String(".DS_Store") ||
         name.startsWith(QLatin1String("._"));
}

bool isMacJunkPath(const QString& path) {
  for (const QString& part : path.split('/', Qt::SkipEmptyParts))
    if (isMacJunkName(part)) return true;
  return false;
}

void removeMacJunk(const QString& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // The directory iterator does not follow symbolic links into folders
  // unless asked, so a link inside the folder never leads the walk out.
  // A folder inside that cannot be read is skipped rather than ending the walk.
  fs::recursive_directory_iterator it(fs::path(folder.toStdString()),
                                      fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  std::vector<fs::path> found;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const QString name = QString::fromStdString(it->path().filename().string());
    if (isMacJunkName(name)) found.push_back(it->path());
  }
  std::stable_sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
    return a.native().size() > b.native().size();
  });
  for (const fs::path& p : found) {
    std::error_code ignored;
    // remove_all removes a symbolic link itself, never what it points at.
    fs::remove_all(p, ignored);
  }
}

}  // namespace tarnwell
