#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// The Tarnwell menu as the file managers read it from files: a service menu
// for Dolphin, scripts for Nautilus, actions for Nemo and custom actions for
// Thunar, all made from staticMenuEntries(). Every entry runs
// `TarnwellFinder --tag N -- <the selection>` (or `--link N`) directly, the
// program path quoted by each format's own rules; the selected paths are put
// in by the file manager and never pass through a shell.
//
// Thunar keeps the user's own actions in the same uca.xml; ours are merged in
// and taken out by their unique ids (which start with thunarIdPrefix()), and
// the file is never written when it cannot be read as XML.
//
// The functions keep no state; two writers of the same folders at once (two
// TarnwellFinder runs) may leave either one's files, never a mix in a file.
struct MenuFileTargets {
  QString dataHome;    // $XDG_DATA_HOME: kio/servicemenus, nautilus/scripts, nemo/actions
  QString configHome;  // $XDG_CONFIG_HOME: Thunar/uca.xml

  // From XDG_DATA_HOME and XDG_CONFIG_HOME, else ~/.local/share and ~/.config.
  static MenuFileTargets fromEnvironment();
};

// Writes (or rewrites) the menu files of all four file managers. Returns one
// sentence per file that could not be written; empty when all were.
// `finderProgram` is the absolute path of TarnwellFinder.
QStringList writeMenuFiles(const QString& finderProgram, const MenuFileTargets& targets);

// Removes every menu file of ours and our actions from Thunar's uca.xml.
QStringList removeMenuFiles(const MenuFileTargets& targets);

// The paths of the files each file manager reads.
QStringList dolphinMenuFiles(const MenuFileTargets& targets);
QString nautilusScriptsFolder(const MenuFileTargets& targets);
QString nemoActionsFolder(const MenuFileTargets& targets);
QString thunarActionsFile(const MenuFileTargets& targets);

QString thunarIdPrefix();  // "com.orbelinworks.tarnwell.finder."

// Thunar's uca.xml text with our actions taken out and `ourActions` (whole
// <action> elements) put in before </actions>; the user's own actions are
// left exactly as they were. `existing` empty: a new file. Returns none when
// `existing` is not a well-formed actions file.
std::optional<QString> mergeThunarActions(const QString& existing, const QString& ourActions);

}  // namespace tarnwell
