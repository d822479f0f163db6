#pragma once

#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <QString>

#include "model/ArchiveFormat.h"
#include "window/KindTexts.h"

class QStyle;

namespace tarnwell {

// The 16 × 16 icons of the list and the path bar, looked up once per
// extension (by KindTexts' numbers) and then shared. The desktop's icon
// theme names the icon of a type (the MIME type's icon, then its generic
// icon), as the file manager shows the same files; without a theme that has
// it the style's file, folder and link icons stand in.
//
// Main thread only (one per window).
class EntryIcons final {
public:
  explicit EntryIcons(KindTexts& kinds);

  const QIcon& folder();
  const QIcon& file(int extensionId);
  const QIcon& of(bool isDirectory, int extensionId) { return isDirectory ? folder() : file(extensionId); }
  // The icon of an archive format's files (the path bar's level items).
  const QIcon& format(ArchiveFormat format);

  // The first of the names (separated by spaces, in the order wanted) that
  // the theme has, else the first of their "-symbolic" forms, else the
  // style's fallback.
  static QIcon themed(const QString& names, int fallback);

  // Where the platform names no icon theme (a bare X server, the offscreen
  // display) uses a complete one, Breeze when it is installed, else Adwaita;
  // below a desktop's own theme looks in Adwaita for what that theme lacks.
  // Called at start-up and by the first window; harmless twice.
  static void useFallbackTheme();

private:
  KindTexts& kinds_;
  QMimeDatabase mimes_;
  QHash<int, QIcon> files_;
  QHash<int, QIcon> formats_;
  QIcon folder_;
};

}  // namespace tarnwell
