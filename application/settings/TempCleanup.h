#pragma once

#include <QtGlobal>
#include <optional>

class QWidget;

namespace tarnwell {

class SettingsServices;

// Removes Tarnwell's temporary files, keeping what open archives still use
// (the body of "Remove Temporary Files…" and of Settings ▸ Memory & Disk ▸
// Remove Temp Files Now). Main thread; shows its alerts through `services`
// over `parent`:
// - nothing is removed while a job runs ("Tarnwell is still working.");
// - with archive windows open it first asks, naming how many there are; any
//   answer but "Remove" removes nothing;
// - then every live session drops its caches (memory and the whole-archive
//   folder), each live session's work folder is kept (the copies opened in
//   other applications, inner archives with their unsaved changes), and the
//   rest of the temp root and of the system's per-user root goes;
// - the report names the bytes removed.
// Returns the bytes removed, or none when nothing was (refused, cancelled,
// or no live-work information: liveWork() none).
std::optional<qint64> clearTempFiles(SettingsServices& services, QWidget* parent);

}  // namespace tarnwell
