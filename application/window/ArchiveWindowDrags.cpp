// Rows of the archive window dragged out (to the file manager, to another
// archive window, to a folder of the same archive) and files dropped in.
#include <QCoreApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEventLoop>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>
#include <memory>

#include "model/ArchiveError.h"
#include "model/WorkFolders.h"
#include "session/SessionFiles.h"
#include "window/Alert.h"
#include "window/ArchiveMainWindow.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"
#include "window/CommandTexts.h"
#include "window/DropRules.h"
#include "window/EntryMimeData.h"
#include "window/ModalLoops.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

// What a drag brings to a window.
struct Incoming {
  DropRules::Kind kind = DropRules::Kind::nothing;
  // ownRows: the rows' paths.
  QStringList ownPaths;
  // otherRows: the window they come from and their paths.
  QPointer<ArchiveWindowController> source;
  QStringList rowPaths;
  // files: the local files.
  QStringList files;
};

Incoming classify(const QMimeData* data, const ArchiveWindowController& me) {
  Incoming in;
  if (!data) return in;
  if (const auto* rows = qobject_cast<const EntryMimeData*>(data)) {
    ArchiveWindowController* source = rows->source();
    if (source == &me) {
      // Rows are this window's only when both the object and its content
      // say so.
      if (std::optional<QStringList> paths =
              DropRules::decodeRows(rows->data(EntryMimeData::entryType()), me.windowID())) {
        in.kind = DropRules::Kind::ownRows;
        in.ownPaths = *paths;
      }
      return in;
    }
    if (source && !source->isClosed() && !rows->paths().isEmpty()) {
      in.kind = DropRules::Kind::otherRows;
      in.source = source;
      in.rowPaths = rows->paths();
    }
    return in;
  }
  // From outside this process only local files count, whatever private data
  // the drag carries.
  if (data->hasUrls()) in.files = DropRules::localFiles(data->urls());
  if (!in.files.isEmpty()) in.kind = DropRules::Kind::files;
  return in;
}

// Our rows' entries as they are in the listing now, without those whose
// copy would not stay inside the folder it is written to.
struct Lookup {
  std::vector<ArchiveEntry> entries;
  std::optional<QString> missing;
};

Lookup lookUp(const FolderIndex& index, const QStringList& paths) {
  Lookup found;
  for (const QString& path : paths) {
    const ArchiveEntry* entry = index.entry(path);
    if (!entry) {
      if (!found.missing) found.missing = path;
      continue;
    }
    if (DropRules::unfitForDragOut(*entry)) continue;
    found.entries.push_back(*entry);
  }
  return found;
}

}  // namespace

// ---- Drag out --------------------------------------------------------------------------

EntryMimeData* ArchiveWindowController::dragData(const std::vector<ArchiveEntry>& rows) {
  QStringList paths;
  for (const ArchiveEntry& entry : rows)
    if (!DropRules::unfitForDragOut(entry)) paths << entry.path;
  // A target would wait inside its request for the jobs before the copies.
  const bool offerFiles = !busy() && queue_.isIdle();
  return new EntryMimeData(this, paths, offerFiles);
}

void ArchiveWindowController::startDragOut(Qt::DropActions) {
  if (closed_) return;
  const std::vector<ArchiveEntry> rows = selectedEntries();
  if (rows.empty()) return;
  EntryMimeData* data = dragData(rows);
  if (data->paths().isEmpty()) {
    delete data;
    return;
  }
  auto* drag = new QDrag(table_);
  drag->setMimeData(data);
  QPixmap picture = entryIcon(rows.front()).pixmap(32, 32);
  if (rows.size() > 1) {
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.setBrush(QColor(0xc0, 0x1c, 0x28));
    painter.setRenderHint(QPainter::Antialiasing);
    const QRect badge(14, 0, 18, 14);
    painter.drawRoundedRect(badge, 7, 7);
    QFont small = painter.font();
    small.setPixelSize(10);
    small.setBold(true);
    painter.setFont(small);
    painter.drawText(badge, Qt::AlignCenter, QString::number(rows.size()));
  }
  drag->setPixmap(picture);
  dragFailure_.reset();
  QPointer<ArchiveWindowController> weak(this);
  {
    NestedLoop loop;
    // Copies only: a target that took a move would delete what it was
    // given and report the rows as gone from the archive. A move into a
    // folder of this window is the drop's own doing.
    drag->exec(dragOutActions(), Qt::CopyAction);
  }
  if (weak) showDragFailure();
}

