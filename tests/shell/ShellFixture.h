#pragma once

#include <gtest/gtest.h>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "RecordingDesktop.h"
#include "ScriptedAlerts.h"
#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "WindowTestHelpers.h"
#include "shell/ArchiveJobs.h"
#include "shell/Panels.h"
#include "window/AlertSpec.h"

namespace tarnwell {
class AppDelegate;
class ArchiveWindowController;
}  // namespace tarnwell

namespace tarnwell::test {

// File panels answered from a script: each takes the next answer (paths, or
// none for Cancel); one with no answer left is cancelled.
class ScriptedPanels {
public:
  ScriptedPanels();
  ~ScriptedPanels();
  std::deque<std::optional<QStringList>> answers;
  QList<PanelSpec> shown;
};

// The new-archive question answered from a script; records what was asked.
class ScriptedNewArchive {
public:
  struct Asked {
    QStringList sources;
    QString title;
    QString prompt;
  };
  ScriptedNewArchive();
  ~ScriptedNewArchive();
  std::deque<std::optional<archiveJobs::NewArchive>> answers;
  QList<Asked> asked;
};

// Every in-process shell test: settings at their defaults, scripted alerts,
// panels and new-archive questions, a recording desktop, an application
// (AppDelegate) whose quits are noted instead of ending the loop, and every
// window closed afterwards.
class ShellTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A ZIP made by Info-ZIP's zip from the files (relative path -> bytes; a
  // path ending in "/" is a folder).
  QString makeZip(const QString& name, const QMap<QString, QByteArray>& files);
  // The new archive the scripted question answers next: `path` as ZIP with
  // the settings' options.
  void answerNewArchive(const QString& path);

  TempDir dir;
  ScriptedAlerts alerts;
  ScriptedPanels panels;
  ScriptedNewArchive newArchives;
  RecordingDesktop::Installed desktop;
  std::unique_ptr<AppDelegate> app;
  QList<int> quits;
};

// ---- The programs as processes ----------------------------------------------

QString tarnwellProgram();
QString finderProgram();

// One tarnwell process with a window log of its own, offscreen unless told
// otherwise; killed at the end of the test if still running.
class TarnwellProcess {
public:
  explicit TarnwellProcess(const QString& logPath);
  ~TarnwellProcess();

  // Extra variables, and ones to remove ("NAME" → none).
  QMap<QString, std::optional<QString>> environment;
  QString workingFolder;

  void start(const QStringList& arguments);
  // Runs to its end (at most `ms`); its exit status, or -1.
  int run(const QStringList& arguments, int ms = 30000);
  bool waitForExit(int ms = 30000);
  // Until the log holds a line "shown<TAB>title" (exactly that title).
  bool waitForShown(const QString& title, int ms = 30000);
  QStringList shownTitles() const;
  // Until the work begun is over: the last line "jobs<TAB>count" of the log
  // reads 0; with `afterShown`, a "jobs" line after the line that shows
  // that window (which starts its listing as it is shown).
  bool waitForNoJobs(const QString& afterShown = QString(), int ms = 30000);
  void terminate();
  qint64 pid() const;
  int exitCode() const;
  bool running() const;
  QByteArray standardError();
  QByteArray standardOutput();
  QProcess& process() { return process_; }

private:
  QString log_;
  QProcess process_;
  QByteArray err_;
  QByteArray out_;
};

// Whether a process of that id is still there (a zombie counts as gone).
bool processAlive(qint64 pid);

// A ZIP of one entry `entry` ("content of " and its name), made with zip in
// dir/name; returns its path.
QString makeOneEntryZip(const TempDir& dir, const QString& name, const QString& entry);

}  // namespace tarnwell::test
