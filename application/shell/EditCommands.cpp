/*
 * Decides which Edit commands can act on the focused widget, runs them there and keeps their
 * actions enabled to match. EditTarget::of() reads the widget into plain flags,
 * editCommandEnabled() judges by those flags alone, and editFocused() looks the widget up anew
 * when a command runs. Reading, running and watching all go through editorOf(), so a spin box
 * counts as the field inside it. EditCommandStates moves its signal connections along with the
 * focus, and each signal recomputes the state of all its actions from scratch.
 */
#include "shell/EditCommands.h"

#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextEdit>

#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell {

namespace {

// The archive list of the active window when the focus is on nothing the
// Edit commands act on (a toolbar button, no widget at all): Select All
// selects its rows.
QWidget* activeList() {
  QWidget* active = QApplication::activeWindow();
  if (!active) return nullptr;
  // A dialog in front is no controller's window, so it gives null and the archive list behind it
  // is left alone.
  for (ArchiveWindowController* c : ArchiveWindowController::openWindows())
    if (static_cast<QWidget*>(c->window()) == active && !c->isClosed()) return c->table();
  return nullptr;
}

// The editor behind the focused widget: a spin box's or an editable combo
// box's own field.
QWidget* editorOf(QWidget* focus) {
  // The spin box's own lineEdit() is protected, so its field is looked up among its children.
  if (auto* spin = qobject_cast<QAbstractSpinBox*>(focus)) {
    if (auto* edit = spin->findChild<QLineEdit*>()) return edit;
  } else if (auto* combo = qobject_cast<QComboBox*>(focus)) {
    // A combo box that is not editable has no line edit and comes back as itself, which is no kind
    // of text target.
    if (combo->lineEdit()) return combo->lineEdit();
  }
  return focus;
}

// A template because QLineEdit, QTextEdit and QPlainTextEdit have these slots in common but no
// base class that declares them.
template <typename Editor>
void applyTo(Editor* editor, EditCommand op) {
  switch (op) {
    case EditCommand::undo:
      editor->undo();
      break;
    case EditCommand::redo:
      editor->redo();
      break;
    case EditCommand::cut:
      editor->cut();
      break;
    case EditCommand::copy:
      editor->copy();
      break;
    case EditCommand::paste:
      editor->paste();
      break;
    case EditCommand::selectAll:
      editor->selectAll();
      break;
  }
}

// The document's undo steps do not depend on whether the box may be edited, so read-only is taken
// into account here. `concealed` stays false: these boxes have no echo mode.
template <typename TextBox>
EditTarget textBox(TextBox* box) {
  EditTarget t;
  t.kind = EditTarget::Kind::text;
  t.readOnly = box->isReadOnly();
  t.hasSelection = box->textCursor().hasSelection();
  t.hasText = !box->document()->isEmpty();
  t.canUndo = !t.readOnly && box->document()->isUndoAvailable();
  t.canRedo = !t.readOnly && box->document()->isRedoAvailable();
  return t;
}

}  // namespace

EditTarget EditTarget::of(QWidget* focus, bool clipboardText) {
  EditTarget t;
  focus = focus ? editorOf(focus) : nullptr;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    t.kind = Kind::text;
    t.readOnly = line->isReadOnly();
    // Every mode but Normal counts, also the one that shows nothing and the one that shows the
    // text only while it is typed.
    t.concealed = line->echoMode() != QLineEdit::Normal;
    t.hasSelection = line->hasSelectedText();
    t.hasText = !line->text().isEmpty();
    t.canUndo = line->isUndoAvailable();
    t.canRedo = line->isRedoAvailable();
  } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    t = textBox(text);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    t = textBox(plain);
  } else if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
    t.kind = Kind::list;
    // Rows are counted below the view's own root, so a view without a model, or with no rows
    // there, has nothing to select.
    t.selectable = view->selectionMode() != QAbstractItemView::NoSelection && view->model() &&
                   view->model()->rowCount(view->rootIndex()) > 0;
  } else if (QWidget* list = activeList()) {
    // Reads the archive list as if it had the focus.
    t = of(list, clipboardText);
  }
  // Set last, because the branches for text boxes replace the whole of `t` and would lose it.
  t.clipboardText = clipboardText;
  return t;
}

