// tarnwell-libarchive: the helper program in which LibArchiveEngine does its
// archive work, so that an archive that makes libarchive loop, take all
// memory or crash ends this process, never the application. Started by the
// engine through the process runner (which bounds its memory and its time
// without progress); one request on standard input, the answer on standard
// output (LibArchiveWire). Not meant to be run by hand.
#include <csignal>

#include "engines/libarchive/LibArchiveHelper.h"
#include "platform/Utf8Locale.h"

int main() {
  // Names are converted through LC_CTYPE, as in the application.
  tarnwell::useUtf8Ctype();
  // A write to an asker that went away fails instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A write past the file-size limit fails (EFBIG) and is told, rather than
  // ending the process with the archive half written.
  std::signal(SIGXFSZ, SIG_IGN);
  return tarnwell::LibArchiveHelper::serve(0, 1);
}
