#pragma once

#include <QPointer>
#include <QTableView>

class QLabel;

namespace tarnwell {

class ArchiveWindowController;

// The list of an archive window. It forwards to its owner what the window
// decides: the keys of the command map (Backspace and Delete delete, F2
// renames, Return, Enter and Ctrl+Down open, Ctrl+Up goes up; Home and End go
// to the first and last row, as in a list of files; every other key moves the
// selection as usual), the right-click (selecting the row under
// the pointer by hand, then the context menu), the start of a drag and the
// drags and drops that come in. With no owner any more it does none of it.
//
// It also carries the note shown over an empty list.
class ArchiveTableView final : public QTableView {
  Q_OBJECT

public:
  explicit ArchiveTableView(QWidget* parent = nullptr);

  void setOwner(ArchiveWindowController* owner) { owner_ = owner; }
  ArchiveWindowController* owner() const { return owner_; }

  // The row a right-click hit while its menu is open, else -1.
  int clickedRow() const { return clickedRow_; }

  QLabel* emptyNote() const { return emptyNote_; }

  // Marks where a drag would drop: the row (a folder) or, with -1, the
  // whole list; off removes the mark.
  void setDropHighlight(bool on, int row);
  bool dropHighlighted() const { return dropOn_; }
  int dropRow() const { return dropRow_; }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
  void placeEmptyNote();

  QPointer<ArchiveWindowController> owner_;
  int clickedRow_ = -1;
  bool dropOn_ = false;
  int dropRow_ = -1;
  QLabel* emptyNote_;
};

}  // namespace tarnwell
