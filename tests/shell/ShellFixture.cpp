/*
 * Runs the program for the shell tests in two ways: inside the test process, with its questions
 * answered from scripts, and as child processes. The scripts install handlers that take queued
 * answers in order, and remove them when destroyed. ShellTest puts the settings in place before it
 * makes the application, and closes the windows before it lets the application go. A child is told
 * through its environment where to write its window log, and the waits for windows and jobs read
 * that file again and again. ZIPs are staged in a folder of their own and packed from inside it.
 */
#include "ShellFixture.h"

#include <signal.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include "engines/Engines.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "session/JobQueue.h"
#include "shell/AppDelegate.h"
#include "window/Alert.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"

namespace tarnwell::test {

ScriptedPanels::ScriptedPanels() {
  Panels::setAnswerer([this](const PanelSpec& panelSpec) -> std::optional<QStringList> {
    // Noted before an answer is looked for, so a panel that ends up cancelled is listed too.
    shown.append(panelSpec);
    if (answers.empty()) return std::nullopt;
    std::optional<QStringList> next = answers.front();
    answers.pop_front();
    return next;
  });
}

ScriptedPanels::~ScriptedPanels() {
  // The handler holds a pointer to this object and must not outlive it.
  Panels::setAnswerer({});
}

ScriptedNewArchive::ScriptedNewArchive() {
  archiveJobs::setNewArchiveAsker([this](const QStringList& sources, const QString& title,
                                         const QString& prompt) -> std::optional<archiveJobs::NewArchive> {
    asked.append({sources, title, prompt});
    if (answers.empty()) return std::nullopt;
    std::optional<archiveJobs::NewArchive> next = answers.front();
    answers.pop_front();
    return next;
  });
}

ScriptedNewArchive::~ScriptedNewArchive() {
  archiveJobs::setNewArchiveAsker({});
}

void ShellTest::SetUp() {
  Prefs::shared().resetToDefaults();
  // With no minimum, the tests do not depend on how full the machine's disk is.
  Prefs::shared().setMinFreeDiskGB(0);
  Prefs::shared().setRevealAfterExtract(false);
  app = std::make_unique<AppDelegate>(ShellHooks{});
  app->setQuitHandler([this](int status) { quits << status; });
}

void ShellTest::TearDown() {
  closeAllWindows();
  app.reset();
  // Objects given to deleteLater() would otherwise wait for a later event loop. They go now, while
  // the fixture's folder and scripts still exist.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  Prefs::shared().resetToDefaults();
}

QString ShellTest::makeZip(const QString& name, const QMap<QString, QByteArray>& files) {
  const QString stage = dir.file(QStringLiteral("stage-") + name);
  QDir().mkpath(stage);
  for (auto it = files.begin(); it != files.end(); ++it) {
    if (it.key().endsWith('/'))
      QDir().mkpath(stage + '/' + it.key());
    else
      writeFile(stage + '/' + it.key(), it.value());
  }
  const QString zip = dir.file(name);
  QDir().mkpath(QFileInfo(zip).absolutePath());
  QStringList args{QStringLiteral("-q"), QStringLiteral("-r"), QStringLiteral("-X"), zip};
  // Only the top level is listed, since -r descends by itself. Hidden is needed for names that
  // start with a dot.
  for (const QString& entry : QDir(stage).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    args << entry;
  runTool(QStringLiteral("/usr/bin/zip"), args, stage);
  return zip;
}

// The options are read from the settings at this call, so a test changes the settings first.
void ShellTest::answerNewArchive(const QString& path) {
  archiveJobs::NewArchive answer;
  answer.path = path;
  answer.format = ArchiveFormat::zip;
  answer.options = Engines::createOptionsFromPrefs();
  newArchives.answers.push_back(answer);
}

// ---- Processes -----------------------------------------------------------------------

QString tarnwellProgram() {
  return QStringLiteral(TARNWELL_PROGRAM);
}

QString finderProgram() {
  return QStringLiteral(TARNWELL_FINDER_PROGRAM);
}

TarnwellProcess::TarnwellProcess(const QString& logPath) : log_(logPath) {}

TarnwellProcess::~TarnwellProcess() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(5000);
  }
}

