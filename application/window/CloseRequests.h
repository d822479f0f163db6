#pragma once

#include <QByteArray>

namespace tarnwell {

// The desktop's request to close a window (its title bar's close button,
// the window manager's close key), told apart among a window's native
// events. Qt drops such a request while a window-modal dialog blocks the
// window; a window whose dialog passes its closing on (the progress panel)
// looks at its native events for it. X11 only: under Wayland the request
// never reaches the window's native events.
namespace closeRequests {

// Whether the native event (`eventType` and `message` as QWidget::nativeEvent
// gets them) is the window manager's request to close a window.
bool isCloseRequest(const QByteArray& eventType, void* message);

}  // namespace closeRequests
}  // namespace tarnwell
