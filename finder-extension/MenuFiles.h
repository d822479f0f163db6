#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// The Tarnwell menu as the file managers read it from their folders.
//
// Where a file manager loads extension modules in Python (Nautilus with
// nautilus-python, Nemo with nemo-python, Thunar with thunarx-python), it
// gets one small module of ours that runs `TarnwellFinder --menu -- PATHS`
// for each selection and turns the printed lines into one "Tarnwell" item
// with its submenu; the menu itself is only ever computed here. Elsewhere it
// gets fixed menu files made from staticMenuEntries(), gathered under one
// "Tarnwell" submenu where the format allows: a service menu for Dolphin,
// scripts in a "Tarnwell" folder for Nautilus, actions for Nemo (the first
// level's items only, as Nemo has no submenus for them) and custom actions
// for Thunar.
//
// Every item runs `TarnwellFinder --tag N -- <the selection>` (or
// `--link N`) without a shell in between, or, in the fixed files, with the
// program path quoted by each format's own rules and the selected paths put
// in by the file manager.
//
// Each file of ours carries a line that says so, and it is by that line
// (never by its name) that the files are found again: the user's own files
// beside them are never read as ours. Thunar keeps the user's own actions in
// the same uca.xml; ours are merged in and taken out by their unique ids
// (which start with thunarIdPrefix()), and the file is never written when it
// cannot be read as XML.
//
// The functions keep no state; two writers of the same folders at once (two
// TarnwellFinder runs) may leave either one's files, never a mix in a file.
struct MenuFileTargets {
  QString dataHome;    // $XDG_DATA_HOME: kio/servicemenus, nautilus/scripts, nemo/actions, *-python
  QString configHome;  // $XDG_CONFIG_HOME: Thunar/uca.xml
  // $XDG_CONFIG_DIRS: where Thunar finds the system's uca.xml, which a new
  // uca.xml of the user's starts from (Thunar reads only the first it finds).
  QStringList configDirs;
  // The file managers that can load our Python module (their extension
  // loader and its type library are installed); the others get fixed files.
  bool nautilusPython = false;
  bool nemoPython = false;
  bool thunarPython = false;

  // From XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CONFIG_DIRS, else
  // ~/.local/share, ~/.config and /etc/xdg; the Python loaders as installed
  // on this system.
  static MenuFileTargets fromEnvironment();
};

// Writes (or rewrites) the menus of all four file managers, after taking
// away every earlier file of ours. A file of the user's own at one of our
// names is never written over: ours takes the next free name beside it. Returns one sentence per file that
// could not be written; empty when all were. `finderProgram` is the absolute path of TarnwellFinder.
QStringList writeMenuFiles(const QString& finderProgram, const MenuFileTargets& targets);

// Removes every menu file of ours (with the compiled copies Python made of
// our modules) and our actions from Thunar's uca.xml, and nothing else.
QStringList removeMenuFiles(const MenuFileTargets& targets);

// What the menu files present now run.
struct MenuFileState {
  // False when a file or folder that may hold ours could not be read.
  bool known = true;
  QStringList programs;  // each program once, in the order found
  QStringList problems;  // why the state is not known
  // Files of the user's own at the names of ours, which writing and
  // removing leave alone (ours then take the next free name).
  QStringList leftAlone;
};
MenuFileState menuFileState(const MenuFileTargets& targets);

// The places each file manager reads.
QString dolphinMenuFolder(const MenuFileTargets& targets);
QStringList dolphinMenuFiles(const MenuFileTargets& targets);  // the two that are written
QString nautilusScriptsFolder(const MenuFileTargets& targets);
QString nemoActionsFolder(const MenuFileTargets& targets);
QString thunarActionsFile(const MenuFileTargets& targets);
QString nautilusModuleFile(const MenuFileTargets& targets);
QString nemoModuleFile(const MenuFileTargets& targets);
QString thunarModuleFile(const MenuFileTargets& targets);

QString thunarIdPrefix();  // "com.orbelinworks.tarnwell.finder."

// Thunar's uca.xml text with our actions taken out and `ourActions` (whole
// <action> elements) put in before </actions>; the user's own actions are
// left exactly as they were. `existing` empty: a new file. Returns none when
// `existing` is not a well-formed actions file.
std::optional<QString> mergeThunarActions(const QString& existing, const QString& ourActions);

}  // namespace tarnwell
