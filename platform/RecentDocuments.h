#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwell {

class UserDefaults;

// The documents the user opened last, newest first, for the application's
// "Open Recent" menu: at most `limit` files, each once, by canonical path (a
// file reached through a link or a "..", and the file itself, are one
// document). Kept in the user defaults under "TarnwellRecentDocuments" as a
// list of paths, so that it survives the program.
//
// Thread-safe (one mutex); observers are called on the thread that made the
// change, after it is stored.
class RecentDocuments final {
public:
  static constexpr int limit = 15;

  // The list in the application's own user defaults, made on first use.
  static RecentDocuments& shared();
  explicit RecentDocuments(std::shared_ptr<UserDefaults> defaults);

  // Puts the file first (moving it up when it is there already); the oldest
  // beyond the limit go. A path that does not exist is not noted.
  void note(const QString& path);
  // Newest first, as stored; files removed since are still listed.
  QStringList paths() const;
  // Forgets a file (it could not be opened any more).
  void forget(const QString& path);
  void clear();

  int addObserver(std::function<void()> observer);
  void removeObserver(int id);

  // The form a path is kept in: canonical when the file exists, else the
  // cleaned absolute path.
  static QString keyOf(const QString& path);

private:
  void store(const QStringList& list);
  void changed();

  std::shared_ptr<UserDefaults> defaults_;
  mutable std::mutex lock_;
  std::vector<std::pair<int, std::function<void()>>> observers_;
  int nextObserver_ = 1;
};

}  // namespace tarnwell
