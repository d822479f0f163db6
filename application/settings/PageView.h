#pragma once

#include <QHash>
#include <QList>
#include <QPointer>
#include <QWidget>
#include <vector>

#include "settings/Control.h"

class QScrollArea;
class QVBoxLayout;

namespace tarnwell {

class PageModel;

// Draws a page model's control tree as widgets and sends the user's actions
// back to the model by key. Values are set with the widgets' signals
// blocked and only user signals (clicked, activated, a moved slider, an
// edited number) reach the model, so drawing a page never stores anything.
//
// When the model announces a change, a tree of the same shape (the same
// kinds, keys and items in the same places) updates the widgets in place, so
// a slider being dragged or a field being edited stays as it is; a tree of
// another shape is drawn anew, keeping the scroll position. After each user
// action the page is brought back to what the model says (a refused change
// springs back).
//
// The wheel over a control without the keyboard focus scrolls the page and
// changes nothing; with the focus, the control takes it as its own.
class PageView : public QWidget {
  Q_OBJECT
public:
  explicit PageView(PageModel* model, QWidget* parent = nullptr);

  PageModel* model() const { return model_; }
  // The widget that shows the control of that key (tests); null when none.
  QWidget* widgetFor(const QString& key) const;
  // The tree now shown.
  const QList<Control>& shown() const { return shown_; }
  // The access keys the window around the page uses already (its menu bar,
  // its tabs): the page's check boxes, buttons, choices and labelled menus
  // get other letters, none twice.
  void setTakenKeys(const QString& keys);

protected:
  void showEvent(QShowEvent* event) override;

private:
  struct Bound {
    Control::Kind kind;
    QString key;
    QWidget* widget = nullptr;  // the widget that holds the value
    QWidget* label = nullptr;   // a picker's or label's text part, where separate
  };

  void render();
  void rebuild();
  void updateInPlace();
  QWidget* build(const Control& c);
  void addChild(QLayout* layout, const Control& child, bool vertical);
  // `text`: the control's text with its access key; `items`: a choice's
  // items with theirs.
  void apply(const Control& c, const Bound& b, const QString& text, const QStringList& items);
  void userAction();
  void guardWheel(Control::Kind kind, QWidget* w);
  // Gives each label of a row (`cells`, bound at `at`) that names the
  // control after it that control as its buddy.
  void linkFieldLabels(const QList<Control>& cells, const std::vector<std::size_t>& at);

  PageModel* model_;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* outer_ = nullptr;
  QPointer<QWidget> content_;
  QList<Control> shown_;
  QString shape_;
  std::vector<Bound> bound_;
  QHash<QString, QWidget*> byKey_;
  QObject* wheelGuard_ = nullptr;
  QString takenKeys_;
};

}  // namespace tarnwell
