// The tarnwell program that users and the desktop start. Most launches find
// Tarnwell running and only hand it their files, so this program does just
// that, with nothing but QtCore loaded: it reads the command line, offers
// the files (or the service) to the running copy and ends. When nobody takes
// them it becomes the application, with the same arguments (the self-test
// and the screenshot mode go there directly): it loads libtarnwell-app.so
// beside it, the application as a module, and runs the module's main in
// this process, so that what the two share (QtCore and what lies below it)
// is loaded once; without the module it starts tarnwell-app, the same
// application as a program of its own.
#include <dlfcn.h>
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

using Main = int (*)(int, char**);

int becomeApplication(int argc, char** argv, bool offered) {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QString folder = QFileInfo(self).absolutePath();
  // Tells the application that the command line's problems were reported
  // and the running copy was asked already.
  if (offered) ::setenv("TARNWELL_OFFERED", "1", 1);
  std::fflush(stderr);

  const QByteArray module = QFile::encodeName(folder + QStringLiteral("/libtarnwell-app.so"));
  if (QFileInfo::exists(QFile::decodeName(module))) {
    void* handle = ::dlopen(module.constData(), RTLD_LAZY | RTLD_GLOBAL);
    // The module's main is the application's own (the one tarnwell-app
    // has); it runs here as if this program had started with it.
    if (const auto run = handle ? reinterpret_cast<Main>(::dlsym(handle, "main")) : nullptr)
      return run(argc, argv);
    std::fprintf(stderr, "tarnwell: %s cannot be loaded: %s\n", module.constData(), ::dlerror());
  }

  const QByteArray app = QFile::encodeName(folder + QStringLiteral("/tarnwell-app"));
  ::execv(app.constData(), argv);
  std::fprintf(stderr, "tarnwell: %s cannot be started: %s\n", app.constData(), std::strerror(errno));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  using tarnwell::CommandLine;
  const CommandLine line = CommandLine::fromMain(argc, argv);
  if (line.mode == CommandLine::Mode::selfTest || line.mode == CommandLine::Mode::snapshot)
    return becomeApplication(argc, argv, false);
  for (const QString& problem : line.problems) printLine(problem);
  if (!line.output.isEmpty()) {
    const QByteArray text = line.output.toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
  }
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
  return becomeApplication(argc, argv, true);
}
