#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFontMetrics;
class QLabel;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace tarnwell {

class NewArchiveModel;

// The options of a new archive over a NewArchiveModel, in ten rows: format
// (with the tool that makes it), compression, password, the two password
// boxes, ZIP encryption, hidden names, the password warning, split size,
// leaving out Mac extras and the check after making. Rows that do not apply
// to the chosen format are disabled, not hidden, so the view keeps its size.
//
// Usable alone (the screenshot mode shows it without a dialog). It follows
// the model's changes and writes the user's edits into it. Main thread.
class NewArchiveView final : public QWidget {
  Q_OBJECT

public:
  explicit NewArchiveView(NewArchiveModel& model, QWidget* parent = nullptr);

  NewArchiveModel& model() const { return model_; }
  // The width of the labels' column, which the dialog's rows share.
  static int labelColumnWidth(const QFontMetrics& metrics);

  // The controls, for tests and pictures.
  QComboBox* formatBox() const { return format_; }
  QLabel* formatCaption() const { return formatCaption_; }
  QSlider* levelSlider() const { return level_; }
  QLabel* levelCaption() const { return levelCaption_; }
  QCheckBox* passwordToggle() const { return usePassword_; }
  QLineEdit* passwordField() const { return password_; }
  QLineEdit* confirmField() const { return confirm_; }
  QLabel* mismatchCaption() const { return mismatch_; }
  QComboBox* zipEncryptionBox() const { return zipEncryption_; }
  QCheckBox* encryptNamesToggle() const { return encryptNames_; }
  QLabel* warningCaption() const { return warning_; }
  QCheckBox* splitToggle() const { return split_; }
  QSpinBox* splitSize() const { return splitMB_; }
  QCheckBox* leaveOutJunkToggle() const { return leaveOutJunk_; }
  QCheckBox* verifyToggle() const { return verify_; }

private:
  void refresh();

  NewArchiveModel& model_;
  QComboBox* format_;
  QLabel* formatCaption_;
  QLabel* levelLabel_;
  QSlider* level_;
  QLabel* levelCaption_;
  QCheckBox* usePassword_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QLabel* mismatch_;
  QLabel* zipLabel_;
  QComboBox* zipEncryption_;
  QCheckBox* encryptNames_;
  QLabel* warning_;
  QCheckBox* split_;
  QSpinBox* splitMB_;
  QLabel* splitCaption_;
  QCheckBox* leaveOutJunk_;
  QCheckBox* verify_;
};

}  // namespace tarnwell
