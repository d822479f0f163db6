/*
 * Turns a selection of file paths into a tree of menu items, and the same tree into a flat list
 * for menus that are fixed in advance. Names decide what counts as an archive; the disk is asked
 * only whether a path is a folder and whether a ".z01" lies beside a ".zip". finderMenu gathers
 * these facts in a MenuContext, staticMenuEntries makes a neutral one, and both go through
 * buildMenu, so order and tags agree. Flattening relies on that order, as the first item with a
 * tag wins. The tables are function-local constants, the only state that outlives a call.
 */
#include "finder-extension/FinderMenu.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>

#include "platform/PlatformText.h"
#include "platform/VisibleNames.h"

namespace tarnwell {

namespace {

using Kind = FinderMenuItem::Kind;

// The last component of an absolute path; a trailing "/" does not count, and
// the root folder's is "/".
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  // Nothing follows the slash of "/", so the cut below would give an empty name for it.
  if (p == QLatin1String("/")) return p;
  return p.mid(p.lastIndexOf('/') + 1);
}

// Callers that look for the last "/" need this first: in "/a/b/" that slash would be the closing
// one, not the one before "b".
QString withoutTrailingSlash(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  return p;
}

// A symbolic link to a folder counts as a folder; a path that does not exist does not.
bool isFolder(const QString& path) {
  return QFileInfo(path).isDir();
}

// Expects a lowercased name. The end anchor and the fixed digit counts matter: "set.002" and
// "set.part12.rar" match, "set.1234" and "set.rar" do not.
const QRegularExpression& splitPartPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("\\.([0-9]{3}|z[0-9]{2}|r[0-9]{2}|part[0-9]+\\.rar)$"));
  return pattern;
}

// A ".zip" whose ".z01" first part lies beside it. Names differ in letter
// case here, so "SET.ZIP" with "SET.Z01" counts as well.
bool hasZ01Sibling(const QString& path) {
  const QString p = withoutTrailingSlash(path);
  const qsizetype slash = p.lastIndexOf('/');
  const qsizetype dot = p.lastIndexOf('.');
  // Refuses a name without a dot of its own, or with nothing before it. For "/d/.zip" the slash is
  // at 2 and the dot at 3, so 3 <= 3 and there is no base name to look for.
  if (dot <= slash + 1) return false;
  // The file system may tell letter case apart, so both spellings of the ending are tried.
  return QFileInfo::exists(p.left(dot) + QStringLiteral(".z01")) ||
         QFileInfo::exists(p.left(dot) + QStringLiteral(".Z01"));
}

bool hasArchiveEnding(const QString& lowerName) {
  // The dot belongs to the test, so "myzip" is no archive while "my.zip" is.
  for (const QString& extension : archiveExtensions())
    if (lowerName.endsWith('.' + extension)) return true;
  return false;
}

// What the menu's titles and items depend on. `neutral` makes the menu that
// fits every selection, for the static menu files.
struct MenuContext {
  bool neutral = false;
  bool hasArchives = false;
  bool join = false;
  // Stays empty in a neutral context, where buildMenu does not read it.
  QString name;
  qsizetype archiveCount = 0;
  // Filled only when archiveCount is 1, the one case in which buildMenu shows it.
  QString archiveName;
};

FinderMenuItem command(const QString& title, const QString& symbol, int tag,
                       ShownFor shownFor = ShownFor::anySelection) {
  FinderMenuItem item;
  item.kind = Kind::command;
  item.title = title;
  item.symbol = symbol;
  item.tag = tag;
  item.shownFor = shownFor;
  return item;
}

FinderMenuItem separator(ShownFor shownFor = ShownFor::anySelection) {
  FinderMenuItem item;
  item.kind = Kind::separator;
  item.shownFor = shownFor;
  return item;
}

// The submenu itself keeps tag -1 and ShownFor::anySelection; its children carry their own tags
// and conditions.
FinderMenuItem submenu(const QString& title, const QString& symbol, const QString& menuTitle,
                       QList<FinderMenuItem> items) {
  FinderMenuItem item;
  item.kind = Kind::submenu;
  item.title = title;
  item.symbol = symbol;
  item.menuTitle = menuTitle;
  item.items = std::move(items);
  return item;
}

QString quotedTitle(const QString& lead, const QString& text) {
  return lead + QStringLiteral("“") + visibleName(text) + QStringLiteral("”");
}

