#include "window/CommandRules.h"

namespace tarnwell {

bool CommandRules::canEdit(const WindowState& state) {
  return !state.readOnly && !state.busy;
}

bool CommandRules::isEnabled(WindowCommand command, const WindowState& s) {
  switch (command) {
    case WindowCommand::goBack:
      return !s.historyEmpty || s.levelCount > 1;
    case WindowCommand::goUp:
      return !s.atTopFolder || s.levelCount > 1;
    case WindowCommand::openSelected:
      return s.selectedCount > 0 && !s.busy;
    case WindowCommand::openWith:
      return s.selectionHasFile && !s.busy;
    case WindowCommand::addFiles:
    case WindowCommand::newFolder:
      return canEdit(s) && !s.singleFileFormat;
    case WindowCommand::deleteSelected:
      return canEdit(s) && s.selectedCount > 0;
    case WindowCommand::renameSelected:
      return canEdit(s) && s.selectedCount == 1;
    case WindowCommand::extractSelected:
    case WindowCommand::extractAll:
    case WindowCommand::testArchive:
    case WindowCommand::recompress:
    case WindowCommand::compressSelectionToNew:
      return !s.busy && s.hasEntries;
    case WindowCommand::reload:
      return !s.busy;
    case WindowCommand::showInFinder:
      return s.archiveFileExists;
  }
  return true;
}

}  // namespace tarnwell
