#include "window/EntryIcons.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMimeType>
#include <QStandardPaths>
#include <QStyle>

namespace tarnwell {

namespace {

bool themeFolderExists(const QStringList& paths, const QString& theme) {
  for (const QString& path : paths)
    if (QFileInfo::exists(path + '/' + theme + QStringLiteral("/index.theme"))) return true;
  return false;
}

QIcon fromThemeOr(const QString& name, const QIcon& fallback) {
  if (name.isEmpty()) return fallback;
  if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return fallback;
}

}  // namespace

EntryIcons::EntryIcons(KindTexts& kinds) : kinds_(kinds) {}

void EntryIcons::useFallbackTheme() {
  static bool done = false;
  if (done) return;
  done = true;
  // Without a desktop's platform theme (the offscreen display, a bare X
  // server) Qt looks only in its own resources: add the XDG icon folders.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    const QString icons = data + QStringLiteral("/icons");
    if (!paths.contains(icons) && QDir(icons).exists()) paths << icons;
  }
  QIcon::setThemeSearchPaths(paths);
  // Where the platform names no theme, one complete theme gives the list
  // and the toolbar all their icons, as a desktop would: Breeze (a type's
  // own icon for most types, a full set of actions), else Adwaita.
  const QString named = QIcon::themeName();
  if (named.isEmpty() || named == QLatin1String("hicolor")) {
    const QString complete = themeFolderExists(paths, QStringLiteral("breeze")) ? QStringLiteral("breeze")
                                                                                : QStringLiteral("Adwaita");
    QIcon::setThemeName(complete);
    return;
  }
  // A fallback theme is consulted only below a theme.
  if (QIcon::fallbackThemeName().isEmpty() || QIcon::fallbackThemeName() == QLatin1String("hicolor"))
    QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
}

QIcon EntryIcons::themed(const QString& names, int fallback) {
  const QStringList wanted = names.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (const QString& name : wanted)
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  for (const QString& name : wanted) {
    const QString symbolic = name + QStringLiteral("-symbolic");
    if (QIcon::hasThemeIcon(symbolic)) return QIcon::fromTheme(symbolic);
  }
  return QApplication::style()->standardIcon(QStyle::StandardPixmap(fallback));
}

const QIcon& EntryIcons::folder() {
  if (folder_.isNull())
    folder_ = fromThemeOr(QStringLiteral("folder"),
                          fromThemeOr(QStringLiteral("inode-directory"),
                                      QApplication::style()->standardIcon(QStyle::SP_DirIcon)));
  return folder_;
}

const QIcon& EntryIcons::file(int extensionId) {
  auto found = files_.find(extensionId);
  if (found != files_.end()) return found.value();
  const QIcon plain = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  QIcon icon = plain;
  const QString& ext = kinds_.extension(extensionId);
  if (!ext.isEmpty()) {
    const QMimeType type = mimes_.mimeTypeForFile(QStringLiteral("x.") + ext, QMimeDatabase::MatchExtension);
    if (type.isValid() && !type.isDefault())
      icon = fromThemeOr(type.iconName(), fromThemeOr(type.genericIconName(), plain));
  } else {
    icon = fromThemeOr(QStringLiteral("text-x-generic"), plain);
  }
  return files_.insert(extensionId, icon).value();
}

const QIcon& EntryIcons::format(ArchiveFormat format) {
  auto found = formats_.find(int(format));
  if (found != formats_.end()) return found.value();
  const QIcon plain = QApplication::style()->standardIcon(QStyle::SP_FileIcon);
  const QMimeType type = mimes_.mimeTypeForName(format.mimeType());
  QIcon icon = fromThemeOr(QStringLiteral("package-x-generic"), plain);
  if (type.isValid()) icon = fromThemeOr(type.iconName(), fromThemeOr(type.genericIconName(), icon));
  return formats_.insert(int(format), icon).value();
}

}  // namespace tarnwell
