/*
 * Puts a lambda in place of the alerts' answerer for the object's lifetime; it records each alert
 * before it looks for an answer, so unexpected ones are in shown too.
 */
#include "ScriptedAlerts.h"

#include "window/Alert.h"

namespace tarnwell::test {

ScriptedAlerts::ScriptedAlerts() {
  Alert::setAnswerer([this](const AlertSpec& alertSpec) {
    shown.append(alertSpec);
    if (answers.empty()) {
      ++unexpected;
      return -1;
    }
    auto next = std::move(answers.front());
    answers.pop_front();
    return next(alertSpec);
  });
}

ScriptedAlerts::~ScriptedAlerts() {
  Alert::setAnswerer({});
}

QStringList ScriptedAlerts::messages() const {
  QStringList list;
  for (const AlertSpec& alertSpec : shown) list << alertSpec.message;
  return list;
}

}  // namespace tarnwell::test
