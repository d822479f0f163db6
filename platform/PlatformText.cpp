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

}  // namespace tarnwell::platformText
