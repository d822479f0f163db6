#pragma once

#include <QList>
#include <QString>
#include <optional>

namespace tarnwell {

// One element of a Settings page as a plain record: what it shows and its
// state, nothing of the widget that draws it. A page model builds a tree of
// these from the settings and its own state (PageModel::controls); one
// renderer (PageView) turns the tree into widgets; user actions come back to
// the model by the control's key. Tests read the tree to see what the page
// would show.
struct Control {
  enum class Kind {
    group,    // a titled box; children stacked top to bottom
    column,   // children stacked top to bottom, no frame
    row,      // children side by side, centred vertically
    grid,     // children are rows whose cells line up in columns; a divider spans them
    list,     // a framed scrolling list of rows, at least minHeight high
    toggle,   // a check box: on
    picker,   // a pop-up menu of items: value selected (none matches: nothing shown)
    radios,   // a column of radio buttons: value selected
    button,   // a push button
    note,     // small secondary text that wraps
    slider,   // a horizontal slider: number within minimum…maximum
    number,   // a number field with a stepper: number within minimum…maximum by step
    label,    // text, with style
    link,     // a link-style button
    dot,      // a small filled circle: green when on, else orange
    spinner,  // a busy indicator
    divider,  // a line across
    spacer,   // flexible space
  };

  // How a label (or a note) is drawn; flags.
  enum Style : unsigned {
    plain = 0,
    secondary = 1u << 0,    // the secondary text colour
    bold = 1u << 1,         //
    small = 1u << 2,        // the small size of notes
    monospace = 1u << 3,    //
    red = 1u << 4,          // a problem
    headline = 1u << 5,     // the headline font
    elideMiddle = 1u << 6,  // one line, shortened in the middle
  };

  struct Item {
    QString value;
    QString text;
    bool operator==(const Item&) const = default;
  };

  Kind kind = Kind::label;
  // Names the control a user acts on (toggle, picker, radios, button,
  // slider, number, link), unique within its page; empty for the others.
  QString key;
  // The system symbol of its label (the names of the macOS symbol set; the
  // renderer shows a matching icon where the desktop has one).
  QString symbol;
  QString text;
  bool on = false;
  QString value;
  QList<Item> items;
  qint64 number = 0;
  qint64 minimum = 0;
  qint64 maximum = 0;
  qint64 step = 1;
  bool enabled = true;
  unsigned style = plain;
  // A fixed width in pixels; 0 for the natural one.
  int width = 0;
  int minHeight = 0;
  // Space between children (group, column, row, list); -1 for the default.
  int spacing = -1;
  QList<Control> children;

  bool operator==(const Control&) const = default;

  // ---- Makers ---------------------------------------------------------------
  static Control group(const QString& symbol, const QString& text, QList<Control> children);
  static Control column(QList<Control> children, int spacing = -1);
  static Control row(QList<Control> children);
  static Control grid(QList<Control> rows);
  static Control list(QList<Control> rows, int minHeight);
  static Control toggle(const QString& key, const QString& symbol, const QString& text, bool on);
  static Control picker(const QString& key, const QString& symbol, const QString& text, QList<Item> items,
                        const QString& value, int width = 0);
  static Control radios(const QString& key, QList<Item> items, const QString& value);
  static Control button(const QString& key, const QString& symbol, const QString& text, bool enabled = true);
  static Control note(const QString& text);
  static Control slider(const QString& key, qint64 minimum, qint64 maximum, qint64 value, int width);
  static Control numberField(const QString& key, qint64 minimum, qint64 maximum, qint64 step, qint64 value,
                             int width);
  static Control label(const QString& text, unsigned style = plain, const QString& symbol = {});
  static Control link(const QString& key, const QString& text);
  static Control dot(bool green);
  static Control spinner();
  static Control divider();
  static Control spacer();

  // This control with enabled set, or a fixed width.
  Control disabledUnless(bool isEnabled) const;
  Control withWidth(int pixels) const;
};

// Every control of the tree, depth first, parents before their children.
QList<const Control*> flatten(const QList<Control>& tree);
// A copy of the control of that key, or none.
std::optional<Control> findControl(const QList<Control>& tree, const QString& key);

}  // namespace tarnwell
