#pragma once

namespace tarnwell {

// What the enabling rule of the window commands looks at, taken from a window
// at one moment (ArchiveWindowController::state) or written by a test.
struct WindowState {
  // How many levels the window has (1 = only the archive file).
  int levelCount = 1;
  // The top level's back history is empty.
  bool historyEmpty = true;
  // The top level shows its top folder.
  bool atTopFolder = true;
  // How many entries the commands act on (selectedEntries), and whether one
  // of them is not a folder.
  int selectedCount = 0;
  bool selectionHasFile = false;
  // Window jobs are queued or running, or a drag writes files.
  bool busy = false;
  // The top level's session has a reason not to be changed.
  bool readOnly = false;
  // The top level's format holds exactly one file (gz, bz2, xz).
  bool singleFileFormat = false;
  // The top level's listing holds at least one entry.
  bool hasEntries = false;
  // A file exists at the archive file's path (a new archive has none yet).
  bool archiveFileExists = true;
};

}  // namespace tarnwell
