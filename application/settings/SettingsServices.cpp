/*
 * Answers the Settings window's requests with Qt's own modal dialogs, and gives neutral answers
 * where an application shell would be needed. The dialogs live on the stack and block in exec(),
 * so each result is read before its dialog goes.
 */
#include "settings/SettingsServices.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "platform/FinderProgram.h"

namespace tarnwell {

int StandardSettingsServices::askUser(QWidget* parent, const Alert& alert) {
  QMessageBox box(parent);
  box.setIcon(alert.style == Alert::Style::warning ? QMessageBox::Warning : QMessageBox::Information);
  box.setText(alert.message);
  box.setInformativeText(alert.informative);
  QList<QAbstractButton*> buttons;
  for (int i = 0; i < alert.buttons.size(); ++i) {
    // The role decides where the platform places a button, and a lone RejectRole button is also
    // what Escape presses. The first button proceeds whatever its text.
    const QMessageBox::ButtonRole role = i == 0 ? QMessageBox::AcceptRole
                                         : alert.buttons.at(i) == QStringLiteral("Cancel")
                                             ? QMessageBox::RejectRole
                                             : QMessageBox::ActionRole;
    QPushButton* button = box.addButton(alert.buttons.at(i), role);
    buttons << button;
  }
  // The first button, unless it removes or resets: then the next one.
  for (int i = 0; i < buttons.size(); ++i)
    if (i != alert.destructive) {
      // For Remove and Cancel with destructive 0, index 0 is skipped and Cancel becomes the
      // default, so Enter removes nothing. With destructive -1 the first button is taken.
      box.setDefaultButton(static_cast<QPushButton*>(buttons.at(i)));
      break;
    }
  box.exec();
  // The index counts in the order of alert.buttons, not in the order on screen. A null clicked
  // button is not in the list and gives -1.
  return int(buttons.indexOf(box.clickedButton()));
}

std::optional<QString> StandardSettingsServices::chooseFolder(QWidget* parent, const Choice& choice) {
  QFileDialog dialog(parent, choice.message, choice.startFolder);
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly);
  dialog.setLabelText(QFileDialog::Accept, choice.prompt);
  // Cancelling and an empty selection both count as no choice, which also keeps constFirst() off
  // an empty list.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

std::optional<QString> StandardSettingsServices::chooseFile(QWidget* parent, const Choice& choice) {
  QFileDialog dialog(parent, choice.message, choice.startFolder);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setLabelText(QFileDialog::Accept, choice.prompt);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().constFirst();
}

void StandardSettingsServices::applyShowHidden(bool) {}

// With none, clearTempFiles() returns before it asks or removes anything.
std::optional<SettingsServices::LiveWork> StandardSettingsServices::liveWork() {
  return std::nullopt;
}

std::optional<QString> StandardSettingsServices::finderProgram() {
  return FinderProgram::find();
}

void StandardSettingsServices::installMenuBar(QWidget*) {}

}  // namespace tarnwell
