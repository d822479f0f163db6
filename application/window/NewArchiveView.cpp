/*
 * Builds a grid of option controls over a NewArchiveModel and keeps the two in step. An edit
 * travels one way round: a control's signal calls a model setter, the model emits changed(), and
 * refresh() writes the model's state back into the controls. The view stores no choice of its own,
 * only the widgets and a reference to the model, which must therefore outlive any use of the view.
 * refresh() blocks each control's signals while it writes to it; without that, its own writes
 * would come back as user edits.
 */
#include "window/NewArchiveView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>

#include "engines/Engine.h"
#include "window/NewArchiveModel.h"

namespace tarnwell {

namespace {

// Left margin of the rows that depend on the Password checkbox above them: the two password boxes,
// ZIP encryption and hidden names.
constexpr int indent = 20;

// One point smaller than the base, so 10 becomes 9. A font sized in pixels reports a point size of
// -1, and the check leaves it as it is instead of setting a size that is not positive.
QFont captionFont(const QFont& base) {
  QFont font = base;
  if (font.pointSizeF() > 2) font.setPointSizeF(font.pointSizeF() - 1);
  return font;
}

// Changes only WindowText, the role a QLabel draws its text with. Setting it without naming a
// colour group covers the active, inactive and disabled groups alike.
QPalette tinted(const QPalette& base, const QColor& color) {
  QPalette palette = base;
  palette.setColor(QPalette::WindowText, color);
  return palette;
}

QColor red() {
  return QColor(0xc0, 0x1c, 0x28);
}

// A row of the options that starts `indent` points in.
QHBoxLayout* indented() {
  // Made without a parent: the layout gets its owner when the caller adds it to the grid with
  // addLayout().
  auto* row = new QHBoxLayout;
  row->setContentsMargins(indent, 0, 0, 0);
  row->setSpacing(8);
  return row;
}

}  // namespace

// Measures the wider of the two labels in column 0. A longer label added to that column has to be
// measured here too, or the rows that share this width no longer line up.
int NewArchiveView::labelColumnWidth(const QFontMetrics& metrics) {
  return metrics.horizontalAdvance(QStringLiteral("Compression:")) + 6;
}

// Column 0 holds labels, column 1 controls and column 2 captions; from the password row on, a row
// spans columns 1 and 2. The controls are made without their values, which the refresh() at the
// end fills in once everything exists.
NewArchiveView::NewArchiveView(NewArchiveModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("newArchiveOptions"));
  const QFont small = captionFont(font());
  const QPalette secondary = tinted(palette(), palette().color(QPalette::PlaceholderText));
  const QPalette warning = tinted(palette(), red());

  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 14, 14, 14);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(2, 1);
  grid->setColumnMinimumWidth(0, labelColumnWidth(fontMetrics()));
  int row = 0;

  auto caption = [&](const QPalette& colours) {
    auto* label = new QLabel(this);
    label->setFont(small);
    label->setPalette(colours);
    // Plain text, so that a tool's name or a warning holding "<" or "&" is shown as written and
    // not read as markup.
    label->setTextFormat(Qt::PlainText);
    return label;
  };

  // 1: the format and the tool that makes it.
  auto* formatLabel = new QLabel(QStringLiteral("Format:"), this);
  grid->addWidget(formatLabel, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  format_ = new QComboBox(this);
  formatLabel->setBuddy(format_);
  format_->setObjectName(QStringLiteral("format"));
  format_->setFixedWidth(200);
  // A format without a writer is still listed and can be chosen; its title says so here, and
  // refresh() explains it in the caption once it is selected.
  for (ArchiveFormat f : model_.offeredFormats()) {
    QString title = f.displayName();
    if (!model_.writerFor(f)) title += QStringLiteral(" — needs a tool");
    // The format travels as the item's data, so the order of the list can change without touching
    // the code that reads it back or looks it up.
    format_->addItem(title, int(f));
  }
  grid->addWidget(format_, row, 1);
  formatCaption_ = caption(secondary);
  formatCaption_->setObjectName(QStringLiteral("formatCaption"));
  grid->addWidget(formatCaption_, row, 2);
  ++row;

  // 2: compression.
  levelLabel_ = new QLabel(QStringLiteral("Compression:"), this);
  grid->addWidget(levelLabel_, row, 0, Qt::AlignRight | Qt::AlignVCenter);
  level_ = new QSlider(Qt::Horizontal, this);
  level_->setObjectName(QStringLiteral("level"));
  level_->setRange(0, 9);
  level_->setSingleStep(1);
  level_->setPageStep(1);
  level_->setTickPosition(QSlider::TicksBelow);
  level_->setTickInterval(1);
  level_->setFixedWidth(200);
  levelLabel_->setBuddy(level_);
  grid->addWidget(level_, row, 1);
  levelCaption_ = caption(secondary);
  levelCaption_->setObjectName(QStringLiteral("levelCaption"));
  grid->addWidget(levelCaption_, row, 2);
  ++row;

  // 3: password.
  usePassword_ = new QCheckBox(QStringLiteral("Password"), this);
  usePassword_->setObjectName(QStringLiteral("usePassword"));
  grid->addWidget(usePassword_, row, 1, 1, 2);
  ++row;

  // 4: the two boxes.
  auto* boxes = indented();
  password_ = new QLineEdit(this);
  password_->setObjectName(QStringLiteral("password"));
  password_->setEchoMode(QLineEdit::Password);
  password_->setPlaceholderText(QStringLiteral("Password"));
  password_->setFixedWidth(180);
  confirm_ = new QLineEdit(this);
  confirm_->setObjectName(QStringLiteral("confirm"));
  confirm_->setEchoMode(QLineEdit::Password);
  confirm_->setPlaceholderText(QStringLiteral("Again"));
  confirm_->setFixedWidth(180);
  mismatch_ = caption(warning);
  mismatch_->setObjectName(QStringLiteral("mismatch"));
  boxes->addWidget(password_);
  boxes->addWidget(confirm_);
  boxes->addWidget(mismatch_, 1);
  grid->addLayout(boxes, row, 1, 1, 2);
  ++row;

  // 5: ZIP encryption.
  auto* zip = indented();
  zipLabel_ = new QLabel(QStringLiteral("ZIP encryption:"), this);
  zipEncryption_ = new QComboBox(this);
  zipEncryption_->setObjectName(QStringLiteral("zipEncryption"));
  zipEncryption_->addItem(QStringLiteral("AES-256 (strong)"), int(Prefs::ZipEncryption::aes256));
  zipEncryption_->addItem(QStringLiteral("ZipCrypto (weak, opens anywhere)"),
                          int(Prefs::ZipEncryption::zipCrypto));
  zipEncryption_->setFixedWidth(260);
  zipLabel_->setBuddy(zipEncryption_);
  zip->addWidget(zipLabel_);
  zip->addWidget(zipEncryption_);
  zip->addStretch(1);
  grid->addLayout(zip, row, 1, 1, 2);
  ++row;

  // 6: hidden names.
  auto* names = indented();
  encryptNames_ = new QCheckBox(
      QStringLiteral("Hide file names too (7z, RAR: the password is needed just to see the list)"), this);
  encryptNames_->setObjectName(QStringLiteral("encryptNames"));
  names->addWidget(encryptNames_);
  names->addStretch(1);
  grid->addLayout(names, row, 1, 1, 2);
  ++row;

  // 7: the password warning; a space keeps the row's height.
  warning_ = caption(warning);
  warning_->setObjectName(QStringLiteral("passwordWarning"));
  warning_->setWordWrap(true);
  grid->addWidget(warning_, row, 1, 1, 2);
  ++row;

  // 8: split.
  auto* parts = new QHBoxLayout;
  parts->setSpacing(8);
  split_ = new QCheckBox(QStringLiteral("Split into parts of"), this);
  split_->setObjectName(QStringLiteral("split"));
  splitMB_ = new QSpinBox(this);
  splitMB_->setObjectName(QStringLiteral("splitMB"));
  // The spin box clamps whatever it is given to this range. A model value beyond it would be shown
  // clamped by refresh() but stay unchanged in the model, since the signals are blocked there.
  splitMB_->setRange(0, 1048576);
  splitMB_->setFixedWidth(90);
  splitCaption_ = caption(secondary);
  splitCaption_->setText(QStringLiteral("MB (split archives open and unpack, but cannot be changed)"));
  splitCaption_->setWordWrap(true);
  parts->addWidget(split_);
  parts->addWidget(splitMB_);
  parts->addWidget(splitCaption_, 1);
  grid->addLayout(parts, row, 1, 1, 2);
  ++row;

  // 9 and 10.
  leaveOutJunk_ = new QCheckBox(QStringLiteral("Leave out Mac extras (.DS_Store, ._ files, __MACOSX)"), this);
  leaveOutJunk_->setObjectName(QStringLiteral("leaveOutJunk"));
  grid->addWidget(leaveOutJunk_, row++, 1, 1, 2);
  verify_ = new QCheckBox(QStringLiteral("Check the archive after making it"), this);
  verify_->setObjectName(QStringLiteral("verify"));
  grid->addWidget(verify_, row++, 1, 1, 2);
  // The ten rows took 0 to 9, so row is now 10, an empty row that takes all spare height and keeps
  // the others together at the top.
  grid->setRowStretch(row, 1);

  setMinimumWidth(640);

  // Every way the box changes (a click, the keys, the wheel, typing a
  // letter) changes the format and with it the name's extension; the view
  // sets the box with its signals blocked.
  connect(format_, &QComboBox::currentIndexChanged, this, [this](int index) {
    // The index is -1 when the box has no current item, and then there is no data to turn into a
    // format.
    if (index >= 0) model_.setFormat(ArchiveFormat(ArchiveFormat::Value(format_->itemData(index).toInt())));
  });
  connect(level_, &QSlider::valueChanged, this, [this](int v) { model_.setLevel(v); });
  connect(usePassword_, &QCheckBox::toggled, this, [this](bool on) { model_.setUsePassword(on); });
  connect(password_, &QLineEdit::textChanged, this, [this](const QString& t) { model_.setPassword(t); });
  connect(confirm_, &QLineEdit::textChanged, this, [this](const QString& t) { model_.setConfirm(t); });
  // activated comes only from the user's choice, not from setCurrentIndex(), unlike the
  // currentIndexChanged used for the format box.
  connect(zipEncryption_, &QComboBox::activated, this, [this](int index) {
    if (index >= 0) model_.setZipEncryption(Prefs::ZipEncryption(zipEncryption_->itemData(index).toInt()));
  });
  connect(encryptNames_, &QCheckBox::toggled, this, [this](bool on) { model_.setEncryptNames(on); });
  connect(split_, &QCheckBox::toggled, this, [this](bool on) { model_.setSplit(on); });
  connect(splitMB_, &QSpinBox::valueChanged, this, [this](int v) { model_.setSplitMB(v); });
  connect(leaveOutJunk_, &QCheckBox::toggled, this, [this](bool on) { model_.setLeaveOutJunk(on); });
  connect(verify_, &QCheckBox::toggled, this, [this](bool on) { model_.setVerify(on); });
  // Runs inside the setter that caused the change, so the controls are up to date when the setter
  // returns to the edit's handler.
  connect(&model_, &NewArchiveModel::changed, this, &NewArchiveView::refresh);
  refresh();
}

