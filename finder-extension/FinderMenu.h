#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// The Tarnwell menu of the file managers, computed from a selection of
// absolute paths. The program carries its own short list of archive endings
// and decides from names alone (and, for a name ending in ".zip", from a
// ".z01" file beside it) which selected items are archives.
//
// The tables are constants made once on first use; every function may be
// called from any thread.

// The 25 lowercase archive endings, in the order they are tested.
const QStringList& archiveExtensions();

// A split part by its lowercased name (".001", ".z01", ".r00", ".part3.rar"
// ...), or a ".zip" with its ".z01" first part beside it.
bool isSplitPart(const QString& path);
// Not a folder (application bundles and other packages are folders too), and
// an archive by name or a split part.
bool isArchiveItem(const QString& path);

// The base name the menu shows and every request carries: one item's name
// less its archive ending (or less its last extension), a folder's name as it
// is, the enclosing folder's name for several items, else "Archive".
QString suggestedName(const QStringList& paths);

// A row of the "Add to" submenu: the format's stored id, the file-name ending
// shown, and its label.
struct AddToFormat {
  int tag;
  QString id;
  QString ending;
  QString title;
};
const QList<AddToFormat>& addToFormats();  // tags 100 to 106

struct LicenseLink {
  int tag;
  QString title;
  QString symbol;
  QString url;
};
const QList<LicenseLink>& licenseLinks();  // tags 0 to 6

// Which selections an item is meant for; the static menu files turn this into
// each file manager's own conditions.
enum class ShownFor { anySelection, archives, splitParts };

struct FinderMenuItem {
  enum class Kind {
    command,  // sends a request (tags 1 to 7 and 100 to 106)
    link,     // opens a licence page (tags 0 to 6)
    submenu,
    separator,
  };
  Kind kind = Kind::separator;
  QString title;
  // The image's symbol name ("doc.zipper" ...); "MenuIcon" is the top item's
  // own picture.
  QString symbol;
  int tag = -1;  // command and link items
  ShownFor shownFor = ShownFor::anySelection;
  QString menuTitle;            // submenu: the title of the menu it opens
  QList<FinderMenuItem> items;  // submenu
};

// The icon theme's name for an item's image ("doc.zipper" gives
// "package-x-generic"); the top item's own picture is the icon of
// Tarnwell's desktop entry.
QString menuIconName(const QString& symbol);

// The single "Tarnwell" item with its submenu for this selection; none for an
// empty selection.
std::optional<FinderMenuItem> finderMenu(const QStringList& selection);

// One item of the fixed menus that file managers read from files: every
// command and link once, in menu order, submenus laid out flat. Titles that
// depend on the selection take their fixed form ("Unpack Each to Its Own
// Folder") or a neutral one ("Add to ZIP").
struct StaticMenuEntry {
  QString id;  // "tag-2", "link-3": letters, digits and "-" only
  QString title;
  QString symbol;
  FinderMenuItem::Kind kind;  // command or link
  int tag;
  ShownFor shownFor;
  bool startsGroup;  // a separator (or a submenu's start) comes before it
};
QList<StaticMenuEntry> staticMenuEntries();

}  // namespace tarnwell
