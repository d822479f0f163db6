/*
 * Ties the life of a window to its controller. A close may be refused by the controller; once
 * accepted, the state is saved and the window deletes itself, which tells the controller from the
 * destructor. The controller is held weakly, so each handler checks that it still exists.
 */
#include "window/ArchiveMainWindow.h"

#include <QCloseEvent>
#include <QDialog>

#include "window/ArchiveWindowController.h"
#include "window/CloseRequests.h"
#include "window/ProgressController.h"

namespace tarnwell {

ArchiveMainWindow::ArchiveMainWindow(ArchiveWindowController* controller) : controller_(controller) {
  setAttribute(Qt::WA_DeleteOnClose);
}

ArchiveMainWindow::~ArchiveMainWindow() {
  if (controller_) controller_->windowWillClose();
}

void ArchiveMainWindow::closeEvent(QCloseEvent* event) {
  // A controller that is already closed is not asked again, so the close goes through.
  if (controller_ && !controller_->isClosed() && !controller_->windowShouldClose()) {
    event->ignore();
    return;
  }
  if (controller_) controller_->saveNow();
  event->accept();
}

bool ArchiveMainWindow::nativeEvent(const QByteArray& eventType, void* message, qintptr* result) {
  if (closeRequests::isCloseRequest(eventType, message) && ProgressController::blocksWindow(this)) {
    // After this event, and as a close of the program's own: the answer is
    // an alert with a loop of its own.
    QPointer<ArchiveMainWindow> weak(this);
    QMetaObject::invokeMethod(
        this,
        [weak] {
          if (weak) weak->close();
        },
        Qt::QueuedConnection);
    // Handled: Qt must not process the same request too, as the queued close() replaces it.
    return true;
  }
  return QMainWindow::nativeEvent(eventType, message, result);
}

bool ArchiveMainWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    // Only schedules a save, as a drag sends many of these events; closing saves at once.
    case QEvent::Resize:
      if (controller_) controller_->scheduleSave();
      break;
    default:
      break;
  }
  return QMainWindow::event(event);
}

}  // namespace tarnwell
