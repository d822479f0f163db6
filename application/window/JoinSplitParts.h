#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace tarnwell {

// Joins the split sets the files belong to (each set once) into whole files,
// next to their parts or in `destination`: one job on JobQueue::shared() that
// reports its result itself (an alert, or the joined file shown in the file
// manager). `completion` runs exactly once, on the main thread, after the
// job ended (at once when there is nothing to join). Main thread.
//
// The joining job is not written yet: for now this refuses with the system
// beep and completes at once.
void joinSplitParts(const QStringList& files, const std::optional<QString>& destination,
                    std::function<void()> completion);

}  // namespace tarnwell
