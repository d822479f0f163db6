#include "ScriptedAlerts.h"

#include "window/Alert.h"

namespace tarnwell::test {

ScriptedAlerts::ScriptedAlerts() {
  Alert::setAnswerer([this](const AlertSpec& spec) {
    shown.append(spec);
    if (answers.empty()) {
      ++unexpected;
      return -1;
    }
    auto next = std::move(answers.front());
    answers.pop_front();
    return next(spec);
  });
}

ScriptedAlerts::~ScriptedAlerts() {
  Alert::setAnswerer({});
}

QStringList ScriptedAlerts::messages() const {
  QStringList list;
  for (const AlertSpec& spec : shown) list << spec.message;
  return list;
}

}  // namespace tarnwell::test
