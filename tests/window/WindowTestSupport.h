#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <deque>
#include <functional>
#include <optional>
#include <ostream>

#include "RecordingDesktop.h"
#include "ScriptedAlerts.h"
#include "TestSupport.h"
#include "WindowTestHelpers.h"
#include "window/AlertSpec.h"

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell {
class ArchiveWindowController;
}

namespace tarnwell::test {

// Answers password prompts from a script; records (name, again) asked.
class ScriptedPasswords {
public:
  ScriptedPasswords();
  ~ScriptedPasswords();
  std::deque<std::optional<QString>> answers;
  QList<std::pair<QString, bool>> asked;
};

// Every window test: settings at their defaults, scripted alerts and
// prompts, a recording desktop, and every window closed afterwards.
class WindowTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A ZIP made by Info-ZIP's zip from the files (relative path -> bytes;
  // a path ending in "/" is a folder) in the test folder.
  QString makeZip(const QString& name, const QMap<QString, QByteArray>& files);
  // The same as a 7z, made by 7-Zip's 7zz.
  QString make7z(const QString& name, const QMap<QString, QByteArray>& files);
  // Opens the archive through ArchiveWindowController::open and waits for
  // the first listing, with the watcher's timer off (tests tick it
  // themselves); null when no new window came.
  ArchiveWindowController* openAndWait(const QString& path);

  TempDir dir;
  ScriptedAlerts alerts;
  ScriptedPasswords passwords;
  RecordingDesktop::Installed desktop;
};

// Until the window's queue is empty and nothing counts as busy.
bool waitIdle(ArchiveWindowController* controller, int ms = 30000);
// The entries of an archive file as bsdtar lists them (folders end in "/"),
// sorted: what is on disk, whatever the window thinks.
QStringList listArchive(const QString& archive);
// One entry's bytes as bsdtar unpacks them to its standard output.
QByteArray entryBytes(const QString& archive, const QString& entry);
// Every item below a folder (relative paths, folders too, hidden ones and
// links included), sorted.
QStringList treeOf(const QString& folder);

}  // namespace tarnwell::test
