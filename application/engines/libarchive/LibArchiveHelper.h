#pragma once

namespace tarnwell {

// The helper program's side of LibArchiveWire: tarnwell-libarchive reads
// one request on its standard input, does the work with LibArchiveInProcess
// and answers on its standard output.
namespace LibArchiveHelper {

// Serves one request read from the descriptor `in`, answering on `out`.
// Returns the exit status: 0 when the work was done, 1 when it failed (the
// error was sent and its text written on standard error, where the process
// runner looks for the signs of a refused allocation), 2 when the request
// itself was damaged or the asker went away (the damage is answered too,
// where it still can be).
int serve(int in, int out);

}  // namespace LibArchiveHelper
}  // namespace tarnwell
