/*
 * Runs the self-test on a worker thread while the calling thread stays in the application's event
 * loop, and turns the count of failed checks into the exit status. The worker prepares the folder,
 * switches to private settings, then runs the groups in a fixed order, with one context carrying
 * the folder, the reporter and the way back to the main thread. The writers and the memory mode
 * are process-wide preferences, so they are saved before the group that changes them and put back
 * after it.
 */
#include "selftest/SelfTest.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QThread>
#include <cstdio>
#include <thread>

#include "engines/Engines.h"
#include "model/Prefs.h"
#include "selftest/SelfTestFolder.h"
#include "selftest/SelfTestSettings.h"

namespace tarnwell {

const QStringList& samplePaths() {
  static const QStringList paths{QStringLiteral("Docs/readme.txt"), QStringLiteral("Docs/random.bin"),
                                 QStringLiteral("Docs/big.txt"),
                                 QStringLiteral("Docs/Deep/") + sampleUnicodeName()};
  return paths;
}

QString selfTestPassword() {
  return QStringLiteral("m7qzvl");
}
QString rarTestPassword() {
  return QStringLiteral("plum tide");
}

namespace {

void printToolLines(SelfTestReporter& report) {
  for (const Engine* engine : Engines::all()) {
    QString text = QStringLiteral("TOOL  ") + engine->id().rawValue() + QStringLiteral(": ");
    if (engine->isAvailable())
      text += QStringLiteral("available at ") + engine->location().value_or(QStringLiteral("?"));
    else
      text += QStringLiteral("not available");
    report.line(text);
  }
}

}  // namespace

void selfTestDriver(const QString& folder, SelfTestReporter& report, const MainThreadCall& onMain) {
  // Later paths are made by appending to this one, so it has to be absolute and without a trailing
  // slash: from /tmp, "x/../t/" becomes "/tmp/t".
  const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
  resetSelfTestFolder(f);
  // Comes after the reset, which would otherwise remove the settings file just made in the folder,
  // and before the first use of Prefs here.
  if (!useSelfTestSettings(f + QStringLiteral("/.selftest-settings.json"))) {
    // Changing the user's own settings is not an option: report and stop.
    report.reportCheck(QStringLiteral("private settings"), false,
                       QStringLiteral("the settings were in use before the run could copy them"));
    report.summary();
    return;
  }
  writeSampleTree(f);
  printToolLines(report);

  const SelfTestContext ctx{f, report, onMain};
  Prefs& prefs = Prefs::shared();

  // The row loops report their rows' errors themselves; anything else they
  // throw is still a failure, never the end of the run.
  guardedGroup(report, QStringLiteral("formats"), [&] { selfTestFormats(ctx); });
  guardedGroup(report, QStringLiteral("passwords"), [&] { selfTestPasswordRows(ctx); });

  // A copy, since the edit rows replace the map. guardedGroup turns a throw into a failed check,
  // so the restoring lines below are reached either way.
  const Prefs::StringMap writers = prefs.writers();
  prefs.setVerifyAfterEdit(true);
  guardedGroup(report, QStringLiteral("edits"), [&] { selfTestEditRows(ctx); });
  prefs.setWriters(writers);
  prefs.storeMap(writers, QStringLiteral("writers"));

  guardedGroup(report, QStringLiteral("split rows"), [&] { selfTestSplitRows(ctx); });
  guardedGroup(report, QStringLiteral("split parts"), [&] { selfTestSplitParts(ctx); });
  guardedGroup(report, QStringLiteral("rar and unrar"), [&] { selfTestRar(ctx); });

  const Prefs::MemoryMode mode = prefs.memoryMode();
  prefs.setMemoryMode(Prefs::MemoryMode::wholeArchive);
  guardedGroup(report, QStringLiteral("whole-archive mode"), [&] { selfTestWholeArchive(ctx); });
  prefs.setMemoryMode(mode);

  guardedGroup(report, QStringLiteral("recompress"), [&] { selfTestRecompress(ctx); });
  guardedGroup(report, QStringLiteral("hidden files"), [&] { selfTestHiddenFiles(ctx); });
  guardedGroup(report, QStringLiteral("archive inside an archive"), [&] { selfTestInnerArchive(ctx); });
  guardedGroup(report, QStringLiteral("zip-slip"), [&] { selfTestUnsafePath(ctx); });

  report.summary();
}

int runSelfTest(const QString& folder, QCoreApplication& app) {
  if (const auto reason = selfTestFolderRefusal(folder, QDir::homePath())) {
    const QByteArray line = selfTestRefusalLine(folder, *reason).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
    std::fflush(stderr);
    return 2;
  }
  // The main thread answers what the run asks of it, as a window would.
  QObject* mainContext = &app;
  // Blocks the worker until the main thread has run the call, so a call may refer to the worker's
  // locals. On the main thread itself a blocking queued call would deadlock, hence the direct
  // branch.
  const MainThreadCall onMain = [mainContext](const std::function<void()>& call) {
    if (QThread::currentThread() == mainContext->thread())
      call();
    else
      QMetaObject::invokeMethod(mainContext, call, Qt::BlockingQueuedConnection);
  };
  SelfTestReporter report;
  std::thread worker([&] {
    selfTestDriver(folder, report, onMain);
    const int status = report.failedCount() > 0 ? 1 : 0;
    // Queued, so that a run that ends before exec() has started still stops the loop: the event
    // waits until the loop takes it.
    QMetaObject::invokeMethod(
        mainContext, [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
  });
  const int status = app.exec();
  // The worker uses this function's locals by reference, so it must have ended before they go.
  worker.join();
  return status;
}

}  // namespace tarnwell
