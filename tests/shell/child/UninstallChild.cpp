// The uninstaller as a program of its own for the tests: this copy's real
// uninstall of the folders its environment names, with the quit check and
// the shared alerts answered from the command line and every step noted in a
// log.
//
//   shell_uninstall_child --program TARNWELL --finder PROGRAM --log FILE
//                         --quit yes|no --confirm N [--real-desktop]
//   shell_uninstall_child --first-launch
//   shell_uninstall_child --file-types ours|back ID...
//
// TARNWELL is the copy it stands for (the one beside PROGRAM). With
// --real-desktop the end is the uninstaller's own: the file manager on the
// session bus is asked to show the copy, then the process ends.
// --first-launch puts the desktop entry in place as a normal launch does.
// --file-types takes the formats of those ids over or gives them back, as
// the File Types tab does, and prints the problem met, if any.
//
// Exits 0 through the uninstaller's own end, 3 when it was cancelled.
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QStringList>
#include <cstdio>

#include "model/Prefs.h"
#include "platform/DesktopServices.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "settings/FileTypes.h"
#include "shell/Uninstaller.h"
#include "window/Alert.h"

namespace {

using namespace tarnwell;

QFile logFile;

void note(const QString& line) {
  logFile.write(line.toUtf8() + '\n');
  logFile.flush();
}

// The desktop, but showing a file only notes it.
class NotingDesktop final : public DesktopServices {
public:
  std::optional<App> defaultApp(const QString&) override { return std::nullopt; }
  QList<App> apps(const QString&) override { return {}; }
  QList<App> allApps() override { return {}; }
  std::optional<App> appFromFile(const QString&, QString*) override { return std::nullopt; }
  std::optional<QString> open(const QStringList&, const App&) override { return QStringLiteral("no"); }
  std::optional<QString> moveToTrash(const QString&) override { return QStringLiteral("no"); }
  bool reveal(const QStringList& paths) override {
    note(QStringLiteral("reveal\t") + paths.join('\t'));
    return true;
  }
  std::optional<QString> openLink(const QUrl&) override { return QStringLiteral("no"); }
};

}  // namespace

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const auto value = [&args](const char* name) {
    const qsizetype at = args.indexOf(QLatin1String(name));
    return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
  };
  if (args.contains(QLatin1String("--first-launch"))) {
    const QStringList problems = FileTypes::ensureDesktopEntry();
    for (const QString& problem : problems) std::fprintf(stderr, "%s\n", problem.toUtf8().constData());
    Prefs::shared().defaults()->flush();
    return problems.isEmpty() ? 0 : 1;
  }
  if (const qsizetype at = args.indexOf(QLatin1String("--file-types")); at >= 0) {
    FileTypes types;
    types.set(args.value(at + 1) == QLatin1String("ours"), args.mid(at + 2));
    while (types.isBusy()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    Prefs::shared().defaults()->flush();
    if (types.problem()) std::fprintf(stderr, "%s\n", types.problem()->toUtf8().constData());
    return types.problem() ? 1 : 0;
  }
  logFile.setFileName(value("--log"));
  if (!logFile.open(QIODevice::WriteOnly | QIODevice::Append)) return 2;
  const bool realDesktop = args.contains(QLatin1String("--real-desktop"));
  if (!realDesktop) DesktopServices::install(std::make_shared<NotingDesktop>());

  Uninstaller::Setup setup = Uninstaller::Setup::standard();
  setup.finderProgram = value("--finder");
  setup.program = value("--program");
  const bool quit = value("--quit") == QLatin1String("yes");
  const int confirm = value("--confirm").toInt();
  Uninstaller::Hooks& hooks = setup.hooks;
  hooks.confirmQuit = [quit] {
    note(QStringLiteral("confirmQuit"));
    return quit;
  };
  Alert::setAnswerer([confirm](const AlertSpec& alert) {
    note(QStringLiteral("ask\t") + alert.message + '\t' +
         QString(alert.informative).replace('\n', QStringLiteral("\\n")));
    return alert.buttons.size() > 1 ? confirm : 0;
  });
  hooks.stopRequests = [] { note(QStringLiteral("stopRequests")); };
  hooks.stopJobs = [] { note(QStringLiteral("stopJobs")); };
  hooks.closeWindows = [] { note(QStringLiteral("closeWindows")); };
  if (!realDesktop)
    hooks.revealAndExit = [](const QString& program) {
      // A late write, as a closing window's would be: it must not bring the
      // settings file back.
      Prefs::shared().setLevel(3);
      note(QStringLiteral("exit"));
      DesktopServices::shared().reveal({program});
      ::_exit(0);
    };
  Uninstaller(setup).run();
  note(QStringLiteral("cancelled"));
  return 3;
}
