/*
 * Turns a ShellAlert description into a QMessageBox, runs it modally and reports the chosen button
 * by its index in the description. The optional accessory widget is worked into the box's own grid
 * before the box is shown. A floating alert is also sized and placed first, at the point
 * floatingAlertPosition computes.
 */
#include "shell/ShellAlert.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QWindow>

namespace tarnwell {

// For a 400 × 200 alert in an available area of 1440 × 875 at (0, 25), x is 520 and y is 25 + 337
// - 87 = 275.
QPoint floatingAlertPosition(QSize alert, QRect available) {
  const int x = available.x() + (available.width() - alert.width()) / 2;
  const int y = available.y() + (available.height() - alert.height()) / 2 - available.height() / 10;
  return {x, y};
}

int runShellAlert(const ShellAlert& alert, QWidget* parent) {
  QMessageBox box(parent);
  box.setIcon(alert.style == ShellAlert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setText(alert.message);
  box.setInformativeText(alert.informative);
  QList<QAbstractButton*> buttons;
  for (int i = 0; i < alert.buttons.size(); ++i) {
    const QString& title = alert.buttons.at(i);
    const QMessageBox::ButtonRole role =
        i == 0 ? (alert.firstIsDestructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole)
        : title == QStringLiteral("Cancel") ? QMessageBox::RejectRole
                                            : QMessageBox::ActionRole;
    QPushButton* button = box.addButton(title, role);
    if (i == 0) box.setDefaultButton(button);
    buttons << button;
  }
  if (alert.accessory) {
    // The message box keeps its buttons in the last row of its grid; the
    // accessory goes in a row of its own above them.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
      auto* buttonBox = box.findChild<QDialogButtonBox*>();
      // The box becomes the accessory's parent and so deletes it; the caller keeps no ownership.
      QWidget* accessory = alert.accessory();
      accessory->setParent(&box);
      if (buttonBox) grid->removeWidget(buttonBox);
      // rowCount still counts the row just emptied, so the accessory lands below the texts and the
      // buttons below it.
      const int row = grid->rowCount();
      grid->addWidget(accessory, row, 1, 1, grid->columnCount() > 1 ? grid->columnCount() - 1 : 1);
      if (buttonBox) grid->addWidget(buttonBox, row + 1, 0, 1, grid->columnCount());
    }
  }
  if (alert.floating) {
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.adjustSize();
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    if (screen) box.move(floatingAlertPosition(box.sizeHint(), screen->availableGeometry()));
  }
  box.show();
  box.raise();
  box.activateWindow();
  box.exec();
  // The box orders its buttons by role, so the index comes from the list kept in the alert's
  // order.
  return int(buttons.indexOf(box.clickedButton()));
}

}  // namespace tarnwell
