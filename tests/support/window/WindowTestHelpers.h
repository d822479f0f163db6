#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tarnwell {
class ArchiveWindowController;
}

namespace tarnwell::test {

// Runs the event loop until `done` or the time is up; true when done.
bool waitFor(const std::function<bool()>& done, int ms = 30000);
// Closes every window and runs the deferred deletions.
void closeAllWindows();
// Runs a system tool in a folder; fails the test on a non-zero status.
void runTool(const QString& tool, const QStringList& args, const QString& folder);
// Writes a PNG of the widget when TARNWELL_SHOTS names a folder.
void shoot(QWidget* widget, const QString& name);
// The names in the list's rows, in order.
QStringList rowNames(ArchiveWindowController* controller);

// Checks that every button, check box, tab and labelled field of `window`
// that shows a text has an access key, none twice and none of `taken` (the
// window's menu bar's); returns each marked text (for a table of them).
QStringList expectAccessKeysEverywhere(QWidget* window, const QString& taken = {});

}  // namespace tarnwell::test
