#pragma once

#include <QList>
#include <QStringList>
#include <deque>
#include <functional>

#include "window/AlertSpec.h"

namespace tarnwell::test {

// Answers every alert from a script instead of showing it: each alert takes
// the next answer (a button index, or a function of the alert); an alert
// with no answer left counts as unexpected and answers -1 (Escape).
class ScriptedAlerts {
public:
  ScriptedAlerts();
  ~ScriptedAlerts();
  void answer(int button) {
    answers.push_back([button](const AlertSpec&) { return button; });
  }
  void answerWith(std::function<int(const AlertSpec&)> f) { answers.push_back(std::move(f)); }
  QStringList messages() const;

  std::deque<std::function<int(const AlertSpec&)>> answers;
  QList<AlertSpec> shown;
  int unexpected = 0;
};

}  // namespace tarnwell::test
