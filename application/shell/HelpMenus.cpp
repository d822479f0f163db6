/*
 * Keeps a table from command name to menu path and keys, and turns its entries into text for the
 * help page. Entries come in through set(), either from a caller or from standard(), which fills a
 * fresh table with fixed paths and keys. menu() words a single command, while keyboardLine() walks
 * the fixed list of keyboardCommands() and looks up the keys of each. The command name is the link
 * between the table and that list, so it has to be spelled the same in both.
 */
#include "shell/HelpMenus.h"

#include <QStringList>

namespace tarnwell {

void HelpMenus::set(const QString& command, const QString& path, const QString& keys) {
  // A second set() for the same command replaces its path and keys, since the map holds one entry
  // per name.
  items_.insert(command, {path, keys});
}

QString HelpMenus::menu(const QString& command) const {
  const auto it = items_.constFind(command);
  // An unknown command comes back as its own name, so a sentence built around it still has a word
  // there. With standard(), "newFolder" gives "File ▸ New Folder (Ctrl+Shift+N)", and
  // "checkForUpdates", which has no keys, gives its path without brackets.
  if (it == items_.constEnd()) return command;
  return it->keys.isEmpty() ? it->path : it->path + QStringLiteral(" (") + it->keys + ')';
}

QList<std::pair<QString, QString>> HelpMenus::keyboardCommands() {
  // The order here is the order of the parts in keyboardLine(). A command set in the table but
  // absent here, such as "showSettings", never reaches that line even though it has keys.
  return {
      {QStringLiteral("openSelected"), QStringLiteral("open")},
      {QStringLiteral("goUp"), QStringLiteral("up")},
      {QStringLiteral("goBack"), QStringLiteral("back")},
      {QStringLiteral("deleteSelected"), QStringLiteral("delete from archive")},
      {QStringLiteral("renameSelected"), QStringLiteral("rename")},
      {QStringLiteral("extractSelected"), QStringLiteral("extract selected")},
      {QStringLiteral("extractAll"), QStringLiteral("extract all")},
      {QStringLiteral("testArchive"), QStringLiteral("test")},
      {QStringLiteral("recompress"), QStringLiteral("save as / recompress")},
      {QStringLiteral("joinParts"), QStringLiteral("join split parts")},
      {QStringLiteral("toggleJunk"), QStringLiteral("show hidden files")},
      {QStringLiteral("addFiles"), QStringLiteral("add files")},
      {QStringLiteral("newFolder"), QStringLiteral("new folder")},
      {QStringLiteral("newArchive"), QStringLiteral("new archive")},
      {QStringLiteral("compressFiles"), QStringLiteral("compress files")},
      {QStringLiteral("openArchive"), QStringLiteral("open")},
      {QStringLiteral("reload"), QStringLiteral("reload")},
  };
}

QString HelpMenus::keyboardLine() const {
  QStringList parts;
  for (const auto& [command, what] : keyboardCommands()) {
    // keys() gives an empty string both for an unknown command and for one without keys, so the
    // next test drops both, and the separator is never put around an empty part.
    const QString k = keys(command);
    if (k.isEmpty()) continue;
    // Return opens the selection as well as the menu's keys do.
    const QString prefix =
        command == QLatin1String("openSelected") ? QStringLiteral("Return or ") : QString();
    // For "reload" with "Ctrl+R" this adds "Ctrl+R reload"; "openSelected" with "Ctrl+Down"
    // becomes "Return or Ctrl+Down open".
    parts << prefix + k + ' ' + what;
  }
  return parts.join(QStringLiteral(" · "));
}

HelpMenus HelpMenus::standard(const QString& appName) {
  HelpMenus m;
  // The prefixes end in the arrow and a space, so each path below is a plain join of menu and item
  // title.
  const QString app = appName + QStringLiteral(" ▸ ");
  const QString file = QStringLiteral("File ▸ ");
  const QString edit = QStringLiteral("Edit ▸ ");
  const QString view = QStringLiteral("View ▸ ");
  m.set(QStringLiteral("checkForUpdates"), app + QStringLiteral("Check for Updates…"), {});
  m.set(QStringLiteral("showSettings"), app + QStringLiteral("Settings…"), QStringLiteral("Ctrl+,"));
  m.set(QStringLiteral("uninstall"), app + QStringLiteral("Uninstall ") + appName + QStringLiteral("…"), {});
  m.set(QStringLiteral("newArchive"), file + QStringLiteral("New Archive…"), QStringLiteral("Ctrl+N"));
  m.set(QStringLiteral("openArchive"), file + QStringLiteral("Open Archive…"), QStringLiteral("Ctrl+O"));
  m.set(QStringLiteral("compressFiles"), file + QStringLiteral("Compress Files…"), QStringLiteral("Ctrl+K"));
  m.set(QStringLiteral("addFiles"), file + QStringLiteral("Add Files…"), QStringLiteral("Ctrl+Shift+A"));
  m.set(QStringLiteral("newFolder"), file + QStringLiteral("New Folder"), QStringLiteral("Ctrl+Shift+N"));
  m.set(QStringLiteral("openSelected"), file + QStringLiteral("Open"), QStringLiteral("Ctrl+Down"));
  m.set(QStringLiteral("extractSelected"), file + QStringLiteral("Extract Selected To…"),
        QStringLiteral("Ctrl+E"));
  m.set(QStringLiteral("extractAll"), file + QStringLiteral("Extract All To…"),
        QStringLiteral("Ctrl+Shift+E"));
  m.set(QStringLiteral("testArchive"), file + QStringLiteral("Test Archive"), QStringLiteral("Ctrl+T"));
  m.set(QStringLiteral("recompress"), file + QStringLiteral("Save As / Recompress…"),
        QStringLiteral("Ctrl+Shift+S"));
  m.set(QStringLiteral("joinParts"), file + QStringLiteral("Join Split Parts…"),
        QStringLiteral("Ctrl+Shift+J"));
  m.set(QStringLiteral("renameSelected"), edit + QStringLiteral("Rename"), QStringLiteral("F2"));
  m.set(QStringLiteral("deleteSelected"), edit + QStringLiteral("Delete from Archive…"),
        QStringLiteral("Delete"));
  m.set(QStringLiteral("goBack"), view + QStringLiteral("Back"), QStringLiteral("Ctrl+["));
  m.set(QStringLiteral("goUp"), view + QStringLiteral("Enclosing Folder"), QStringLiteral("Ctrl+Up"));
  m.set(QStringLiteral("reload"), view + QStringLiteral("Reload"), QStringLiteral("Ctrl+R"));
  m.set(QStringLiteral("toggleJunk"), view + QStringLiteral("Show Hidden Files"),
        QStringLiteral("Ctrl+Shift+."));
  return m;
}

}  // namespace tarnwell
