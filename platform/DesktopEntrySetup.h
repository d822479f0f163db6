#pragma once

#include <QString>
#include <QStringList>

#include "platform/MimeappsEdits.h"

namespace tarnwell {

class DefaultApps;

// Our entry in the desktop's applications list, written by the program
// itself (not by an installer: a build tree runs as it is):
// "com.orbelinworks.tarnwell.desktop" in $XDG_DATA_HOME/applications, whose
// Exec starts this copy's program with the chosen files (%F) and whose
// MimeType lists the archive types. It is what puts Tarnwell in the file
// manager's "Open With" list and what a default application names.
//
// Writing an entry that claims a type makes it the desktop's implicit
// default of that type wherever the user never chose one (entries of the
// user's own folder come first). So ensure() reads the types' defaults
// before it writes and afterwards keeps each one that moved to us with one
// [Default Applications] line in the user's mimeapps.list, and nothing else
// (see MimeappsEdits): a type becomes Tarnwell's only when the user gives it
// (Settings ▸ File Types), or when no other application opens it at all.
namespace DesktopEntrySetup {

// "com.orbelinworks.tarnwell.desktop"
QString entryId();
// $XDG_DATA_HOME/applications (~/.local/share/applications when unset).
QString applicationsFolder();
QString entryPath();
// The applications folder's mimeinfo.cache, written by
// update-desktop-database.
QString cachePath();
// $XDG_CONFIG_HOME/mimeapps.list, where the user's choices are.
QString choicesPath();

// The entry's text for `program` (an absolute path) and the MIME types.
QString entryText(const QString& program, const QStringList& mimeTypes);
// The Exec value: the program quoted as desktop entries quote arguments,
// then "%F".
QString execValue(const QString& program);

// The entry on disk is exactly entryText(program, mimeTypes).
bool isCurrent(const QString& program, const QStringList& mimeTypes);

struct Result {
  // The entry was (re)written.
  bool written = false;
  // One sentence per step that failed; the steps after it were still made.
  QStringList problems;
  // What was written besides the entry: the lines that keep the types'
  // applications, the cache made.
  MimeappsEdits::Record record;
};

// Writes the entry when it is missing or differs (another copy's program,
// other types), runs update-desktop-database on the folder, waits until the
// desktop lists the entry (at most a few seconds), then keeps every type's
// previous default that moved to us. Nothing when the entry is
// current. Blocking, and it starts a program: never on the main thread.
Result ensure(const QString& program, const QStringList& mimeTypes, DefaultApps& apps);

}  // namespace DesktopEntrySetup

}  // namespace tarnwell
