#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "platform/DesktopServices.h"

class QFileDialog;
class QWidget;

namespace tarnwell {

// The panels the window's commands ask the user with: files and folders to
// add, a folder to unpack into, an application to open a file with. Each
// runs modally in a nested loop (NestedLoop) and returns none when the user
// cancels. Tests answer them through the answerers instead of showing them.
// Main thread.
namespace choosers {

// Files and folders, several at once (a tree of the file system: the
// desktop's file dialog cannot return both kinds together), their sizes as
// the archive list writes them. It starts in `startFolder` (the archive's),
// then in the folder the last one of this run ended in. Window-modal on
// `parent`; "Add" (Alt+A, Ctrl+Return) confirms the selection, folders
// included; Return goes into a folder and adds files.
std::optional<QStringList> chooseItems(const QString& message, const QString& startFolder, QWidget* parent);

// One folder; new folders can be made in it. Titled "Extract", with
// `message` shown above the folders; "Extract" confirms.
std::optional<QString> chooseFolder(const QString& message, const QString& startFolder, QWidget* parent);

// What the application chooser returns: an application of the list, or the
// file (a .desktop entry or a program) picked with "Other Application…",
// which the caller hands to DesktopServices::appFromFile.
struct AppChoice {
  std::optional<DesktopServices::App> app;
  QString otherFile;
};
// The applications for `mimeType` (the default one first), and "Other
// Application…". Window-modal on `parent`; "Open" confirms.
std::optional<AppChoice> chooseApp(const QString& message, const QString& mimeType, QWidget* parent);

// Test hook: the next Add Files chooser starts in its `startFolder` again,
// as the first one of a run does.
void forgetLastFolder();

// Test hooks: each gets what the panel would show and answers for it.
// None puts the real panels back.
void setItemsAnswerer(std::function<std::optional<QStringList>(const QString& message)> answerer);
void setFolderAnswerer(
    std::function<std::optional<QString>(const QString& message, const QString& startFolder)> answerer);
void setAppAnswerer(
    std::function<std::optional<AppChoice>(const QString& message, const QList<DesktopServices::App>& apps)>
        answerer);

// Puts the message, whole and wrapped, above everything else in Qt's own
// file dialog (one made with DontUseNativeDialog), across its width; its
// label is named "message".
void showMessageAbove(QFileDialog& dialog, const QString& message);

// Fits Qt's own file dialog to the others: its sizes as the archive list
// writes them, an access key on each of its buttons and labelled fields.
// Call it after its labels are set; a dialog the desktop shows is left as
// it is.
void fitOwnDialog(QFileDialog& dialog);

}  // namespace choosers

}  // namespace tarnwell
