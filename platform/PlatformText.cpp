/*
 * Supplies the wording, paths and link addresses the program shows on a Linux desktop, from tool
 * descriptions and settings labels to credits, help pages and uninstaller text. The functions keep
 * no state and look nothing up on the system: what varies comes in as an argument, or through the
 * callbacks given to helpSections(), so they can be called in any order. fileManagerMenuItems(),
 * rarSiteDomain() and rarLicenseAddress() are also building blocks for other texts here. Some
 * facts, such as tool versions and one key combination, are spelled out in several places, so
 * changing one means looking for its twins.
 */
#include "platform/PlatformText.h"

namespace tarnwell::platformText {

// The path is inserted as given, with no check that a library is there. The leading "API" is the
// same label that toolsNote() explains to the user, as is "Command line" in the functions below,
// so a new label needs a new explanation there.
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

// Explains why the tool is absent instead of offering a way to install it, because ditto exists on
// macOS only. dittoKind() and the ditto row of creditsFrameworkRows() say the same, and the three
// should keep agreeing.
QString dittoNotes() {
  return QStringLiteral(
      "Makes ZIPs only, without passwords. A macOS tool: on Linux it is not there, so other engines make the "
      "ZIPs.");
}

// The three program names are listed again in sevenZipCopyNote(); if the set of accepted names
// changes, both texts have to follow.
QString sevenZipKind() {
  return QStringLiteral("Command line · the system's 7-Zip (7zz, 7z or 7za; Debian: 7zip), or your own copy");
}

QString sevenZipCopyNote() {
  return QStringLiteral("Tarnwell uses the 7zz, 7z or 7za it finds on this system, or the copy you choose.");
}

QString unarInstallNote() {
  return QStringLiteral("Install it with your package manager (Debian: apt install unar).");
}

// The path names the "stable" suite, so the page moves on with each Debian release. The unar link
// in creditsOptionalToolLinks() names one fixed release instead, so the two addresses differ and
// are edited separately.
QString unarDownload() {
  return QStringLiteral("https://packages.debian.org/stable/unar");
}

// Starts in lower case and ends with a full stop, so it reads as the tail of a sentence that the
// caller begins. The host is written out here and does not come from rarSiteDomain(), so a change
// there leaves this text as it is.
QString rarDownloadNote() {
  return QStringLiteral(
      "download “RAR for Linux” from www.rarlab.com (or, on Debian, apt install rar from non-free) and "
      "accept its "
      "license yourself.");
}

// ---- Archive session -------------------------------------------------------

QString noReaderForFormat(const QString& formatName) {
  // The format name lands in the middle of the sentence, between two literals that bring their own
  // spaces: "7z" gives "No tool on this computer can open 7z archives." An empty name would leave
  // two spaces in a row.
  return QStringLiteral("No tool on this computer can open ") + formatName +
         QStringLiteral(" archives. See Settings ▸ Tools for where to get one.");
}

// The counterpart of noReaderForFormat() for writing. It gives no pointer to the settings, so a
// caller that wants to tell the user where to get a tool has to add that itself.
QString noWriterForFormat(const QString& formatName) {
  return QStringLiteral("No tool on this computer can make ") + formatName + QStringLiteral(" archives.");
}

// The menu paths are plain text here, unlike in helpSections(), which asks its callback for
// command names. Renaming the join command therefore needs an edit in this string too.
QString joinPartsAdvice() {
  return QStringLiteral(
      "Use File ▸ Join Split Parts… (or Tarnwell ▸ Join Parts in the file manager’s menu) to put it back "
      "together.");
}

// ---- Settings window ------------------------------------------------------

QString showHiddenShortcut() {
  // Written in the portable form that QKeySequence can parse: modifiers joined by "+", then the
  // key, which here is the full stop and not the end of a sentence. hiddenItemsKeyHint() repeats
  // the combination for the user, so the two must change together.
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

// A lower-case fragment without a full stop, worded to follow a tool's name or stand beside it,
// not to be shown as a sentence.
QString toolMissingHere() {
  return QStringLiteral("not on this computer");
}

// Follows a number that is entered in megabytes. The amount of memory must arrive already
// formatted with its own unit, because nothing is converted here: "16 GB" gives "MB (this computer
// has 16 GB)".
QString memoryLimitUnit(const QString& physicalMemory) {
  return QStringLiteral("MB (this computer has ") + physicalMemory + QStringLiteral(")");
}

// Defines the two words that the ...Kind() texts start with, "API" and "Command line", and names
// the helper program that makes the library calls. Renaming that helper means changing this text.
QString toolsNote() {
  return QStringLiteral(
      "“API” tools are libraries Tarnwell calls in its own helper program (tarnwell-libarchive); “command "
      "line” tools are programs of their own. A tool that is not on this computer is marked; Tarnwell then "
      "uses the best one it has.");
}

QString fileManagerMenuNotAnswered() {
  return QStringLiteral("Tarnwell did not answer the file manager’s menu.");
}

QString fileManagerMenuGroup() {
  return QStringLiteral("File manager right-click menu");
}

QString fileManagerMenuToggle() {
  return QStringLiteral("Show Tarnwell in the file manager’s right-click menu");
}

// Shared by fileManagerMenuNote() and the right-click menu section of helpSections(), so the list
// of entries is written once. It ends with a full stop and no space, and both callers start their
// continuation with a space; adding one here would double it. The entries have to match what the
// menu really offers, including the fixed ones for file managers that cannot load the Python
// extensions.
QString fileManagerMenuItems() {
  return QStringLiteral(
      "Files (Nautilus), Nemo, Thunar and Dolphin get a Tarnwell submenu: Open in Tarnwell, Unpack Here, "
      "Unpack to “name”, Unpack To…, Join Parts into One File for numbered parts, Add to “name.zip”, Add to "
      "“name.7z”, Add to ▸ with ZIP, 7z, TAR, TAR.GZ, TAR.BZ2, TAR.XZ and RAR, and Compress… for type, "
      "password and split. A file manager that runs no Python extensions (Dolphin, and the others without "
      "their python package) gets fixed entries that cannot name the selection: Unpack Each to Its Own "
      "Folder, Add to ZIP, Add to 7z; Nemo’s list has no submenus.");
}

QString fileManagerMenuNote(bool stateKnown) {
  // The literal brings a space at both ends: the first separates it from the shared list, the last
  // from whichever sentence is chosen below.
  const QString summary = fileManagerMenuItems() + QStringLiteral(" The menu starts Tarnwell when needed. ");
  // Only the closing advice depends on the flag. When the state is known, the remaining cause
  // worth mentioning is a file manager that has not reloaded its menus, so the user is told to
  // reopen it; when it is unknown, the user is told to turn the menu on.
  return summary +
         (stateKnown ? QStringLiteral("If it does not show, close the file manager and open it again.")
                     : QStringLiteral("Tarnwell could not tell whether the menu is there: turn it on here."));
}

// These sentences describe what the unpacking and memory code does: when files are unpacked, where
// they go and when they are removed. The help sections on dragging out and opening files tell the
// same story, so a change in that behaviour touches all of these texts.
QString memoryAndDiskNote() {
  return QStringLiteral(
      "The list of what is in an archive is read without unpacking anything. Files are unpacked only when "
      "you open or drag them. The place you drop dragged files on gets copies, unpacked into Tarnwell’s "
      "work folder. Opened files go to a temporary copy, which other apps need. Under the limit, unpacked "
      "data is kept in memory, so opening or dragging the same file again is instant. Everything is removed "
      "when the window closes.");
}

QString toolChooserFolder() {
  return QStringLiteral("/usr/local/bin");
}

// The bare host, without a scheme, because it is put into running text by
// rarFolderChooserMessage() and noRarInFolder(). It cannot serve as a link target;
// rarLicenseAddress() and the download link in creditsOptionalToolLinks() carry complete addresses
// and repeat the host.
QString rarSiteDomain() {
  return QStringLiteral("www.rarlab.com");
}

// A complete address, scheme included, so that it can be opened as it is.
// creditsOptionalToolLinks() calls this function, which keeps the license address in one place.
QString rarLicenseAddress() {
  return QStringLiteral("https://www.rarlab.com/license.htm");
}

// Debian packages put their documentation in a folder named after the package under
// /usr/share/doc, hence one folder for rar and, from the next function, another for unrar. Whether
// the folder exists is not tested here; the caller has to cope with a package that is not
// installed.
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

// The opening quotation mark ends the first literal and the closing one begins the second, so the
// folder name is quoted without the caller adding marks. A name "tools" gives: There is no rar or
// unrar in “tools”. The name is not shortened or escaped.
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

// The format name comes first, followed by a colon, so that several of these lines can be listed
// under one another and scanned by format. "RAR" gives "RAR: no other application on this computer
// opens these files."
QString noOtherApp(const QString& formatName) {
  return formatName + QStringLiteral(": no other application on this computer opens these files.");
}

// The tag is a plain int, so the compiler cannot warn when a new license has no title here. The
// numbers 0 to 6 are a contract with the code that passes them: renumbering a case puts a title on
// the wrong license text.
QString licenseLinkTitle(int tag) {
  switch (tag) {
    case 0:
      return QStringLiteral("GNU LGPL 2.1 — 7-Zip (the system’s 7zz, installed beside Tarnwell) and unar");
    case 1:
      // The GPL is listed although no code is under it, because LGPL 3 is written as additional
      // permissions on top of GPL 3 and cannot be read without it.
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
  // Reached for a tag outside 0 to 6, such as 7 or -1. The result is a null QString, for which
  // isEmpty() is true, so a caller can tell an unknown tag from a real title.
  return {};
}

QString showInFileManagerTip() {
  return QStringLiteral("Show the archive file in the file manager");
}

// Keep this in step with showHiddenShortcut(): the full stop belongs to the keys, and the text
// does not follow a changed shortcut by itself.
QString hiddenItemsKeyHint() {
  return QStringLiteral("(Ctrl+Shift+. shows them)");
}

QString showArchiveInFileManager() {
  return QStringLiteral("Show Archive in File Manager");
}

QString clearTempTip() {
  return QStringLiteral("Deletes everything Tarnwell unpacked into its temp folder.");
}

// Names the same things as uninstallWhatGoes() and the "Removing Tarnwell" help section, in
// shorter form. When the uninstaller learns to remove something more, all three need the addition.
QString uninstallTip() {
  return QStringLiteral(
      "Removes Tarnwell's settings, temp files, caches, desktop entry, file-type choices and file-manager "
      "menu, then shows the program in the file manager to delete.");
}

QString websiteItem(const QString& host) {
  return QStringLiteral("Tarnwell Website (") + host + QStringLiteral(")");
}

// ---- Credits and help windows ---------------------------------------------

TextSection creditsAffiliation() {
  return {QStringLiteral("Not affiliated with Apple"),
          QStringLiteral(
              "Tarnwell is an independent app. It is not affiliated with, endorsed, sponsored or approved by "
              "Apple Inc. Apple, Mac and macOS are trademarks of Apple Inc.; they are named here only to say "
              "where ditto and the Mac extras in archives (.DS_Store, ._ files, __MACOSX) come from.")};
}

// The "(below)" refers to the licences that creditsOpenSourceRows() gives for Qt and GLib, so this
// section has to stand above those rows wherever the credits are laid out.
TextSection creditsFrameworks() {
  return {
      QStringLiteral("Built with Qt and the freedesktop.org standards"),
      QStringLiteral("Tarnwell is built on Qt and GLib, the system’s own shared libraries, used under their "
                     "licences (below), and works with the desktop through the freedesktop.org "
                     "specifications. Thanks to everyone who makes them.")};
}

// Each row is brace-initialised by position: the name, what it is used for, then the address. All
// three are strings, so the compiler would accept them in the wrong order. The site domain appears
// only in the Qt Network row, where it tells the user which host the update check contacts; an
// empty one would leave that sentence unfinished.
QList<CreditRow> creditsFrameworkRows(const QString& siteDomain) {
  return {
      {QStringLiteral("Qt Widgets"),
       QStringLiteral(
           "windows, menus, the list, drag and drop, Settings, the start window and the new-archive "
           "options"),
       QStringLiteral("https://doc.qt.io/qt-6/qtwidgets-index.html")},
      {QStringLiteral("Qt Core"), QStringLiteral("files, folders, settings, running the command-line tools"),
       QStringLiteral("https://doc.qt.io/qt-6/qtcore-index.html")},
      {QStringLiteral("Qt Network"),
       QStringLiteral("Check for Updates: reading the newest build number from ") + siteDomain,
       QStringLiteral("https://doc.qt.io/qt-6/qtnetwork-index.html")},
      {QStringLiteral("Qt D-Bus"),
       QStringLiteral("showing files in the file manager (org.freedesktop.FileManager1)"),
       QStringLiteral("https://doc.qt.io/qt-6/qtdbus-index.html")},
      {QStringLiteral("GIO (GLib)"),
       QStringLiteral("opening files with their applications, Open With, default applications, the trash"),
       QStringLiteral("https://docs.gtk.org/gio/")},
      {QStringLiteral("Shared MIME-info Database"), QStringLiteral("file kinds"),
       QStringLiteral("https://specifications.freedesktop.org/shared-mime-info-spec/latest/")},
      {QStringLiteral("Desktop Entry and MIME Applications"),
       QStringLiteral("Tarnwell in Open With, and Settings ▸ File Types"),
       QStringLiteral("https://specifications.freedesktop.org/mime-apps-spec/latest/")},
      {QStringLiteral("Unix domain socket"),
       QStringLiteral("passing the file manager menu’s requests to Tarnwell, on this computer only"),
       QStringLiteral("https://man7.org/linux/man-pages/man7/unix.7.html")},
      {QStringLiteral("File manager menus"),
       QStringLiteral(
           "the Tarnwell menu in the right-click menu of Files (Nautilus), Nemo, Thunar and Dolphin, "
           "written by TarnwellFinder: Python extensions where the file manager loads them, else "
           "scripts, actions and service menus"),
       QStringLiteral("https://gitlab.gnome.org/GNOME/nautilus-python")},
      {QStringLiteral("Icons"),
       QStringLiteral(
           "the desktop’s icon theme by the freedesktop.org icon names, else Qt’s own standard icons; "
           "Tarnwell ships none"),
       QStringLiteral("https://specifications.freedesktop.org/icon-naming-spec/latest/")},
      {QStringLiteral("ditto"),
       QStringLiteral("a choice for making ZIPs where a ditto program is installed; ditto is part of macOS "
                      "only, so on Linux the choice stays off"),
       QStringLiteral("https://ss64.com/mac/ditto.html")},
  };
}

// The versions in the first column are repeated in creditedPackageVersions() and must be raised
// together with it. One row can stand for several packages: "libarchive 3.6.2 and bsdtar" covers
// both libarchive13 and libarchive-tools there. The compiler's standard library has no version
// here and so no entry in that list.
QList<CreditRow> creditsOpenSourceRows() {
  return {
      {QStringLiteral("libarchive 3.6.2 and bsdtar"),
       QStringLiteral(
           "the main engine for reading and writing archives; the system’s packages (libarchive13, "
           "libarchive-tools), linked and run, not shipped with Tarnwell; BSD 2-clause licence"),
       QStringLiteral("https://github.com/libarchive/libarchive/blob/master/COPYING")},
      {QStringLiteral("Info-ZIP zip 3.0 and unzip 6.0"),
       QStringLiteral("a choice for ZIPs; the system’s packages, run, not shipped; Info-ZIP licence "
                      "(BSD-style)"),
       QStringLiteral("https://infozip.sourceforge.net/license.html")},
      {QStringLiteral("Qt 6.4"),
       QStringLiteral("the windows and everything under them; the system’s shared libraries; GNU LGPL 3 "
                      "(Help ▸ License Texts ▸ GNU LGPL 3)"),
       QStringLiteral("https://www.gnu.org/licenses/lgpl-3.0.html")},
      {QStringLiteral("GLib and GIO 2.74"),
       QStringLiteral(
           "the desktop’s applications, defaults and trash; the system’s shared libraries; GNU LGPL "
           "2.1 or later"),
       QStringLiteral("https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html")},
      {QStringLiteral("C++20 with GCC’s libstdc++"),
       QStringLiteral("the language and standard library Tarnwell is written in; GNU GPL 3 with the GCC "
                      "Runtime Library Exception, which puts no terms on programs built with it"),
       QStringLiteral("https://www.gnu.org/licenses/gcc-exception-3.1.html")},
  };
}

// The 7-Zip version and package name in this text have their counterpart in
// creditedPackageVersions(), "7zip" with "26.02". The passage on the RAR code holds only while the
// distribution's build leaves that code out, so it needs checking when the credited build changes.
TextSection creditsSevenZip() {
  return {
      QStringLiteral("Open source Tarnwell runs: 7-Zip"),
      QStringLiteral(
          "Tarnwell runs 7-Zip’s 7zz program as a separate program; it does not link it and does not ship "
          "it. On this system that is Debian’s 7zz (7-Zip 26.02, package 7zip); you can choose any other "
          "7zz in Settings ▸ Tools ▸ 7-Zip ▸ Choose…. 7-Zip’s licences are the GNU LGPL 2.1 or later for "
          "most of its code and the BSD 3-clause licence for the LZFSE and Zstandard decoders; its source "
          "code is published on 7-zip.org. Debian’s build leaves out the RAR code, so the unRAR licence "
          "restriction (the RAR decompression code may not be used to re-create the RAR compression "
          "algorithm or to develop a RAR-compatible archiver) only concerns a 7zz you choose that has it. "
          "The full texts are under Help ▸ License Texts (7-Zip License, 7-Zip readme, GNU LGPL 2.1).")};
}

// The label comes first and the address second, both strings, so a swapped pair would still
// compile. The labels are short and mostly lower case because they belong to one tool, which the
// first entry names.
QList<LinkLine> creditsSevenZipLinks() {
  return {{QStringLiteral("7-Zip"), QStringLiteral("https://www.7-zip.org/")},
          {QStringLiteral("license"), QStringLiteral("https://www.7-zip.org/license.txt")},
          {QStringLiteral("source"), QStringLiteral("https://www.7-zip.org/download.html")},
          {QStringLiteral("LGPL 2.1"),
           QStringLiteral("https://www.gnu.org/licenses/old-licenses/lgpl-2.1.html")}};
}

TextSection creditsOptionalTools() {
  return {QStringLiteral("Optional tools you can install"),
          QStringLiteral("These are not part of Tarnwell: their licences keep them apart, and Tarnwell uses "
                         "them only when you install them (Settings ▸ Tools has the links).")};
}

// The texts carry no bullet character of their own, so whoever shows them adds it;
// uninstallWhatGoes() does the opposite. The unar version given here is listed again in
// creditedPackageVersions(), while rar and unrar are named without one.
QStringList creditsOptionalToolBullets() {
  return {
      QStringLiteral(
          "RARLAB rar and unrar: not open source (rar is shareware under the RAR licence, unrar "
          "freeware), and the only way to make RAR archives. Debian has both in non-free (apt install "
          "rar unrar); RARLAB offers “RAR for Linux” on its download page."),
      QStringLiteral("The Unarchiver’s unar and lsar 1.10.1 (XADMaster, GNU LGPL 2.1 or later): the system’s "
                     "package (apt install unar)."),
  };
}

// This is a statement about the whole program. Shipping a library, tool, icon or font with it, or
// taking in code under the GPL alone, would make the text untrue, so it has to be revised along
// with such a change.
QString creditsNothingBundled() {
  return QStringLiteral(
      "Nothing in Tarnwell is under the GPL alone, and Tarnwell ships no outside code, libraries, pictures, "
      "icons or fonts: every library and tool above is the system’s own.");
}

// These labels name both the project and the kind of page, unlike those of creditsSevenZipLinks(),
// because the list mixes several tools. The general download page of 7-Zip is in both lists, so a
// new address has to be entered twice.
QList<LinkLine> creditsOptionalToolLinks() {
  return {
      {QStringLiteral("RAR for Linux (RARLAB)"), QStringLiteral("https://www.rarlab.com/download.htm")},
      {QStringLiteral("RAR license"), rarLicenseAddress()},
      {QStringLiteral("unar (Debian package)"), QStringLiteral("https://packages.debian.org/bookworm/unar")},
      {QStringLiteral("XADMaster source (LGPL)"), QStringLiteral("https://github.com/MacPaw/XADMaster")},
      {QStringLiteral("7-Zip downloads"), QStringLiteral("https://www.7-zip.org/download.html")}};
}

// Covers the names that creditsAffiliation() does not, which deals with macOS and its maker. A
// tool, format or desktop newly mentioned in the credits may need its name added here.
TextSection creditsOtherNames() {
  return {
      QStringLiteral("Other names"),
      QStringLiteral(
          "Tarnwell is not affiliated with, endorsed, sponsored or approved by the makers of 7-Zip, "
          "RARLAB, The Unarchiver, WinZip or Qt, nor by the libarchive, Info-ZIP, GNOME, KDE or Xfce "
          "projects. RAR, WinRAR and WinZip are trademarks of their owners, Qt is a trademark of The Qt "
          "Company Ltd., and 7-Zip is the name of its author’s software; these names are used only to say "
          "which file formats, tools and libraries Tarnwell works with.")};
}

// The versions that the credits claim, keyed by Debian package name, in a form code can compare
// with what is installed. They hold only as many parts as the credits print: Qt stands as "6.4"
// and GLib as "2.74", without a patch level, so a test for equality with a full package version
// would fail where a comparison of the leading parts succeeds. The credits do not read this list;
// a version changed here must also be changed in creditsOpenSourceRows(), creditsSevenZip() or
// creditsOptionalToolBullets().
QList<std::pair<QString, QString>> creditedPackageVersions() {
  return {{QStringLiteral("libqt6core6"), QStringLiteral("6.4")},
          {QStringLiteral("libarchive13"), QStringLiteral("3.6.2")},
          {QStringLiteral("libarchive-tools"), QStringLiteral("3.6.2")},
          {QStringLiteral("zip"), QStringLiteral("3.0")},
          {QStringLiteral("unzip"), QStringLiteral("6.0")},
          {QStringLiteral("libglib2.0-0"), QStringLiteral("2.74")},
          {QStringLiteral("7zip"), QStringLiteral("26.02")},
          {QStringLiteral("unar"), QStringLiteral("1.10.1")}};
}

// The caller passes in what belongs to the user interface, so the help cannot drift from it:
// `menu` turns a command identifier such as "newArchive" into the wording for its menu item,
// `keys` returns its shortcut as text, and `keyboardLine` becomes the body of the Keyboard section
// unchanged. Both callbacks run during this call and are not kept. Both must be set, since calling
// an empty std::function throws std::bad_function_call.
QList<TextSection> helpSections(const std::function<QString(const QString&)>& menu,
                                const std::function<QString(const QString&)>& keys,
                                const QString& keyboardLine) {
  // "Back (Ctrl+[)" when the command has keys, else "Back".
  const auto named = [&keys](const QString& name, const QString& command) {
    // Asked once and kept, because the text is needed both for the test and for the result.
    const QString k = keys(command);
    // Without this test a command that has no shortcut would be shown with empty brackets, as "Up
    // ()". The name itself is the caller's own wording, not the menu's, so only the keys follow a
    // changed shortcut.
    return k.isEmpty() ? name : name + QStringLiteral(" (") + k + ')';
  };
  // The sections come out in reading order, each a title and a body. Where a body begins with
  // menu(...), the literal after it starts with a space or a comma, so the callback should return
  // the name without trailing blanks. The command identifiers are plain strings the compiler
  // cannot check: renaming a command, say "joinParts", means changing it here as well. Several
  // bodies make promises about behaviour, such as how passwords reach the tools and that a failed
  // change leaves the archive as it was, and must be revised when that behaviour changes.
  return {
      {QStringLiteral("The window"),
       QStringLiteral(
           "Each archive opens in a window of its own that lists one folder at a time, with Name, "
           "Size, Packed, Ratio (how much smaller it got), Modified and Kind. Click a column title to "
           "sort. Double-click a folder to go in; ") +
           named(QStringLiteral("Back"), QStringLiteral("goBack")) + QStringLiteral(", ") +
           named(QStringLiteral("Up"), QStringLiteral("goUp")) +
           QStringLiteral(
               " and the path bar go out. An archive inside the archive is gone into in the same "
               "window, and changes inside it are saved back into the archive around it. Open With… "
               "opens it in another application. The Filter box narrows the list to matching "
               "names.")},
      {QStringLiteral("Dragging out"),
       QStringLiteral(
           "Drag items to the file manager, the desktop or another application: only what you drag "
           "is unpacked. The place you drop them on gets copies, which Tarnwell unpacks into its work "
           "folder when the target first asks for them; they stay there until the archive is closed.")},
      {QStringLiteral("Dragging in"),
       QStringLiteral(
           "Drop files on the list to add them to the folder it shows, or on a folder row to add "
           "them there; items of the same name are replaced after you confirm. Items dragged within "
           "the list onto a folder row move there. Each change is written at once as a new copy "
           "beside the archive, verified (as Settings ▸ General says) and only then put in place; "
           "if anything fails, the archive on disk stays as it was.")},
      {QStringLiteral("Opening files"),
       QStringLiteral(
           "Double-click or Return opens a file in its application (archives are gone into "
           "instead). It is unpacked to the temp folder first; when you edit and save it, Tarnwell "
           "notices and offers to put it back into the archive. Temp copies are removed when the "
           "window closes.")},
      {QStringLiteral("Do archives have to be unpacked to see inside?"),
       QStringLiteral(
           "No. The list comes from the archive’s table of contents; unpacking happens only when a "
           "file is opened or dragged. Settings ▸ Memory & Disk chooses how: per file, always the "
           "temp folder, or the whole archive at once when it opens.")},
      {QStringLiteral("Making archives"),
       menu(QStringLiteral("newArchive")) +
           QStringLiteral(" makes an empty archive window to drag files into. ") +
           menu(QStringLiteral("compressFiles")) +
           QStringLiteral(
               ", dropping files on the start window, or the file manager menu’s Add to items pack "
               "at once. You choose the format, the compression, an optional password and an "
               "optional split size.")},
      {QStringLiteral("Save As / Recompress"),
       menu(QStringLiteral("recompress")) +
           QStringLiteral(
               " or the Save As button writes the whole archive again as a new file of the type, "
               "compression, password, split, name and place you choose; right-click ▸ Compress "
               "Selected to New Archive… does the same for the chosen items. The open archive is not "
               "changed.")},
      {QStringLiteral("Passwords"),
       QStringLiteral(
           "Tarnwell asks when an archive needs a password. New ZIPs can use AES-256 (strong) or "
           "ZipCrypto (weak, but opens anywhere); 7z always uses AES-256 and can hide the file names. "
           "Unlocking a 7z password needs 7-Zip (the system’s package 7zip); a RAR password, RARLAB’s "
           "unrar or rar (the packages unrar and rar), since Debian’s 7-Zip has no RAR. Passwords never go "
           "on a command line, where every user of this computer could read them: the tools get them "
           "on their standard input or at their own password prompt.")},
      {QStringLiteral("Split archives"),
       QStringLiteral(
           "Tarnwell knows these split sets: name.7z.001, .002 …; name.z01, .z02 … with name.zip; "
           "name.part1.rar, .part2.rar …; name.rar with name.r00, .r01 …. Opening any part finds the "
           "others in the same folder, in any letter case, and treats the set as one archive; a "
           "missing part is named before anything is unpacked. Split sets can be opened, dragged from "
           "and unpacked, but not changed. ") +
           menu(QStringLiteral("joinParts")) +
           QStringLiteral(
               " (or the file manager menu’s Join Parts into One File) puts numbered parts back end "
               "to end and makes ZIP parts one ordinary “name (joined).zip”, keeping the parts; RAR "
               "parts need RARLAB’s rar, else Save As / Recompress makes one ZIP or 7z.")},
      {QStringLiteral("RAR (rar and unrar)"),
       QStringLiteral(
           "rar makes RAR archives, unrar only opens them; neither comes with Tarnwell. Install them "
           "from Debian’s non-free packages (apt install rar unrar), or download “RAR for Linux” from "
           "RARLAB, then choose Settings ▸ Tools ▸ RARLAB ▸ Choose RAR Folder… and pick its folder. "
           "Tarnwell finds both and shows RARLAB’s licence text from that folder.")},
      {QStringLiteral("Tools"),
       QStringLiteral(
           "Settings ▸ Tools sets for each format which tool opens and unpacks it and which makes and "
           "changes it (libarchive, bsdtar, Info-ZIP zip/unzip, 7-Zip, and unar and rar when "
           "installed; ditto only where there is one). When the chosen tool cannot open an archive, "
           "the others are tried.")},
      {QStringLiteral("Hidden files"),
       QStringLiteral("Dot-named files and __MACOSX folders are always kept and travel with every folder "
                      "operation. The list hides them; ") +
           menu(QStringLiteral("toggleJunk")) +
           QStringLiteral(
               " shows them, and the status bar counts them. Mac extras (.DS_Store, ._ files, "
               "__MACOSX) are left out when packing and unpacking unless Settings ▸ General keeps "
               "them. “Leave out hidden files inside folders” (off at first) packs folders without "
               "their hidden files, while a hidden file added on its own still goes in.")},
      {QStringLiteral("File manager right-click menu"),
       fileManagerMenuItems() + QStringLiteral(
           " Add to packs at once next to the items with the "
           "General settings; a name already there gets a number. The menu starts Tarnwell when "
           "needed, and a Tarnwell it started quits again when done. Switch the menu on or off in "
           "Settings ▸ General. The Licenses entries at the bottom of the menu open Tarnwell’s "
           "credits or the licence of each tool it uses (GNU LGPL 2.1, GNU GPL, 7-Zip, The "
           "Unarchiver, libarchive, Info-ZIP, RARLAB).")},
      {QStringLiteral("File manager"),
       QStringLiteral("Linux has no Services menu: the right-click menu above does that work, and Open With "
                      "lists Tarnwell for every kind of archive. Settings ▸ File Types makes Tarnwell the "
                      "application that opens each kind; nothing is taken over until you tick it.")},
      {QStringLiteral("Keyboard"), keyboardLine},
      {QStringLiteral("Updates"),
       menu(QStringLiteral("checkForUpdates")) +
           QStringLiteral(
               " reads the newest build number from the maker’s web site (one small text file) and "
               "shows it next to this build; Website opens the product page, Download opens the "
               "newest download in the browser. Tarnwell never downloads or installs anything by "
               "itself and sends nothing about you or this computer: the request names only the "
               "file and Tarnwell.")},
      {QStringLiteral("Removing Tarnwell"),
       menu(QStringLiteral("uninstall")) +
           QStringLiteral(
               " removes Tarnwell’s settings, temp files and caches, its file-type choices and its "
               "file manager menu, gives each kind of archive back to the application that opened it "
               "before and takes Tarnwell off Open With (naming any other copies it finds), then shows "
               "the program in the file manager so that you can delete it. Archives and files you "
               "made are never touched.")},
  };
}

// ---- Uninstaller ----------------------------------------------------------

QStringList uninstallWhatGoes() {
  // One entry per line of the message. The first is the heading and the rest already carry their
  // bullet character, so the caller joins them with line breaks and adds no marks. The list should
  // name what the uninstaller removes, no more and no less, since the user decides on the strength
  // of it.
  return {
      QStringLiteral("This removes everything Tarnwell keeps on this computer:"),
      QStringLiteral("• its settings and window choices"),
      QStringLiteral("• its temp folder (files unpacked for opening) and caches"),
      QStringLiteral("• its “Open With” and default-app choices: archives open in what opened them before, "
                     "or in another application that opens them"),
      QStringLiteral("• its file manager right-click menu"),
      QStringLiteral("• its place in “Open With”")};
}

QString uninstallOtherCopiesPhrase(int count) {
  // Zero or a negative count means there are no other copies to mention, and the empty result can
  // be appended without a special case in the caller.
  if (count <= 0) return {};
  // Starts with a comma and ends without a full stop, so it fits into the middle of a sentence. A
  // count of 1 gives ", for this copy and the 1 other Tarnwell copy on this computer"; 3 gives
  // "the 3 other Tarnwell copies". The count excludes the running copy, which the text names
  // separately.
  return QStringLiteral(", for this copy and the ") + QString::number(count) +
         (count == 1 ? QStringLiteral(" other Tarnwell copy") : QStringLiteral(" other Tarnwell copies")) +
         QStringLiteral(" on this computer");
}

// The two line breaks split this into two paragraphs, so it needs a plain-text display; shown as
// rich text, the breaks would collapse into a space.
QString uninstallAfterwards() {
  return QStringLiteral(
      "Your archives and files are not touched. Open archive windows are closed.\n\nAfterwards the file "
      "manager shows Tarnwell, so you can delete it, and Tarnwell quits.");
}

// Ends with a colon and makes no sense alone: show it only when at least one item follows. The
// same holds for uninstallOtherCopiesHeading().
QString uninstallFailedHeading() {
  return QStringLiteral("These could not be removed; delete them in the file manager:");
}

QString uninstallOtherCopiesHeading() {
  return QStringLiteral(
      "These other copies are off Open With and the file manager menu too; delete them as well if you don’t "
      "need them:");
}

// The text speaks of the file manager window "that opens now", so it has to be shown just before
// the program is revealed there. The path is inserted in full, which tells this copy apart from
// others on the computer.
QString uninstallLastStep(const QString& programPath) {
  return QStringLiteral("Last step: delete Tarnwell (") + programPath +
         QStringLiteral(") in the file manager window that opens now.");
}

// The label promises both actions, so the handler behind the button has to reveal the program
// first and then quit.
QString uninstallRevealButton() {
  return QStringLiteral("Show in File Manager and Quit");
}

}  // namespace tarnwell::platformText
