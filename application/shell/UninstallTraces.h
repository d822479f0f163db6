#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// Where Tarnwell leaves traces in a user's folders, and how each goes. Only
// what is ours: the files and folders below carry our names, the temp roots
// our marker, the shared lists (mimeapps.list) lose only our lines. The
// settings file of the earlier application that we carried settings over
// from stays, as do Qt's own files (QtProject.conf), the recent-files list
// and every other program's files.
struct UninstallPlaces {
  // $XDG_CONFIG_HOME/tarnwell: the settings files.
  QString configFolder;
  // Our settings domain ("com.orbelinworks.tarnwell").
  QString settingsDomain;
  // $XDG_CACHE_HOME/tarnwell and $XDG_DATA_HOME/tarnwell.
  QString cacheFolder;
  QString dataFolder;
  // The temp roots for the current setting and the system's temporary
  // folder; only those carrying our marker go.
  QStringList tempRoots;
  // The request socket's folder.
  QString requestFolder;
  // $XDG_DATA_HOME/applications: our desktop entry.
  QString applicationsFolder;
  // $XDG_DATA_HOME/mime: our MIME package file, should there be one.
  QString mimeFolder;
  // The mimeapps.list files of this user ($XDG_CONFIG_HOME and the old place
  // in $XDG_DATA_HOME/applications).
  QStringList mimeappsLists;
  // Every folder a desktop entry of ours may be in, this user's first
  // ($XDG_DATA_HOME, then $XDG_DATA_DIRS, each + "/applications").
  QStringList desktopEntryFolders;

  // As this program sees them now (the environment and the settings).
  static UninstallPlaces fromEnvironment();
};

// One file or folder to remove.
struct Trace {
  enum class Kind {
    item,           // removed with everything in it; a link as a link
    folderIfEmpty,  // removed only when nothing is left in it
  };
  QString path;
  Kind kind = Kind::item;

  bool operator==(const Trace&) const = default;
};

namespace UninstallTraces {

// "com.orbelinworks.tarnwell.desktop"
QString desktopId();
// "com.orbelinworks.tarnwell.xml": the MIME package file name of ours.
QString mimePackageName();
// The socket's companions in the request folder: the socket, its lock and
// the file-manager menu's launch lock.
QStringList requestFolderNames();

// The traces that exist now, in the order they are removed, the settings
// files left out (they go last, through UserDefaults): the cache and data
// folders, the marked temp roots, the request folder's files (then the
// folder when empty), our desktop entry, our MIME package file, and the
// config folder when empty.
QList<Trace> find(const UninstallPlaces& places);

// Removes one trace, never following a symbolic link (a linked trace goes
// as a link, its target stays). Returns true when nothing is left of it;
// false also when a folderIfEmpty still holds something.
bool remove(const Trace& trace, QString* problem = nullptr);

// `text` (a mimeapps.list) with `desktopId` taken out of every list of
// applications, a line left without any dropped; every other line exactly
// as it was. None when the text does not name the id.
std::optional<QByteArray> withoutDesktopId(const QByteArray& text, const QString& desktopId);
// Applies withoutDesktopId to the file (the file a link points to, the link
// kept), replacing it atomically. True when the file names the id no more
// (or never did, or is not there).
bool removeDesktopIdFrom(const QString& mimeappsPath, const QString& desktopId, QString* problem = nullptr);

// Some desktop entry in the folder (not in its subfolders) claims MIME
// types: update-desktop-database has something to list there.
bool anyEntryClaimsTypes(const QString& applicationsFolder);

// The program a desktop entry's Exec starts: its first word, with the
// entry's quoting undone. None without an Exec line.
std::optional<QString> execProgram(const QByteArray& desktopEntry);
// The Tarnwell that belongs to a TarnwellFinder, as TarnwellFinder itself
// looks for it (beside it, in <prefix>/bin, in the build tree); none when
// there is none.
std::optional<QString> applicationBesideFinder(const QString& finderPath);

// Other copies of Tarnwell that our desktop entries and our file-manager
// menus name: the programs of the entries' Exec lines and the applications
// beside the menus' TarnwellFinder programs (`menuPrograms`), each once, in
// that order; only programs that exist, and never `thisProgram` (links
// resolved).
QStringList otherCopies(const UninstallPlaces& places, const QStringList& menuPrograms,
                        const QString& thisProgram);

}  // namespace UninstallTraces

}  // namespace tarnwell
