/*
 * Sets up and clears the shared state around window tests, builds archives for them with command
 * line tools, and reads results back from disk. A test packs its files from a staging folder,
 * opens the archive through openAndWait(), and acts on the controller it gets. waitIdle() runs the
 * event loop until queued work has ended, so it belongs between an action and a look at its
 * result. listArchive() and entryBytes() then ask bsdtar, a program apart from the window, what
 * the archive holds. Preferences and the password answerer are global, so they are put back after
 * each test.
 */
#include "WindowTestSupport.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <QWidget>

#include "model/Prefs.h"
#include "model/Run.h"
#include "session/JobQueue.h"
#include "window/Alert.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"
#include "window/Choosers.h"
#include "window/PasswordPrompt.h"

namespace tarnwell::test {

ScriptedPasswords::ScriptedPasswords() {
  // The answerer captures this, so it must be taken out before the object dies; the destructor
  // does that.
  PasswordPrompt::setAnswerer([this](const QString& name, bool again) -> std::optional<QString> {
    asked.append({name, again});
    // A prompt beyond the script gets no password. With answers "bad" and "good", the third prompt
    // returns nullopt, and asked still records it.
    if (answers.empty()) return std::nullopt;
    std::optional<QString> next;
    next.swap(answers.front());
    answers.pop_front();
    return next;
  });
}

ScriptedPasswords::~ScriptedPasswords() {
  PasswordPrompt::setAnswerer({});
}

void WindowTest::SetUp() {
  Prefs::shared().resetToDefaults();
  Prefs::shared().setMinFreeDiskGB(0);
  Prefs::shared().setCleanTempOnClose(true);
  // Each test's Add Files chooser starts as the run's first does.
  choosers::forgetLastFolder();
}

void WindowTest::TearDown() {
  // Windows close while the preferences are still the test's own and the fixture's scripted
  // members still exist, as members are destroyed after TearDown().
  closeAllWindows();
  Prefs::shared().resetToDefaults();
}

QString WindowTest::makeZip(const QString& name, const QMap<QString, QByteArray>& files) {
  const QString stage = dir.file(QStringLiteral("stage-") + name);
  QDir().mkpath(stage);
  // QMap runs in key order, so "docs/" comes before "docs/readme.txt" and the folder exists when
  // its file is written.
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it.key().endsWith('/'))
      QDir().mkpath(stage + '/' + it.key());
    else
      writeFile(stage + '/' + it.key(), it.value());
  }
  // Lies beside the staging folder, not in it, so the archive cannot pack itself.
  const QString zip = dir.file(name);
  QStringList args{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), zip};
  for (const QString& entry : QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    args << entry;
  if (files.isEmpty()) {
    // zip makes no empty archive: the end record alone is one.
    writeFile(zip, QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
    return zip;
  }
  runTool(QStringLiteral("/usr/bin/zip"), args, stage);
  return zip;
}

QString WindowTest::make7z(const QString& name, const QMap<QString, QByteArray>& files) {
  const QString stage = dir.file(QStringLiteral("stage7-") + name);
  QDir().mkpath(stage);
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it.key().endsWith('/'))
      QDir().mkpath(stage + '/' + it.key());
    else
      writeFile(stage + '/' + it.key(), it.value());
  }
  const QString archive = dir.file(name);
  QStringList args{QStringLiteral("a"), QStringLiteral("-bso0"), QStringLiteral("-bsp0"), archive};
  for (const QString& entry : QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    args << entry;
  // No flag for recursion is needed as with zip: 7zz goes into the folders it is given by name.
  runTool(QStringLiteral("/usr/bin/7zz"), args, stage);
  return archive;
}

ArchiveWindowController* WindowTest::openAndWait(const QString& path) {
  const qsizetype before = ArchiveWindowController::openWindows().size();
  ArchiveWindowController::open(path);
  // The size of the window list is the sign of success: if it has not grown, no new window came
  // and last() would be some earlier one.
  if (ArchiveWindowController::openWindows().size() == before) return nullptr;
  ArchiveWindowController* controller = ArchiveWindowController::openWindows().last();
  // The tests tick the watcher themselves.
  controller->setWatching(false);
  // A timeout is recorded as a failure, but the controller is still returned.
  EXPECT_TRUE(waitIdle(controller));
  return controller;
}

bool waitIdle(ArchiveWindowController* controller, int ms) {
  // The window may close while the loop waits. The QPointer then turns null, which counts as idle,
  // and the deleted controller is not touched.
  QPointer<ArchiveWindowController> weak(controller);
  const bool idle = waitFor([weak] { return !weak || weak->isIdle(); }, ms);
  // A job off the runner (Extract All) has posted its end before the queue
  // fell idle: let it run.
  QCoreApplication::processEvents();
  // A second round serves events that were posted while the first was being handled.
  QCoreApplication::processEvents();
  return idle;
}

QStringList listArchive(const QString& archive) {
  const Run::Output out = Run::run(QStringLiteral("/usr/bin/bsdtar"), {QStringLiteral("-tf"), archive},
                                   std::nullopt, Run::Sink::capture());
  EXPECT_EQ(out.status, 0) << out.err.toStdString();
  // The output ends in a newline, so the split leaves an empty last piece, which is dropped.
  QStringList names = QString::fromUtf8(out.out).split('\n', Qt::SkipEmptyParts);
  names.sort();
  return names;
}

QByteArray entryBytes(const QString& archive, const QString& entry) {
  const Run::Output out = Run::run(QStringLiteral("/usr/bin/bsdtar"),
                                   {QStringLiteral("-xOf"), archive, QStringLiteral("--"), entry},
                                   std::nullopt, Run::Sink::capture());
  EXPECT_EQ(out.status, 0) << out.err.toStdString();
  return out.out;
}

QStringList treeOf(const QString& folder) {
  QStringList items;
  // Without FollowSymlinks, a link to a folder is listed but not entered, so a link that points
  // back up cannot cause a loop.
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) items << QDir(folder).relativeFilePath(it.next());
  // The iterator promises no order; sorting lets tests compare with a fixed list.
  items.sort();
  return items;
}

}  // namespace tarnwell::test
