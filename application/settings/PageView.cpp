/*
 * Turns the control tree of a page model into Qt widgets and reports user actions back to the
 * model by key. Data runs in a loop: render() fetches the tree, rebuild() or updateInPlace() shows
 * it, a widget signal calls the model, and userAction() renders again. The widgets and the tree
 * are tied together only by position: bound_ holds one entry per control in depth-first order, and
 * updateInPlace() walks a flattened shown_ beside it. Whatever adds a control must therefore add
 * its entry in that same order. The helpers at the top cover number entry, icons, shortened text,
 * text styles and wheel handling.
 */
#include "settings/PageView.h"

#include <QAbstractSpinBox>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "settings/PageModel.h"
#include "settings/SymbolIcons.h"
#include "window/AccessKeys.h"

namespace tarnwell {

namespace {

using Kind = Control::Kind;

// Multiplies the current point size, so a 13-point font becomes 11 points and other sizes shrink
// in proportion.
constexpr double kSmallScale = 11.0 / 13.0;

// A number field with a stepper whose typed numbers clamp to its range and
// whose other text is refused.
class ClampingSpinBox final : public QSpinBox {
public:
  using QSpinBox::QSpinBox;

protected:
  // Range is not checked here: with a range of 0 to 100, typing 500 is Acceptable and
  // valueFromText() later makes it 100. A lone minus sign must stay Intermediate, or the user
  // could not begin a negative number.
  QValidator::State validate(QString& input, int&) const override {
    const QString text = input.trimmed();
    if (text.isEmpty() || text == QLatin1String("-")) return QValidator::Intermediate;
    bool ok = false;
    text.toLongLong(&ok);
    if (ok) return QValidator::Acceptable;
    // Numbers too long for 64 bits still clamp.
    const bool digits = std::all_of(text.begin() + (text.startsWith(QLatin1Char('-')) ? 1 : 0), text.end(),
                                    [](QChar c) { return c.isDigit(); });
    return digits ? QValidator::Acceptable : QValidator::Invalid;
  }
  int valueFromText(const QString& input) const override {
    const QString text = input.trimmed();
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    // Digits that overflow 64 bits land here, and the sign picks the end of the range: a 1
    // followed by twenty zeros gives maximum(), the same with a minus in front gives minimum().
    if (!ok) return text.startsWith(QLatin1Char('-')) ? minimum() : maximum();
    // The clamp runs in 64 bits before narrowing to int. With a maximum of 100, 5000000000 becomes
    // 100, where narrowing first would have changed the number.
    return int(std::clamp<qint64>(value, minimum(), maximum()));
  }
  void fixup(QString& input) const override { input = QString::number(valueFromText(input)); }
};

// A group box whose title is its symbol followed by the text: the title
// keeps room at its start, where the symbol is drawn at the title's height.
class SymbolGroupBox final : public QGroupBox {
public:
  explicit SymbolGroupBox(const QString& symbol) : icon_(SymbolIcons::icon(symbol)) {}
  // Keeps the plain text in text_, because the title handed to Qt may carry leading spaces that
  // are no part of it.
  void setSymbolTitle(const QString& text) {
    text_ = text;
    if (icon_.isNull()) {
      setTitle(text);
      return;
    }
    const int room = iconSize() + 4;
    // At least 1, since the next line divides by it.
    const int space = std::max(1, fontMetrics().horizontalAdvance(QLatin1Char(' ')));
    // Rounds the number of spaces up so the gap is never narrower than the icon. With a font
    // height of 17 and spaces 5 pixels wide, room is 21 and (21 + 4) / 5 gives 5 spaces, or 25
    // pixels.
    setTitle(QString((room + space - 1) / space, QLatin1Char(' ')) + text);
  }
  const QString& text() const { return text_; }

protected:
  void paintEvent(QPaintEvent* event) override {
    QGroupBox::paintEvent(event);
    if (icon_.isNull()) return;
    QStyleOptionGroupBox option;
    initStyleOption(&option);
    // Asks the style where the title lies, since its place differs between styles. The icon then
    // covers the blank start that setSymbolTitle() left there.
    const QRect label = style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, this);
    const int size = iconSize();
    QPainter painter(this);
    // The + 1 makes up for QRect::center() rounding down: a label on rows 0 to 15 has its centre
    // at 7, and 7 - 8 + 1 puts a 16-pixel icon back on row 0.
    icon_.paint(&painter, QRect(label.left(), label.center().y() - size / 2 + 1, size, size), Qt::AlignCenter,
                isEnabled() ? QIcon::Normal : QIcon::Disabled);
  }

private:
  int iconSize() const { return fontMetrics().height(); }

