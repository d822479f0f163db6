#include "settings/SymbolIcons.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

namespace tarnwell::SymbolIcons {

namespace {

struct Mapping {
  const char* theme;
  QStyle::StandardPixmap standard;
  bool hasStandard;
};

const QHash<QString, Mapping>& table() {
  static const QHash<QString, Mapping> map{
      {QStringLiteral("gearshape"), {"preferences-system", QStyle::SP_FileDialogDetailedView, true}},
      {QStringLiteral("wrench.and.screwdriver"), {"applications-utilities", QStyle::SP_ComputerIcon, true}},
      {QStringLiteral("memorychip"), {"media-flash", QStyle::SP_DriveHDIcon, true}},
      {QStringLiteral("doc.zipper"), {"package-x-generic", QStyle::SP_FileIcon, true}},
      {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon, true}},
      {QStringLiteral("folder.badge.gearshape"), {"folder-open", QStyle::SP_DirOpenIcon, true}},
      {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder, true}},
      {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon, true}},
      {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload, true}},
      {QStringLiteral("arrow.counterclockwise"), {"edit-undo", QStyle::SP_DialogResetButton, true}},
      {QStringLiteral("arrow.uturn.backward"), {"edit-undo", QStyle::SP_ArrowBack, true}},
      {QStringLiteral("arrow.uturn.backward.circle"), {"edit-undo", QStyle::SP_ArrowBack, true}},
      {QStringLiteral("magnifyingglass"), {"system-file-manager", QStyle::SP_DirLinkIcon, true}},
      {QStringLiteral("checkmark.circle"), {"emblem-default", QStyle::SP_DialogApplyButton, true}},
      {QStringLiteral("internaldrive"), {"drive-harddisk", QStyle::SP_DriveHDIcon, true}},
      {QStringLiteral("externaldrive.badge.checkmark"), {"drive-harddisk", QStyle::SP_DriveHDIcon, false}},
      {QStringLiteral("chart.bar"), {"utilities-system-monitor", QStyle::SP_FileIcon, false}},
      {QStringLiteral("hand.tap"), {"input-mouse", QStyle::SP_FileIcon, false}},
      {QStringLiteral("slider.horizontal.3"), {"preferences-other", QStyle::SP_FileIcon, false}},
      {QStringLiteral("gauge.with.dots.needle.50percent"),
       {"utilities-system-monitor", QStyle::SP_FileIcon, false}},
      {QStringLiteral("lock"), {"changes-prevent", QStyle::SP_FileIcon, false}},
      {QStringLiteral("plus.rectangle.on.folder"), {"folder-new", QStyle::SP_FileDialogNewFolder, true}},
      {QStringLiteral("arrow.down.right.and.arrow.up.left"), {"view-restore", QStyle::SP_TitleBarNormalButton, true}},
  };
  return map;
}

}  // namespace

QString themeName(const QString& symbol) {
  const auto it = table().constFind(symbol);
  return it == table().constEnd() ? QString() : QString::fromLatin1(it->theme);
}

QIcon themeIcon(const QString& symbol) {
  const QString name = themeName(symbol);
  if (name.isEmpty()) return {};
  const QIcon themed = QIcon::fromTheme(name);
  if (themed.isNull() || themed.availableSizes().isEmpty()) return {};
  return themed;
}

QIcon icon(const QString& symbol) {
  const auto it = table().constFind(symbol);
  if (it == table().constEnd()) return {};
  const QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->theme));
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
  if (it->hasStandard && qApp) return qApp->style()->standardIcon(it->standard);
  return {};
}

}  // namespace tarnwell::SymbolIcons
