#pragma once

#include <QStringList>
#include <QTimer>
#include <functional>
#include <vector>

#include "window/ChangeWatcher.h"

namespace tarnwell {

class ArchiveWindowController;

// The archive window's watch over the copies opened from its levels, and
// putting changed copies back.
//
// Every two seconds (from the start; tests and the screenshot mode tick
// themselves), while ChangeWatcher::mayLook says the window may ask (not
// while a name is being edited in the list or a text field of the window
// has the keyboard: the question comes at a tick after the field is done), one
// copy changed in another application is put back, asked about or declined
// as ChangeWatcher::next decides; an entry deleted since its copy was opened
// is added back only when the user says so, whatever the setting. Putting
// back runs one edit job per level, in the order the levels first occur,
// each copy under the name its entry has now; a copy is marked saved once
// its job succeeded. The questions asked on going out of a level and on
// closing the window are asked here too.
//
// Owned by its window and used on the main thread only; once the window
// closed, a tick does nothing.
class PutBackWatch final {
public:
  enum class Answer { update, withoutUpdating, cancel };

  explicit PutBackWatch(ArchiveWindowController& window);
  PutBackWatch(const PutBackWatch&) = delete;
  PutBackWatch& operator=(const PutBackWatch&) = delete;

  // One tick.
  void check();
  // Starts or stops the ticks (not after the window closed).
  void setWatching(bool on);
  bool isWatching() const { return timer_.isActive(); }
  // The window is going: no more ticks.
  void stop() { timer_.stop(); }
  // The watch's own question is on screen.
  bool asking() const { return asking_; }

  // Puts changed copies back; `then` after the last job succeeded.
  void putBack(std::vector<ChangedItem> items, std::function<void()> then = {});
  // Asks what to do with copies changed and not put back, on going out of
  // the top level (`goingOut`) or on closing the window.
  Answer ask(const QStringList& paths, bool goingOut);
  // Every copy, on levels that may be changed, whose edits are not in the
  // archive yet, level by level.
  std::vector<ChangedItem> allChanged() const;
  // An opened entry's path as the list shows it (a name in the DOS code page
  // decoded), for the questions and titles about its copy; for an entry no
  // longer listed, its path with the name its copy bears (the name the list
  // showed when it was opened).
  static QString shownPath(const ArchiveSession& session, const ArchiveSession::Opened& record);

private:
  ArchiveWindowController& window_;
  QTimer timer_;
  bool asking_ = false;
};

}  // namespace tarnwell