  QIcon icon_;
  QString text_;
};

// A scrolling page's content. Its minimum height would count each wrapped
// note at its narrowest and make the scroll view taller than the page; the
// view takes the height the page needs at its width instead, so the page
// ends with its last control.
class PageContent final : public QWidget {
public:
  using QWidget::QWidget;
  QSize minimumSizeHint() const override { return {QWidget::minimumSizeHint().width(), 0}; }
};

// A one-line label that shortens its text in the middle when it does not fit.
class ElidedLabel final : public QLabel {
public:
  using QLabel::QLabel;
  // The text goes to full_ and not to QLabel::setText(), so the layout and the painter must be
  // told of the change by hand. The tooltip gives the user the whole text when the label shows a
  // shortened one.
  void setFullText(const QString& text) {
    full_ = text;
    setToolTip(text);
    updateGeometry();
    update();
  }
  // A small fixed minimum lets a layout squeeze the label far below its text's width; paintEvent()
  // then shortens what it draws.
  QSize minimumSizeHint() const override { return {40, QLabel::minimumSizeHint().height()}; }
  QSize sizeHint() const override {
    return {fontMetrics().horizontalAdvance(full_) + 4, QLabel::sizeHint().height()};
  }

protected:
  // Shortens the text at each paint from the current width, so resizing needs no extra handling
  // and full_ is never altered.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(full_, Qt::ElideMiddle, width()));
  }

private:
  QString full_;
};

// Derives the dimmed colour from the palette's own text colour by transparency, so it suits both
// light and dark palettes.
QColor secondaryColor(const QPalette& palette) {
  QColor c = palette.color(QPalette::WindowText);
  c.setAlphaF(0.6);
  return c;
}

// The flags combine, and their order matters: small and headline each scale the size reached so
// far. Both at 13 points give 11 and then 12.1.
void styleText(QWidget* w, unsigned style) {
  QFont font = w->font();
  if (style & Control::small) font.setPointSizeF(font.pointSizeF() * kSmallScale);
  if (style & Control::bold) font.setBold(true);
  if (style & Control::headline) {
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.1);
  }
  if (style & Control::monospace) {
    // The system's fixed font replaces the whole font, so the size worked out above is saved first
    // and put back afterwards.
    const qreal size = font.pointSizeF();
    font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(size);
  }
  w->setFont(font);
  QPalette palette = w->palette();
  // Red wins when both colour flags are set.
  if (style & Control::red) {
    palette.setColor(QPalette::WindowText, QColor(0xd7, 0x26, 0x1e));
  } else if (style & Control::secondary) {
    palette.setColor(QPalette::WindowText, secondaryColor(palette));
  }
  w->setPalette(palette);
}

