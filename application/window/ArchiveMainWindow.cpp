#include "window/ArchiveMainWindow.h"

#include <QCloseEvent>

#include "window/ArchiveWindowController.h"

namespace tarnwell {

ArchiveMainWindow::ArchiveMainWindow(ArchiveWindowController* controller) : controller_(controller) {
  setAttribute(Qt::WA_DeleteOnClose);
}

ArchiveMainWindow::~ArchiveMainWindow() {
  if (controller_) controller_->windowWillClose();
}

void ArchiveMainWindow::closeEvent(QCloseEvent* event) {
  if (controller_ && !controller_->isClosed() && !controller_->windowShouldClose()) {
    event->ignore();
    return;
  }
  if (controller_) controller_->saveNow();
  event->accept();
}

bool ArchiveMainWindow::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
      if (controller_) controller_->scheduleSave();
      break;
    default:
      break;
  }
  return QMainWindow::event(event);
}

}  // namespace tarnwell
