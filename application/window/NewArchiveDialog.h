#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "model/ArchiveFormat.h"
#include "model/CreateOptions.h"
#include "window/AlertSpec.h"

class QDialogButtonBox;
class QLineEdit;
class QPushButton;

namespace tarnwell {

class NewArchiveModel;
class NewArchiveView;

// Where a new archive goes and how it is made.
struct NewArchiveChoice {
  // The archive's absolute path, with the format's extension.
  QString url;
  ArchiveFormat format;
  CreateOptions options;
};

// Refuses a target before it is accepted: the reason shown under "Choose
// another name or place.", or none to accept it.
using TargetCheck = std::function<std::optional<QString>(const QString& target)>;

// Asks where to save a new archive and how to make it: a modal dialog with
// the name, the folder (Browse…) and the options (NewArchiveView). Each
// confirmation is checked before the dialog closes; a refusal shows its
// alert and keeps the dialog open as the user left it:
// - a password on for a format that takes one, empty or typed differently
//   twice;
// - no tool here makes the format;
// - the final name (with the format's extension) is a folder, lies inside
//   one of `sources`, or is refused by `refuse`: "Choose another name or
//   place." with the reason;
// - a file is there: "“x.7z” already exists. Replace it?" ("Replace",
//   "Cancel"; Cancel goes back to the dialog).
// On success the format, the level and the check setting are remembered in
// the settings. None when the user cancels.
//
// `sources` are the items to be packed (may be empty); `name` the suggested
// base name (else the one source's name, else "Archive"); `folder` the
// starting folder (else the first source's folder, else the home folder);
// `singleFile` whether one-file formats are offered (else: exactly one
// source that is not a folder). Main thread.
std::optional<NewArchiveChoice> askNewArchive(const QStringList& sources, const QString& title,
                                              const QString& prompt, const std::optional<QString>& name,
                                              const std::optional<QString>& folder,
                                              std::optional<bool> singleFile, QWidget* parent = nullptr,
                                              TargetCheck refuse = {});

// The dialog of askNewArchive. Tests answer it through setAnswerer instead
// of showing it: the answerer gets the dialog with its fields filled, may
// change them, and returns true to confirm (the checks then run as for a
// click) or false to cancel; it is asked again after each refusal.
class NewArchiveDialog final : public QDialog {
  Q_OBJECT

public:
  NewArchiveDialog(NewArchiveModel& model, const QString& title, const QString& prompt,
                   QWidget* parent = nullptr);

  NewArchiveModel& model() const { return model_; }
  NewArchiveView* view() const { return view_; }
  QLineEdit* nameField() const { return name_; }
  QLineEdit* folderField() const { return folder_; }
  QPushButton* browseButton() const { return browse_; }
  QPushButton* confirmButton() const;

  QString fileName() const;
  void setFileName(const QString& name);
  QString folder() const;
  void setFolder(const QString& folder);
  // The folder and the name together, as typed (no extension fixed).
  QString typedTarget() const;

  // Run when the user confirms; the dialog closes only when it returns
  // true.
  void setConfirmCheck(std::function<bool()> check) { check_ = std::move(check); }
  void accept() override;

  using Answerer = std::function<bool(NewArchiveDialog&)>;
  static void setAnswerer(Answerer answerer);
  static const Answerer& answerer();

private:
  void browse();

  std::function<bool()> check_;

  NewArchiveModel& model_;
  NewArchiveView* view_;
  QLineEdit* name_;
  QLineEdit* folder_;
  QPushButton* browse_;
  QDialogButtonBox* buttons_;
};

// The checks of askNewArchive on plain values, for tests.
namespace newArchive {

// The path the archive gets: the typed one when its name already names the
// format, else the name with the format's first extension added (x.zip
// saved as 7z becomes x.zip.7z).
QString finalTarget(const QString& typed, ArchiveFormat format);
// Why an archive cannot be written at `target` ("Choose another name or
// place." with this reason): a folder there, or a place inside one of the
// sources; none when it can.
std::optional<QString> targetProblem(const QString& target, const QStringList& sources);
// The question before a file at `target` is replaced.
AlertSpec replaceQuestion(const QString& target);
// What askNewArchive checks each time the user confirms the dialog, with
// its alerts; none keeps the dialog open. On success the format, the level
// and the check setting are remembered.
std::optional<NewArchiveChoice> confirm(NewArchiveDialog& dialog, const QStringList& sources,
                                        const TargetCheck& refuse);

}  // namespace newArchive

}  // namespace tarnwell
