#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace tarnwell {

// A modal alert of the application's own commands (the update check, the
// uninstaller), described as data so that the commands can be tested with a
// scripted answer and the shell can show it with the application's shared
// alert. runShellAlert is the plain way to show one.
struct ShellAlert {
  enum class Style { informational, warning };

  Style style = Style::informational;
  QString message;
  QString informative;
  // In order; the first is the default and the one that proceeds.
  QStringList buttons{QStringLiteral("OK")};
  // The first button does something that cannot be undone.
  bool firstIsDestructive = false;
  // Stays above every window, centred on the screen of the active window
  // (else the primary screen) and raised by a tenth of its height.
  bool floating = false;
  // Makes the widget shown between the texts and the buttons; empty for
  // none.
  std::function<QWidget*()> accessory;
};

// Shows the alert with a QMessageBox over `parent` (may be null) and returns
// the index of the button chosen, or -1 when it was closed otherwise.
int runShellAlert(const ShellAlert& alert, QWidget* parent = nullptr);

// The top-left corner of a floating alert of size `alert` on a screen whose
// available area is `available`: centred, then raised by 10% of the area's
// height.
QPoint floatingAlertPosition(QSize alert, QRect available);

}  // namespace tarnwell