FinderMenuItem buildMenu(const MenuContext& c) {
  const auto& formats = addToFormats();
  QList<FinderMenuItem> items;
  // A neutral menu takes these items in regardless and leaves the choice to their shownFor value;
  // a menu for a real selection simply lacks them.
  if (c.neutral || c.hasArchives) {
    // With exactly one archive, "photos.zip", the third title becomes Unpack to “photos”;
    // otherwise it speaks of a folder for each.
    items << command(QStringLiteral("Open in Tarnwell"), QStringLiteral("arrow.up.forward.app"), 1,
                     ShownFor::archives)
          << command(QStringLiteral("Unpack Here"), QStringLiteral("tray.and.arrow.up"), 2,
                     ShownFor::archives)
          << command(!c.neutral && c.archiveCount == 1
                         ? quotedTitle(QStringLiteral("Unpack to "), c.archiveName)
                         : QStringLiteral("Unpack Each to Its Own Folder"),
                     QStringLiteral("folder.badge.plus"), 3, ShownFor::archives)
          << command(QStringLiteral("Unpack To…"), QStringLiteral("folder"), 4, ShownFor::archives);
    // A split part that is not a folder is also an archive item, so nesting the test here loses no
    // such file.
    if (c.neutral || c.join)
      items << command(QStringLiteral("Join Parts into One File"), QStringLiteral("square.stack.3d.up"), 6,
                       ShownFor::splitParts);
    items << separator(ShownFor::archives);
  }

  // Without a selection the Add-to titles name the format instead of the file.
  auto addToTitle = [&](const AddToFormat& row) {
    // The ending is shown, not the id: the name "photos" with tag 103 gives “photos.tar.gz”, not
    // "photos.tgz".
    return c.neutral ? QStringLiteral("Add to ") + row.title
                     : quotedTitle(QStringLiteral("Add to "), c.name + '.' + row.ending);
  };
  // Picked by position, so the table's first two rows are the first-level formats. The Nemo
  // actions in MenuFiles.cpp pick theirs by tag and leave out 102 to 106; keep both in step.
  items << command(addToTitle(formats[0]), QStringLiteral("doc.zipper"), formats[0].tag)
        << command(addToTitle(formats[1]), QStringLiteral("doc.zipper"), formats[1].tag);

  QList<FinderMenuItem> addTo;
  // Tags 100 and 101 appear here a second time on purpose; flatten drops the repeats.
  for (const AddToFormat& row : formats)
    addTo << command(
        c.neutral ? addToTitle(row)
                  : visibleName(c.name + '.' + row.ending) + QStringLiteral("   (") + row.title + ')',
        QStringLiteral("doc.zipper"), row.tag);
  items << submenu(QStringLiteral("Add to"), QStringLiteral("plus.square.on.square"),
                   QStringLiteral("Add to"), addTo);
  items << command(QStringLiteral("Compress…  (type, password, split)"), QStringLiteral("archivebox"), 5);
  items << separator();

  QList<FinderMenuItem> licences;
  licences << command(QStringLiteral("Tarnwell Credits, Licenses & Disclaimer…"),
                      QStringLiteral("info.circle"), 7)
           << separator();
  for (const LicenseLink& link : licenseLinks()) {
    FinderMenuItem item = command(link.title, link.symbol, link.tag);
    // Link tags 0 to 6 overlap the command tags, so the kind must tell them apart: tag 3 is an
    // unpack command or a licence page.
    item.kind = Kind::link;
    licences << item;
  }
  items << submenu(QStringLiteral("Licenses (GPL / LGPL / others)"), QStringLiteral("doc.text"),
                   QStringLiteral("Licenses"), licences);

  return submenu(QStringLiteral("Tarnwell"), QStringLiteral("MenuIcon"), QStringLiteral("Tarnwell"), items);
}

// Walks the tree depth first. `seen` and `groupStarts` are shared with the recursive calls, so
// repeats are found across levels and a pending group start survives entering or leaving a
// submenu.
void flatten(const QList<FinderMenuItem>& items, QList<StaticMenuEntry>& out, QSet<QString>& seen,
             bool& groupStarts) {
  for (const FinderMenuItem& item : items) {
    switch (item.kind) {
      case Kind::separator:
        // Only a flag is set, so a separator next to a submenu's edge still makes a single group
        // start.
        groupStarts = true;
        break;
      case Kind::submenu:
        groupStarts = true;
        flatten(item.items, out, seen, groupStarts);
        // The item after a submenu opens a new group: "tag-5" does so after "tag-106".
        groupStarts = true;
        break;
      case Kind::command:
      case Kind::link: {
        // The prefix keeps "tag-3" and "link-3" distinct. Ids also end up in file names and action
        // keys, so they must stay unique and plain.
        const QString id = (item.kind == Kind::link ? QStringLiteral("link-") : QStringLiteral("tag-")) +
                           QString::number(item.tag);
        // Leaves before groupStarts is cleared: in the "Add to" submenu 100 and 101 are skipped,
        // and 102 becomes the one that starts the group.
        if (seen.contains(id)) break;
        seen.insert(id);
        out << StaticMenuEntry{
            id, item.title, item.symbol, item.kind, item.tag, item.shownFor, groupStarts && !out.isEmpty()};
        groupStarts = false;
        break;
      }
    }
  }
}

}  // namespace

