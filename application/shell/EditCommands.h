#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

class QAction;
class QWidget;

namespace tarnwell {

// The Edit menu's commands, which act on the focused widget: a text field
// or text box, or the archive list (Select All only).
enum class EditCommand { undo, redo, cut, copy, paste, selectAll };

// What the focused widget offers the Edit commands, read from it.
struct EditTarget {
  enum class Kind { none, text, list };
  Kind kind = Kind::none;
  bool readOnly = false;
  // A password field: its text is never copied or cut.
  bool concealed = false;
  bool hasSelection = false;
  bool hasText = false;
  bool canUndo = false;
  bool canRedo = false;
  // The list lets rows be selected.
  bool selectable = false;
  // The clipboard holds text to paste.
  bool clipboardText = false;

  static EditTarget of(QWidget* focus, bool clipboardText);
};

// Whether the command can act on the target; a command that cannot is
// disabled.
bool editCommandEnabled(EditCommand command, const EditTarget& target);

// Runs the command on the focused widget.
void editFocused(EditCommand command);

// Keeps the actions of the commands enabled exactly while they can act on
// the focused widget: follows the focus, the focused editor's text,
// selection and undo steps, and the clipboard. Main thread.
class EditCommandStates final : public QObject {
  Q_OBJECT
public:
  EditCommandStates(QList<QPair<EditCommand, QAction*>> actions, QObject* parent);
  void refresh();

private:
  void follow(QWidget* focus);
  QList<QPair<EditCommand, QAction*>> actions_;
  QList<QMetaObject::Connection> watched_;
};

}  // namespace tarnwell
