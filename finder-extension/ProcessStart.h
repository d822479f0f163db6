#pragma once

#include <QString>
#include <QStringList>

namespace tarnwell {

// Starts `program` with `arguments` directly (no shell), in a new session,
// with standard input, output and error on /dev/null and default signal
// handling, and does not wait for it. `searchPath` looks the program up in
// PATH; otherwise `program` is the path of the executable itself. Returns
// whether the process was started.
bool startDetached(const QString& program, const QStringList& arguments, bool searchPath);

}  // namespace tarnwell
