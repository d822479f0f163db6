#pragma once

#include <QDialog>
#include <QWidget>
#include <functional>

#include "window/AlertSpec.h"

class QPushButton;

namespace tarnwell {

// The program's one alert: an icon by its style, the message in bold, the
// informative text, and the buttons in the order the spec gives them (Qt's
// message box would reorder them by role). The first button is the default
// (Return); Escape, or closing the alert, answers none of them.
//
// Alerts are application-modal and run a nested event loop (NestedLoop).
// Tests install an answerer instead: it receives every alert's spec and
// returns the button index, and no alert is shown.
class Alert final : public QDialog {
  Q_OBJECT

public:
  explicit Alert(const AlertSpec& spec, QWidget* parent = nullptr);

  // Shows the alert and waits for the answer: the index of the button
  // pressed, or -1. Brings the application to the front first.
  static int run(const AlertSpec& spec, QWidget* parent = nullptr);

  using Answerer = std::function<int(const AlertSpec&)>;
  // Answers alerts without showing them (tests); none puts real ones back.
  static void setAnswerer(Answerer answerer);

  // The button that answers `index` (tests press them).
  QPushButton* button(int index) const;
  int answer() const { return answer_; }

private:
  QList<QPushButton*> buttons_;
  int answer_ = -1;
};

}  // namespace tarnwell
