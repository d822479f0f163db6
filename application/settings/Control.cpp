/*
 * Builds the records a settings page is described with and searches trees of them. The makers
 * start from make(), so whatever one does not set keeps the default given in the struct. The
 * finished tree is plain data: flatten() lays it out as pointers into itself, and findControl()
 * searches that list by key.
 */
#include "settings/Control.h"

namespace tarnwell {

namespace {

Control make(Control::Kind kind) {
  Control c;
  c.kind = kind;
  return c;
}

// Appends addresses, not copies. For a row holding a toggle and a label the order is row, toggle,
// label.
void collect(const QList<Control>& tree, QList<const Control*>& out) {
  for (const Control& c : tree) {
    out << &c;
    collect(c.children, out);
  }
}

}  // namespace

Control Control::group(const QString& symbol, const QString& text, QList<Control> children) {
  Control c = make(Kind::group);
  c.symbol = symbol;
  c.text = text;
  c.spacing = 6;
  c.children = std::move(children);
  return c;
}

Control Control::column(QList<Control> children, int spacing) {
  Control c = make(Kind::column);
  c.spacing = spacing;
  c.children = std::move(children);
  return c;
}

Control Control::row(QList<Control> children) {
  Control c = make(Kind::row);
  c.children = std::move(children);
  return c;
}

Control Control::grid(QList<Control> rows) {
  Control c = make(Kind::grid);
  c.children = std::move(rows);
  return c;
}

Control Control::list(QList<Control> rows, int minHeight) {
  Control c = make(Kind::list);
  c.minHeight = minHeight;
  c.children = std::move(rows);
  return c;
}

Control Control::toggle(const QString& key, const QString& symbol, const QString& text, bool on) {
  Control c = make(Kind::toggle);
  c.key = key;
  c.symbol = symbol;
  c.text = text;
  c.on = on;
  return c;
}

// The value is not checked against the items here; it is stored as given.
Control Control::picker(const QString& key, const QString& symbol, const QString& text, QList<Item> items,
                        const QString& value, int width) {
  Control c = make(Kind::picker);
  c.key = key;
  c.symbol = symbol;
  c.text = text;
  c.items = std::move(items);
  c.value = value;
  c.width = width;
  return c;
}

Control Control::radios(const QString& key, QList<Item> items, const QString& value) {
  Control c = make(Kind::radios);
  c.key = key;
  c.items = std::move(items);
  c.value = value;
  return c;
}

Control Control::button(const QString& key, const QString& symbol, const QString& text, bool enabled) {
  Control c = make(Kind::button);
  c.key = key;
  c.symbol = symbol;
  c.text = text;
  c.enabled = enabled;
  return c;
}

Control Control::note(const QString& text) {
  Control c = make(Kind::note);
  c.text = text;
  c.style = secondary | small;
  return c;
}

// The position goes into number, not into the text member value, and is not clamped: one outside
// minimum and maximum is kept as given.
Control Control::slider(const QString& key, qint64 minimum, qint64 maximum, qint64 value, int width) {
  Control c = make(Kind::slider);
  c.key = key;
  c.minimum = minimum;
  c.maximum = maximum;
  c.number = value;
  c.width = width;
  return c;
}

Control Control::numberField(const QString& key, qint64 minimum, qint64 maximum, qint64 step, qint64 value,
                             int width) {
  Control c = make(Kind::number);
  c.key = key;
  c.minimum = minimum;
  c.maximum = maximum;
  c.step = step;
  c.number = value;
  c.width = width;
  return c;
}

Control Control::label(const QString& text, unsigned style, const QString& symbol) {
  Control c = make(Kind::label);
  c.text = text;
  c.style = style;
  c.symbol = symbol;
  return c;
}

Control Control::link(const QString& key, const QString& text) {
  Control c = make(Kind::link);
  c.key = key;
  c.text = text;
  c.style = small;
  return c;
}

Control Control::dot(bool green) {
  Control c = make(Kind::dot);
  c.on = green;
  return c;
}

Control Control::spinner() {
  return make(Kind::spinner);
}

Control Control::divider() {
  return make(Kind::divider);
}

Control Control::spacer() {
  return make(Kind::spacer);
}

// Overwrites the flag rather than combining it: a button made with enabled false comes back
// enabled from disabledUnless(true). Only this record changes; its children keep their own flags.
Control Control::disabledUnless(bool isEnabled) const {
  Control c = *this;
  c.enabled = isEnabled;
  return c;
}

Control Control::withWidth(int pixels) const {
  Control c = *this;
  c.width = pixels;
  return c;
}

// The pointers hold only while the tree lives and its lists stay unchanged, so the caller must not
// pass a temporary and keep the result.
QList<const Control*> flatten(const QList<Control>& tree) {
  QList<const Control*> out;
  collect(tree, out);
  return out;
}

// Controls without a key all carry the empty one, so an empty key finds nothing instead of the
// first of them. If two controls share a key, the first in depth-first order wins.
std::optional<Control> findControl(const QList<Control>& tree, const QString& key) {
  for (const Control* c : flatten(tree))
    if (!key.isEmpty() && c->key == key) return *c;
  return std::nullopt;
}

}  // namespace tarnwell
