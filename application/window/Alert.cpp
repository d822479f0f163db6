/*
 * Turns an AlertSpec into a modal dialog and the pressed button into its index in that spec. The
 * static run() is the way in: it hands the spec to the installed answerer if there is one, else
 * builds an Alert, executes it and reads answer(). The constructor does all the layout and leaves
 * the sizing to the end, because the height of wrapped text is known only once the width is. A
 * click stores its index before it ends the dialog, so run() finds it when exec() returns.
 */
#include "window/Alert.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "window/AccessKeys.h"
#include "window/BreakableText.h"
#include "window/EntryIcons.h"
#include "window/ModalLoops.h"

namespace tarnwell {

namespace {

// One answerer for the whole process, empty until setAnswerer() fills it. It is returned by
// reference so that the setter can replace it, and made on first use so that no order of static
// initialisation matters.
Alert::Answerer& answerer() {
  static Alert::Answerer installed;
  return installed;
}

}  // namespace

Alert::Alert(const AlertSpec& alertSpec, QWidget* parent) : Alert(alertSpec, Options{}, parent) {}

Alert::Alert(const AlertSpec& alertSpec, const Options& options, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QString());
  setModal(true);
  // CustomizeWindowHint replaces the default title bar hints, which lets the close button be left
  // out; Escape still ends the dialog without an answer.
  setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                 ~(Qt::WindowContextHelpButtonHint | Qt::WindowCloseButtonHint));

  auto* icon = new QLabel(this);
  const bool warning = alertSpec.style == AlertSpec::Style::warning;
  EntryIcons::useFallbackTheme();
  const QIcon image =
      EntryIcons::themed(warning ? QStringLiteral("dialog-warning") : QStringLiteral("dialog-information"),
                         warning ? QStyle::SP_MessageBoxWarning : QStyle::SP_MessageBoxInformation);
  icon->setPixmap(image.pixmap(48, 48));
  icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

  // A long name without spaces wraps where the line ends, so that it is
  // shown whole.
  auto* message = new QLabel(breakableText(alertSpec.message), this);
  message->setObjectName(QStringLiteral("message"));
  message->setWordWrap(true);
  message->setTextFormat(Qt::PlainText);
  QFont bold = message->font();
  bold.setBold(true);
  message->setFont(bold);

  auto* informative = new QLabel(breakableText(alertSpec.informative), this);
  informative->setObjectName(QStringLiteral("informative"));
  informative->setWordWrap(true);
  informative->setTextFormat(Qt::PlainText);
  // A hidden label takes neither room nor spacing in the layout, so an alert without this text has
  // no gap under its message.
  informative->setVisible(!alertSpec.informative.isEmpty());

  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->addWidget(message);
  texts->addWidget(informative);
  if (!options.details.isEmpty()) {
    // Read or copied whole, however long: it scrolls rather than making
    // the alert taller than a few lines.
    details_ = new QPlainTextEdit(this);
    details_->setObjectName(QStringLiteral("details"));
    details_->setReadOnly(true);
    details_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A tool's text comes with its own line breaks (about 80 columns):
    // shown as written, in the fixed font, so it does not break twice.
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    details_->setPlainText(options.details);
    details_->setFocusPolicy(Qt::ClickFocus);
    const int line = details_->fontMetrics().lineSpacing();
    // What the box needs besides its text: the frame and the document margin, each counted on both
    // sides.
    const int frame = 2 * (details_->frameWidth() + int(details_->document()->documentMargin()));
    int widest = 0;
    for (const QString& row : options.details.split(QLatin1Char('\n')))
      widest = std::max(widest, details_->fontMetrics().horizontalAdvance(row));
    // The longest row decides the width, up to 80 characters of the fixed font; longer rows scroll
    // sideways. The vertical scroll bar's width is added so that it does not cover the text's end.
    details_->setMinimumWidth(std::min(widest, details_->fontMetrics().horizontalAdvance(QString(80, 'M'))) +
                              frame + details_->verticalScrollBar()->sizeHint().width());
    // One more line than there are line breaks, held between 3 and 8: a single line still gets
    // room for 3, and 20 lines get 8 and scroll.
    const int lines = std::clamp(int(options.details.count('\n')) + 1, 3, 8);
    details_->setFixedHeight(lines * line + frame + 2);
    texts->addWidget(details_);
  }
  texts->addStretch(1);

  auto* top = new QHBoxLayout;
  top->setSpacing(16);
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addLayout(texts, 1);

  auto* row = new QHBoxLayout;
  row->addStretch(1);
  const int defaultIndex = defaultButton(alertSpec);
  // Same order and count as the spec's buttons, so one index serves both lists; only the access
  // key marks differ.
  const QStringList titles = accessKeys::assign(alertSpec.buttons);
  for (qsizetype i = 0; i < alertSpec.buttons.size(); ++i) {
    auto* b = new QPushButton(titles[i], this);
    // Buttons in a dialog are auto-default, which would let whichever has the focus take Return;
    // without it Return stays with the default button chosen here.
    b->setAutoDefault(false);
    if (i == defaultIndex) b->setDefault(true);
    if (i == alertSpec.destructive) b->setStyleSheet(QStringLiteral("color: #c0262d;"));
    // Every button accepts, Cancel too, so callers can tell them apart only by the index. It must
    // be stored before done(), which ends exec().
    connect(b, &QPushButton::clicked, this, [this, i] {
      answer_ = int(i);
      done(QDialog::Accepted);
    });
    buttons_.append(b);
    row->addWidget(b);
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 20, 20, 16);
  layout->setSpacing(18);
  layout->addLayout(top);
  if (options.accessory) {
    // Below the texts and indented like them.
    QWidget* accessory = options.accessory();
    accessory->setParent(this);
    auto* line = new QHBoxLayout;
    // The symbol's 48 pixels plus the spacing of 16 put the accessory 64 pixels in, where the
    // texts begin.
    line->setContentsMargins(48 + top->spacing(), 0, 0, 0);
    line->addWidget(accessory, 0, Qt::AlignLeft);
    line->addStretch(1);
    layout->addLayout(line);
  }
  layout->addLayout(row);
  setMinimumWidth(420);
  // Wide enough for a tool's lines beside the symbol, where it has them.
  const QMargins margins = layout->contentsMargins();
  // Here 48 + 16 + 20 + 20 = 104 pixels that the details box cannot have.
  const int beside = 48 + top->spacing() + margins.left() + margins.right();
  // A box 700 wide allows the alert 804; one of 300 would give 404 and is lifted to 560. The next
  // line holds the box to 900 - 104 = 796, so that its minimum never asks for more than the
  // alert's maximum.
  setMaximumWidth(details_ ? std::clamp(details_->minimumWidth() + beside, 560, 900) : 560);
  if (details_) details_->setMinimumWidth(std::min(details_->minimumWidth(), 900 - beside));
  // Tall enough for the wrapped texts at the width the alert gets: its
  // size is reckoned from the texts' unwrapped widths, which a long name
  // takes past the maximum.
  adjustSize();
  if (layout->hasHeightForWidth()) {
    const int width = std::clamp(this->width(), minimumWidth(), maximumWidth());
    setMinimumHeight(layout->totalHeightForWidth(width));
    resize(width, minimumHeight());
  }
  // With no default button the index is -1, button() gives null and the focus is left to Qt.
  if (QPushButton* first = button(defaultIndex)) first->setFocus();
  if (options.floating) {
    // Changing a window flag hides a visible window, so this belongs here, before the alert is
    // first shown. The position is reckoned from the size, hence the sizing before the move.
    setWindowFlag(Qt::WindowStaysOnTopHint, true);
    adjustSize();
    QWidget* active = QApplication::activeWindow();
    QScreen* screen = active && active->screen() ? active->screen() : QGuiApplication::primaryScreen();
    if (screen) move(floatingPosition(size(), screen->availableGeometry()));
  }
}

