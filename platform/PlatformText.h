#pragma once

#include <QString>

namespace tarnwell {

// The texts that state a fact about the desktop the program runs on (where a
// tool comes from, how to install one). Kept in this one place so that they
// stay true for the platform this build is made for (Linux).
namespace platformText {

// ---- Credits rows of the engines ----------------------------------------

// libarchive linked into this process; `libraryPath` is where the loaded
// shared library really is.
QString libarchiveKind(const QString& libraryPath);
QString bsdtarKind();
QString infoZipKind();
QString dittoKind();
QString dittoNotes();
QString sevenZipKind();
// The last sentence of 7-Zip's notes: which copy is used.
QString sevenZipCopyNote();
// How to install The Unarchiver's tools, and the page to get them from.
QString unarInstallNote();
QString unarDownload();
// The sentence on where RAR comes from (follows "Not open source, so
// Tarnwell does not include it: ").
QString rarDownloadNote();

// ---- Archive session -------------------------------------------------------

// The refusal when no engine here can read a format: "No tool on this
// computer can open <format> archives. See Settings ▸ Tools for where to get
// one."
QString noReaderForFormat(const QString& formatName);
// The advice after "The parts of “name” make a file that is not an archive. ":
// where the join command is.
QString joinPartsAdvice();

// ---- Archive window ----------------------------------------------------------

// The toolbar item and menu command that shows the archive file in the file
// manager, and its tool tip.
QString showInFileManager();
QString showInFileManagerTip();
// Follows "<n> hidden" in the status line: the key that shows hidden items.
QString hiddenItemsKeyHint();

}  // namespace platformText

}  // namespace tarnwell