// Draws in logical pixels: at a ratio of 2 the pixmap has 16 by 16 device pixels, yet the circle
// is still given as 8 by 8. The ratio has to be set before the painter opens for that scaling to
// apply.
QPixmap dotPixmap(bool green, qreal ratio) {
  QPixmap pixmap(QSize(8, 8) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined, so the area around the circle has to be cleared.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(green ? QColor(0x2e, 0xb8, 0x4b) : QColor(0xf0, 0x8c, 0x00));
  painter.drawEllipse(QRectF(0, 0, 8, 8));
  return pixmap;
}

// The label that shows this uses rich text, so the text is escaped to keep characters such as an
// ampersand or angle bracket literal. The target is a mere placeholder: the linkActivated handler
// ignores it and goes by the control's key.
QString linkHtml(const QString& text) {
  return QStringLiteral("<a href=\"#\">") + text.toHtmlEscaped() + QStringLiteral("</a>");
}

// What decides whether two trees can share widgets.
void describe(const QList<Control>& tree, QString& out) {
  for (const Control& c : tree) {
    // Only these fields force a rebuild when they change. Text, value, number, on and enabled are
    // left out on purpose, as apply() can set them on existing widgets. For a symbol only its
    // presence counts.
    out += QString::number(int(c.kind)) + QLatin1Char(':') + c.key + QLatin1Char(':') +
           QString::number(c.style) + QLatin1Char(':') + QString::number(c.minimum) + QLatin1Char(',') +
           QString::number(c.maximum) + QLatin1Char(',') + QString::number(c.step) + QLatin1Char(':') +
           QString::number(c.width) + QLatin1Char(':') + (c.symbol.isEmpty() ? QChar('-') : QChar('s'));
    for (const Control::Item& item : c.items)
      out += QLatin1Char('|') + item.value + QLatin1Char('=') + item.text;
    // The brackets mark nesting, so a control inside a row and the same control after that row
    // give different strings.
    out += QLatin1Char('[');
    describe(c.children, out);
    out += QLatin1Char(']');
  }
}

QString shapeOf(const QList<Control>& tree) {
  QString out;
  describe(tree, out);
  return out;
}

// Parents come before their children, the order in which build() fills bound_. The pointers refer
// into the given tree and hold only as long as it is neither changed nor replaced.
void flattenInto(const QList<Control>& tree, QList<const Control*>& out) {
  for (const Control& c : tree) {
    out << &c;
    flattenInto(c.children, out);
  }
}

// A label of a row that names the control after it ("Compression:" before
// its slider, "Memory limit:" before its field): its access key reaches that
// control.
bool namesNext(const QList<Control>& cells, qsizetype i) {
  // The last cell has nothing after it to name.
  if (i + 1 >= cells.size()) return false;
  const Control& label = cells.at(i);
  if (label.kind != Kind::label || label.text.trimmed().isEmpty()) return false;
  if (label.style & (Control::elideMiddle | Control::secondary)) return false;
  const Control& next = cells.at(i + 1);
  // A picker with its own text already has a label from build(), so only a picker without text
  // takes the label before it.
  return next.kind == Kind::slider || next.kind == Kind::number ||
         (next.kind == Kind::picker && next.text.isEmpty());
}

// The labels of the tree that name the control after them.
void fieldLabelsInto(const QList<Control>& tree, QSet<const Control*>& out) {
  for (const Control& c : tree) {
    // Grid rows are rows too, so the labels in a grid are found by the same test. The addresses
    // stored here must come from the same tree that flattenInto() walks, because updateInPlace()
    // looks controls up by pointer.
    if (c.kind == Kind::row)
      for (qsizetype i = 0; i < c.children.size(); ++i)
        if (namesNext(c.children, i)) out.insert(&c.children.at(i));
    fieldLabelsInto(c.children, out);
  }
}

// A label with the symbol's icon in front of the text, where there is one.
// Keeps the wheel from changing a control that does not have the keyboard
// focus: the page scrolls instead. A control changes only when the user
// clicks it, types or uses its keys.
class WheelGuard final : public QObject {
public:
  using QObject::QObject;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    auto* control = qobject_cast<QWidget*>(watched);
    // Returning false lets a focused control handle the wheel in its usual way.
    if (!control || control->hasFocus()) return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    for (QWidget* w = control->parentWidget(); w; w = w->parentWidget()) {
      auto* area = qobject_cast<QScrollArea*>(w);
      // Passes over areas with nothing to scroll. A slider in a short list that fits its frame
      // thus scrolls the page around the list.
      if (!area || !area->verticalScrollBar()->isVisible()) continue;
      QWheelEvent forwarded(area->viewport()->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                            wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(),
                            wheel->phase(), wheel->inverted(), wheel->source());
      // Sent straight to the scroll bar, which moves by its own wheel rules, including those for
      // touchpads with pixel deltas.
      QCoreApplication::sendEvent(area->verticalScrollBar(), &forwarded);
      break;
    }
    // The event is swallowed even when no scrollable area was found, so the unfocused control
    // stays unchanged in that case too.
    return true;
  }
};

// Returns the label itself when there is no icon, or else a new box that holds both. Callers must
// lay out the returned widget but keep their own pointer to the label for later text changes.
QWidget* withIcon(const QString& symbol, QLabel* text) {
  const QIcon icon = SymbolIcons::icon(symbol);
  if (icon.isNull()) return text;
  auto* box = new QWidget;
  auto* layout = new QHBoxLayout(box);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  auto* image = new QLabel;
  const int size = text->fontMetrics().height();
  image->setPixmap(icon.pixmap(QSize(size, size), text->devicePixelRatioF()));
  image->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  layout->addWidget(image);
  layout->addWidget(text, 1);
  return box;
}

}  // namespace

// The model must not be null, as it is used at once. It is held as a plain pointer and not deleted
// here, so it has to stay alive while the view uses it. The scroll area exists only if the model
// asks for it, and that is decided once, here.
PageView::PageView(PageModel* model, QWidget* parent) : QWidget(parent), model_(model) {
  outer_ = new QVBoxLayout(this);
  outer_->setContentsMargins(0, 0, 0, 0);
  if (model_->scrolls()) {
    scroll_ = new QScrollArea(this);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer_->addWidget(scroll_);
  }
  connect(model_, &PageModel::changed, this, &PageView::render);
  render();
}

// The pointer is good only until the next rebuild(), which clears the table and schedules the old
// widgets for deletion.
QWidget* PageView::widgetFor(const QString& key) const {
  return byKey_.value(key, nullptr);
}

// Runs each time the page is shown, not just the first time, so the model can be told more than
// once that it appeared.
void PageView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  model_->appeared();
}

