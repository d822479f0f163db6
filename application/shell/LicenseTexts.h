#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

namespace tarnwell {

// The licence texts of Help ▸ License Texts: "<title>.txt" in
// share/tarnwell/licenses, made when the program is built from the system's
// own copies (Debian's copyright file of 7zip and its readme, the GNU LGPL
// 2.1 that 7-Zip and unar use, the GNU LGPL 3 that Qt uses). Found relative
// to the program, never on PATH.
namespace LicenseTexts {

// "7-Zip License", "7-Zip readme", "GNU LGPL 2.1", "GNU LGPL 3", the menu's
// order.
QStringList titles();
// Where the texts lie for the program at `programPath`, in the order looked:
// "<its folder>/../share/tarnwell/licenses" (an installed prefix), then
// "<its folder>/../../share/tarnwell/licenses" (the build tree).
QStringList folders(const QString& programPath);
// This process's executable.
QString thisProgram();
// The text's file, when the title is one of titles() and its file is there.
std::optional<QString> file(const QString& title, const QString& programPath = thisProgram());
// Opens the text with the desktop's application for text files (through
// `open`, the desktop when empty). A title without a file only beeps.
// Returns whether it was handed on.
bool open(const QString& title, const std::function<void(const QUrl&)>& open = {});

}  // namespace LicenseTexts

}  // namespace tarnwell