bool editCommandEnabled(EditCommand command, const EditTarget& t) {
  switch (t.kind) {
    case EditTarget::Kind::none:
      return false;
    case EditTarget::Kind::list:
      // Rows are not cut, copied or pasted as text, nor undone.
      return command == EditCommand::selectAll && t.selectable;
    case EditTarget::Kind::text:
      break;
  }
  // Selected text in a password field leaves Cut and Copy off but Paste possible; a read-only
  // field still allows Copy and Select All.
  switch (command) {
    case EditCommand::undo:
      return t.canUndo && !t.readOnly;
    case EditCommand::redo:
      return t.canRedo && !t.readOnly;
    case EditCommand::cut:
      return t.hasSelection && !t.readOnly && !t.concealed;
    case EditCommand::copy:
      return t.hasSelection && !t.concealed;
    case EditCommand::paste:
      return t.clipboardText && !t.readOnly;
    case EditCommand::selectAll:
      return t.hasText;
  }
  return false;
}

// Picks its widget in the same order as EditTarget::of(): the focused editor or list first, else
// the active window's archive list. The two must stay alike, or a command would be enabled for one
// widget and run on another.
void editFocused(EditCommand op) {
  QWidget* focus = QApplication::focusWidget();
  focus = focus ? editorOf(focus) : nullptr;
  if (!qobject_cast<QLineEdit*>(focus) && !qobject_cast<QTextEdit*>(focus) &&
      !qobject_cast<QPlainTextEdit*>(focus) && !qobject_cast<QAbstractItemView*>(focus))
    focus = activeList();
  if (!focus) return;
  if (auto* line = qobject_cast<QLineEdit*>(focus)) {
    applyTo(line, op);
  } else if (auto* text = qobject_cast<QTextEdit*>(focus)) {
    applyTo(text, op);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) {
    applyTo(plain, op);
  } else if (auto* view = qobject_cast<QAbstractItemView*>(focus)) {
    // The other commands do nothing on a list.
    if (op == EditCommand::selectAll && view->selectionMode() != QAbstractItemView::NoSelection)
      view->selectAll();
  }
}

EditCommandStates::EditCommandStates(QList<QPair<EditCommand, QAction*>> actions, QObject* parent)
    : QObject(parent), actions_(std::move(actions)) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
    connect(app, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
      follow(now);
      refresh();
    });
    if (QClipboard* clipboard = QApplication::clipboard())
      connect(clipboard, &QClipboard::dataChanged, this, &EditCommandStates::refresh);
  }
  // No signal comes for a focus that is already there, so the first state is read by hand.
  follow(QApplication::focusWidget());
  refresh();
}

void EditCommandStates::follow(QWidget* focus) {
  // Without this, editors that lost the focus would go on causing refreshes, and coming back to
  // one would connect it twice.
  for (const QMetaObject::Connection& c : watched_) disconnect(c);
  watched_.clear();
  QWidget* editor = focus ? editorOf(focus) : nullptr;
  auto again = [this] { refresh(); };
  if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    // A line edit has no signals for its undo steps; they change along with its text, which
    // textChanged reports.
    watched_ << connect(line, &QLineEdit::textChanged, this, again)
             << connect(line, &QLineEdit::selectionChanged, this, again);
  } else if (auto* text = qobject_cast<QTextEdit*>(editor)) {
    watched_ << connect(text, &QTextEdit::textChanged, this, again)
             << connect(text, &QTextEdit::selectionChanged, this, again)
             << connect(text, &QTextEdit::undoAvailable, this, again)
             << connect(text, &QTextEdit::redoAvailable, this, again);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(editor)) {
    watched_ << connect(plain, &QPlainTextEdit::textChanged, this, again)
             << connect(plain, &QPlainTextEdit::selectionChanged, this, again)
             << connect(plain, &QPlainTextEdit::undoAvailable, this, again)
             << connect(plain, &QPlainTextEdit::redoAvailable, this, again);
  } else if (auto* view = qobject_cast<QAbstractItemView*>(editor)) {
    // Whether Select All can act depends on the number of rows, so the model is watched rather
    // than the view.
    if (QAbstractItemModel* model = view->model())
      watched_ << connect(model, &QAbstractItemModel::modelReset, this, again)
               << connect(model, &QAbstractItemModel::rowsInserted, this, again)
               << connect(model, &QAbstractItemModel::rowsRemoved, this, again);
  }
  // Made for a focused widget of any kind, so that the actions are judged again when it goes.
  if (editor) watched_ << connect(editor, &QObject::destroyed, this, again);
}

void EditCommandStates::refresh() {
  const QClipboard* clipboard = QApplication::clipboard();
  // Both the clipboard and its data may be null, which counts as no text to paste.
  const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
  const EditTarget target = EditTarget::of(QApplication::focusWidget(), data && data->hasText());
  for (const auto& [command, action] : actions_)
    if (action) action->setEnabled(editCommandEnabled(command, target));
}

}  // namespace tarnwell
