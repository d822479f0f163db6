#include "shell/AppIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include "window/EntryIcons.h"

namespace tarnwell::AppIcons {

namespace {

QStringList iconFolders() {
  QStringList folders;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty() || !QDir::isAbsolutePath(home))
    home = QDir::homePath() + QStringLiteral("/.local/share");
  folders << home + QStringLiteral("/icons");
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) folders << QDir::cleanPath(dir) + QStringLiteral("/icons");
  folders.removeDuplicates();
  return folders;
}

}  // namespace

QIcon find(const QString& name) {
  static QHash<QString, QIcon> found;
  if (const auto it = found.constFind(name); it != found.constEnd()) return *it;
  static const QStringList folders = iconFolders();
  static const int sizes[] = {16, 22, 24, 32, 48, 64, 256};
  static const char* const contexts[] = {"apps", "mimetypes", "places", "actions", "devices", "legacy"};
  QIcon icon;
  for (const char* theme : {"Adwaita", "hicolor"}) {
    for (const QString& folder : folders) {
      const QString base = folder + '/' + QLatin1String(theme) + '/';
      for (int size : sizes)
        for (const char* context : contexts) {
          const QString path =
              QStringLiteral("%1%2x%2/%3/%4.png").arg(base).arg(size).arg(QLatin1String(context), name);
          if (QFileInfo::exists(path)) icon.addFile(path, QSize(size, size));
        }
      if (!icon.isNull()) break;
    }
    if (!icon.isNull()) break;
  }
  if (icon.isNull() && !name.isEmpty()) {
    EntryIcons::useFallbackTheme();
    icon = QIcon::fromTheme(name);
  }
  found.insert(name, icon);
  return icon;
}

QIcon application() {
  return find(QStringLiteral("package-x-generic"));
}

void warmTheme() {
  EntryIcons::useFallbackTheme();
  (void)QIcon::hasThemeIcon(QStringLiteral("folder"));
}

}  // namespace tarnwell::AppIcons