void PageView::render() {
  QList<Control> tree = model_->controls();
  const QString shape = shapeOf(tree);
  // The new tree has to be in place before either branch runs, since both read shown_. Pointers
  // into the former tree end here.
  shown_ = std::move(tree);
  if (content_ && shape == shape_) {
    updateInPlace();
  } else {
    shape_ = shape;
    rebuild();
  }
}

// Renders even if the model announced no change. A check box that the user ticked but the model
// refused is therefore unticked again.
void PageView::userAction() {
  // Whatever the widget did by itself, show what the model holds.
  render();
}

void PageView::rebuild() {
  // Read before the old content is taken out, which would lose the position.
  const int scrolled = scroll_ ? scroll_->verticalScrollBar()->value() : 0;
  bound_.clear();
  byKey_.clear();
  QWidget* content = scroll_ ? new PageContent : new QWidget;
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(10);
  for (const Control& c : shown_) addChild(layout, c, true);
  bool stretches = false;
  for (const Control& c : shown_) stretches = stretches || c.kind == Kind::list;
  // A list at the top level takes the spare height itself. Without one, this stretch takes it and
  // keeps the controls at the top.
  if (!stretches) layout->addStretch(1);
  if (scroll_) {
    // takeWidget() hands the old content back first, because setWidget() would delete it on the
    // spot, perhaps while one of its widgets is still emitting the signal being handled.
    QWidget* old = scroll_->takeWidget();
    scroll_->setWidget(content);
    if (old) old->deleteLater();
    // Sizes the content before the position is restored: the scroll bar clamps to its range, so
    // with a range still at 0 a saved 300 would become 0.
    content->adjustSize();
    scroll_->verticalScrollBar()->setValue(scrolled);
  } else {
    if (content_) {
      // Out of sight at once: it goes with the next turn of the event loop
      // (it may be the sender of the action being handled).
      outer_->removeWidget(content_);
      content_->hide();
      content_->deleteLater();
    }
    outer_->addWidget(content);
  }
  content_ = content;
  // Values go in with the signals blocked.
  updateInPlace();
}

// The taken letters do not affect the tree's shape, so handing out new access keys needs no
// rebuild.
void PageView::setTakenKeys(const QString& keys) {
  takenKeys_ = keys;
  if (content_) updateInPlace();
}

void PageView::updateInPlace() {
  QList<const Control*> flat;
  flattenInto(shown_, flat);
  QSet<const Control*> fieldLabels;
  fieldLabelsInto(shown_, fieldLabels);
  // Access keys for what the keyboard reaches: buttons first, then the
  // labels of menus, sliders and number fields (without a key such a field
  // is only reached by Tab), then check boxes and choices, each in the
  // page's order, so that where a page has more of them than there are free
  // letters, the last ones go without.
  QStringList titles;
  QList<int> ranks;
  for (const Control* c : flat) {
    if (c->kind == Kind::button) {
      titles << c->text;
      ranks << 0;
    } else if (c->kind == Kind::toggle) {
      titles << c->text;
      ranks << 2;
    } else if (c->kind == Kind::radios) {
      for (const Control::Item& item : c->items) {
        titles << item.text;
        ranks << 2;
      }
    } else if ((c->kind == Kind::picker && !c->text.isEmpty()) || fieldLabels.contains(c)) {
      titles << c->text;
      ranks << 1;
    }
  }
  // Holds positions in titles, sorted by rank. For a toggle, a button and a labelled picker in
  // page order the ranks are 2, 0, 1, so byRank becomes 1, 2, 0 and the button is first to get a
  // letter.
  QList<qsizetype> byRank;
  for (int rank = 0; rank <= 2; ++rank)
    for (qsizetype i = 0; i < titles.size(); ++i)
      if (ranks.at(i) == rank) byRank << i;
  QStringList ranked;
  for (qsizetype i : byRank) ranked << titles.at(i);
  const QStringList markedByRank = accessKeys::assign(ranked, takenKeys_);
  QStringList marked = titles;
  // Puts the marked titles back in page order, which the loop below relies on. It needs assign()
  // to return one string per title, in the order given.
  for (qsizetype k = 0; k < byRank.size(); ++k) marked[byRank.at(k)] = markedByRank.at(k);
  qsizetype next = 0;
  // Both lists have the same length as long as each control registered once; taking the smaller
  // keeps the loop within both.
  const std::size_t n = std::min<std::size_t>(flat.size(), bound_.size());
  for (std::size_t i = 0; i < n; ++i) {
    const Control& c = *flat[qsizetype(i)];
    // A doubled ampersand is shown as a single one, where a lone one would mark an access key.
    QString text = QString(c.text).replace(QLatin1Char('&'), QLatin1String("&&"));
    QStringList items;
    // These tests must pick out the same controls as the loop that filled titles. If one side took
    // a control the other left out, next would slip and each later control would get its
    // neighbour's text.
    if (c.kind == Kind::toggle || c.kind == Kind::button || (c.kind == Kind::picker && !c.text.isEmpty()) ||
        fieldLabels.contains(&c))
      text = marked.value(next++);
    else if (c.kind == Kind::radios)
      for (qsizetype k = 0; k < c.items.size(); ++k) items << marked.value(next++);
    apply(c, bound_[i], text, items);
  }
}

