#pragma once

#include <QByteArray>
#include <QString>
#include <memory>

class QApplication;

namespace tarnwell {

// Whether windows can be shown at all, asked before Qt is: without a display
// Qt ends the process with an abort. The outcome is one line on standard
// error and exit status 1.
namespace DisplayCheck {

// The line to print when the environment names no display the chosen Qt
// platform can use (QT_QPA_PLATFORM, else X11's DISPLAY or Wayland's
// WAYLAND_DISPLAY); empty when it names one.
QString problem(const QByteArray& platform, const QByteArray& display, const QByteArray& waylandDisplay);
QString problemInEnvironment();

// The line when Qt could not open the display the environment names.
QString cannotOpen(const QByteArray& platform, const QByteArray& display, const QByteArray& waylandDisplay);

// Makes the application object with `argc` 1 (the program reads its own
// command line). Should Qt fail fatally on the way (a display that does not
// answer), prints cannotOpen's line and ends the process with status 1;
// Qt's own messages of the attempt are left out then.
std::unique_ptr<QApplication> makeApplication(char* program);

}  // namespace DisplayCheck

}  // namespace tarnwell
