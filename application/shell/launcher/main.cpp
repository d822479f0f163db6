// The tarnwell program that users and the desktop start. Most launches find
// Tarnwell running and only hand it their files, so this program does just
// that, with nothing but QtCore loaded: it reads the command line, offers
// the files (or the service) to the running copy and ends; when nobody takes
// them it becomes the application, tarnwell-app beside it, with the same
// arguments (the self-test and the screenshot mode go there directly).
#include <unistd.h>
#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/FinderRequest.h"
#include "platform/RequestChannel.h"
#include "platform/Utf8Locale.h"
#include "shell/CommandLine.h"

namespace {

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

[[noreturn]] void becomeApplication(char** argv, bool offered) {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QByteArray app = QFile::encodeName(QFileInfo(self).absolutePath() + QStringLiteral("/tarnwell-app"));
  // Tells the application that the command line's problems were reported
  // and the running copy was asked already.
  if (offered) ::setenv("TARNWELL_OFFERED", "1", 1);
  std::fflush(stderr);
  ::execv(app.constData(), argv);
  std::fprintf(stderr, "tarnwell: %s cannot be started: %s\n", app.constData(), std::strerror(errno));
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  using tarnwell::CommandLine;
  const CommandLine line = CommandLine::fromMain(argc, argv);
  if (line.mode == CommandLine::Mode::selfTest || line.mode == CommandLine::Mode::snapshot)
    becomeApplication(argv, false);
  for (const QString& problem : line.problems) printLine(problem);
  if (line.exitStatus) return *line.exitStatus;

  const QByteArray bytes = CommandLine::request(line).toJson();
  switch (tarnwell::sendRequest(bytes)) {
    case tarnwell::SendResult::sent:
      return 0;
    case tarnwell::SendResult::notFinished:
      printLine(CommandLine::notTakenText());
      return 1;
    case tarnwell::SendResult::noServer:
    case tarnwell::SendResult::unusable:
      break;
  }
  becomeApplication(argv, true);
}
