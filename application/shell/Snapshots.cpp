#include "shell/Snapshots.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>
#include <QWidget>
#include <algorithm>

#include "model/ArchiveFormat.h"

namespace tarnwell::Snapshots {

QStringList pictureNames() {
  return {QStringLiteral("0-new-archive-options.png"),
          QStringLiteral("1-archive-root.png"),
          QStringLiteral("2-archive-folder.png"),
          QStringLiteral("2b-inner-archive.png"),
          QStringLiteral("2c-back-out.png"),
          QStringLiteral("3-start.png"),
          QStringLiteral("4-settings-general.png"),
          QStringLiteral("4-settings-tools.png"),
          QStringLiteral("4-settings-memory.png"),
          QStringLiteral("4-settings-fileTypes.png"),
          QStringLiteral("8-credits.png"),
          QStringLiteral("9-help.png")};
}

std::optional<ArchiveEntry> innerArchiveChoice(const std::vector<ArchiveEntry>& entries) {
  std::optional<ArchiveEntry> best;
  for (const ArchiveEntry& entry : entries) {
    if (entry.isDirectory || entry.isSymlink) continue;
    if (!ArchiveFormat::byName(entry.name())) continue;
    // Plain order of the UTF-16 code units: upper case before lower case,
    // no locale.
    if (!best || QString::compare(entry.path, best->path, Qt::CaseSensitive) < 0) best = entry;
  }
  return best;
}

std::optional<QString> snapshotWindow(QWidget* window, const QString& fileName, const QString& folder) {
  if (!window) return QStringLiteral("no window to picture for %1").arg(fileName);
  const QPixmap picture = window->grab();
  if (picture.isNull()) return QStringLiteral("the window of %1 gave no picture").arg(fileName);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.toImage().save(&buffer, "PNG"))
    return QStringLiteral("%1 could not be encoded as PNG").arg(fileName);
  QSaveFile file(QDir(folder).filePath(fileName));
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
    return QStringLiteral("%1 could not be written: %2").arg(file.fileName(), file.errorString());
  return std::nullopt;
}

}  // namespace tarnwell::Snapshots
