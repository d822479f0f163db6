/*
 * Picks the nested archive for the pictures and turns a widget into a PNG file. snapshotWindow
 * drives the picture path: framedPicture grabs the widget and paints a title bar over it, the
 * image is encoded in memory, and the bytes then go to disk. Failures come back as text rather
 * than being printed, so the caller decides what to do with them. The functions share no state.
 */
#include "shell/Snapshots.h"

#include <QBuffer>
#include <QDir>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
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
  // Only a strictly smaller path replaces the best so far, so of two equal paths the earlier entry
  // stays. "B.zip" wins over "a.zip", since B is 66 and a is 97.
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

int titleBarHeight() {
  return 30;
}

QImage framedPicture(QWidget* window) {
  const QPixmap contents = window->grab();
  // A null image is how a failed grab reaches snapshotWindow, which turns it into a message.
  if (contents.isNull()) return {};
  const QString title = window->windowTitle();
  if (title.isEmpty()) return contents.toImage();
  const qreal ratio = contents.devicePixelRatio();
  const QSize size = contents.deviceIndependentSize().toSize();
  // The image is sized in device pixels, while the painting below uses the window's own. A 520 by
  // 400 window at ratio 2 gives 1040 by 860: (400 + 30) * 2 high. The ratio has to be set before
  // the painter starts.
  QImage picture(QSize(size.width(), size.height() + titleBarHeight()) * ratio, QImage::Format_RGB32);
  picture.setDevicePixelRatio(ratio);
  const QPalette palette = window->palette();
  QPainter painter(&picture);
  const QRect bar(0, 0, size.width(), titleBarHeight());
  QLinearGradient shade(bar.topLeft(), bar.bottomLeft());
  shade.setColorAt(0, palette.color(QPalette::Window).lighter(104));
  shade.setColorAt(1, palette.color(QPalette::Window).darker(112));
  painter.fillRect(bar, shade);
  painter.setPen(palette.color(QPalette::Mid));
  painter.drawLine(bar.bottomLeft(), bar.bottomRight());
  QFont font = window->font();
  font.setBold(true);
  painter.setFont(font);
  painter.setPen(palette.color(QPalette::WindowText));
  // The 24 taken from the elision width are the 12 left free at each side.
  painter.drawText(bar.adjusted(12, 0, -12, 0), Qt::AlignCenter,
                   QFontMetrics(font).elidedText(title, Qt::ElideRight, bar.width() - 24));
  painter.drawPixmap(QPoint(0, titleBarHeight()), contents);
  painter.end();
  return picture;
}

std::optional<QString> snapshotWindow(QWidget* window, const QString& fileName, const QString& folder) {
  if (!window) return QStringLiteral("no window to picture for %1").arg(fileName);
  const QImage picture = framedPicture(window);
  if (picture.isNull()) return QStringLiteral("the window of %1 gave no picture").arg(fileName);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  // Encoding to memory first means that an encoding failure never touches a picture already in the
  // folder.
  if (!picture.save(&buffer, "PNG"))
    return QStringLiteral("%1 could not be encoded as PNG").arg(fileName);
  QSaveFile file(QDir(folder).filePath(fileName));
  // A short write counts as a failure too. Without commit() the QSaveFile drops its temporary file
  // and the old picture stays.
  if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.commit())
    return QStringLiteral("%1 could not be written: %2").arg(file.fileName(), file.errorString());
  return std::nullopt;
}

}  // namespace tarnwell::Snapshots