QStringList ArchiveWindowController::writeDragOut(const QStringList& paths) {
  dragFailure_.reset();
  if (closed_) return {};
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  const Lookup found = lookUp(*session->index(), paths);
  if (found.missing) {
    // The listing changed since the drag began; the target says so itself.
    dragFailure_.emplace(std::make_exception_ptr(ArchiveError::notFound(*found.missing)),
                         windowText::lastComponent(*found.missing));
    return {};
  }
  if (found.entries.empty()) return {};

  std::vector<ArchiveSession::EntryTarget> items;
  QString folder;
  try {
    folder = session->temp() + QStringLiteral("/dragout-") + SessionFiles::shortID();
    SessionFiles::makeFolders(folder);
    for (const ArchiveEntry& entry : found.entries)
      items.emplace_back(entry, SessionFiles::contained(folder, entry.decodedName()));
  } catch (...) {
    dragFailure_.emplace(std::current_exception(), found.entries.front().decodedName());
    return {};
  }

  struct Outcome {
    JobError error;
    bool done = false;
    QPointer<QEventLoop> wait;
  };
  auto outcome = std::make_shared<Outcome>();
  QEventLoop wait;
  outcome->wait = &wait;
  // Ends the wait, if it still runs; on the main thread.
  const auto finished = [outcome] {
    outcome->done = true;
    if (outcome->wait) outcome->wait->quit();
  };
  beginBusy();
  queue_.add(
      [session, items, outcome, finished] {
        {
          // No password question under the pointer grab.
          DragWriteScope scope;
          Job job;
          try {
            session->materialize(items, job);
          } catch (...) {
            outcome->error = std::current_exception();
          }
        }
        // The application object outlives the wait and every window.
        JobQueue::postToMain(QCoreApplication::instance(), finished);
      },
      [outcome, finished] {
        outcome->error = std::make_exception_ptr(ArchiveError::cancelled());
        finished();
      });
  {
    NestedLoop loop;
    if (!outcome->done) wait.exec(QEventLoop::ExcludeUserInputEvents);
  }
  outcome->wait = nullptr;
  endBusy();

  if (!outcome->done) {
    // The wait was ended from outside (the application quits): the copies
    // are not ready.
    dragFailure_.emplace(std::make_exception_ptr(ArchiveError::cancelled()), found.entries.front().decodedName());
    return {};
  }
  if (outcome->error) {
    SessionFiles::removeQuietly(folder);
    dragFailure_.emplace(outcome->error, found.entries.front().decodedName());
    return {};
  }
  QStringList written;
  for (const auto& [entry, url] : items)
    if (SessionFiles::existsNoFollow(url)) written << url;
  return written;
}

void ArchiveWindowController::showDragFailure() {
  if (!dragFailure_) return;
  const auto [error, name] = *dragFailure_;
  dragFailure_.reset();
  try {
    std::rethrow_exception(error);
  } catch (const ArchiveError& e) {
    if (e.kind() == ArchiveError::Kind::notFound) return;
  } catch (...) {
  }
  if (!closed_) showError(error, commandText::couldNotDragOut(name), window_);
}

void ArchiveWindowController::copyRowsInto(const QStringList& paths, const QString& folder,
                                           std::function<void(QStringList)> then) {
  if (closed_) {
    if (then) then({});
    return;
  }
  std::shared_ptr<ArchiveSession> session = levels_.top().session;
  const Lookup found = lookUp(*session->index(), paths);
  std::vector<ArchiveSession::EntryTarget> items;
  for (const ArchiveEntry& entry : found.entries)
    items.emplace_back(entry, SessionFiles::contained(folder, entry.decodedName()));
  if (items.empty()) {
    if (then) then({});
    return;
  }
  struct Outcome {
    JobError error;
  };
  auto outcome = std::make_shared<Outcome>();
  QPointer<ArchiveWindowController> weak(this);
  const QString name = found.entries.front().decodedName();
  // Runs on the main thread once the copies are made, or the task dropped.
  auto finish = [weak, items, outcome, name, then = std::move(then)] {
    if (weak) weak->endBusy();
    QStringList written;
    if (outcome->error) {
      if (weak && !weak->closed_)
        showError(outcome->error, commandText::couldNotDragOut(name), weak->window_);
    } else {
      for (const auto& [entry, url] : items)
        if (SessionFiles::existsNoFollow(url)) written << url;
    }
    if (then) then(written);
  };
  beginBusy();
  queue_.add(
      [session, items, outcome, finish] {
        Job job;
        try {
          session->materialize(items, job);
        } catch (...) {
          outcome->error = std::current_exception();
        }
        // The application object outlives every window's jobs.
        JobQueue::postToMain(QCoreApplication::instance(), finish);
      },
      [outcome, finish] {
        outcome->error = std::make_exception_ptr(ArchiveError::cancelled());
        finish();
      });
}

// ---- Drop in ------------------------------------------------------------------------------

ArchiveWindowController::DropPlan ArchiveWindowController::planDrop(const QMimeData* data,
                                                                    const QPoint& position) const {
  DropPlan plan;
  const Level& top = levels_.top();
  const QModelIndex hit = table_->indexAt(position);
  const ArchiveEntry* row = nullptr;
  if (hit.isValid() && hit.row() < model_->rowCount()) row = &model_->entryAt(hit.row());
  plan.target = DropRules::targetFolder(row, top.folder);
  if (row && row->isDirectory) plan.row = hit.row();
  const Incoming in = classify(data, *this);
  plan.operation = int(DropRules::operation(top.session->readOnlyReason().has_value(), busy(), in.kind,
                                            in.ownPaths, plan.target));
  return plan;
}