// With Delete at 0 and Cancel at 1, and Delete destructive, this gives 1. A lone destructive
// button gives -1, so that Return never confirms it. Without a destructive button the result is 0
// even for an empty list, which button() turns into null.
int Alert::defaultButton(const AlertSpec& alertSpec) {
  if (alertSpec.destructive < 0) return 0;
  for (int i = 0; i < int(alertSpec.buttons.size()); ++i)
    if (i != alertSpec.destructive) return i;
  return -1;
}

QPoint Alert::floatingPosition(QSize alert, QRect available) {
  // Offset by the area's own corner, which is not zero on a second screen. For an alert of 400 x
  // 200 on an area of 1920 x 1080 at 0,0: x is 760, y is 440 - 108 = 332.
  const int x = available.x() + (available.width() - alert.width()) / 2;
  const int y = available.y() + (available.height() - alert.height()) / 2 - available.height() / 10;
  return {x, y};
}

QPushButton* Alert::button(int index) const {
  return index >= 0 && index < buttons_.size() ? buttons_[index] : nullptr;
}

int Alert::run(const AlertSpec& alertSpec, QWidget* parent) {
  return run(alertSpec, Options{}, parent);
}

int Alert::run(const AlertSpec& alertSpec, const Options& options, QWidget* parent) {
  // Made before the answerer is asked and kept until the return, so it spans an answer given by a
  // test as well as a shown alert.
  NestedLoop loop;
  if (answerer()) return answerer()(alertSpec);
  Alert alert(alertSpec, options, parent);
  alert.raise();
  alert.activateWindow();
  QApplication::alert(&alert);
  alert.exec();  // Escape rejects: answer stays -1
  return alert.answer();
}

void Alert::setAnswerer(Answerer a) {
  answerer() = std::move(a);
}

}  // namespace tarnwell
