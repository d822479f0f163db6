/*
 * Builds the alert shown before a change to a hard-linked archive and turns its answer into yes or
 * no: the prompt wraps the alert in a question that JobQueue::askMain runs, and button 0 counts as
 * yes.
 */
#include "window/SplitLinks.h"

#include "platform/VisibleNames.h"
#include "session/JobQueue.h"
#include "window/Alert.h"

namespace tarnwell {

AlertSpec splitLinksAlert(const QString& archiveName, int otherNames) {
  AlertSpec alertSpec;
  alertSpec.style = AlertSpec::Style::warning;
  const QString quoted = QStringLiteral("“") + visibleName(archiveName) + QStringLiteral("”");
  alertSpec.message = otherNames == 1 ? quoted + QStringLiteral(" has another name.")
                                      : quoted + QStringLiteral(" has ") + QString::number(otherNames) +
                                            QStringLiteral(" other names.");
  alertSpec.informative =
      (otherNames == 1 ? QStringLiteral("The same file is reached under another name (a hard link). ")
                       : QStringLiteral("The same file is reached under other names (hard links). ")) +
      QStringLiteral("A change makes the archive a new file: under ") +
      (otherNames == 1 ? QStringLiteral("the other name") : QStringLiteral("the other names")) +
      QStringLiteral(" the old content stays, without the change.");
  alertSpec.buttons = {QStringLiteral("Change Anyway"), QStringLiteral("Cancel")};
  // An index into buttons: 0 is "Change Anyway", the same index splitLinksPrompt compares the
  // alert's result with, so both depend on the order of the buttons.
  alertSpec.destructive = 0;
  return alertSpec;
}

std::function<bool(int)> splitLinksPrompt(std::function<QString()> name) {
  return [name = std::move(name)](int otherNames) {
    const std::optional<bool> goOn = JobQueue::askMain<bool>(
        [&]() -> std::optional<bool> { return Alert::run(splitLinksAlert(name(), otherNames)) == 0; });
    // An empty optional, meaning no answer came back, counts as a refusal.
    return goOn.value_or(false);
  };
}

}  // namespace tarnwell