// Other code appends these to a dot, so entries carry none, and they must be lowercase to match
// lowercased names.
const QStringList& archiveExtensions() {
  static const QStringList extensions{
      QStringLiteral("zip"),  QStringLiteral("zipx"),    QStringLiteral("7z"),     QStringLiteral("rar"),
      QStringLiteral("tar"),  QStringLiteral("tgz"),     QStringLiteral("tar.gz"), QStringLiteral("tbz"),
      QStringLiteral("tbz2"), QStringLiteral("tar.bz2"), QStringLiteral("txz"),    QStringLiteral("tar.xz"),
      QStringLiteral("gz"),   QStringLiteral("bz2"),     QStringLiteral("xz"),     QStringLiteral("iso"),
      QStringLiteral("cab"),  QStringLiteral("cpio"),    QStringLiteral("xar"),    QStringLiteral("lha"),
      QStringLiteral("lzh"),  QStringLiteral("arj"),     QStringLiteral("001"),    QStringLiteral("z01"),
      QStringLiteral("r00")};
  return extensions;
}

bool isSplitPart(const QString& path) {
  const QString name = lastComponent(path).toLower();
  // The name alone settles most cases; the disk is asked only for a ".zip".
  if (splitPartPattern().match(name).hasMatch()) return true;
  return name.endsWith(QLatin1String(".zip")) && hasZ01Sibling(path);
}

bool isArchiveItem(const QString& path) {
  // Comes first because a folder may be called "old.zip".
  if (isFolder(path)) return false;
  // The split test adds later parts such as "set.002", whose ending is not in the list.
  return hasArchiveEnding(lastComponent(path).toLower()) || isSplitPart(path);
}

QString suggestedName(const QStringList& paths) {
  if (paths.size() == 1) {
    const QString name = lastComponent(paths.first());
    QString result = name;
    if (!isFolder(paths.first())) {
      // Longest first, so that "photos.tar.gz" loses ".tar.gz" and not just ".gz", whatever order
      // the list has.
      static const QStringList longestFirst = [] {
        QStringList sorted = archiveExtensions();
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const QString& a, const QString& b) { return a.size() > b.size(); });
        return sorted;
      }();
      const QString lower = name.toLower();
      const auto match =
          std::find_if(longestFirst.begin(), longestFirst.end(),
                       [&](const QString& extension) { return lower.endsWith('.' + extension); });
      if (match != longestFirst.end()) {
        // The extra 1 is the dot: "Photos.tar.gz" has 13 characters, and 13 - 6 - 1 leaves
        // "Photos" in its own letter case.
        result = name.left(name.size() - match->size() - 1);
      } else {
        const qsizetype dot = name.lastIndexOf('.');
        // A dot at 0 marks a hidden file, so ".profile" keeps its whole name.
        if (dot > 0) result = name.left(dot);
      }
    }
    // The root folder has no name to give an archive.
    if (!result.isEmpty() && result != QLatin1String("/")) return result;
  } else if (paths.size() > 1) {
    // Only the first path decides. Its closing slash must go first, or "/a/b/" would yield "b"
    // instead of "a".
    const QString folder = lastComponent(QFileInfo(withoutTrailingSlash(paths.first())).path());
    if (!folder.isEmpty() && folder != QLatin1String("/") && folder != QLatin1String(".")) return folder;
  }
  // Reached for an empty list, for items directly in the root folder, and for a name that is
  // nothing but an ending, such as ".zip".
  return QStringLiteral("Archive");
}