void TarnwellProcess::start(const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("TARNWELL_WINDOW_LOG"), log_);
  // Applied last, so a test can override or remove even the platform and log variables set above.
  for (auto it = environment.begin(); it != environment.end(); ++it) {
    if (it.value())
      env.insert(it.key(), *it.value());
    else
      env.remove(it.key());
  }
  process_.setProcessEnvironment(env);
  if (!workingFolder.isEmpty()) process_.setWorkingDirectory(workingFolder);
  process_.start(tarnwellProgram(), arguments);
  ASSERT_TRUE(process_.waitForStarted(10000)) << process_.errorString().toStdString();
}

// Gives -1 when the time runs out, in which case the process keeps running until the destructor
// kills it, and -2 when it crashed or was killed by a signal.
int TarnwellProcess::run(const QStringList& arguments, int ms) {
  start(arguments);
  if (!waitForExit(ms)) return -1;
  return exitCode();
}

bool TarnwellProcess::waitForExit(int ms) {
  if (process_.state() == QProcess::NotRunning) return true;
  const bool done = process_.waitForFinished(ms);
  err_ += process_.readAllStandardError();
  out_ += process_.readAllStandardOutput();
  return done;
}

// A log that does not exist yet gives an empty list, so callers can poll from the start.
QStringList TarnwellProcess::shownTitles() const {
  QFile file(log_);
  QStringList titles;
  if (!file.open(QIODevice::ReadOnly)) return titles;
  for (const QByteArray& line : file.readAll().split('\n'))
    if (line.startsWith("shown\t")) titles << QString::fromUtf8(line.mid(6));
  // The prefix "shown" and its tab are six bytes, so the title starts at byte 6.
  return titles;
}

// Also stops when the process ends, so a crash fails at once instead of after the full time. The
// second look at the log tells the two outcomes apart.
bool TarnwellProcess::waitForShown(const QString& title, int ms) {
  return waitFor([&] { return shownTitles().contains(title) || process_.state() == QProcess::NotRunning; },
                 ms) &&
         shownTitles().contains(title);
}

bool TarnwellProcess::waitForNoJobs(const QString& afterShown, int ms) {
  const QByteArray shown = "shown\t" + afterShown.toUtf8();
  return waitFor(
      [&] {
        QFile file(log_);
        if (!file.open(QIODevice::ReadOnly)) return false;
        const QList<QByteArray> lines = file.readAll().split('\n');
        qsizetype from = -1;
        if (!afterShown.isEmpty()) {
          from = lines.lastIndexOf(shown);
          if (from < 0) return false;
        }
        // The last "jobs" line after the window's line decides. With "shown A", "jobs 1", "jobs 0"
        // the search starts at the end and finds 0. With "jobs 0", "shown A" it finds nothing
        // after the window and keeps waiting, since that count is older than the window.
        for (qsizetype i = lines.size() - 1; i > from; --i)
          if (lines[i].startsWith("jobs\t")) return lines[i] == "jobs\t0";
        return false;
      },
      ms);
}

void TarnwellProcess::terminate() {
  // Without a running process the id is 0, and kill() with 0 would signal the test's own process
  // group.
  if (process_.state() != QProcess::NotRunning) ::kill(pid_t(process_.processId()), SIGTERM);
}

qint64 TarnwellProcess::pid() const {
  return process_.processId();
}

int TarnwellProcess::exitCode() const {
  if (process_.exitStatus() != QProcess::NormalExit) return -2;
  return process_.exitCode();
}

bool TarnwellProcess::running() const {
  return process_.state() != QProcess::NotRunning;
}

QByteArray TarnwellProcess::standardError() {
  // Reading empties QProcess's buffer, so the text is gathered here and each call returns all of
  // it from the start.
  err_ += process_.readAllStandardError();
  return err_;
}

QByteArray TarnwellProcess::standardOutput() {
  out_ += process_.readAllStandardOutput();
  return out_;
}

bool processAlive(qint64 pid) {
  if (pid <= 0) return false;
  QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return false;
  const QByteArray text = status.readAll();
  // The program name stands in parentheses and may itself contain spaces or parentheses, so the
  // last one counts. In "42 (tar) Z 1" it is at 7 and the state at 9. A zombie keeps its entry
  // until its parent collects it.
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || close + 2 >= text.size() || text.at(close + 2) != 'Z';
}

QString makeOneEntryZip(const TempDir& dir, const QString& name, const QString& entry) {
  const QString stage = dir.file("stage-" + name);
  writeFile(stage + '/' + entry, "content of " + entry.toUtf8());
  runTool("/usr/bin/zip", {"-q", "-r", dir.file(name), entry}, stage);
  return dir.file(name);
}

}  // namespace tarnwell::test
