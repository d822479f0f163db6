#pragma once

#include <QIcon>
#include <QString>

namespace tarnwell {

// The few icons the first windows show (the program's own, the start
// window's symbols), found as files of the desktop's icon themes by name
// alone, without loading a theme: reading a theme's index takes longer than
// showing the whole start window. Main thread.
namespace AppIcons {

// The bitmap files of `name` in the Adwaita and hicolor themes of the XDG
// data folders, at the usual sizes; else the icon theme's icon (loading the
// theme); null when neither has one.
QIcon find(const QString& name);
// The program's icon: "package-x-generic".
QIcon application();
// Loads the icon theme now, while nothing waits for it (after the first
// window is on screen), so that the archive windows find it ready.
void warmTheme();

}  // namespace AppIcons

}  // namespace tarnwell
