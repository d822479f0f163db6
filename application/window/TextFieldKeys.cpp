/*
 * Decides, key by key, whether a focused text field should get a key press before shortcuts do. Qt
 * sends a ShortcutOverride event ahead of shortcut handling; the application-wide filter sees it
 * first, asks fieldTakes, and accepts the event when the field wants the key. fieldTakes relies on
 * isTypedInto, so read-only fields and other widgets leave their shortcuts alone. Nothing takes
 * effect until install has run with an application object present.
 */
#include "window/TextFieldKeys.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace tarnwell::textFieldKeys {

namespace {

class Filter final : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::ShortcutOverride && watched->isWidgetType()) {
      auto* key = static_cast<QKeyEvent*>(event);
      // Accepting makes Qt deliver the key as an ordinary key press to the widget instead of
      // firing the shortcut.
      if (fieldTakes(static_cast<QWidget*>(watched), *key)) key->accept();
    }
    // The event is never swallowed, so the field still handles the override itself.
    return false;
  }
};

}  // namespace

bool isTypedInto(const QWidget* w) {
  if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
  if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
  if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
  if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
  if (const auto* combo = qobject_cast<const QComboBox*>(w)) return combo->isEditable();
  return false;
}

bool fieldTakes(const QWidget* focus, const QKeyEvent& key) {
  if (!focus || !isTypedInto(focus)) return false;
  // Editing and moving the cursor, as a field does them on Linux.
  static const QKeySequence::StandardKey editing[] = {
      QKeySequence::DeleteStartOfWord,
      QKeySequence::DeleteEndOfWord,
      QKeySequence::Delete,
      QKeySequence::Backspace,
      QKeySequence::DeleteCompleteLine,
      QKeySequence::SelectAll,
      QKeySequence::Undo,
      QKeySequence::Redo,
      QKeySequence::Cut,
      QKeySequence::Copy,
      QKeySequence::Paste,
      QKeySequence::MoveToStartOfLine,
      QKeySequence::MoveToEndOfLine,
      QKeySequence::MoveToNextWord,
      QKeySequence::MoveToPreviousWord,
      QKeySequence::MoveToNextChar,
      QKeySequence::MoveToPreviousChar,
      QKeySequence::SelectNextWord,
      QKeySequence::SelectPreviousWord,
      QKeySequence::SelectStartOfLine,
      QKeySequence::SelectEndOfLine,
      QKeySequence::SelectNextChar,
      QKeySequence::SelectPreviousChar,
      QKeySequence::MoveToStartOfDocument,
      QKeySequence::MoveToEndOfDocument,
  };
  for (QKeySequence::StandardKey standard : editing)
    if (key.matches(standard)) return true;
  // Keys from the numeric pad carry KeypadModifier, which would make the exact comparisons below
  // fail.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  switch (key.key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Left:
    case Qt::Key_Right:
      // Ctrl+Shift+Left is taken here, for example, while Alt+Left is not, as Alt is in none of
      // the four combinations.
      return mods == Qt::NoModifier || mods == Qt::ShiftModifier || mods == Qt::ControlModifier ||
             mods == (Qt::ControlModifier | Qt::ShiftModifier);
    default:
      return false;
  }
}

void install() {
  static bool installed = false;
  // Without an application the flag stays false, so a later call can still install the filter.
  if (installed || !qApp) return;
  installed = true;
  qApp->installEventFilter(new Filter(qApp));
}

}  // namespace tarnwell::textFieldKeys
