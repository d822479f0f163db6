#pragma once

#include <QDialog>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>

#include "window/AlertSpec.h"

class QPlainTextEdit;
class QPushButton;

namespace tarnwell {

// The program's one alert: an icon by its style, the message in bold, the
// informative text, and the buttons in the order its AlertSpec gives them (Qt's
// message box would reorder them by role). The first button is the default
// (Return), except in a question with a destructive button, whose default is
// the first other button (Cancel); Escape, or closing the alert, answers none
// of them.
//
// Alerts are application-modal and run a nested event loop (NestedLoop).
// Tests install an answerer instead: it receives every alert's AlertSpec and
// returns the button index, and no alert is shown.
class Alert final : public QDialog {
  Q_OBJECT

public:
  // How an alert shows beyond what its AlertSpec says.
  struct Options {
    // Makes the widget shown between the texts and the buttons (the alert
    // takes it); empty for none.
    std::function<QWidget*()> accessory;
    // Stays above every window, centred on the screen of the active window
    // (else the primary screen) and raised by a tenth of its height.
    bool floating = false;
    // A long text to read or copy (what a tool wrote), shown below the
    // informative text in a scrolling, selectable box of bounded height;
    // empty for none.
    QString details;
  };

  explicit Alert(const AlertSpec& alertSpec, QWidget* parent = nullptr);
  Alert(const AlertSpec& alertSpec, const Options& options, QWidget* parent = nullptr);

  // Shows the alert and waits for the answer: the index of the button
  // pressed, or -1. Brings the application to the front first.
  static int run(const AlertSpec& alertSpec, QWidget* parent = nullptr);
  static int run(const AlertSpec& alertSpec, const Options& options, QWidget* parent = nullptr);

  // The top-left corner of a floating alert of size `alert` on a screen
  // whose available area is `available`: centred, then raised by 10% of the
  // area's height.
  static QPoint floatingPosition(QSize alert, QRect available);
  // The index of the button Return presses, or -1 for none.
  static int defaultButton(const AlertSpec& alertSpec);

  using Answerer = std::function<int(const AlertSpec&)>;
  // Answers alerts without showing them (tests); none puts real ones back.
  static void setAnswerer(Answerer answerer);

  // The button that answers `index` (tests press them).
  QPushButton* button(int index) const;
  // The box that shows Options::details, or none.
  QPlainTextEdit* details() const { return details_; }
  int answer() const { return answer_; }

private:
  QList<QPushButton*> buttons_;
  QPlainTextEdit* details_ = nullptr;
  int answer_ = -1;
};

}  // namespace tarnwell
