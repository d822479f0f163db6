/*
 * Lists the window commands and converts between a command and its name. The switch in rawValue is
 * the one place where names are written; fromRawValue searches all() and compares against it, so
 * the two directions cannot disagree. A new command therefore needs an enum value, a higher count,
 * an entry in the list and a case in the switch.
 */
#include "window/WindowCommand.h"

namespace tarnwell::windowCommand {

const std::array<WindowCommand, count>& all() {
  // The list must hold exactly count entries: one too many does not compile, but one too few
  // leaves the last element zero, which is a second goBack.
  static const std::array<WindowCommand, count> list{
      WindowCommand::goBack,         WindowCommand::goUp,       WindowCommand::addFiles,
      WindowCommand::deleteSelected, WindowCommand::newFolder,  WindowCommand::renameSelected,
      WindowCommand::openSelected,   WindowCommand::openWith,   WindowCommand::extractSelected,
      WindowCommand::extractAll,     WindowCommand::recompress, WindowCommand::compressSelectionToNew,
      WindowCommand::testArchive,    WindowCommand::reload,     WindowCommand::showInFinder,
  };
  return list;
}

QString rawValue(WindowCommand command) {
  switch (command) {
    case WindowCommand::goBack:
      return QStringLiteral("goBack");
    case WindowCommand::goUp:
      return QStringLiteral("goUp");
    case WindowCommand::addFiles:
      return QStringLiteral("addFiles");
    case WindowCommand::deleteSelected:
      return QStringLiteral("deleteSelected");
    case WindowCommand::newFolder:
      return QStringLiteral("newFolder");
    case WindowCommand::renameSelected:
      return QStringLiteral("renameSelected");
    case WindowCommand::openSelected:
      return QStringLiteral("openSelected");
    case WindowCommand::openWith:
      return QStringLiteral("openWith");
    case WindowCommand::extractSelected:
      return QStringLiteral("extractSelected");
    case WindowCommand::extractAll:
      return QStringLiteral("extractAll");
    case WindowCommand::recompress:
      return QStringLiteral("recompress");
    case WindowCommand::compressSelectionToNew:
      return QStringLiteral("compressSelectionToNew");
    case WindowCommand::testArchive:
      return QStringLiteral("testArchive");
    case WindowCommand::reload:
      return QStringLiteral("reload");
    case WindowCommand::showInFinder:
      return QStringLiteral("showInFinder");
  }
  // Reached only by a value that no case covers; the result is a null string.
  return {};
}

std::optional<WindowCommand> fromRawValue(const QString& text) {
  // The match is exact and case-sensitive, so "goback" gives no command. A command absent from
  // all() would not be found either.
  for (WindowCommand command : all())
    if (rawValue(command) == text) return command;
  return std::nullopt;
}

}  // namespace tarnwell::windowCommand
