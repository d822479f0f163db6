/*
 * Creates the window's QActions from a table of commands and keeps them in a hash keyed by the
 * command's integer value. The constructor starts from the table's menu text and icon, then lets
 * the toolbar's item, where there is one, supply the label, tip and icon. Triggering an action
 * only passes its command to the callback; replacement bodies are stored here for the caller to
 * look up and are not run by this class. A command needs a row in the table to get an action.
 */
#include "window/WindowActions.h"

#include <QAction>
#include <QStyle>
#include <vector>

#include "platform/PlatformText.h"
#include "window/CommandRules.h"
#include "window/EntryIcons.h"
#include "window/ToolbarItems.h"

namespace tarnwell {

namespace {

// The text of each command in menus, and the icon where the toolbar has
// none for it.
struct CommandLook {
  WindowCommand command;
  const char* text;
  const char* iconName;
  QStyle::StandardPixmap fallback;
};

const std::vector<CommandLook>& commandLooks() {
  // The empty text of showInFinder is filled in by the constructor, as its wording depends on the
  // platform.
  static const std::vector<CommandLook> looks{
      {WindowCommand::goBack, "Back", "go-previous", QStyle::SP_ArrowBack},
      {WindowCommand::goUp, "Up", "go-up", QStyle::SP_ArrowUp},
      {WindowCommand::addFiles, "Add Files…", "archive-insert list-add", QStyle::SP_FileDialogNewFolder},
      {WindowCommand::deleteSelected, "Delete from Archive…", "edit-delete", QStyle::SP_TrashIcon},
      {WindowCommand::newFolder, "New Folder", "folder-new", QStyle::SP_FileDialogNewFolder},
      {WindowCommand::renameSelected, "Rename", "document-edit", QStyle::SP_FileLinkIcon},
      {WindowCommand::openSelected, "Open", "document-open", QStyle::SP_DialogOpenButton},
      {WindowCommand::openWith, "Open With…", "system-run", QStyle::SP_DialogOpenButton},
      {WindowCommand::extractSelected, "Extract To…", "archive-extract document-save", QStyle::SP_ArrowDown},
      {WindowCommand::extractAll, "Extract All To…", "folder-download", QStyle::SP_DialogSaveButton},
      {WindowCommand::recompress, "Save As / Recompress…", "document-save-as", QStyle::SP_BrowserReload},
      {WindowCommand::compressSelectionToNew, "Compress to New Archive…", "package-x-generic",
       QStyle::SP_DriveHDIcon},
      {WindowCommand::testArchive, "Test", "dialog-ok-apply object-select", QStyle::SP_DialogApplyButton},
      {WindowCommand::reload, "Reload", "view-refresh", QStyle::SP_BrowserReload},
      {WindowCommand::showInFinder, "", "folder-open folder", QStyle::SP_DirOpenIcon},
  };
  return looks;
}

}  // namespace

WindowActions::WindowActions(QObject* owner, const std::function<void(WindowCommand)>& triggered) {
  for (const CommandLook& look : commandLooks()) {
    auto* a = new QAction(owner);
    a->setObjectName(windowCommand::rawValue(look.command));
    // The texts hold non-ASCII characters such as the ellipsis, so they are decoded as UTF-8.
    QString text = QString::fromUtf8(look.text);
    QString iconName = QString::fromUtf8(look.iconName);
    int fallback = look.fallback;
    QString iconText;
    QString tip;
    // The toolbar's look wins over the table's. Open With, Compress to New Archive and Reload have
    // no toolbar item and keep the icons given above.
    if (const auto item = toolbarItems::itemFor(look.command)) {
      iconText = item->label;
      tip = item->toolTip;
      iconName = item->iconName;
      fallback = item->fallbackIcon;
    }
    if (look.command == WindowCommand::showInFinder) text = platformText::showInFileManager();
    a->setText(text);
    // Toolbars show the icon text, menus the text: addFiles reads "Add" in one and "Add Files…" in
    // the other.
    a->setIconText(iconText.isEmpty() ? text : iconText);
    if (!tip.isEmpty()) a->setToolTip(tip);
    a->setIcon(EntryIcons::themed(iconName, fallback));
    a->setIconVisibleInMenu(true);
    const WindowCommand command = look.command;
    // The callback is copied into the lambda, because the constructor's reference may be gone when
    // the action fires. With owner as context, the connection ends when owner is destroyed.
    QObject::connect(a, &QAction::triggered, owner, [triggered, command] { triggered(command); });
    actions_.insert(int(command), a);
  }
}

void WindowActions::enable(const WindowState& state) {
  for (WindowCommand command : windowCommand::all())
    if (QAction* a = action(command)) a->setEnabled(CommandRules::isEnabled(command, state));
}

void WindowActions::setBody(WindowCommand command, std::function<void()> body) {
  // An empty function removes the entry, after which body() returns an empty function again.
  if (body)
    bodies_.insert(int(command), std::move(body));
  else
    bodies_.remove(int(command));
}

}  // namespace tarnwell
