#pragma once

#include <QIcon>
#include <QString>

namespace tarnwell {

// Icons for the system symbols the Settings controls name (the macOS symbol
// set): the desktop's icon theme by the freedesktop name that means the same,
// else, for a few, the style's own standard icon; a null icon when neither
// has one.
namespace SymbolIcons {

QIcon icon(const QString& symbol);
// The icon theme's icon only (labels, where a stand-in would look odd).
QIcon themeIcon(const QString& symbol);
// The freedesktop icon name used for a symbol; empty when there is none.
QString themeName(const QString& symbol);

}  // namespace SymbolIcons

}  // namespace tarnwell
