/*
 * Asks for an archive's password and returns the typed text, or none when the question is refused
 * or cancelled. run() is the way in: it checks the refusing flag, then an installed answerer, and
 * only then builds and shows a dialog. The flag and the answerer are shared by the whole process
 * and have no lock, which is why everything here belongs to the main thread.
 */
#include "window/PasswordPrompt.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <QStyle>
#include <QTextBoundaryFinder>
#include <QVBoxLayout>
#include "window/AccessKeys.h"

#include "platform/VisibleNames.h"
#include "window/EntryIcons.h"
#include "window/ModalLoops.h"
#include "window/WindowTexts.h"

namespace tarnwell {

namespace {

// A static inside a function is made on first use, so it does not depend on the order in which
// other globals are set up.
PasswordPrompt::Answerer& answerer() {
  static PasswordPrompt::Answerer installed;
  return installed;
}

// Where the message may wrap at the prompt's least width.
constexpr int messageWidth = 316;

// The archive's name as the message shows it: a line may end at a space in
// it but nowhere else (word joiners hold the rest together, so that
// "pwhdr.7z" never loses its "7z" to the next line), and a run without
// spaces too wide for a line is shortened in the middle.
QString unbrokenName(const QString& stored, const QFontMetrics& metrics) {
  const QString name = visibleName(stored);
  QString shown = name;
  for (const QString& run : name.split(QChar(' '), Qt::SkipEmptyParts))
    if (metrics.horizontalAdvance(run) > messageWidth) {
      shown = metrics.elidedText(name, Qt::ElideMiddle, messageWidth);
      break;
    }
  QString joined;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, shown);
  qsizetype start = 0;
  // Steps by whole graphemes, so a joiner never lands between a letter and its combining marks. In
  // "my a.7z" the joiners go between m and y and within "a.7z", but not beside the space.
  for (qsizetype end = graphemes.toNextBoundary(); end > 0; end = graphemes.toNextBoundary()) {
    if (start > 0 && !shown.at(start - 1).isSpace() && !shown.at(start).isSpace()) joined += QChar(0x2060);
    joined += QStringView(shown).mid(start, end - start);
    start = end;
  }
  return joined;
}

}  // namespace

PasswordPrompt::PasswordPrompt(const QString& name, bool again, QWidget* parent) : QDialog(parent) {
  setModal(true);
  setWindowTitle(QString());
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                 ~(Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint));

  auto* icon = new QLabel(this);
  EntryIcons::useFallbackTheme();
  icon->setPixmap(
      EntryIcons::themed(QStringLiteral("dialog-password"), QStyle::SP_MessageBoxQuestion).pixmap(48, 48));

  auto* message = new QLabel(this);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  message->setTextFormat(Qt::PlainText);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);
  // Measured with the bold font the label draws with; the regular font's narrower widths would let
  // too long a name through.
  message->setText(windowText::passwordMessage(unbrokenName(name, QFontMetrics(bold)), again));
  auto* informative = new QLabel(windowText::passwordInformative(again), this);
  informative->setObjectName(QStringLiteral("informative"));
  informative->setWordWrap(true);

  field_ = new QLineEdit(this);
  field_->setEchoMode(QLineEdit::Password);
  field_->setFixedSize(280, 24);

  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  // Keeps Cancel from taking over as the default button when it gets the focus.
  cancel->setAutoDefault(false);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->addWidget(message);
  texts->addWidget(informative);
  texts->addWidget(field_);
  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  row->addWidget(ok);
  row->addWidget(cancel);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(18);
  layout->addLayout(top);
  layout->addLayout(row);
  setMinimumWidth(420);
  accessKeys::assignWithin(this);
  field_->setFocus();
}

static bool& refusing() {
  static bool on = false;
  return on;
}

std::optional<QString> PasswordPrompt::run(const QString& name, bool again, QWidget* parent) {
  // Comes before the answerer and the nested loop, so refusing wins over both.
  if (refusing()) return std::nullopt;
  // Lives until run() returns, and so covers an installed answerer as well as a real dialog.
  NestedLoop loop;
  if (answerer()) return answerer()(name, again);
  PasswordPrompt prompt(name, again, parent ? parent->window() : nullptr);
  // On the window that asks, as its alerts are.
  if (parent) prompt.setWindowModality(Qt::WindowModal);
  prompt.raise();
  prompt.activateWindow();
  QApplication::alert(&prompt);
  prompt.field()->setFocus();
  // Tells a cancelled prompt apart from an accepted empty password, which is returned as an empty
  // string.
  if (prompt.exec() != QDialog::Accepted) return std::nullopt;
  return prompt.field()->text();
}

void PasswordPrompt::setRefusing(bool on) {
  refusing() = on;
}

void PasswordPrompt::setAnswerer(Answerer a) {
  answerer() = std::move(a);
}

std::optional<QString> promptForPassword(const QString& name, bool again, QWidget* parent) {
  return PasswordPrompt::run(name, again, parent);
}

}  // namespace tarnwell
