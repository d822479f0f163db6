// Which window commands are enabled in which state: one rule for the
// toolbar, the context menu and the menu bar.
#include <set>

#include "WindowTestSupport.h"
#include "window/CommandRules.h"

namespace tarnwell::test {
namespace {

using C = WindowCommand;

// The starting point for most cases: entries are present and every other field keeps its default,
// so a case sets only the fields it is about.
WindowState listed() {
  WindowState s;
  s.hasEntries = true;
  return s;
}

// Asks the rule about every command, so comparing the result finds a command that is wrongly on as
// well as one that is missing.
std::set<WindowCommand> enabled(const WindowState& s) {
  std::set<WindowCommand> on;
  for (WindowCommand c : windowCommand::all())
    if (CommandRules::isEnabled(c, s)) on.insert(c);
  return on;
}

TEST(CommandRules, EnableWhatTheStateAllows) {
  struct Case {
    const char* what;
    WindowState state;
    std::set<WindowCommand> on;
  };
  std::vector<Case> cases;
  {
    WindowState s = listed();
    // Extracting and compressing the selection stay on with nothing selected, while deleting,
    // renaming and opening need a selection.
    cases.push_back({"a listed archive, nothing selected",
                     s,
                     {C::addFiles, C::newFolder, C::extractSelected, C::extractAll, C::testArchive,
                      C::recompress, C::compressSelectionToNew, C::reload, C::showInFinder}});
  }
  {
    WindowState s = listed();
    s.selectedCount = 1;
    s.selectionHasFile = true;
    cases.push_back({"one file selected",
                     s,
                     {C::addFiles, C::newFolder, C::deleteSelected, C::renameSelected, C::openSelected,
                      C::openWith, C::extractSelected, C::extractAll, C::testArchive, C::recompress,
                      C::compressSelectionToNew, C::reload, C::showInFinder}});
  }
  {
    WindowState s = listed();
    // selectionHasFile stays false, which is what makes these folders and turns Open With off.
    // Rename is off because two are selected. Back comes from the history, Up from not being at
    // the top folder.
    s.selectedCount = 2;
    s.historyEmpty = false;
    s.atTopFolder = false;
    cases.push_back({"two folders selected, inside a folder: no Open With, no Rename",
                     s,
                     {C::goBack, C::goUp, C::addFiles, C::newFolder, C::deleteSelected, C::openSelected,
                      C::extractSelected, C::extractAll, C::testArchive, C::recompress,
                      C::compressSelectionToNew, C::reload, C::showInFinder}});
  }
  {
    WindowState s = listed();
    s.selectedCount = 1;
    s.selectionHasFile = true;
    s.busy = true;
    // The history and the folder keep their defaults, which leave Back and Up off in the first
    // case. The second level alone turns both on here, even while busy.
    s.levelCount = 2;
    cases.push_back(
        {"busy: only navigation and showing the file stay", s, {C::goBack, C::goUp, C::showInFinder}});
  }
  {
    WindowState s = listed();
    s.selectedCount = 1;
    s.selectionHasFile = true;
    // Compared with the one file case, adding, New Folder, deleting and renaming go. Recompress
    // and compressing to a new archive stay.
    s.readOnly = true;
    cases.push_back({"read only: no changes, unpacking and testing stay",
                     s,
                     {C::openSelected, C::openWith, C::extractSelected, C::extractAll, C::testArchive,
                      C::recompress, C::compressSelectionToNew, C::reload, C::showInFinder}});
  }
  {
    WindowState s = listed();
    // Only Add and New Folder drop out compared with an ordinary archive with one file selected;
    // deleting and renaming remain.
    s.singleFileFormat = true;
    s.selectedCount = 1;
    s.selectionHasFile = true;
    cases.push_back({"a gz archive: no Add, no New Folder",
                     s,
                     {C::deleteSelected, C::renameSelected, C::openSelected, C::openWith, C::extractSelected,
                      C::extractAll, C::testArchive, C::recompress, C::compressSelectionToNew, C::reload,
                      C::showInFinder}});
  }
  {
    // Built from the bare state because there are no entries. Without them extracting, testing and
    // recompressing are off, and without a file there is nothing to show in the Finder.
    WindowState s;
    s.archiveFileExists = false;
    cases.push_back({"a new archive not written yet, empty", s, {C::addFiles, C::newFolder, C::reload}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::set<WindowCommand> on = enabled(c.state);
    // Names are compared so that a failure can be read. Both lists are filled from ordered sets,
    // so equal sets give equal lists.
    QStringList got, want;
    for (WindowCommand w : on) got << windowCommand::rawValue(w);
    for (WindowCommand w : c.on) want << windowCommand::rawValue(w);
    EXPECT_EQ(got, want);
  }
}

TEST(CommandRules, CommandNamesRoundTrip) {
  for (WindowCommand c : windowCommand::all())
    EXPECT_EQ(windowCommand::fromRawValue(windowCommand::rawValue(c)), c);
  // The lookup is exact about capitals, and a name it does not know gives no command instead of a
  // default one.
  EXPECT_EQ(windowCommand::fromRawValue("GoBack"), std::nullopt);
}

}  // namespace
}  // namespace tarnwell::test
