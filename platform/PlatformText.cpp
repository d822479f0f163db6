#include "platform/PlatformText.h"

namespace tarnwell::platformText {

QString libarchiveKind(const QString& libraryPath) {
  return QStringLiteral("API · the system's shared library (") + libraryPath + QStringLiteral(")");
}

QString bsdtarKind() {
  return QStringLiteral(
      "Command line · from the system's packages (/usr/bin/bsdtar, Debian: libarchive-tools)");
}

QString infoZipKind() {
  return QStringLiteral("Command line · from the system's packages (/usr/bin/zip, /usr/bin/unzip)");
}

QString dittoKind() {
  return QStringLiteral("Command line · part of macOS only; Linux has no ditto (/usr/bin/ditto)");
}

QString dittoNotes() {
  return QStringLiteral(
      "Makes ZIPs only, without passwords. A macOS tool: on Linux it is not there, so other engines make the "
      "ZIPs.");
}

QString sevenZipKind() {
  return QStringLiteral("Command line · the system's 7-Zip (7zz, 7z or 7za; Debian: 7zip), or your own copy");
}

QString sevenZipCopyNote() {
  return QStringLiteral("Tarnwell uses the 7zz, 7z or 7za it finds on this system, or the copy you choose.");
}

QString unarInstallNote() {
  return QStringLiteral("Install it with your package manager (Debian: apt install unar).");
}

QString unarDownload() {
  return QStringLiteral("https://packages.debian.org/stable/unar");
}

QString rarDownloadNote() {
  return QStringLiteral(
      "download “RAR for Linux” from www.rarlab.com (or, on Debian, apt install rar from non-free) and "
      "accept its "
      "license yourself.");
}

// ---- Archive session -------------------------------------------------------

QString noReaderForFormat(const QString& formatName) {
  return QStringLiteral("No tool on this computer can open ") + formatName +
         QStringLiteral(" archives. See Settings ▸ Tools for where to get one.");
}

QString noWriterForFormat(const QString& formatName) {
  return QStringLiteral("No tool on this computer can make ") + formatName + QStringLiteral(" archives.");
}

QString joinPartsAdvice() {
  return QStringLiteral(
      "Use File ▸ Join Split Parts… (or Tarnwell ▸ Join Parts in the file manager’s menu) to put it back "
      "together.");
}

// ---- Settings window ------------------------------------------------------

QString showHiddenShortcut() {
  return QStringLiteral("Ctrl+Shift+.");
}

QString revealAfterExtractToggle() {
  return QStringLiteral("Show unpacked items in the file manager afterwards");
}

QString revealAfterCompressToggle() {
  return QStringLiteral("Show a new archive in the file manager after compressing");
}

// ---- Archive window ----------------------------------------------------------

QString showInFileManager() {
  return QStringLiteral("Show in File Manager");
}

QString toolMissingHere() {
  return QStringLiteral("not on this computer");
}

QString memoryLimitUnit(const QString& physicalMemory) {
  return QStringLiteral("MB (this computer has ") + physicalMemory + QStringLiteral(")");
}

QString toolsNote() {
  return QStringLiteral(
      "“API” tools run inside Tarnwell; “command line” tools run as separate programs. A tool that is not on "
      "this computer is marked; Tarnwell then uses the best one it has.");
}

QString fileManagerMenuGroup() {
  return QStringLiteral("File manager right-click menu");
}

QString fileManagerMenuToggle() {
  return QStringLiteral("Show Tarnwell in the file manager’s right-click menu");
}

QString fileManagerMenuNote(bool stateKnown) {
  const QString summary = QStringLiteral(
      "Right-click files ▸ Open in Tarnwell · Unpack Here · Unpack Each to Its Own Folder · Unpack To… · "
      "Add to ZIP, 7z, TAR, TAR.GZ, TAR.BZ2, TAR.XZ, RAR · Compress… The menu starts Tarnwell when needed. ");
  return summary +
         (stateKnown ? QStringLiteral("If it does not show, close the file manager and open it again.")
                     : QStringLiteral("Tarnwell could not tell whether the menu is there: turn it on here."));
}

QString toolChooserFolder() {
  return QStringLiteral("/usr/local/bin");
}

QString rarSiteDomain() {
  return QStringLiteral("www.rarlab.com");
}

QString rarLicenseAddress() {
  return QStringLiteral("https://www.rarlab.com/license.htm");
}

QString rarPackageDocFolder() {
  return QStringLiteral("/usr/share/doc/rar");
}

QString unrarPackageDocFolder() {
  return QStringLiteral("/usr/share/doc/unrar");
}

QString rarFolderChooserMessage() {
  return QStringLiteral("Choose the folder that holds rar and unrar (the “rar” folder from ") +
         rarSiteDomain() + QStringLiteral(").");
}

QString noRarInFolder(const QString& folderName) {
  return QStringLiteral("There is no rar or unrar in “") + folderName +
         QStringLiteral("”. Download “RAR for Linux” from ") + rarSiteDomain() +
         QStringLiteral(", unpack it, and choose the “rar” folder it makes.");
}

QString fileTypesNote() {
  return QStringLiteral(
      "Nothing is taken over unless you tick it here. Giving back returns each kind to the app that opened "
      "it "
      "before, or to another app that opens it. Tarnwell stays in the “Open With” list either way.");
}

QString noOtherApp(const QString& formatName) {
  return formatName + QStringLiteral(": no other application on this computer opens these files.");
}

QString licenseLinkTitle(int tag) {
  switch (tag) {
    case 0:
      return QStringLiteral("GNU LGPL 2.1 — 7-Zip (the system’s 7zz, installed beside Tarnwell) and unar");
    case 1:
      return QStringLiteral("GNU GPL 3 — the license Qt’s LGPL 3 builds on (no GPL code in Tarnwell)");
    case 2:
      return QStringLiteral("7-Zip License");
    case 3:
      return QStringLiteral("The Unarchiver (XADMaster) License — unar and lsar");
    case 4:
      return QStringLiteral("libarchive License (BSD) — linked into Tarnwell, and bsdtar");
    case 5:
      return QStringLiteral("Info-ZIP License — zip and unzip");
    case 6:
      return QStringLiteral("RARLAB License — rar and unrar (non-free packages, not GPL)");
  }
  return {};
}

QString showInFileManagerTip() {
  return QStringLiteral("Show the archive file in the file manager");
}

QString hiddenItemsKeyHint() {
  return QStringLiteral("(Ctrl+Shift+. shows them)");
}

}  // namespace tarnwell::platformText