void PageView::addChild(QLayout* layout, const Control& child, bool vertical) {
  if (child.kind == Kind::spacer) {
    // A stretch is no widget, but it still takes an entry so that the positions after it match the
    // tree. apply() skips entries whose widget is null.
    bound_.push_back({child.kind, child.key, nullptr, nullptr});
    if (auto* box = qobject_cast<QBoxLayout*>(layout)) box->addStretch(1);
    return;
  }
  QWidget* w = build(child);
  if (auto* box = qobject_cast<QBoxLayout*>(layout)) {
    if (vertical) {
      box->addWidget(w, child.kind == Kind::list ? 1 : 0);
    } else {
      // In a row a shortened label gets the spare width, as its size policy ignores its text's
      // width and would otherwise claim little room.
      box->addWidget(w, (child.style & Control::elideMiddle) ? 1 : 0, Qt::AlignVCenter);
    }
  } else {
    layout->addWidget(w);
  }
}

// Creates the widget for one control and, through addChild() or directly, for its children. It
// returns what goes into the layout, while bound_ and byKey_ get the widget that holds the value.
// Changing contents such as link texts, dots and checked states are left to apply(), which
// rebuild() reaches through updateInPlace().
QWidget* PageView::build(const Control& c) {
  // Register before the children, so that bound_ follows the tree's depth-
  // first order.
  const std::size_t at = bound_.size();
  bound_.push_back({c.kind, c.key, nullptr, nullptr});
  // These two differ where a control is wrapped: a picker with text returns a box with label and
  // menu, but its value lives in the menu.
  QWidget* result = nullptr;
  QWidget* valueWidget = nullptr;
  QWidget* labelWidget = nullptr;
  // The signal handlers capture this copy. They outlive c, which refers into shown_ and goes away
  // when render() replaces the tree.
  const QString key = c.key;

  switch (c.kind) {
    case Kind::group: {
      auto* box = new SymbolGroupBox(c.symbol);
      box->setSymbolTitle(c.text);
      auto* layout = new QVBoxLayout(box);
      layout->setContentsMargins(8, 6, 8, 8);
      // A negative spacing means that none was set, so a default applies.
      layout->setSpacing(c.spacing >= 0 ? c.spacing : 6);
      for (const Control& child : c.children) addChild(layout, child, true);
      result = valueWidget = box;
      break;
    }
    case Kind::column: {
      auto* w = new QWidget;
      auto* layout = new QVBoxLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
      if (c.spacing >= 0) layout->setSpacing(c.spacing);
      for (const Control& child : c.children) addChild(layout, child, true);
      result = valueWidget = w;
      break;
    }
    case Kind::row: {
      auto* w = new QWidget;
      auto* layout = new QHBoxLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
      if (c.spacing >= 0) layout->setSpacing(c.spacing);
      bool fills = false;
      std::vector<std::size_t> cells;
      for (const Control& child : c.children) {
        // Noted before the cell is added, because a cell with children takes several entries. If a
        // label sits at 5 and a column with two children at 6, the next cell is at 9.
        cells.push_back(bound_.size());
        addChild(layout, child, false);
        // A spacer or a shortened label already takes the spare width, so no stretch is added at
        // the end.
        fills = fills || child.kind == Kind::spacer || (child.style & Control::elideMiddle);
      }
      linkFieldLabels(c.children, cells);
      // Leading-aligned: what is left over goes to the end.
      if (!fills) layout->addStretch(1);
      result = valueWidget = w;
      break;
    }
    case Kind::grid: {
      auto* w = new QWidget;
      auto* layout = new QGridLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setHorizontalSpacing(12);
      layout->setVerticalSpacing(4);
      int columns = 1;
      for (const Control& row : c.children) columns = std::max(columns, int(row.children.size()));
      int line = 0;
      for (const Control& row : c.children) {
        if (row.kind != Kind::row) {
          // In a grid, a child that is not a row is drawn as a line across all columns. It is
          // registered here because build() is not called for it.
          bound_.push_back({row.kind, row.key, nullptr, nullptr});
          auto* rule = new QFrame;
          rule->setFrameShape(QFrame::HLine);
          rule->setFrameShadow(QFrame::Sunken);
          layout->addWidget(rule, line++, 0, 1, columns);
          bound_.back().widget = rule;
          continue;
        }
        // A grid row has no widget of its own, so its entry stays null and serves only to keep the
        // positions in step.
        bound_.push_back({row.kind, row.key, nullptr, nullptr});
        int column = 0;
        std::vector<std::size_t> cells;
        for (const Control& cell : row.children) {
          cells.push_back(bound_.size());
          QWidget* cellWidget = build(cell);
          layout->addWidget(cellWidget, line, column++, Qt::AlignLeft | Qt::AlignVCenter);
        }
        linkFieldLabels(row.children, cells);
        ++line;
      }
      // Columns count from 0, so this is the empty one after the last. It takes the spare width
      // and keeps the real columns together.
      layout->setColumnStretch(columns, 1);
      result = valueWidget = w;
      break;
    }
    case Kind::list: {
      auto* area = new QScrollArea;
      area->setWidgetResizable(true);
      area->setMinimumHeight(c.minHeight);
      area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
      auto* inner = new QWidget;
      inner->setBackgroundRole(QPalette::Base);
      inner->setAutoFillBackground(true);
      auto* layout = new QVBoxLayout(inner);
      layout->setContentsMargins(8, 6, 8, 6);
      layout->setSpacing(c.spacing >= 0 ? c.spacing : 2);
      for (const Control& child : c.children) addChild(layout, child, true);
      layout->addStretch(1);
      area->setWidget(inner);
      result = valueWidget = area;
      break;
    }
    case Kind::toggle: {
      auto* box = new QCheckBox(c.text);
      box->setIcon(SymbolIcons::icon(c.symbol));
      box->setIconSize(QSize(box->fontMetrics().height(), box->fontMetrics().height()));
      if (c.width > 0) box->setFixedWidth(c.width);
      // clicked comes from the user's action and not from setChecked(), so drawing the page does
      // not reach the model.
      connect(box, &QCheckBox::clicked, this, [this, key](bool on) {
        model_->toggle(key, on);
        userAction();
      });
      result = valueWidget = box;
      break;
    }
    case Kind::picker: {
      auto* combo = new QComboBox;
      combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
      // As wide as its longest item where there is room; narrower (the
      // text shortened) where there is not.
      combo->setMinimumWidth(std::min(combo->sizeHint().width(), 160));
      for (const Control::Item& item : c.items) combo->addItem(item.text, item.value);
      // activated is emitted when the user chooses an item, not when the code sets the current
      // index.
      connect(combo, &QComboBox::activated, this, [this, key, combo](int index) {
        model_->pick(key, combo->itemData(index).toString());
        userAction();
      });
      valueWidget = combo;
      if (c.text.isEmpty()) {
        if (c.width > 0) combo->setFixedWidth(c.width);
        result = combo;
      } else {
        auto* w = new QWidget;
        auto* layout = new QHBoxLayout(w);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* text = new QLabel(c.text);
        // Its access key reaches the menu.
        text->setBuddy(combo);
        labelWidget = text;
        if (c.width > 0) {
          layout->addWidget(withIcon(c.symbol, text));
          layout->addWidget(combo, 1);
          // The wanted width grows if label and menu need more: with a width of 200, a label of
          // 120 and a menu of 110, the row becomes 242 wide.
          w->setFixedWidth(std::max(c.width, text->sizeHint().width() + combo->sizeHint().width() + 12));
        } else {
          // A long label wraps before the menu is shortened.
          text->setWordWrap(true);
          combo->setMinimumWidth(combo->sizeHint().width());
          layout->addWidget(withIcon(c.symbol, text), 1);
          layout->addWidget(combo, 0);
        }
        result = w;
      }
      break;
    }
    case Kind::radios: {
      auto* w = new QWidget;
      auto* layout = new QVBoxLayout(w);
      layout->setContentsMargins(0, 0, 0, 0);
      layout->setSpacing(4);
      // The group makes the choices exclude one another and belongs to w, so it goes away with the
      // buttons.
      auto* group = new QButtonGroup(w);
      for (const Control::Item& item : c.items) {
        auto* radio = new QRadioButton(item.text);
        group->addButton(radio);
        layout->addWidget(radio);
        const QString value = item.value;
        connect(radio, &QRadioButton::clicked, this, [this, key, value] {
          model_->pick(key, value);
          userAction();
        });
      }
      result = valueWidget = w;
      break;
    }
    case Kind::button: {
      auto* button = new QPushButton(c.text);
      // In a dialog, an auto-default button could be pressed by Enter typed in some other field.
      button->setAutoDefault(false);
      button->setIcon(SymbolIcons::icon(c.symbol));
      if (c.style & Control::small) {
        QFont font = button->font();
        font.setPointSizeF(font.pointSizeF() * kSmallScale);
        button->setFont(font);
      }
      connect(button, &QPushButton::clicked, this, [this, key] {
        model_->press(key);
        userAction();
      });
      result = valueWidget = button;
      break;
    }
    case Kind::note: {
      auto* label = new QLabel(c.text);
      // Plain text keeps Qt from guessing that a text with angle brackets is rich text.
      label->setTextFormat(Qt::PlainText);
      label->setWordWrap(true);
      label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
      styleText(label, c.style);
      result = valueWidget = label;
      break;
    }
    case Kind::label: {
      // apply() casts by this same style flag. The style is part of the shape, so a change of it
      // rebuilds the widget and the cast stays right.
      QLabel* label = (c.style & Control::elideMiddle) ? new ElidedLabel : new QLabel;
      label->setTextFormat(Qt::PlainText);
      styleText(label, c.style);
      if (c.width > 0) label->setFixedWidth(c.width);
      // With the text's width ignored, a long text cannot widen the page; the layout decides and
      // the label shortens itself.
      if (c.style & Control::elideMiddle) label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
      valueWidget = label;
      result = c.symbol.isEmpty() ? label : withIcon(c.symbol, label);
      break;
    }
    case Kind::slider: {
      auto* slider = new QSlider(Qt::Horizontal);
      slider->setRange(int(c.minimum), int(c.maximum));
      slider->setSingleStep(1);
      slider->setPageStep(1);
      slider->setTickPosition(QSlider::TicksBelow);
      slider->setTickInterval(1);
      if (c.width > 0) slider->setFixedWidth(c.width);
      // Connected after setRange(), which may itself move the value: a range of 5 to 10 shifts the
      // initial 0 to 5, and that must not be stored. valueChanged also fires for setValue(), so
      // apply() has to block signals.
      connect(slider, &QSlider::valueChanged, this, [this, key](int value) {
        model_->setNumber(key, value);
        userAction();
      });
      result = valueWidget = slider;
      break;
    }
    case Kind::number: {
      auto* field = new ClampingSpinBox;
      field->setRange(int(c.minimum), int(c.maximum));
      field->setSingleStep(int(c.step));
      // Typing 250 reports one value when the entry is finished, not 2, 25 and 250 in turn.
      field->setKeyboardTracking(false);
      field->setCorrectionMode(QAbstractSpinBox::CorrectToNearestValue);
      if (c.width > 0) field->setFixedWidth(c.width + 24);
      connect(field, &QSpinBox::valueChanged, this, [this, key](int value) {
        model_->setNumber(key, value);
        userAction();
      });
      result = valueWidget = field;
      break;
    }
    case Kind::link: {
      // Created without text; apply() fills in the link.
      auto* label = new QLabel;
      label->setTextFormat(Qt::RichText);
      label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
      styleText(label, c.style);
      connect(label, &QLabel::linkActivated, this, [this, key] {
        model_->press(key);
        userAction();
      });
      result = valueWidget = label;
      break;
    }
    case Kind::dot: {
      auto* label = new QLabel;
      label->setFixedSize(8, 8);
      result = valueWidget = label;
      break;
    }
    case Kind::spinner: {
      auto* bar = new QProgressBar;
      // Equal limits of 0 make the bar show endless activity rather than progress.
      bar->setRange(0, 0);
      bar->setTextVisible(false);
      bar->setFixedSize(64, 10);
      result = valueWidget = bar;
      break;
    }
    case Kind::divider: {
      auto* rule = new QFrame;
      rule->setFrameShape(QFrame::HLine);
      rule->setFrameShadow(QFrame::Sunken);
      result = valueWidget = rule;
      break;
    }
    // Reached only for a spacer used as a grid cell, where an empty widget holds the place;
    // addChild() handles the others before calling build().
    case Kind::spacer:
      result = valueWidget = new QWidget;
      break;
  }
  // Goes by index, not by a reference kept from the start, because adding the children may have
  // moved the vector's storage.
  bound_[at].widget = valueWidget;
  bound_[at].label = labelWidget;
  guardWheel(c.kind, valueWidget);
  // Controls without a key cannot be looked up. If a key occurs twice, the widget inserted last
  // replaces the earlier one.
  if (!key.isEmpty()) byKey_.insert(key, valueWidget);
  return result;
}

