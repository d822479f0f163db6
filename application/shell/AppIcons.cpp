/*
 * Looks an icon up by building file paths under the data folders and reading the PNG files itself,
 * and turns to Qt's theme lookup only when no file gave a picture. Answers stay in a static table
 * for the life of the process, so icons installed later go unnoticed for names already asked. That
 * table has no lock.
 */
#include "shell/AppIcons.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPixmap>
#include <QStringList>

#include "window/EntryIcons.h"

namespace tarnwell::AppIcons {

namespace {

QStringList iconFolders() {
  QStringList folders;
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME counts as unset, as relative entries of XDG_DATA_DIRS are dropped
  // below.
  if (home.isEmpty() || !QDir::isAbsolutePath(home))
    home = QDir::homePath() + QStringLiteral("/.local/share");
  folders << home + QStringLiteral("/icons");
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty()) dirs = QStringLiteral("/usr/local/share:/usr/share");
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts))
    if (QDir::isAbsolutePath(dir)) folders << QDir::cleanPath(dir) + QStringLiteral("/icons");
  // Keeps the first of equal folders, so the user's own folder stays in front.
  folders.removeDuplicates();
  return folders;
}

// Reads one PNG file as PNG: left to guess, the image reader first loads
// every image plugin there is to ask each whether it knows the file, which
// costs more than all the start window's icons together.
QImage readPng(const QString& path) {
  QImageReader reader(path, QByteArrayLiteral("png"));
  reader.setAutoDetectImageFormat(false);
  return reader.read();
}

}  // namespace

QIcon find(const QString& name) {
  static QHash<QString, QIcon> found;
  if (const auto it = found.constFind(name); it != found.constEnd()) return *it;
  static const QStringList folders = iconFolders();
  static const int sizes[] = {16, 22, 24, 32, 48, 64, 256};
  static const char* const contexts[] = {"apps", "mimetypes", "places", "actions", "devices", "legacy"};
  QIcon icon;
  // The theme loop is outermost, so Adwaita in a late folder beats hicolor in an early one. The
  // first folder with a picture ends the search; sizes are not gathered across folders.
  for (const char* theme : {"Adwaita", "hicolor"}) {
    for (const QString& folder : folders) {
      const QString base = folder + '/' + QLatin1String(theme) + '/';
      if (!QFileInfo(base).isDir()) continue;
      for (int size : sizes)
        for (const char* context : contexts) {
          // "%2" stands twice, so size 16 in "apps" gives "…/Adwaita/16x16/apps/NAME.png".
          const QString path =
              QStringLiteral("%1%2x%2/%3/%4.png").arg(base).arg(size).arg(QLatin1String(context), name);
          if (!QFileInfo::exists(path)) continue;
          // An unreadable file adds nothing, and the search goes on.
          if (const QImage image = readPng(path); !image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
        }
      if (!icon.isNull()) break;
    }
    if (!icon.isNull()) break;
  }
  if (icon.isNull() && !name.isEmpty()) {
    EntryIcons::useFallbackTheme();
    icon = QIcon::fromTheme(name);
  }
  // A null icon is stored too, so a name without an icon is searched for once.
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
