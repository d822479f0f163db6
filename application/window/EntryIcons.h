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
// icon); without a theme that has it (the offscreen display has none) the
// style's file, folder and link icons stand in.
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

  // A named theme icon, its "-symbolic" form, or the style's fallback.
  static QIcon themed(const QString& name, int fallback);

  // Looks for icons in the Adwaita theme when the desktop's theme lacks them
  // (or there is none); harmless when the theme has them. Called once by
  // the first window.
  static void useFallbackTheme();

private:
  KindTexts& kinds_;
  QMimeDatabase mimes_;
  QHash<int, QIcon> files_;
  QHash<int, QIcon> formats_;
  QIcon folder_;
};

}  // namespace tarnwell
