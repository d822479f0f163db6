/*
 * Turns macOS symbol names into icons the desktop can draw. One constant table gives each symbol a
 * freedesktop icon name and a standard icon of the Qt style. icon() tries the theme first and then
 * the style, while themeIcon() stops after the theme. Icons are not kept here, so each call asks
 * the theme that is current then.
 */
#include "settings/SymbolIcons.h"

#include <QApplication>
#include <QHash>
#include <QStyle>

namespace tarnwell::SymbolIcons {

namespace {

// What stands in for one symbol: the theme's icon name first, then the style's standard icon.
struct Mapping {
  const char* theme;
  QStyle::StandardPixmap standard;
  // Says whether icon() may fall back to `standard`; the enum itself has no value here that means
  // none.
  bool hasStandard;
};

// Built at the first call and never changed afterwards, so the iterators the lookups take from it
// stay valid.
const QHash<QString, Mapping>& table() {
  // Several symbols may share an icon, as "doc.zipper" and "archivebox" do, but each symbol may
  // have one row: of two rows with the same key, the later would replace the earlier. A symbol
  // without a row gets a null icon from both icon() and themeIcon(), so a new control's symbol
  // needs its row here.
  static const QHash<QString, Mapping> map{
      {QStringLiteral("gearshape"), {"preferences-system", QStyle::SP_FileDialogDetailedView, true}},
      {QStringLiteral("wrench.and.screwdriver"), {"applications-utilities", QStyle::SP_ComputerIcon, true}},
      {QStringLiteral("hammer"), {"applications-engineering", QStyle::SP_ComputerIcon, true}},
      {QStringLiteral("memorychip"), {"media-flash", QStyle::SP_DriveHDIcon, true}},
      {QStringLiteral("doc.zipper"), {"package-x-generic", QStyle::SP_FileIcon, true}},
      {QStringLiteral("archivebox"), {"package-x-generic", QStyle::SP_FileIcon, true}},
      {QStringLiteral("doc.on.doc"), {"edit-copy", QStyle::SP_FileIcon, true}},
      {QStringLiteral("folder"), {"folder", QStyle::SP_DirIcon, true}},
      {QStringLiteral("folder.badge.gearshape"), {"folder-open", QStyle::SP_DirOpenIcon, true}},
      {QStringLiteral("folder.badge.plus"), {"folder-new", QStyle::SP_FileDialogNewFolder, true}},
      {QStringLiteral("plus.rectangle.on.folder"), {"folder-new", QStyle::SP_FileDialogNewFolder, true}},
      {QStringLiteral("tray.and.arrow.up"), {"document-open", QStyle::SP_DialogOpenButton, true}},
      {QStringLiteral("trash"), {"user-trash", QStyle::SP_TrashIcon, true}},
      {QStringLiteral("xmark.bin"), {"edit-delete", QStyle::SP_TrashIcon, true}},
      {QStringLiteral("xmark.circle"), {"process-stop", QStyle::SP_DialogCloseButton, true}},
      {QStringLiteral("power"), {"system-shutdown", QStyle::SP_BrowserStop, true}},
      {QStringLiteral("arrow.clockwise"), {"view-refresh", QStyle::SP_BrowserReload, true}},
      {QStringLiteral("arrow.triangle.2.circlepath"), {"view-refresh", QStyle::SP_BrowserReload, true}},
      {QStringLiteral("arrow.counterclockwise"), {"edit-undo", QStyle::SP_DialogResetButton, true}},
      {QStringLiteral("arrow.uturn.backward"), {"edit-undo", QStyle::SP_ArrowBack, true}},
      {QStringLiteral("arrow.uturn.backward.circle"), {"edit-undo", QStyle::SP_ArrowBack, true}},
      {QStringLiteral("magnifyingglass"), {"system-file-manager", QStyle::SP_FileDialogContentsView, true}},
      {QStringLiteral("checkmark.circle"), {"emblem-default", QStyle::SP_DialogApplyButton, true}},
      {QStringLiteral("checkmark.seal"), {"emblem-default", QStyle::SP_DialogApplyButton, true}},
      {QStringLiteral("checkmark.shield"), {"security-high", QStyle::SP_DialogApplyButton, true}},
      {QStringLiteral("lock"), {"changes-prevent", QStyle::SP_MessageBoxWarning, true}},
      {QStringLiteral("lock.doc"), {"dialog-password", QStyle::SP_FileIcon, true}},
      {QStringLiteral("eye"), {"view-reveal-symbolic", QStyle::SP_FileDialogContentsView, true}},
      {QStringLiteral("eye.slash"), {"view-conceal-symbolic", QStyle::SP_FileDialogContentsView, true}},
      {QStringLiteral("internaldrive"), {"drive-harddisk", QStyle::SP_DriveHDIcon, true}},
      {QStringLiteral("externaldrive.badge.checkmark"), {"drive-harddisk", QStyle::SP_DriveHDIcon, true}},
      {QStringLiteral("chart.bar"), {"x-office-spreadsheet", QStyle::SP_FileDialogInfoView, true}},
      {QStringLiteral("gauge.with.dots.needle.50percent"), {"system-run", QStyle::SP_ComputerIcon, true}},
      {QStringLiteral("hand.tap"), {"document-open", QStyle::SP_DialogOpenButton, true}},
      {QStringLiteral("slider.horizontal.3"), {"preferences-other", QStyle::SP_FileDialogListView, true}},
      {QStringLiteral("cursorarrow.rays"), {"format-justify-fill", QStyle::SP_FileDialogListView, true}},
      {QStringLiteral("contextualmenu.and.cursorarrow"), {"system-file-manager", QStyle::SP_FileDialogContentsView, true}},
      {QStringLiteral("macwindow.on.rectangle"), {"window-new", QStyle::SP_TitleBarNormalButton, true}},
      {QStringLiteral("arrow.down.right.and.arrow.up.left"), {"view-restore", QStyle::SP_TitleBarNormalButton, true}},
  };
  return map;
}

}  // namespace

// The match is exact, so "folder" does not stand in for an unlisted "folder.something". The empty
// result is what themeIcon() tests for.
QString themeName(const QString& symbol) {
  const auto it = table().constFind(symbol);
  return it == table().constEnd() ? QString() : QString::fromLatin1(it->theme);
}

QIcon themeIcon(const QString& symbol) {
  const QString name = themeName(symbol);
  if (name.isEmpty()) return {};
  const QIcon themed = QIcon::fromTheme(name);
  // An icon that offers no sizes has nothing to draw, so it counts as missing; otherwise a label
  // would keep an empty space for it.
  if (themed.isNull() || themed.availableSizes().isEmpty()) return {};
  return themed;
}

// For "trash" this asks the theme for "user-trash" and, when the theme lacks it, returns the
// style's SP_TrashIcon. An unknown symbol gives a null icon without asking either.
QIcon icon(const QString& symbol) {
  const auto it = table().constFind(symbol);
  if (it == table().constEnd()) return {};
  const QIcon themed = QIcon::fromTheme(QString::fromLatin1(it->theme));
  // The same test as in themeIcon(), needed here so that an icon without sizes does not keep the
  // style's icon from being used.
  if (!themed.isNull() && !themed.availableSizes().isEmpty()) return themed;
  // The style belongs to the application object, so without one there is no standard icon to ask
  // for and the result is null.
  if (it->hasStandard && qApp) return qApp->style()->standardIcon(it->standard);
  return {};
}

}  // namespace tarnwell::SymbolIcons
