#pragma once

#include <QString>
#include <functional>
#include <utility>
#include <vector>

#include "model/EditOp.h"
#include "session/ArchiveSession.h"

namespace tarnwell {

// A copy opened from the archive at `level` (an index into the window's
// levels).
struct ChangedItem {
  int level = 0;
  ArchiveSession::Opened opened;
};

// The change watcher's decisions: whether a tick may look at all, which one
// copy it handles, and in what order changed copies are put back. Plain
// logic; the window asks the sessions and carries the step out.
class ChangeWatcher final {
public:
  struct Conditions {
    bool busy = false;
    // The watcher's own question is on screen.
    bool asking = false;
    // A modal dialog, a popup or one of our nested loops (an alert, the
    // password prompt, a drag) is running: the timer fires inside them too.
    bool modalRunning = false;
    bool applicationActive = true;
    bool keyWindow = true;
    // The user is typing in the window: a name being edited in the list
    // (renaming, a new folder's name) or another of its text fields has
    // the keyboard. The question waits until the field is done, so that
    // neither the typing nor its Return goes to it.
    bool editing = false;
  };
  static bool mayLook(const Conditions& c);

  enum class Action { none, decline, ask, putBack };
  struct Step {
    Action action = Action::none;
    int level = -1;
    ArchiveSession::Opened record;
  };
  // One tick over the levels, outermost first: the first record of the
  // first level that has changed copies. On a read-only level it is
  // declined silently; else asked about, or put back at once when the user
  // turned the question off. `changedAt` is asked level by level and not
  // beyond the first level with a record.
  static Step next(int levelCount, const std::function<std::vector<ArchiveSession::Opened>(int)>& changedAt,
                   const std::function<bool(int)>& readOnlyAt, bool askBeforeUpdate);

  // The put-back order: the items of the first item's level (in their
  // order), and the rest (in theirs). One job per level, in the order the
  // levels first occur.
  static std::pair<std::vector<ChangedItem>, std::vector<ChangedItem>> splitFirstLevel(
      const std::vector<ChangedItem>& items);
  // One add per copy, into the folder of the entry it was opened from: the
  // copy bears the entry's name, so it takes the entry's place.
  static std::vector<EditOp> putBackOperations(const std::vector<ChangedItem>& items);
};

}  // namespace tarnwell
