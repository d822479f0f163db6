#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "session/ArchiveSession.h"

namespace tarnwell {

// One level of an archive window: the archive file, or an archive opened
// from inside the level below it.
struct Level {
  std::shared_ptr<ArchiveSession> session;
  // The entry of the level below that this level was opened from; none for
  // the archive file itself.
  std::optional<ArchiveEntry> entry;
  // The folder shown; "" for the top of the archive.
  QString folder;
  // Folders to go back to, newest last; never trimmed, dropped with the
  // level.
  QStringList history;
};

// The levels of one window, outermost first, never empty, and the decisions
// of moving between folders and levels. Plain state: the window carries out
// what it decides (showing a folder, asking before going out).
class LevelStack final {
public:
  explicit LevelStack(std::shared_ptr<ArchiveSession> archiveFile);

  const std::vector<Level>& levels() const { return levels_; }
  int count() const { return int(levels_.size()); }
  int topIndex() const { return count() - 1; }
  Level& top() { return levels_.back(); }
  const Level& top() const { return levels_.back(); }
  Level& at(int i) { return levels_[size_t(i)]; }
  const Level& at(int i) const { return levels_[size_t(i)]; }

  void push(Level level);
  // Removes the top level and returns it; never the archive file's level.
  std::optional<Level> pop();

  // Makes `folder` the top level's folder; with `remember` the folder left is
  // added to the history. False (and nothing changes) when it is the
  // current one.
  bool showFolder(const QString& folder, bool remember);
  // When the top level's folder is no longer in its listing, the top of the
  // archive is shown instead (the history stays). True when it changed.
  bool settleFolder(const FolderIndex& index);

  // What Up and Back do now.
  enum class Move { showFolder, beep, leaveLevel };
  struct Step {
    Move move = Move::beep;
    // showFolder: the folder to show, and whether to remember the current
    // one; Up also selects the folder it came from.
    QString folder;
    bool remember = false;
    QString select;
  };
  Step upStep() const;
  Step backStep() const;
  // Back's step taken: the folder it shows leaves the history.
  void dropLastHistory();

  // One item of the path bar: which level and folder it stands for, and its
  // title (the level's display name, or a folder name).
  struct PathItem {
    int level = 0;
    QString folder;
    QString title;
    bool isArchive = false;
  };
  std::vector<PathItem> pathItems() const;

  // Going out towards (level, folder), one level at a time: while `level`
  // is below the top (as `topIndex` tells after each step), `leave` is asked
  // to go out of the top level and to call its continuation once it has;
  // when `level` is the top, `show` shows the folder. A `leave` that does
  // not call the continuation (the user cancelled, a put-back failed) ends
  // the walk there.
  using Leave = std::function<void(std::function<void()> then)>;
  static void walkTo(int level, const QString& folder, std::function<int()> topIndex, Leave leave,
                     std::function<void(const QString&)> show);

private:
  std::vector<Level> levels_;
};

}  // namespace tarnwell
