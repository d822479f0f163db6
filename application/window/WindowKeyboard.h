#pragma once

class QLineEdit;
class QWidget;

namespace tarnwell {

class ArchiveTableView;
class PathBar;

// The archive window's keyboard, beside the list's own keys: Tab goes from
// the list to the filter field, then through the path bar's items and back
// to the list (Shift+Tab the other way; the list no longer keeps Tab for its
// cells); the list has the focus when the window opens; Ctrl+F (View ▸
// Filter This Folder) puts the focus in the filter with its text selected.
// The controller calls link() whenever the path bar's items or the filter
// field were made anew. Main thread.
namespace windowKeyboard {

// Once, when the list is made.
void setUpList(ArchiveTableView* table);

// The order Tab follows: the list, the filter field (when the toolbar
// shows it), the path bar's items.
void link(ArchiveTableView* table, QLineEdit* filter, PathBar* pathBar);

// Ctrl+F: the filter field gets the focus and its text is selected; false
// when the toolbar shows no filter field.
bool focusFilter(QLineEdit* filter);

}  // namespace windowKeyboard
}  // namespace tarnwell