bool ArchiveWindowController::acceptDrop(const QMimeData* data, const QPoint& position) {
  if (closed_) return false;
  const DropPlan plan = planDrop(data, position);
  if (DropRules::Operation(plan.operation) == DropRules::Operation::none) return false;
  const Incoming in = classify(data, *this);
  const QString target = plan.target;
  QPointer<ArchiveWindowController> weak(this);
  switch (in.kind) {
    case DropRules::Kind::nothing:
      return false;
    case DropRules::Kind::ownRows: {
      const std::shared_ptr<const FolderIndex> index = topSession().index();
      const std::optional<std::vector<EditOp>> ops = DropRules::moveInto(
          in.ownPaths, target, [&index](const QString& path) { return index->contains(path); });
      if (!ops) {
        const QString place = target.isEmpty() ? topSession().displayName() : target;
        // After the drop has ended: no alert inside the drag.
        QTimer::singleShot(0, this, [weak, place] {
          if (weak && !weak->closed_) Alert::run(commandText::moveConflict(place), weak->window_);
        });
        return false;
      }
      runEdit(commandText::movingTitle(), *ops);
      return true;
    }
    case DropRules::Kind::otherRows: {
      if (!in.source) return false;
      QString folder;
      try {
        folder = makeWorkFolder(QStringLiteral("dropped"));
      } catch (...) {
        return false;
      }
      in.source->copyRowsInto(in.rowPaths, folder, [weak, folder, target](const QStringList& files) {
        if (!weak || weak->closed_ || files.isEmpty()) {
          SessionFiles::removeQuietly(folder);
          return;
        }
        weak->addItems(files, target, folder);
      });
      return true;
    }
    case DropRules::Kind::files: {
      const QStringList files = in.files;
      QTimer::singleShot(0, this, [weak, files, target] {
        if (weak && !weak->closed_) weak->addItems(files, target);
      });
      return true;
    }
  }
  return false;
}

void ArchiveWindowController::showDropTarget(bool on, int row) {
  if (table_) table_->setDropHighlight(on, row);
}

void ArchiveWindowController::dragEntered(QDragEnterEvent* event) {
  const Incoming in = classify(event->mimeData(), *this);
  if (!DropRules::takesSomewhere(topSession().readOnlyReason().has_value(), busy(), in.kind) ||
      !(event->possibleActions() & Qt::CopyAction)) {
    showDropTarget(false, -1);
    event->ignore();
    return;
  }
  // Taken in whatever lies under it now, so that the moves that follow
  // reach the list and find the folder row it may be dropped onto.
  const Qt::DropAction here = dropAction(event);
  showDropTarget(here != Qt::IgnoreAction, planDrop(event->mimeData(), event->position().toPoint()).row);
  event->setDropAction(here == Qt::IgnoreAction ? Qt::CopyAction : here);
  event->accept();
}

Qt::DropAction ArchiveWindowController::dropAction(const QDropEvent* event) const {
  const DropPlan plan = planDrop(event->mimeData(), event->position().toPoint());
  switch (DropRules::Operation(plan.operation)) {
    case DropRules::Operation::none:
      return Qt::IgnoreAction;
    case DropRules::Operation::copy:
      // Files are copied in even when the source offers to move them: a
      // move would have the file manager delete the originals.
      return event->possibleActions() & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
    case DropRules::Operation::move:
      // Rows of this window are moved by the drop itself; their drag offers
      // a copy only, which leaves the source nothing to delete.
      if (event->possibleActions() & Qt::MoveAction) return Qt::MoveAction;
      return event->possibleActions() & Qt::CopyAction ? Qt::CopyAction : Qt::IgnoreAction;
  }
  return Qt::IgnoreAction;
}

void ArchiveWindowController::dragMoved(QDragMoveEvent* event) {
  const Qt::DropAction action = dropAction(event);
  if (action == Qt::IgnoreAction) {
    showDropTarget(false, -1);
    event->ignore();
    return;
  }
  showDropTarget(true, planDrop(event->mimeData(), event->position().toPoint()).row);
  event->setDropAction(action);
  event->accept();
}

void ArchiveWindowController::dragLeft() {
  showDropTarget(false, -1);
}

void ArchiveWindowController::dropped(QDropEvent* event) {
  showDropTarget(false, -1);
  const Qt::DropAction action = dropAction(event);
  if (action == Qt::IgnoreAction || !acceptDrop(event->mimeData(), event->position().toPoint())) {
    event->ignore();
    return;
  }
  event->setDropAction(action);
  event->accept();
}

}  // namespace tarnwell
