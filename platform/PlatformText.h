#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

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
// The refusal when no engine here can make a format: "No tool on this
// computer can make <format> archives."
QString noWriterForFormat(const QString& formatName);
// The advice after "The parts of “name” make a file that is not an archive. ":
// where the join command is.
QString joinPartsAdvice();

// ---- Settings window ------------------------------------------------------

// The keys of the menu's Show Hidden Files, as the menu shows them.
QString showHiddenShortcut();  // "Ctrl+Shift+."
// "Show unpacked items in the file manager afterwards" and its kin.
QString revealAfterExtractToggle();
QString revealAfterCompressToggle();
// The button that shows a folder: "Show in File Manager".
QString showInFileManager();
// "not on this computer", beside a tool that is missing.
QString toolMissingHere();
// "MB (this computer has 16 GB)"
QString memoryLimitUnit(const QString& physicalMemory);
// The Tools tab's note on API and command-line tools.
QString toolsNote();
// TarnwellFinder's one line when the application did not take a request
// of the file manager's menu.
QString fileManagerMenuNotAnswered();

// The file manager's menu switch.
QString fileManagerMenuGroup();
QString fileManagerMenuToggle();
// The menu's summary, followed by the sentence for an unknown state or for
// a known one.
QString fileManagerMenuNote(bool stateKnown);
// The file managers' Tarnwell menu as this machine's file managers get it:
// the note in Settings and Help's section both say it with these words.
QString fileManagerMenuItems();
// The Memory & Disk page's note on what is unpacked where.
QString memoryAndDiskNote();

// The folder a tool program is chosen from: "/usr/local/bin".
QString toolChooserFolder();

// RARLAB's site and licence page.
QString rarSiteDomain();      // "www.rarlab.com"
QString rarLicenseAddress();  // "https://www.rarlab.com/license.htm"
// Where Debian's rar and unrar packages put license.txt and acknow.txt.
QString rarPackageDocFolder();    // "/usr/share/doc/rar"
QString unrarPackageDocFolder();  // "/usr/share/doc/unrar"
QString rarFolderChooserMessage();
// "There is no rar or unrar in “name”. Download “RAR for Linux” …"
QString noRarInFolder(const QString& folderName);

// The File Types tab.
QString fileTypesNote();
// "<format>: no other application on this computer opens these files."
QString noOtherApp(const QString& formatName);

// ---- The file manager's menu ------------------------------------------------

// The titles of the seven licence links, by tag (0 to 6): what each licence
// covers in this build, with the tools the system installs beside Tarnwell.
QString licenseLinkTitle(int tag);

// ---- Archive window ----------------------------------------------------------

// The toolbar item and menu command that shows the archive file in the file
// manager, and its tool tip.
QString showInFileManagerTip();
// Follows "<n> hidden" in the status line: the key that shows hidden items.
QString hiddenItemsKeyHint();

// ---- Application shell ---------------------------------------------------------

// File ▸ Show Archive in File Manager.
QString showArchiveInFileManager();
// The tool tips of Remove Temporary Files… and Uninstall Tarnwell….
QString clearTempTip();
QString uninstallTip();
// The Help menu's item of the web site: "Tarnwell Website (<host>)".
QString websiteItem(const QString& host);

// ---- Credits and help windows ---------------------------------------------

// One line of a credits list: "• name: use — url".
struct CreditRow {
  QString name;
  QString use;
  QString url;
};
// "label: url".
struct LinkLine {
  QString label;
  QString url;
};
// A heading and its paragraph.
struct TextSection {
  QString heading;
  QString body;
};

// Who Tarnwell is not affiliated with among the platform's makers.
TextSection creditsAffiliation();
// What Tarnwell is built with on this platform, and its thanks.
TextSection creditsFrameworks();
// `siteDomain`: the host the update check reads from.
QList<CreditRow> creditsFrameworkRows(const QString& siteDomain);
QList<CreditRow> creditsOpenSourceRows();
// The 7-Zip paragraph and its line of links.
TextSection creditsSevenZip();
QList<LinkLine> creditsSevenZipLinks();
// The tools a user may add, as a paragraph, its bullets, the closing
// sentence on what Tarnwell ships, and the download links.
TextSection creditsOptionalTools();
QStringList creditsOptionalToolBullets();
QString creditsNothingBundled();
QList<LinkLine> creditsOptionalToolLinks();
// The names of other makers' products used in the texts.
TextSection creditsOtherNames();
// The versions the credits name, as the system's packages give them:
// (Debian package, upstream version).
QList<std::pair<QString, QString>> creditedPackageVersions();

// The help page's sections in order. `menu(command)` tells where a menu
// command is, with its keys ("File ▸ New Archive… (Ctrl+N)"); `keys(command)`
// only its keys ("Ctrl+N"). Commands are the menu actions' names
// ("newArchive", "goBack", …). `keyboardLine` is the Keyboard section.
QList<TextSection> helpSections(const std::function<QString(const QString&)>& menu,
                                const std::function<QString(const QString&)>& keys,
                                const QString& keyboardLine);

// ---- Uninstaller ----------------------------------------------------------

// The confirmation's lines before the count of other copies.
QStringList uninstallWhatGoes();
// ", for this copy and the N other Tarnwell cop(y|ies) on this computer".
QString uninstallOtherCopiesPhrase(int count);
// After the list: what is left alone and what happens afterwards.
QString uninstallAfterwards();
// Report: the heading of the items that stayed; of the other copies; the
// last step, naming the program.
QString uninstallFailedHeading();
QString uninstallOtherCopiesHeading();
QString uninstallLastStep(const QString& programPath);
// "Show in File Manager and Quit"
QString uninstallRevealButton();

}  // namespace platformText

}  // namespace tarnwell
