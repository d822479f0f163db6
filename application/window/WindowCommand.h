#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tarnwell {

// The commands of an archive window. Each window has one QAction per command
// (ArchiveWindowController::action), shared by its toolbar, its context menu
// and the application's menu bar, and enabled by CommandRules.
enum class WindowCommand {
  goBack,
  goUp,
  addFiles,
  deleteSelected,
  newFolder,
  renameSelected,
  openSelected,
  openWith,
  extractSelected,
  extractAll,
  recompress,
  compressSelectionToNew,
  testArchive,
  reload,
  showInFinder,
};

namespace windowCommand {

constexpr int count = 15;
// Every command, in the order above.
const std::array<WindowCommand, count>& all();
// The stable name of a command ("goBack", "showInFinder", …): the QAction's
// object name, for menus built elsewhere and for tests.
QString rawValue(WindowCommand command);
std::optional<WindowCommand> fromRawValue(const QString& text);

}  // namespace windowCommand

}  // namespace tarnwell
