/*
 * Asks for a new archive's name, folder and options, and lets the dialog close only with a choice
 * that passed the checks. askNewArchive() builds the model and the dialog, fills in the fields and
 * installs newArchive::confirm() as the check that accept() runs. confirm() reads the fields,
 * shows an alert for most refusals and returns the finished choice or none. An installed answerer
 * replaces the event loop but goes through the same confirm().
 */
#include "window/NewArchiveDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "model/Prefs.h"
#include "window/AccessKeys.h"
#include "window/Alert.h"
#include "window/CommandTexts.h"
#include "window/ModalLoops.h"
#include "window/NewArchiveModel.h"
#include "window/NewArchiveView.h"
#include "window/OwnArchiveFiles.h"

namespace tarnwell {

namespace {

// A local static is built on first use, so an answerer can be set at any point of the program's
// start.
NewArchiveDialog::Answerer& installedAnswerer() {
  static NewArchiveDialog::Answerer answerer;
  return answerer;
}

}  // namespace

// ---- The checks ---------------------------------------------------------------

namespace newArchive {

// Formats are compared, not extension texts, so whichever extension byName takes for this format
// leaves the typed path as it is.
QString finalTarget(const QString& typed, ArchiveFormat format) {
  const QFileInfo info(typed);
  const std::optional<ArchiveFormat> named = ArchiveFormat::byName(info.fileName());
  if (named && *named == format) return typed;
  return typed + '.' + format.extensions().first();
}

// The first problem found is the one told: missing folder, target is a folder, target is a source,
// target lies inside a source.
std::optional<QString> targetProblem(const QString& target, const QStringList& sources) {
  const QFileInfo info(target);
  const QString name = info.fileName();
  const QFileInfo folder(info.absolutePath());
  if (!folder.isDir())
    return QStringLiteral("The folder ") + QStringLiteral("“") + folder.filePath() +
           QStringLiteral("” does not exist.");
  if (info.isDir()) return commandText::isAFolder(name);
  // Canonical forms are compared on both sides, so that two spellings of one place can match in
  // the test for being inside a source.
  const QString canonical = OwnArchiveFiles::canonicalPath(target);
  OwnArchiveFiles given(sources);
  if (given.isOwn(target))
    return QStringLiteral("“") + name + QStringLiteral("” is one of the items being packed.");
  for (const QString& source : sources) {
    // Only a folder can contain the target; a source that is a plain file was dealt with by isOwn
    // above.
    if (!QFileInfo(source).isDir()) continue;
    if (OwnArchiveFiles::isWithin(canonical, OwnArchiveFiles::canonicalPath(source)))
      return commandText::insideSource(name, QFileInfo(source).fileName());
  }
  return std::nullopt;
}

AlertSpec replaceQuestion(const QString& target) {
  return commandText::replaceFile(QFileInfo(target).fileName());
}

}  // namespace newArchive

namespace newArchive {

// Runs from the cheapest refusals to the question about replacing, so the user is asked to replace
// a file only when nothing else stands in the way. Each early return leaves the settings
// untouched.
std::optional<NewArchiveChoice> confirm(NewArchiveDialog& dialog, const QStringList& sources,
                                        const TargetCheck& refuse) {
  NewArchiveModel& model = dialog.model();
  const ArchiveFormat format = model.format();
  if (model.passwordsMismatch()) {
    Alert::run(commandText::passwordsDiffer(), &dialog);
    return std::nullopt;
  }
  if (!model.writerFor(format)) {
    Alert::run(commandText::noWriter(format.displayName()), &dialog);
    return std::nullopt;
  }
  const QString name = dialog.fileName();
  // No alert here: the dialog keeps its confirm button disabled while the name is blank.
  if (name.isEmpty()) return std::nullopt;
  // Must come before typedTarget(), which joins folder and name and cleans the result: a name such
  // as "../x" would otherwise move the archive to another folder.
  if (name.contains('/')) {
    Alert::run(commandText::chooseAnotherPlace(QStringLiteral("Names cannot contain “/”.")), &dialog);
    return std::nullopt;
  }
  // Every question is about the name the archive really gets.
  const QString target = newArchive::finalTarget(dialog.typedTarget(), format);
  std::optional<QString> problem = newArchive::targetProblem(target, sources);
  // The caller's check is asked only about a target that passed the checks here.
  if (!problem && refuse) problem = refuse(target);
  if (problem) {
    Alert::run(commandText::chooseAnotherPlace(*problem), &dialog);
    return std::nullopt;
  }
  const QFileInfo there(target);
  // exists() follows links and is false for a link whose target is gone; isSymLink() makes such a
  // link count as something to replace too.
  if (there.exists() || there.isSymLink()) {
    // Only answer 0 goes on; any other button returns to the dialog.
    if (Alert::run(newArchive::replaceQuestion(target), &dialog) != 0) return std::nullopt;
  }
  // Stored before toOptions() runs, because that starts from the settings. The password and the
  // split size are not stored here; they travel in the returned options.
  Prefs& prefs = Prefs::shared();
  prefs.setDefaultFormat(format);
  prefs.setLevel(int(model.level()));
  prefs.setVerifyAfterCompress(model.verify());
  return NewArchiveChoice{target, format, model.toOptions()};
}

}  // namespace newArchive

// ---- The dialog -------------------------------------------------------------------

NewArchiveDialog::NewArchiveDialog(NewArchiveModel& model, const QString& title, const QString& prompt,
                                   QWidget* parent)
    : QDialog(parent), model_(model) {
  // The caller keeps ownership of the model, held by reference, so it must outlive the dialog. The
  // widgets belong to the dialog through their Qt parent.
  setObjectName(QStringLiteral("newArchiveDialog"));
  setWindowTitle(title);
  setModal(true);
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* place = new QGridLayout;
  place->setContentsMargins(14, 14, 14, 6);
  place->setHorizontalSpacing(10);
  place->setVerticalSpacing(8);
  auto* heading = new QLabel(title, this);
  QFont bold = heading->font();
  bold.setBold(true);
  heading->setFont(bold);
  place->addWidget(heading, 0, 0, 1, 3);
  auto* nameLabel = new QLabel(QStringLiteral("Name:"), this);
  place->addWidget(nameLabel, 1, 0, Qt::AlignRight | Qt::AlignVCenter);
  name_ = new QLineEdit(this);
  name_->setObjectName(QStringLiteral("name"));
  nameLabel->setBuddy(name_);
  place->addWidget(name_, 1, 1, 1, 2);
  auto* folderLabel = new QLabel(QStringLiteral("Where:"), this);
  place->addWidget(folderLabel, 2, 0, Qt::AlignRight | Qt::AlignVCenter);
  folder_ = new QLineEdit(this);
  folder_->setObjectName(QStringLiteral("folder"));
  folderLabel->setBuddy(folder_);
  place->addWidget(folder_, 2, 1);
  browse_ = new QPushButton(QStringLiteral("Browse…"), this);
  browse_->setObjectName(QStringLiteral("browse"));
  // Push buttons in a dialog become the default while they have the focus. Turned off here, so
  // that Enter does not open the folder chooser in place of confirming.
  browse_->setAutoDefault(false);
  place->addWidget(browse_, 2, 2);
  place->setColumnStretch(1, 1);
  // The width comes from the options view, so that the labels above and below the line can share
  // one column.
  place->setColumnMinimumWidth(0, NewArchiveView::labelColumnWidth(fontMetrics()));
  layout->addLayout(place);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* lineRow = new QHBoxLayout;
  lineRow->setContentsMargins(14, 6, 14, 0);
  lineRow->addWidget(line);
  layout->addLayout(lineRow);

  view_ = new NewArchiveView(model_, this);
  layout->addWidget(view_);

  buttons_ = new QDialogButtonBox(this);
  buttons_->addButton(QDialogButtonBox::Cancel);
  QPushButton* confirm = buttons_->addButton(prompt, QDialogButtonBox::AcceptRole);
  confirm->setObjectName(QStringLiteral("confirm"));
  confirm->setDefault(true);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->setContentsMargins(14, 4, 14, 14);
  buttonRow->addWidget(buttons_);
  layout->addLayout(buttonRow);

  // QDialog::accept is virtual, so this connection reaches the override below and its check; a
  // refused confirmation leaves the dialog open.
  connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(browse_, &QPushButton::clicked, this, &NewArchiveDialog::browse);
  // Connected before the name is first filled in, so that setFileName() also sets the button's
  // state. A name of spaces alone counts as blank.
  connect(name_, &QLineEdit::textChanged, this,
          [confirm](const QString& text) { confirm->setEnabled(!text.trimmed().isEmpty()); });
  // Lets the model rewrite the name field when the format changes.
  model_.setPanel(this);
  // Every field, box and button within reach of Alt and a letter.
  accessKeys::assignWithin(this);
}

// Found by the object name set in the constructor, as no member keeps the button; renaming it
// there breaks this lookup.
QPushButton* NewArchiveDialog::confirmButton() const {
  return findChild<QPushButton*>(QStringLiteral("confirm"));
}

QString NewArchiveDialog::fileName() const {
  return name_->text();
}

void NewArchiveDialog::setFileName(const QString& name) {
  name_->setText(name);
  // The user types over the base name and keeps the extension.
  const std::optional<ArchiveFormat> format = ArchiveFormat::byName(name);
  // A name whose format is not recognised is selected whole.
  const qsizetype base = format ? ArchiveFormat::baseName(QStringLiteral("/") + name).size() : name.size();
  name_->setSelection(0, int(base));
}

QString NewArchiveDialog::folder() const {
  return folder_->text();
}

void NewArchiveDialog::setFolder(const QString& folder) {
  folder_->setText(QDir::toNativeSeparators(folder));
}

// A leading "~" alone or before "/" becomes the home folder, so "~/Docs" with "x.zip" gives
// Docs/x.zip under home; "~other" is taken as an ordinary relative name. An empty folder field
// means home, and a relative one is resolved against the process's current folder. cleanPath
// removes the doubled slash that joining to "/" makes.
QString NewArchiveDialog::typedTarget() const {
  QString where = QDir::fromNativeSeparators(folder_->text().trimmed());
  if (where.startsWith(QLatin1String("~/")) || where == QLatin1String("~"))
    where = QDir::homePath() + where.mid(1);
  if (where.isEmpty()) where = QDir::homePath();
  return QDir::cleanPath(QFileInfo(where).absoluteFilePath() + '/' + name_->text());
}

void NewArchiveDialog::browse() {
  QString chosen;
  {
    // Covers just the chooser's own event loop, so that NestedLoop::running() reports it while it
    // is open.
    NestedLoop loop;
    chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Where to save the archive"),
                                               QDir::fromNativeSeparators(folder_->text()));
  }
  // An empty result means the user cancelled; the folder field then keeps its text.
  if (!chosen.isEmpty()) setFolder(chosen);
}

