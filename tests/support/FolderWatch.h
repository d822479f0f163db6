#pragma once

#include <QString>
#include <functional>

namespace tarnwell::test {

// Waits for something to show below a folder without looking on a clock:
// the folder and every folder that appears below it are watched (inotify),
// and `condition` is asked again after each change there. True once it
// holds; false when it still does not after `timeoutMs` (a bound so that a
// hang ends, never a pace).
bool waitBelow(const QString& folder, const std::function<bool()>& condition, int timeoutMs = 120000);

// The files below `folder` (at any depth, hidden ones too) whose own name
// passes `wanted`, as paths; links and folders left out.
QStringList filesBelow(const QString& folder, const std::function<bool(const QString& name)>& wanted);

}  // namespace tarnwell::test
