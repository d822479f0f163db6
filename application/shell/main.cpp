// The tarnwell program: "--selftest FOLDER" runs the self-test; "tarnwell
// FILE…" opens each archive in a window of its own.
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QStringList>
#include <cstdio>

#include "model/Prefs.h"
#include "platform/Utf8Locale.h"
#include "selftest/SelfTest.h"
#include "session/JobQueue.h"
#include "window/ArchiveWindowController.h"

int main(int argc, char** argv) {
  tarnwell::useUtf8Ctype();
  tarnwell::carryOverOldSettings();

  QStringList args;
  for (int i = 0; i < argc; ++i) args << QFile::decodeName(argv[i]);
  // The first exact "--selftest" decides; as the last argument it is ignored.
  const qsizetype at = args.indexOf(QStringLiteral("--selftest"));
  if (at >= 0 && at + 1 < args.size()) {
    QCoreApplication app(argc, argv);
    return tarnwell::runSelfTest(args.at(at + 1), app);
  }

  // Options this program does not know (and "--selftest" without a folder)
  // are left out; the rest are files.
  QStringList files;
  for (const QString& arg : args.mid(1))
    if (!arg.startsWith(QLatin1String("--"))) files << arg;
  if (files.isEmpty()) {
    std::fputs(
        "usage: tarnwell FILE…   opens each archive in a window\n"
        "       tarnwell --selftest FOLDER\n",
        stdout);
    return 0;
  }
  int status;
  {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Tarnwell"));
    app.setDesktopFileName(QStringLiteral("com.orbelinworks.tarnwell"));
    for (const QString& file : files) tarnwell::ArchiveWindowController::open(file);
    if (tarnwell::ArchiveWindowController::openWindows().isEmpty()) return 1;
    status = app.exec();
    // Work still running when the last window closed (its sessions' clean-up
    // comes last) ends while the application object exists, so that what it
    // posts has a place to go; a job waiting for the user gives up when the
    // application goes.
    tarnwell::JobQueue::waitAll(QDeadlineTimer(5000));
  }
  return status;
}
