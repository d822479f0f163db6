#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"

class QWidget;

namespace tarnwell {

// Pieces of the screenshot mode ("--snapshot ARCHIVE FOLDER"), which walks
// through the main windows and writes a picture of each.
namespace Snapshots {

// The pictures in the order they are written: "0-new-archive-options.png",
// "1-archive-root.png", … "9-help.png".
QStringList pictureNames();

// The archive inside the archive that the mode goes into: among every entry
// (hidden ones too) that is neither a folder nor a link and whose name is an
// archive's, the first by path in plain character order. None when there is
// no such entry.
std::optional<ArchiveEntry> innerArchiveChoice(const std::vector<ArchiveEntry>& entries);

// Writes a picture of the window as PNG to `folder`/`fileName`, replacing a
// file of that name atomically. A window with a title gets a title bar drawn
// above its contents (titleBarHeight() high, the title centred), as a window
// manager frames it; the pictures are made offscreen, where there is none.
// Returns why it could not, or none when it was written.
std::optional<QString> snapshotWindow(QWidget* window, const QString& fileName, const QString& folder);
// The height of the drawn title bar, in the window's own pixels.
int titleBarHeight();
// The window's picture, with its title bar where it has a title.
QImage framedPicture(QWidget* window);

}  // namespace Snapshots

}  // namespace tarnwell
