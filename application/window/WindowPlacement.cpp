/*
 * Restores and saves a window's geometry and its list's column state through the user defaults.
 * place cascades from the last window when there is one, otherwise tries the stored geometry, and
 * finally centres on the primary screen. The single-shot timer leads to saveNow, which can also be
 * called directly.
 */
#include "window/WindowPlacement.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QScreen>

#include "platform/UserDefaults.h"
#include "window/Cascade.h"

namespace tarnwell {

namespace {

const QString geometryKey = QStringLiteral("TarnwellArchiveWindow");
const QString columnsKey = QStringLiteral("TarnwellColumns");

constexpr int cascade = 24;
constexpr int saveDelayMs = 500;

// The defaults hold strings, so the binary state is kept as Base64; a missing value gives an empty
// array.
QByteArray storedBytes(const QString& key) {
  const QString text = UserDefaults::standard()->stringValue(key);
  return text.isEmpty() ? QByteArray() : QByteArray::fromBase64(text.toLatin1());
}

void storeBytes(const QString& key, const QByteArray& bytes) {
  UserDefaults::standard()->set(key, QString::fromLatin1(bytes.toBase64()));
}

}  // namespace

void WindowPlacement::restoreColumns(QHeaderView* header) {
  const QByteArray columns = storedBytes(columnsKey);
  if (!columns.isEmpty()) header->restoreState(columns);
}

WindowPlacement::WindowPlacement(QMainWindow* window, QHeaderView* header)
    : window_(window), header_(header) {
  timer_.setSingleShot(true);
  timer_.setInterval(saveDelayMs);
  QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { saveNow(); });
}

void WindowPlacement::place(const QWidget* last) {
  if (last) {
    const QRect frame = last->geometry();
    window_->resize(frame.size());
    // Cascading stays on the screen the last window is on.
    QScreen* screen = last->screen() ? last->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    // Position and size here include the window frame, unlike geometry() above, which gives the
    // content size that resize expects.
    const QRect outer(last->pos(), last->frameGeometry().size());
    window_->move(cascadePosition(outer, last->frameGeometry().size(), area, cascade));
    return;
  }
  const QByteArray geometry = storedBytes(geometryKey);
  if (!geometry.isEmpty() && window_->restoreGeometry(geometry)) return;
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    // In an area of 1920 by 1040 at the origin, the centre is (959, 519), so an 800 by 600 window
    // moves to (559, 219).
    window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
  }
}

void WindowPlacement::saveNow() {
  // A direct call makes a pending timed save needless.
  timer_.stop();
  if (!window_ || !header_) return;
  // A hidden window leaves the stored geometry as it was; the columns are saved either way.
  if (window_->isVisible()) storeBytes(geometryKey, window_->saveGeometry());
  storeBytes(columnsKey, header_->saveState());
}

}  // namespace tarnwell