// Must run after the whole row is built, as a label's buddy is the widget created after it.
// apply() later tells naming labels by that buddy.
void PageView::linkFieldLabels(const QList<Control>& cells, const std::vector<std::size_t>& at) {
  for (qsizetype i = 0; i + 1 < cells.size() && std::size_t(i + 1) < at.size(); ++i) {
    if (!namesNext(cells, i)) continue;
    auto* label = qobject_cast<QLabel*>(bound_[at[size_t(i)]].widget);
    QWidget* named = bound_[at[size_t(i + 1)]].widget;
    if (label && named) label->setBuddy(named);
  }
}

void PageView::guardWheel(Control::Kind kind, QWidget* w) {
  QList<QWidget*> controls;
  switch (kind) {
    case Kind::toggle:
    case Kind::picker:
    case Kind::slider:
    case Kind::number:
    case Kind::button:
      controls << w;
      break;
    case Kind::radios:
      // The value widget of a choice is only a container; the wheel events go to the buttons
      // inside it.
      for (QRadioButton* radio : w->findChildren<QRadioButton*>()) controls << radio;
      break;
    default:
      return;
  }
  // One filter serves all controls. It belongs to the view and not to the content, so it survives
  // rebuilds.
  if (!wheelGuard_) wheelGuard_ = new WheelGuard(this);
  for (QWidget* control : controls) {
    // The wheel does not take the focus either: only a click or Tab does.
    if (control->focusPolicy() == Qt::WheelFocus) control->setFocusPolicy(Qt::StrongFocus);
    control->installEventFilter(wheelGuard_);
  }
}

