#pragma once

#include <QPointer>
#include <QTimer>

class QHeaderView;
class QMainWindow;
class QWidget;

namespace tarnwell {

// Where a new archive window goes, and what of its layout the next run
// finds again. A new window takes the size of the last archive window still
// open and cascades from it, on that window's screen; the first one takes
// the stored frame, else sits in the middle of the primary screen. The frame
// (of the last window moved, resized or closed) and the list's columns
// (widths and sort order) go into the user defaults half a second after
// they last changed, and when the window closes. Main thread only; owned by
// its window's controller.
class WindowPlacement final {
public:
  // Puts the stored columns into `header`, when any are stored.
  static void restoreColumns(QHeaderView* header);

  WindowPlacement(QMainWindow* window, QHeaderView* header);
  WindowPlacement(const WindowPlacement&) = delete;
  WindowPlacement& operator=(const WindowPlacement&) = delete;

  // Places the window: cascaded from `last` (another archive window), or,
  // with none, where the stored frame says.
  void place(const QWidget* last);
  // Stores the frame and the columns half a second after the last call.
  void scheduleSave() { timer_.start(); }
  // Stores them now (the frame only while the window is shown).
  void saveNow();
  // The window is going: nothing more is stored by the timer.
  void stop() { timer_.stop(); }

private:
  QPointer<QMainWindow> window_;
  QPointer<QHeaderView> header_;
  QTimer timer_;
};

}  // namespace tarnwell
