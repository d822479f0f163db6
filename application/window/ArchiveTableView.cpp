#include "window/ArchiveTableView.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell {

namespace {

// Rows are what the list selects, so no cell gets a focus frame of its own;
// the selection, drawn in the active colours while the list has the focus,
// shows where the keys act.
class RowDelegate final : public QStyledItemDelegate {
public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain(option);
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
  }

protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    // A selected row shows its icon as it is: a style's or theme's own
    // selected form may be tinted to the selection's colour, where a file's
    // all but vanishes.
    if ((option->features & QStyleOptionViewItem::HasDecoration) && (option->state & QStyle::State_Selected))
      option->icon = steady(option->icon, option->decorationSize);
  }

private:
  QIcon steady(const QIcon& icon, QSize size) const {
    const qint64 key = icon.cacheKey();
    auto found = steady_.constFind(key);
    if (found != steady_.constEnd()) return *found;
    QIcon same;
    for (qreal ratio : {1.0, 2.0}) {
      QPixmap normal = icon.pixmap(size, ratio, QIcon::Normal, QIcon::Off);
      if (normal.isNull()) continue;
      same.addPixmap(normal, QIcon::Normal);
      same.addPixmap(normal, QIcon::Selected);
    }
    if (same.isNull()) same = icon;
    steady_.insert(key, same);
    return same;
  }

  mutable QHash<qint64, QIcon> steady_;
};

}  // namespace

ArchiveTableView::ArchiveTableView(QWidget* parent) : QTableView(parent) {
  setItemDelegate(new RowDelegate(this));
  emptyNote_ = new QLabel(viewport());
  emptyNote_->setObjectName(QStringLiteral("emptyNote"));
  emptyNote_->setAlignment(Qt::AlignCenter);
  emptyNote_->setWordWrap(true);
  emptyNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Drawn as a text field's placeholder is: faint, at the list's own size,
  // so that it does not read as a row.
  emptyNote_->setForegroundRole(QPalette::PlaceholderText);
  QPalette faint = emptyNote_->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    faint.setColor(group, QPalette::WindowText, faint.color(group, QPalette::PlaceholderText));
  emptyNote_->setPalette(faint);
  emptyNote_->hide();
}

void ArchiveTableView::keyPressEvent(QKeyEvent* event) {
  // A key the name editor left alone (its Return, which ends the editing)
  // comes here next: it is not a command for the list.
  if (!owner_ || state() == QAbstractItemView::EditingState || owner_->renaming()) {
    QTableView::keyPressEvent(event);
    return;
  }
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  const bool ctrl = mods == Qt::ControlModifier;
  std::optional<WindowCommand> command;
  switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
      if (mods == Qt::NoModifier) command = WindowCommand::deleteSelected;
      break;
    case Qt::Key_F2:
      if (mods == Qt::NoModifier) command = WindowCommand::renameSelected;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      if (mods == Qt::NoModifier) command = WindowCommand::openSelected;
      break;
    case Qt::Key_Down:
      if (ctrl) command = WindowCommand::openSelected;
      break;
    case Qt::Key_Up:
      if (ctrl) command = WindowCommand::goUp;
      break;
    default:
      break;
  }
  if (!command) {
    QTableView::keyPressEvent(event);
    return;
  }
  event->accept();
  owner_->runCommand(*command);
}

QModelIndex ArchiveTableView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) {
  // A table goes to the ends of the current row with Home and End; a list of
  // files goes to its first and last row, with or without Ctrl.
  if ((cursorAction == MoveHome || cursorAction == MoveEnd) && model() &&
      model()->rowCount(rootIndex()) > 0) {
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    const int row = cursorAction == MoveHome ? 0 : model()->rowCount(rootIndex()) - 1;
    return model()->index(row, column, rootIndex());
  }
  return QTableView::moveCursor(cursorAction, modifiers);
}

void ArchiveTableView::contextMenuEvent(QContextMenuEvent* event) {
  if (!owner_) return;
  int row = -1;
  if (event->reason() == QContextMenuEvent::Mouse) {
    const QModelIndex hit = indexAt(event->pos());
    row = hit.isValid() ? hit.row() : -1;
    // The row under the pointer becomes the selection unless it is part of
    // it; empty space clears it.
    if (row < 0) {
      clearSelection();
    } else if (!selectionModel()->isRowSelected(row, QModelIndex())) {
      selectionModel()->setCurrentIndex(hit, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
  }
  clickedRow_ = row;
  owner_->showContextMenu(event->globalPos(), row);
  clickedRow_ = -1;
}

void ArchiveTableView::startDrag(Qt::DropActions supportedActions) {
  if (owner_) owner_->startDragOut(supportedActions);
}

void ArchiveTableView::dragEnterEvent(QDragEnterEvent* event) {
  if (owner_)
    owner_->dragEntered(event);
  else
    event->ignore();
}

void ArchiveTableView::dragMoveEvent(QDragMoveEvent* event) {
  if (owner_)
    owner_->dragMoved(event);
  else
    event->ignore();
}

void ArchiveTableView::dragLeaveEvent(QDragLeaveEvent* event) {
  if (owner_) owner_->dragLeft();
  QTableView::dragLeaveEvent(event);
}

void ArchiveTableView::dropEvent(QDropEvent* event) {
  if (owner_)
    owner_->dropped(event);
  else
    event->ignore();
}

void ArchiveTableView::resizeEvent(QResizeEvent* event) {
  QTableView::resizeEvent(event);
  // Only the Name column follows the view's width.
  QHeaderView* header = horizontalHeader();
  if (header->count() > 1) {
    int others = 0;
    for (int i = 1; i < header->count(); ++i)
      if (!header->isSectionHidden(i)) others += header->sectionSize(i);
    const int width = viewport()->width() - others;
    if (width > header->sectionSize(0) || width >= 160) header->resizeSection(0, std::max(160, width));
  }
  placeEmptyNote();
}

void ArchiveTableView::setDropHighlight(bool on, int row) {
  if (dropOn_ == on && dropRow_ == row) return;
  dropOn_ = on;
  dropRow_ = row;
  viewport()->update();
}

void ArchiveTableView::paintEvent(QPaintEvent* event) {
  QTableView::paintEvent(event);
  if (!dropOn_) return;
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  QColor colour = palette().color(QPalette::Highlight);
  QPen pen(colour, 2);
  painter.setPen(pen);
  QRect area = viewport()->rect().adjusted(1, 1, -2, -2);
  if (dropRow_ >= 0 && model()) {
    const QRect first = visualRect(model()->index(dropRow_, 0));
    area = QRect(1, first.top() + 1, viewport()->width() - 3, first.height() - 2);
    colour.setAlpha(40);
    painter.fillRect(area, colour);
  }
  painter.drawRoundedRect(area, 4, 4);
}

void ArchiveTableView::placeEmptyNote() {
  const QRect area = viewport()->rect();
  const int width = std::min(area.width() - 40, 420);
  emptyNote_->setFixedWidth(std::max(width, 100));
  emptyNote_->adjustSize();
  emptyNote_->move(area.center() - QPoint(emptyNote_->width() / 2, emptyNote_->height() / 2));
}

void ArchiveTableView::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
  QTableView::closeEditor(editor, hint);
  // Left without committing (Escape, focus elsewhere without a change):
  // renaming ends with the old name.
  if (!owner_) return;
  const std::optional<QString> path = owner_->renaming();
  if (path) owner_->renameEnded(*path, path->mid(path->lastIndexOf('/') + 1));
}

}  // namespace tarnwell
