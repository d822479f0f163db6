#pragma once

class QKeyEvent;
class QWidget;

namespace tarnwell {

// While a text field has the focus, the keys a text field uses act in the
// field: a menu's or window's shortcut that also takes them (Ctrl+Backspace
// deletes from the archive in the list) gives way. Qt's fields claim some of
// their keys before the shortcuts see them, but not Ctrl+Backspace,
// Ctrl+Delete and a few others; this claims those too. One filter for the
// whole application. Main thread.
namespace textFieldKeys {

// Installs the filter on the application, once (later calls do nothing).
void install();

// Whether `w` is a field that takes typing: a line edit, a text box, a spin
// box or an editable combo box that is not read-only.
bool isTypedInto(const QWidget* w);

// Whether `key` is one a field of `focus` (a line edit, a text box, a spin
// box's or editable combo box's field that can be typed in) uses itself.
bool fieldTakes(const QWidget* focus, const QKeyEvent& key);

}  // namespace textFieldKeys
}  // namespace tarnwell
