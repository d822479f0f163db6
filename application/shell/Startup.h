#pragma once

#include "shell/ShellHooks.h"

namespace tarnwell {

// The tarnwell program from its first line to its exit status:
// 1. a UTF-8 LC_CTYPE and the earlier application's settings carried over
//    (for the screenshot mode into settings kept in memory only);
// 2. "--selftest FOLDER" runs the self-test, "--snapshot ARCHIVE FOLDER" the
//    screenshot mode (runSnapshots; offscreen unless QT_QPA_PLATFORM says
//    otherwise), and nothing below happens;
// 3. the command line's problems go to standard error, and a bad service
//    ends here, as "--help" and "--version" do after printing the usage or
//    the version;
// 4. one running copy: the files (or the service) are offered to a running
//    Tarnwell first, which ends this process with 0;
// 5. no display: one line, status 1;
// 6. the application object (made with argc 1); then this copy takes the
//    request socket (offering once more should another copy have taken it
//    meanwhile); the temp clean-up at launch (only for the copy that holds
//    the socket), the application, the socket served on its own thread, the
//    signals, the window log;
// 7. the command line's files and markers (or the service), the start
//    window a loop turn later, the desktop checks of a normal launch;
// 8. the event loop, then the jobs' last ends (at most 5 s).
int runTarnwell(int argc, char** argv, const ShellHooks& hooks);

}  // namespace tarnwell
