#include "shell/Startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QIcon>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/FinderRequest.h"
#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "selftest/SelfTest.h"
#include "session/JobQueue.h"
#include "shell/AccessKeyLog.h"
#include "shell/AppDelegate.h"
#include "shell/AppIcons.h"
#include "shell/BackgroundTask.h"
#include "shell/CommandLine.h"
#include "shell/DisplayCheck.h"
#include "shell/FontWarmup.h"
#include "shell/RequestDispatcher.h"
#include "shell/SignalPipe.h"
#include "shell/SingleInstance.h"
#include "shell/WindowLog.h"

namespace tarnwell {

namespace {

struct SettingsFlush {
  ~SettingsFlush() { UserDefaults::standard()->flush(); }
};

void printLine(const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
  std::fflush(stderr);
}

}  // namespace

int runTarnwell(int argc, char** argv, const ShellHooks& hooks) {
  useUtf8Ctype();
  FontWarmup warmup;
  const CommandLine line = CommandLine::fromMain(argc, argv);
  // The screenshot mode leaves the user's settings as they are: it reads
  // them, and what it changes (the windows' state, its own choices) stays
  // in memory.
  if (line.mode == CommandLine::Mode::snapshot) UserDefaults::keepAllInMemory();
  carryOverOldSettings();
  // What the carry-over left in memory reaches the file however this ends.
  const SettingsFlush flushAtEnd;

  if (line.mode == CommandLine::Mode::selfTest) {
    QCoreApplication app(argc, argv);
    return runSelfTest(line.selfTestFolder, app);
  }
  if (line.mode == CommandLine::Mode::snapshot) {
    if (!hooks.runSnapshots) {
      printLine(QStringLiteral("tarnwell: this build has no screenshot mode."));
      return 2;
    }
    // Pictures need no screen: offscreen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    if (const QString problem = DisplayCheck::problemInEnvironment(); !problem.isEmpty()) {
      printLine(problem);
      return 1;
    }
    std::unique_ptr<QApplication> app = DisplayCheck::makeApplication(argv[0]);
    app->setApplicationName(QStringLiteral("Tarnwell"));
    app->setDesktopFileName(QStringLiteral("com.orbelinworks.tarnwell"));
    QApplication::setWindowIcon(AppIcons::application());
    return hooks.runSnapshots(line.snapshotArchive, line.snapshotFolder);
  }

  // The tarnwell program did these two steps already when it started this
  // one (the variable goes at once, so that no child sees it).
  const bool offered = qEnvironmentVariableIsSet("TARNWELL_OFFERED");
  qunsetenv("TARNWELL_OFFERED");
  if (!offered) {
    for (const QString& problem : line.problems) printLine(problem);
    if (!line.output.isEmpty()) {
      const QByteArray text = line.output.toUtf8();
      std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    }
  }
  if (line.exitStatus) return *line.exitStatus;

  // One running copy per user: offer the request first.
  const FinderRequest request = CommandLine::request(line);
  const QByteArray bytes = request.toJson();
  const SendResult first = offered ? SendResult::noServer : sendRequest(bytes);
  if (first == SendResult::sent) return 0;
  if (first == SendResult::notFinished) {
    printLine(instanceMessage(InstanceOutcome::notTaken));
    return 1;
  }

  // Nobody took it: this copy runs, if it can show windows at all. The
  // socket is taken only once the display is known to work, so that a copy
  // that cannot run leaves nothing behind.
  if (const QString problem = DisplayCheck::problemInEnvironment(); !problem.isEmpty()) {
    printLine(problem);
    return 1;
  }
  int status = 0;
  {
    std::unique_ptr<QApplication> app = DisplayCheck::makeApplication(argv[0]);

    auto server = std::make_unique<RequestServer>();
    InstanceSteps steps;
    steps.send = [&bytes] { return sendRequest(bytes); };
    steps.start = [&server] { return server->start(); };
    steps.pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    const InstanceOutcome outcome = decideInstance(steps);
    switch (outcome) {
      case InstanceOutcome::handedOver:
        return 0;
      case InstanceOutcome::notTaken:
      case InstanceOutcome::inUse:
        printLine(instanceMessage(outcome));
        return 1;
      case InstanceOutcome::withoutServer:
        printLine(instanceMessage(outcome, server->problem()));
        server.reset();
        break;
      case InstanceOutcome::serving:
        break;
    }

    warmup.applicationMade();
    app->setApplicationName(QStringLiteral("Tarnwell"));
    app->setDesktopFileName(QStringLiteral("com.orbelinworks.tarnwell"));
    QApplication::setWindowIcon(AppIcons::application());

    // What another running copy still uses in the temp root is held by it,
    // and stays.
    if (Prefs::shared().cleanTempAtLaunch()) removeTempFolders();

    AppDelegate delegate(hooks);
    if (line.finderRequest) delegate.setLaunchedForFinderRequest();
    if (server) delegate.serve(std::move(server));
    SignalPipe signalPipe([&delegate](int number) { delegate.quitOnSignal(number); });
    WindowLog::installFromEnvironment(&delegate);
    AccessKeyLog::installFromEnvironment(&delegate);

    warmup.wait();
    if (line.mode == CommandLine::Mode::service) {
      delegate.finishLaunching({});
      delegate.dispatcher().handle(request);
    } else {
      delegate.finishLaunching(line.items);
      delegate.startDesktopChecks();
    }
    // Settings left unwritten at launch, once the first window is up.
    BackgroundTask settingsFlush(1000, [](const std::atomic<bool>&) { UserDefaults::standard()->flush(); });
    status = app->exec();
    // Work still running (its sessions' clean-up comes last) ends while the
    // application object exists, so that what it posts has a place to go.
    JobQueue::waitAll(QDeadlineTimer(5000));
  }
  return status;
}

}  // namespace tarnwell
