/*
 * Holds the toolbar's fixed tables and the list operations on the user's choice of items. One
 * table ties each command item to its label, icon and tip, and both lookups search it, by
 * identifier or by command. Search and the two spaces have identifiers but no row there, so item
 * gives nothing for them. The allowed list does double duty: it says which identifiers are valid,
 * and its order decides where toggled puts an item back.
 */
#include "window/ToolbarItems.h"

#include <QStyle>
#include <vector>

#include "platform/PlatformText.h"

namespace tarnwell::toolbarItems {

namespace {

const std::vector<ToolbarItem>& table() {
  // Built once, on first use, so the platform's file manager texts are read a single time and then
  // kept.
  static const std::vector<ToolbarItem> items{
      {"back", "Back", "go-previous", QStyle::SP_ArrowBack, WindowCommand::goBack,
       "Go back to the folder you were in"},
      {"up", "Up", "go-up", QStyle::SP_ArrowUp, WindowCommand::goUp,
       "Go up one folder, or out of an archive that is inside another"},
      {"add", "Add", "archive-insert list-add", QStyle::SP_FileDialogNewFolder, WindowCommand::addFiles,
       "Add files and folders to this folder of the archive"},
      {"newFolder", "New Folder", "folder-new", QStyle::SP_FileDialogNewFolder, WindowCommand::newFolder,
       "Make a new folder in the archive"},
      {"extract", "Extract", "archive-extract document-save", QStyle::SP_ArrowDown,
       WindowCommand::extractSelected, "Unpack the selected items to a folder"},
      {"extractAll", "Extract All", "folder-download", QStyle::SP_DialogSaveButton, WindowCommand::extractAll,
       "Unpack the whole archive to a folder"},
      {"recompress", "Save As", "document-save-as", QStyle::SP_BrowserReload, WindowCommand::recompress,
       "Save the archive again as a new file: another type (.zip, .7z, .tar.gz …), compression, password or "
       "split"},
      {"delete", "Delete", "edit-delete", QStyle::SP_TrashIcon, WindowCommand::deleteSelected,
       "Delete the selected items from the archive"},
      {"test", "Test", "dialog-ok-apply object-select", QStyle::SP_DialogApplyButton,
       WindowCommand::testArchive, "Read every file and check it"},
      {"open", "Open", "document-open", QStyle::SP_DialogOpenButton, WindowCommand::openSelected,
       "Open the selected file, or go into the selected folder or archive"},
      {"showInFinder", platformText::showInFileManager(), "folder-open folder", QStyle::SP_DirOpenIcon,
       WindowCommand::showInFinder, platformText::showInFileManagerTip()},
      {"rename", "Rename", "document-edit", QStyle::SP_FileLinkIcon, WindowCommand::renameSelected,
       "Rename the selected item"},
  };
  return items;
}

bool isSpace(const QString& id) {
  return id == space() || id == flexibleSpace();
}

}  // namespace

const QString& search() {
  static const QString id = QStringLiteral("search");
  return id;
}
const QString& space() {
  static const QString id = QStringLiteral("space");
  return id;
}
const QString& flexibleSpace() {
  static const QString id = QStringLiteral("flexibleSpace");
  return id;
}

const QStringList& defaultIds() {
  static const QStringList ids{"back",       "up",         "space",  "add",  "newFolder",     "extract",
                               "extractAll", "recompress", "delete", "test", "flexibleSpace", "search"};
  return ids;
}

const QStringList& allowedIds() {
  // The defaults come first, so the three extra items rank after search and toggled places them
  // towards the end.
  static const QStringList ids = defaultIds() + QStringList{"open", "showInFinder", "rename"};
  return ids;
}

std::optional<ToolbarItem> item(const QString& id) {
  for (const ToolbarItem& i : table())
    if (i.id == id) return i;
  return std::nullopt;
}

std::optional<ToolbarItem> itemFor(WindowCommand command) {
  for (const ToolbarItem& i : table())
    if (i.command == command) return i;
  return std::nullopt;
}

QStringList sanitized(const QStringList& stored) {
  QStringList result;
  for (const QString& id : stored) {
    if (!allowedIds().contains(id)) continue;
    // Only spaces may repeat: back, space, back, space becomes back, space, space.
    if (!isSpace(id) && result.contains(id)) continue;
    result.append(id);
  }
  return result.isEmpty() ? defaultIds() : result;
}

QStringList toggled(const QStringList& current, const QString& id) {
  QStringList result = current;
  if (result.contains(id)) {
    // Every copy goes, so toggling a space that occurs twice removes both.
    result.removeAll(id);
    return result;
  }
  if (!allowedIds().contains(id)) return result;
  // After the last present item that the allowed order puts before it.
  const qsizetype rank = allowedIds().indexOf(id);
  // Stays 0 when no present item ranks before the new one, which then goes to the front. Adding
  // "add" (rank 3) to back, up, space, extract: the first three rank 0, 1 and 2 and move this to
  // 3, extract ranks 5 and does not, so "add" lands between space and extract.
  qsizetype at = 0;
  for (qsizetype i = 0; i < result.size(); ++i) {
    const qsizetype r = allowedIds().indexOf(result[i]);
    // An identifier outside the allowed list has rank -1 and must not count as standing before the
    // new item.
    if (r >= 0 && r < rank) at = i + 1;
  }
  result.insert(at, id);
  return result;
}

}  // namespace tarnwell::toolbarItems
