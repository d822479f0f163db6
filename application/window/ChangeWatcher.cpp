/*
 * Stateless decisions for one timer tick: mayLook gates it, next picks a single record, and the
 * two list functions turn changed copies into add operations, level by level.
 */
#include "window/ChangeWatcher.h"

namespace tarnwell {

bool ChangeWatcher::mayLook(const Conditions& c) {
  if (c.busy || c.asking || c.modalRunning || c.editing) return false;
  return c.applicationActive || c.keyWindow;
}

ChangeWatcher::Step ChangeWatcher::next(
    int levelCount, const std::function<std::vector<ArchiveSession::Opened>(int)>& changedAt,
    const std::function<bool(int)>& readOnlyAt, bool askBeforeUpdate) {
  Step step;
  for (int level = 0; level < levelCount; ++level) {
    const std::vector<ArchiveSession::Opened> changed = changedAt(level);
    if (changed.empty()) continue;
    step.level = level;
    step.record = changed.front();
    // Read-only is tested first, so such a level is declined even when asking is turned on.
    step.action = readOnlyAt(level) ? Action::decline : askBeforeUpdate ? Action::ask : Action::putBack;
    return step;
  }
  return step;
}

std::pair<std::vector<ChangedItem>, std::vector<ChangedItem>> ChangeWatcher::splitFirstLevel(
    const std::vector<ChangedItem>& items) {
  std::pair<std::vector<ChangedItem>, std::vector<ChangedItem>> split;
  if (items.empty()) return split;
  const int level = items.front().level;
  // Levels 1, 2, 1, 3 split into 1, 1 and 2, 3; a second call on the rest takes level 2.
  for (const ChangedItem& item : items) (item.level == level ? split.first : split.second).push_back(item);
  return split;
}

std::vector<EditOp> ChangeWatcher::putBackOperations(const std::vector<ChangedItem>& items) {
  std::vector<EditOp> ops;
  for (const ChangedItem& item : items) {
    const QString& path = item.opened.path;
    const qsizetype slash = path.lastIndexOf('/');
    // "docs/a.txt" is added into "docs"; "a.txt" has no slash and gets an empty folder path.
    ops.push_back(EditOp::add({item.opened.url}, slash < 0 ? QString() : path.left(slash)));
  }
  return ops;
}

}  // namespace tarnwell