const QList<AddToFormat>& addToFormats() {
  static const QList<AddToFormat> rows{
      {100, QStringLiteral("zip"), QStringLiteral("zip"), QStringLiteral("ZIP")},
      {101, QStringLiteral("7z"), QStringLiteral("7z"), QStringLiteral("7z")},
      {102, QStringLiteral("tar"), QStringLiteral("tar"), QStringLiteral("TAR")},
      {103, QStringLiteral("tgz"), QStringLiteral("tar.gz"), QStringLiteral("TAR.GZ")},
      {104, QStringLiteral("tbz2"), QStringLiteral("tar.bz2"), QStringLiteral("TAR.BZ2")},
      {105, QStringLiteral("txz"), QStringLiteral("tar.xz"), QStringLiteral("TAR.XZ")},
      {106, QStringLiteral("rar"), QStringLiteral("rar"), QStringLiteral("RAR (needs RARLAB rar)")},
  };
  return rows;
}

const QList<LicenseLink>& licenseLinks() {
  static const QList<LicenseLink> rows = [] {
    const QString symbol = QStringLiteral("doc.text");
    const QString urls[] = {
        QStringLiteral("https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html"),
        QStringLiteral("https://www.gnu.org/licenses/gpl-3.0.html"),
        QStringLiteral("https://www.7-zip.org/license.txt"),
        QStringLiteral("https://github.com/MacPaw/XADMaster/blob/master/LICENSE"),
        QStringLiteral("https://github.com/libarchive/libarchive/blob/master/COPYING"),
        QStringLiteral("https://infozip.sourceforge.net/license.html"),
        QStringLiteral("https://www.rarlab.com/license.htm"),
    };
    QList<LicenseLink> links;
    // The tag is also the index into urls, so the bound must equal the number of addresses, and
    // their order must follow the titles.
    for (int tag = 0; tag < 7; ++tag)
      links << LicenseLink{tag, platformText::licenseLinkTitle(tag), symbol, urls[tag]};
    return links;
  }();
  return rows;
}

std::optional<FinderMenuItem> finderMenu(const QStringList& selection) {
  if (selection.isEmpty()) return std::nullopt;
  MenuContext context;
  context.name = suggestedName(selection);
  QStringList archives;
  for (const QString& path : selection)
    if (isArchiveItem(path)) archives << path;
  context.hasArchives = !archives.isEmpty();
  context.archiveCount = archives.size();
  // Named after the archive alone, while context.name covers the whole selection: "/d/a.zip" with
  // "/d/b.txt" gives "a" here and "d" there.
  if (archives.size() == 1) context.archiveName = suggestedName(archives);
  // The join test looks at every selected item, folders too.
  context.join =
      std::any_of(selection.begin(), selection.end(), [](const QString& path) { return isSplitPart(path); });
  return buildMenu(context);
}

QList<StaticMenuEntry> staticMenuEntries() {
  MenuContext context;
  // The other fields can keep their defaults, as buildMenu tests neutral before it would read
  // them.
  context.neutral = true;
  const FinderMenuItem top = buildMenu(context);
  QList<StaticMenuEntry> entries;
  QSet<QString> seen;
  bool groupStarts = false;
  // Starts below the top item, so the "Tarnwell" submenu is no entry; writers that can group items
  // name it themselves.
  flatten(top.items, entries, seen, groupStarts);
  return entries;
}

// The icon theme's names for the menu's symbol names: names the common
// themes (Adwaita, Breeze) all have, so that no item of a file manager shows
// the missing-image icon.
QString menuIconName(const QString& symbol) {
  static const QHash<QString, QString> names{
      {QStringLiteral("MenuIcon"), QStringLiteral("package-x-generic")},
      {QStringLiteral("arrow.up.forward.app"), QStringLiteral("document-open")},
      {QStringLiteral("tray.and.arrow.up"), QStringLiteral("folder-download")},
      {QStringLiteral("folder.badge.plus"), QStringLiteral("folder-new")},
      {QStringLiteral("folder"), QStringLiteral("folder")},
      {QStringLiteral("square.stack.3d.up"), QStringLiteral("package-x-generic")},
      {QStringLiteral("doc.zipper"), QStringLiteral("package-x-generic")},
      {QStringLiteral("plus.square.on.square"), QStringLiteral("list-add")},
      {QStringLiteral("archivebox"), QStringLiteral("package-x-generic")},
      {QStringLiteral("doc.text"), QStringLiteral("text-x-generic")},
      {QStringLiteral("info.circle"), QStringLiteral("help-about")},
  };
  // A symbol missing from the table gets the generic package icon, never an empty name.
  return names.value(symbol, QStringLiteral("package-x-generic"));
}

}  // namespace tarnwell
