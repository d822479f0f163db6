#pragma once

#include <QString>

#include "selftest/SelfTestGroups.h"

class QCoreApplication;

namespace tarnwell {

// The "--selftest FOLDER" mode: proves end to end, without a window, that
// every engine here makes, lists, unpacks, tests and changes the archives it
// claims, and that split sets, passwords, whole-archive unpacking,
// recompressing, hidden files, archives inside archives and unsafe entry
// paths behave. Prints one line per check and a summary line.
//
// Returns the process's exit status: 2, after one line on standard error
// and nothing else, when the folder is refused (see SelfTestFolder.h);
// otherwise 1 when a check failed and 0 when all passed. The checks run on
// a worker thread while this thread runs `app`'s event loop, which answers
// the sessions' password questions as a window's main thread would.
int runSelfTest(const QString& folder, QCoreApplication& app);

// The run proper on the calling thread: empties and fills the folder (which
// must have passed the folder check), makes the settings private, prints
// the tool lines and runs every group. Throws nothing.
void selfTestDriver(const QString& folder, SelfTestReporter& report, const MainThreadCall& onMain);

}  // namespace tarnwell
