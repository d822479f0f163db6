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

QString joinPartsAdvice() {
  return QStringLiteral(
      "Use File ▸ Join Split Parts… (or Tarnwell ▸ Join Parts in the file manager’s menu) to put it back "
      "together.");
}

// ---- Archive window ----------------------------------------------------------

QString showInFileManager() {
  return QStringLiteral("Show in File Manager");
}

QString showInFileManagerTip() {
  return QStringLiteral("Show the archive file in the file manager");
}

QString hiddenItemsKeyHint() {
  return QStringLiteral("(Ctrl+Shift+. shows them)");
}

}  // namespace tarnwell::platformText