// Rewrites every control whatever changed, because one choice affects others: a new format alone
// can switch the level, password, ZIP, names and split rows on or off.
void NewArchiveView::refresh() {
  const ArchiveFormat f = model_.format();
  const bool takesPassword = f.takesPassword();
  // For a format without passwords the checkbox keeps its tick and is only disabled, so the user's
  // choice is still there after switching back to one that takes them.
  const bool passwordOn = model_.usePassword() && takesPassword;

  {
    const QSignalBlocker quiet(format_);
    const int index = format_->findData(int(f));
    // A format that is not in the list gives -1 and leaves the box on its present item.
    if (index >= 0 && index != format_->currentIndex()) format_->setCurrentIndex(index);
  }
  if (Engine* writer = model_.writerFor(f)) {
    formatCaption_->setText(QStringLiteral("with ") + writer->info().name);
    // The same label serves both cases, so each branch sets the colour as well as the text;
    // otherwise the red would stay after switching to a format that has a writer.
    formatCaption_->setPalette(tinted(palette(), palette().color(QPalette::PlaceholderText)));
  } else {
    formatCaption_->setText(QStringLiteral("No tool here makes this. See Settings ▸ Tools."));
    formatCaption_->setPalette(tinted(palette(), red()));
  }

  {
    const QSignalBlocker quiet(level_);
    // A fractional level is cut for display, 5.7 showing as 5. With the signals blocked the cut
    // value does not go back into the model.
    level_->setValue(int(model_.level()));
  }
  levelCaption_->setText(model_.levelCaption());
  levelLabel_->setEnabled(model_.levelApplies());
  level_->setEnabled(model_.levelApplies());
  levelCaption_->setEnabled(model_.levelApplies());

  {
    const QSignalBlocker quiet(usePassword_);
    usePassword_->setChecked(model_.usePassword());
  }
  usePassword_->setEnabled(takesPassword);
  for (QLineEdit* field : {password_, confirm_}) field->setEnabled(passwordOn);
  // Written only when the texts differ: setText() moves the cursor to the end, so rewriting the
  // same text after each keystroke would make typing in the middle of the field impossible.
  if (password_->text() != model_.password()) {
    const QSignalBlocker quiet(password_);
    password_->setText(model_.password());
  }
  if (confirm_->text() != model_.confirm()) {
    const QSignalBlocker quiet(confirm_);
    confirm_->setText(model_.confirm());
  }
  // Stays quiet until something is typed in the second box: "abc" with an empty second box shows
  // nothing, "abc" with "ab" shows the message. It is a hint only; the model's passwordsMismatch()
  // also counts an empty password.
  const bool differs = !model_.confirm().isEmpty() && model_.confirm() != model_.password();
  mismatch_->setText(differs ? QStringLiteral("does not match") : QString());

  const bool zipOn = model_.usePassword() && f == ArchiveFormat::zip;
  zipLabel_->setEnabled(zipOn);
  zipEncryption_->setEnabled(zipOn);
  {
    const QSignalBlocker quiet(zipEncryption_);
    zipEncryption_->setCurrentIndex(zipEncryption_->findData(int(model_.zipEncryption())));
  }
  const bool namesOn = model_.usePassword() && (f == ArchiveFormat::sevenZip || f == ArchiveFormat::rar);
  encryptNames_->setEnabled(namesOn);
  {
    const QSignalBlocker quiet(encryptNames_);
    encryptNames_->setChecked(model_.encryptNames());
  }

  const std::optional<QString> warningText = model_.passwordWarning();
  warning_->setText(warningText ? *warningText : QStringLiteral(" "));

  const bool canSplit = !f.isSingleFile();
  split_->setEnabled(canSplit);
  splitCaption_->setEnabled(canSplit);
  {
    const QSignalBlocker quiet(split_);
    split_->setChecked(model_.split());
  }
  // The size needs both a format that can be split and the checkbox ticked.
  splitMB_->setEnabled(canSplit && model_.split());
  {
    const QSignalBlocker quiet(splitMB_);
    splitMB_->setValue(model_.splitMB());
  }
  {
    const QSignalBlocker quiet(leaveOutJunk_);
    leaveOutJunk_->setChecked(model_.leaveOutJunk());
  }
  {
    const QSignalBlocker quiet(verify_);
    verify_->setChecked(model_.verify());
  }
}

}  // namespace tarnwell
