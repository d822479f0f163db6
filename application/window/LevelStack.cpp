/*
 * Keeps the chain of nested archives that one window shows, and works out where Up, Back and the
 * path bar lead. The constructor puts in the archive file and pop() refuses to remove it, so top()
 * has a level to return. upStep() and backStep() only describe a move; the state changes when the
 * caller then calls showFolder(), dropLastHistory() or pop().
 */
#include "window/LevelStack.h"

#include "model/NativeNames.h"

namespace tarnwell {

LevelStack::LevelStack(std::shared_ptr<ArchiveSession> archiveFile) {
  levels_.push_back(Level{std::move(archiveFile), std::nullopt, QString(), {}});
}

void LevelStack::push(Level level) {
  levels_.push_back(std::move(level));
}

std::optional<Level> LevelStack::pop() {
  if (levels_.size() < 2) return std::nullopt;
  Level level = std::move(levels_.back());
  levels_.pop_back();
  return level;
}

bool LevelStack::showFolder(const QString& folder, bool remember) {
  Level& level = top();
  if (folder == level.folder) return false;
  if (remember) level.history.append(level.folder);
  level.folder = folder;
  return true;
}

bool LevelStack::settleFolder(const FolderIndex& index) {
  Level& level = top();
  if (level.folder.isEmpty() || index.contains(level.folder)) return false;
  level.folder.clear();
  return true;
}

// From "a/b/c" this gives folder "a/b" with "a/b/c" selected; from "a", which has no slash, it
// gives "", the top of the archive.
LevelStack::Step LevelStack::upStep() const {
  const Level& level = top();
  Step step;
  if (!level.folder.isEmpty()) {
    const qsizetype slash = level.folder.lastIndexOf('/');
    step.move = Move::showFolder;
    step.folder = slash < 0 ? QString() : level.folder.left(slash);
    step.remember = true;
    step.select = level.folder;
  } else {
    step.move = count() > 1 ? Move::leaveLevel : Move::beep;
  }
  return step;
}

LevelStack::Step LevelStack::backStep() const {
  const Level& level = top();
  Step step;
  if (!level.history.isEmpty()) {
    step.move = Move::showFolder;
    step.folder = level.history.last();
    step.remember = false;
  } else {
    step.move = count() > 1 ? Move::leaveLevel : Move::beep;
  }
  return step;
}

void LevelStack::dropLastHistory() {
  if (!top().history.isEmpty()) top().history.removeLast();
}

// With folder "a/b" a level yields three items: the archive itself with folder "", then "a", then
// "a/b" titled "b".
std::vector<LevelStack::PathItem> LevelStack::pathItems() const {
  std::vector<PathItem> items;
  for (int i = 0; i < count(); ++i) {
    const Level& level = at(i);
    items.push_back({i, QString(), level.session->displayName(), true});
    QString path;
    const std::shared_ptr<const FolderIndex> index = level.session->index();
    for (const QString& part : level.folder.split('/', Qt::SkipEmptyParts)) {
      path = path.isEmpty() ? part : path + '/' + part;
      // A folder named in the DOS code page is titled as it is shown.
      const ArchiveEntry* folder = index->entry(path);
      items.push_back({i, path, folder && folder->codePage437 ? NativeNames::asCodePage437(part) : part, false});
    }
  }
  return items;
}

void LevelStack::walkTo(int level, const QString& folder, std::function<int()> topIndex, Leave leave,
                        std::function<void(const QString&)> show) {
  const int top = topIndex();
  if (level > top || level < 0) return;
  if (level == top) {
    show(folder);
    return;
  }
  // The lambda copies its captures, so `leave` may call it after this call has returned. Each
  // round asks topIndex again: from top 2 to level 0, `leave` runs twice before `show`.
  leave([=] { walkTo(level, folder, topIndex, leave, show); });
}

}  // namespace tarnwell