void NewArchiveDialog::accept() {
  // Without a check installed the dialog closes at once.
  if (!check_ || check_()) QDialog::accept();
}

void NewArchiveDialog::setAnswerer(Answerer answerer) {
  installedAnswerer() = std::move(answerer);
}

const NewArchiveDialog::Answerer& NewArchiveDialog::answerer() {
  return installedAnswerer();
}

// ---- askNewArchive -----------------------------------------------------------------

std::optional<NewArchiveChoice> askNewArchive(const QStringList& sources, const QString& title,
                                              const QString& prompt, const std::optional<QString>& name,
                                              const std::optional<QString>& folder,
                                              std::optional<bool> singleFile, QWidget* parent,
                                              TargetCheck refuse) {
  // An explicit `singleFile` wins over what the sources suggest; with no sources the answer is
  // false.
  const bool singleFileOK =
      singleFile ? *singleFile : sources.size() == 1 && !QFileInfo(sources.first()).isDir();
  NewArchiveModel model(singleFileOK);
  NewArchiveDialog dialog(model, title, prompt, parent);
  std::optional<NewArchiveChoice> choice;
  // The check holds references to this function's locals, so it is valid only during this call.
  // Each refusal sets `choice` back to none.
  dialog.setConfirmCheck([&] {
    choice = newArchive::confirm(dialog, sources, refuse);
    return choice.has_value();
  });

  // cleanPath drops a trailing slash, without which fileName() would be empty: "/data/Photos/"
  // suggests "Photos" in "/data". The extension is added, not swapped, so a source "notes.txt"
  // becomes "notes.txt.zip" for zip.
  QString base = QStringLiteral("Archive");
  if (name && !name->isEmpty())
    base = *name;
  else if (sources.size() == 1)
    base = QFileInfo(QDir::cleanPath(sources.first())).fileName();
  dialog.setFileName(base + '.' + model.format().extensions().first());
  if (folder)
    dialog.setFolder(*folder);
  else if (!sources.isEmpty())
    dialog.setFolder(QFileInfo(QDir::cleanPath(sources.first())).absolutePath());
  else
    dialog.setFolder(QDir::homePath());

  if (const NewArchiveDialog::Answerer& answer = NewArchiveDialog::answerer()) {
    // Tests: each round the answerer may change the fields and confirm.
    for (int round = 0; round < 20; ++round) {
      if (!answer(dialog)) return std::nullopt;
      if (std::optional<NewArchiveChoice> choice = newArchive::confirm(dialog, sources, refuse))
        return choice;
    }
    return std::nullopt;
  }

  dialog.adjustSize();
  QApplication::setActiveWindow(&dialog);
  int result;
  {
    NestedLoop loop;
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    result = dialog.exec();
  }
  // Accepted is reached only after the check returned true, so `choice` is filled in at this
  // point.
  if (result != QDialog::Accepted) return std::nullopt;
  return choice;
}

}  // namespace tarnwell