// Brings one widget in line with its control. The casts rely on entry and control being of the
// same kind, which holds because the kind is part of the shape. Signals are blocked where setting
// a value could otherwise be taken for user input.
void PageView::apply(const Control& c, const Bound& b, const QString& text, const QStringList& items) {
  QWidget* w = b.widget;
  if (!w) return;
  w->setEnabled(c.enabled);
  switch (c.kind) {
    case Kind::group:
      static_cast<SymbolGroupBox*>(w)->setSymbolTitle(c.text);
      break;
    case Kind::toggle: {
      auto* box = static_cast<QCheckBox*>(w);
      const QSignalBlocker blocker(box);
      box->setText(text);
      box->setChecked(c.on);
      break;
    }
    case Kind::picker: {
      auto* combo = static_cast<QComboBox*>(w);
      const QSignalBlocker blocker(combo);
      // Stays -1 when no item has the value, which leaves the menu without a selection. With equal
      // values the last item wins.
      int index = -1;
      for (int i = 0; i < c.items.size(); ++i)
        if (c.items.at(i).value == c.value) index = i;
      combo->setCurrentIndex(index);
      if (b.label) static_cast<QLabel*>(b.label)->setText(text);
      break;
    }
    case Kind::radios: {
      // The buttons were added to the container in the order of the items, so position i stands
      // for item i in both lists.
      const QList<QRadioButton*> radios = w->findChildren<QRadioButton*>();
      for (int i = 0; i < radios.size() && i < c.items.size(); ++i) {
        const QSignalBlocker blocker(radios.at(i));
        radios.at(i)->setChecked(c.items.at(i).value == c.value);
        if (i < items.size()) radios.at(i)->setText(items.at(i));
      }
      break;
    }
    case Kind::button:
      static_cast<QPushButton*>(w)->setText(text);
      break;
    case Kind::note:
      static_cast<QLabel*>(w)->setText(c.text);
      break;
    case Kind::label:
      if (c.style & Control::elideMiddle) {
        static_cast<ElidedLabel*>(w)->setFullText(c.text);
      } else if (auto* label = static_cast<QLabel*>(w); label->buddy()) {
        // It names a control: its text carries that control's access key.
        label->setText(text);
      } else {
        // Without a buddy the label shows an ampersand as it is, so the text goes in without
        // doubling.
        label->setText(c.text);
      }
      break;
    case Kind::slider: {
      auto* slider = static_cast<QSlider*>(w);
      // Leaves the handle alone while the user drags it, since each step of the drag also causes a
      // render. The first render after the release sets the model's value again.
      if (slider->isSliderDown()) break;
      const QSignalBlocker blocker(slider);
      slider->setValue(int(c.number));
      break;
    }
    case Kind::number: {
      auto* field = static_cast<QSpinBox*>(w);
      const QSignalBlocker blocker(field);
      field->setValue(int(c.number));
      break;
    }
    case Kind::link:
      static_cast<QLabel*>(w)->setText(linkHtml(c.text));
      break;
    case Kind::dot:
      // Drawn anew each time, so the dot follows both its state and the pixel ratio the widget has
      // now.
      static_cast<QLabel*>(w)->setPixmap(dotPixmap(c.on, w->devicePixelRatioF()));
      break;
    // Containers, spinners and dividers hold no value; for them the enabled state set above is all
    // there is to update.
    default:
      break;
  }
}

}  // namespace tarnwell
