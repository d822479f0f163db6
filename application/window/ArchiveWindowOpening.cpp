// Opening archive files in windows: one window per archive file (a file
// shown already, or a part of a split set shown already, brings its window
// forward), the checks before a window is made, the offer to join a
// numbered split set that makes no archive, and windows on new, empty
// archives. A file that cannot be opened is told in an alert and gets no
// window; the start window closes once an archive window is shown.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMainWindow>
#include <memory>

#include "model/ArchiveError.h"
#include "model/Splitter.h"
#include "platform/DesktopServices.h"
#include "platform/RecentDocuments.h"
#include "window/Alert.h"
#include "window/ArchiveFileCheck.h"
#include "window/ArchiveMainWindow.h"
#include "window/ArchiveWindowController.h"
#include "window/ErrorAlert.h"
#include "window/JoinSplitParts.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

QString canonicalOf(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

void ArchiveWindowController::open(const QString& path) {
  const QString u = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString canonical = canonicalOf(u);
  for (ArchiveWindowController* c : openWindows()) {
    if (c->closed_) continue;
    const ArchiveSession& first = *c->levels_.at(0).session;
    bool same = canonicalOf(first.fileURL()) == canonical;
    if (!same && first.split())
      for (const QString& part : first.split()->parts)
        if (canonicalOf(part) == canonical) same = true;
    if (same) {
      c->bringForward();
      return;
    }
  }

  const QString fileName = QFileInfo(u).fileName();
  try {
    ArchiveFileCheck::check(u);
  } catch (const std::exception& e) {
    showError(e, windowText::cannotOpenTitle(fileName));
    return;
  }

  if (const auto split = Splitter::find(u); split && split->kind == Splitter::Kind::numbered &&
                                            !ArchiveFormat::byName(split->name) && split->missing.isEmpty()) {
    if (Alert::run(windowText::joinInstead(split->name, int(split->parts.size()))) == 0)
      joinSplitParts({u}, std::nullopt, {});
    return;
  }

  std::shared_ptr<ArchiveSession> session;
  try {
    session = std::make_shared<ArchiveSession>(u);
  } catch (const std::exception& e) {
    showError(e, windowText::cannotOpenTitle(fileName));
    return;
  }
  auto* controller = new ArchiveWindowController(session);
  controller->window()->show();
  if (QWidget* start = startWindow()) start->close();
  RecentDocuments::shared().note(u);
  controller->startLoading();
}

void ArchiveWindowController::openNew(const QString& path, ArchiveFormat format,
                                      const CreateOptions& options) {
  const QString u = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  const QString title = windowText::cannotMakeTitle(QFileInfo(u).fileName());
  std::shared_ptr<ArchiveSession> session;
  try {
    if (QFileInfo(u).exists() || QFileInfo(u).isSymLink()) {
      if (const auto reason = DesktopServices::shared().moveToTrash(u)) throw ArchiveError::failed(*reason);
    }
    session = std::make_shared<ArchiveSession>(u, format);
    session->setNewOptions(options);
  } catch (const std::exception& e) {
    showError(e, title);
    return;
  }
  auto* controller = new ArchiveWindowController(session);
  controller->window()->show();
  if (QWidget* start = startWindow()) start->close();
  controller->refreshRows();
}

void ArchiveWindowController::bringForward() {
  window_->show();
  window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->raise();
  window_->activateWindow();
  QApplication::alert(window_);
}

}  // namespace tarnwell
