// The real desktop: GIO's applications and trash, and the file manager's
// ShowItems call on a private session bus. Every test process sets up its
// own applications folder before its first GIO call, because GIO reads the
// folders once.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusContext>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <cstdlib>

#include "PrivateSessionBus.h"
#include "TestSupport.h"
#include "platform/DesktopServices.h"

namespace tarnwell {
namespace {

using test::readFile;
using test::writeFile;

// Stands in for a file manager on the bus: notes what it was asked to show.
class FakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
  // The test thread polls this while ShowItems runs on the thread the object was moved to, so both
  // take the mutex and the list is handed out as a copy.
  QStringList shown() {
    QMutexLocker lock(&mutex_);
    return shown_;
  }

public slots:
  // It must stay a public slot, since registerObject exports the object with ExportAllSlots, and
  // its arguments must match the call on the bus. A later request replaces the list, it does not
  // add to it.
  void ShowItems(const QStringList& uris, const QString&) {
    QMutexLocker lock(&mutex_);
    shown_ = uris;
  }

private:
  QMutex mutex_;
  QStringList shown_;
};

// A file manager on the bus that refuses every request.
class FailingFileManager : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public slots:
  // QDBusContext ties the slot to the call being handled, which sendErrorReply needs. The caller
  // gets a D-Bus error in place of the usual empty reply.
  void ShowItems(const QStringList&, const QString&) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("cannot show them"));
  }
};

// Puts a desktop of the tests' own in place: a viewer script that is the default for text files
// and folders, and a second application to tell it from. Tests open something, then read the
// script's recording to see what was started and how.
class Desktop : public ::testing::Test {
protected:
  // Shared by the tests of the process, unlike the TempDir a test makes for its own files.
  static QString root() { return qEnvironmentVariable("TMPDIR") + QStringLiteral("/desktop"); }
  // The base name of three files: the arguments here, the parent's pid in ".parent" and the open
  // descriptors in ".fds".
  static QString recorded() { return root() + QStringLiteral("/recorded"); }

  // Runs once, before the first test body asks for DesktopServices::shared(), so the variables and
  // the application files are in place by then.
  static void SetUpTestSuite() {
    const QString share = root() + QStringLiteral("/share");
    QDir().mkpath(share);
    // XDG_DATA_DIRS is about to name this folder alone, which hides the system's applications. The
    // link keeps the system's MIME types, without which files and folders would have no known
    // type.
    QFile::link(QStringLiteral("/usr/share/mime"), share + QStringLiteral("/mime"));
    ::setenv("XDG_DATA_DIRS", share.toUtf8().constData(), 1);

    // A viewer that writes its arguments, NUL-separated, and its parent's pid.
    const QString recorder = root() + QStringLiteral("/record.sh");
    // The final mv makes the recording appear in one step, and after the other two files are
    // written. Whoever sees it can read ".parent" and ".fds" as well; moving the mv up would break
    // that.
    writeFile(recorder, QStringLiteral("#!/bin/sh\n"
                                       "out='%1'\n"
                                       "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$out.tmp\"\n"
                                       "echo \"$PPID\" > \"$out.parent\"\n"
                                       "for f in /proc/$$/fd/*; do readlink \"$f\"; done > \"$out.fds\"\n"
                                       "mv \"$out.tmp\" \"$out\"\n")
                            .arg(recorded())
                            .toUtf8());
    // The Exec line names the script itself, not a shell with the script as argument, so it needs
    // the execute bit.
    QFile::setPermissions(recorder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // GIO looks for the user's own applications in this subfolder of the data folder.
    const QString apps = qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/applications");
    // Claiming inode/directory as well lets the reveal tests see a folder being opened: the script
    // then records the folder's path. %F passes the whole list of files to one start.
    writeFile(apps + QStringLiteral("/tarnwell-test-viewer.desktop"),
              QStringLiteral("[Desktop Entry]\nType=Application\nName=Test Viewer\nExec=%1 %F\n"
                             "MimeType=text/plain;inode/directory;\n")
                  .arg(recorder)
                  .toUtf8());
    // It claims text/plain but is not named in mimeapps.list below, so it must turn up among the
    // applications for the type without being the default.
    writeFile(apps + QStringLiteral("/tarnwell-test-other.desktop"),
              QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Other Viewer\nExec=/bin/true %F\n"
                                "MimeType=text/plain;\n"));
    // Kept outside the applications folder, so it is reached through its path alone. Its program
    // does not exist.
    writeFile(root() + QStringLiteral("/broken.desktop"),
              QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Broken\n"
                                "Exec=/nonexistent/tarnwell-viewer %F\n"));
    // Names the default for both types outright; otherwise two applications claim text/plain and
    // the choice between them would be left open.
    writeFile(qEnvironmentVariable("XDG_CONFIG_HOME") + QStringLiteral("/mimeapps.list"),
              QByteArrayLiteral("[Default Applications]\ntext/plain=tarnwell-test-viewer.desktop;\n"
                                "inode/directory=tarnwell-test-viewer.desktop;\n"));
    // Builds the cache in that folder that maps types to applications. GIO reads it to list the
    // applications for a type, so it has to run after the desktop files are written.
    QProcess::execute(QStringLiteral("update-desktop-database"), {apps});
  }

  // A recording left by an earlier test would end waitForRecording at once with the wrong
  // arguments. The empty suffix stands for the recording itself.
  void SetUp() override {
    for (const char* suffix : {"", ".parent", ".fds"}) QFile::remove(recorded() + suffix);
  }

  // The arguments the viewer was started with, once it wrote them.
  static QStringList waitForRecording() {
    // Polls every 20 ms for up to 10 seconds. It sleeps without handling Qt events, so a test
    // whose result depends on this thread's event loop has to run that loop itself first.
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(recorded()) && clock.elapsed() < 10000) QThread::msleep(20);
    // The script ends every argument with a NUL, so "a\0b\0" splits into "a", "b" and an empty
    // last piece, which is dropped. A start without arguments leaves an empty file and gives an
    // empty list.
    QStringList args = QString::fromUtf8(readFile(recorded())).split(QChar(0));
    if (!args.isEmpty() && args.last().isEmpty()) args.removeLast();
    return args;
  }
};

TEST_F(Desktop, KnowsTheDefaultAndTheOtherApplicationsForAType) {
  DesktopServices& desktop = DesktopServices::shared();
  const std::optional<DesktopServices::App> viewer = desktop.defaultApp(QStringLiteral("text/plain"));
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->id, QStringLiteral("tarnwell-test-viewer.desktop"));
  EXPECT_EQ(viewer->name, QStringLiteral("Test Viewer"));

  // Counting the ids instead of comparing the list leaves the order open, and still catches an
  // application that is listed twice.
  const QList<DesktopServices::App> apps = desktop.apps(QStringLiteral("text/plain"));
  QStringList ids;
  for (const DesktopServices::App& app : apps) ids << app.id;
  EXPECT_EQ(ids.count(QStringLiteral("tarnwell-test-viewer.desktop")), 1);
  EXPECT_EQ(ids.count(QStringLiteral("tarnwell-test-other.desktop")), 1);

  // A type that nothing claims gives no application.
  EXPECT_FALSE(desktop.defaultApp(QStringLiteral("application/x-tarnwell-nothing-opens-this")));

  // Every application, whatever types it names, each once.
  QStringList all;
  for (const DesktopServices::App& app : desktop.allApps()) all << app.id;
  EXPECT_EQ(all.count(QStringLiteral("tarnwell-test-viewer.desktop")), 1);
  EXPECT_EQ(all.count(QStringLiteral("tarnwell-test-other.desktop")), 1);
}

TEST_F(Desktop, HandsEachPathToTheApplicationAsOneAbsoluteArgument) {
  test::TempDir dir;
  // A name that starts with a dash and holds a blank, one with a percent sign and a line break,
  // and one that looks like the field codes of an Exec line. A path that is split, unquoted or
  // expanded on the way would change the recording.
  const QStringList names = {QStringLiteral("-a b.txt"), QStringLiteral("100% sure\nnext line.txt"),
                             QStringLiteral("%f %u.txt")};
  QStringList paths;
  for (const QString& name : names) {
    writeFile(dir.file(name), "x");
    paths << dir.file(name);
  }
  DesktopServices& desktop = DesktopServices::shared();
  const std::optional<DesktopServices::App> viewer = desktop.defaultApp(QStringLiteral("text/plain"));
  ASSERT_TRUE(viewer);
  // open() returns the reason it failed, so nullopt means success. The three paths go in one call
  // and have to arrive in one start, in the same order.
  EXPECT_EQ(desktop.open(paths, *viewer), std::nullopt);
  EXPECT_EQ(waitForRecording(), paths);
}

TEST_F(Desktop, TheApplicationRunsDetachedWithNothingOfOursOpen) {
  test::TempDir dir;
  writeFile(dir.file("a.txt"), "x");
  DesktopServices& desktop = DesktopServices::shared();
  const std::optional<DesktopServices::App> viewer = desktop.defaultApp(QStringLiteral("text/plain"));
  ASSERT_TRUE(viewer);
  EXPECT_EQ(desktop.open({dir.file("a.txt")}, *viewer), std::nullopt);
  // Waiting for the recording comes first, because the two files read below are complete once it
  // exists.
  EXPECT_EQ(waitForRecording(), QStringList{dir.file("a.txt")});
  // Its parent is not this process: it lives on when we quit.
  const qint64 parent = readFile(recorded() + ".parent").trimmed().toLongLong();
  // Text that is no number converts to 0, which would pass the comparison with our own pid below.
  // This check rules that out.
  EXPECT_GT(parent, 0);
  EXPECT_NE(parent, QCoreApplication::applicationPid());
  // No descriptor of ours came with it: only what its shell opened (the
  // script, the list being written).
  const QStringList fds = QString::fromUtf8(readFile(recorded() + ".fds")).split('\n', Qt::SkipEmptyParts);
  // The script and its list lie below TMPDIR themselves, so they are skipped before the check on
  // that folder. Other targets, such as /dev/null, are accepted.
  for (const QString& target : fds) {
    if (target.endsWith("record.sh") || target.endsWith(".fds")) continue;
    EXPECT_FALSE(target.contains(QStringLiteral("socket:"))) << target.toStdString();
    EXPECT_FALSE(target.startsWith(qEnvironmentVariable("TMPDIR"))) << target.toStdString();
  }
}

// Each case runs in a helper process of its own, because the folders GIO uses are settled once per
// process and could not be changed here any more.
TEST_F(Desktop, TrashWorksWhenTheDataFolderIsMissing) {
  // Qt's own trash moved files into ./files of the current folder here;
  // ours must use the trash below the data folder, made private.
  struct Case {
    const char* name;
    bool setDataHome;
  };
  for (const Case& k :
       {Case{"XDG_DATA_HOME names a missing folder", true}, Case{"XDG_DATA_HOME unset", false}}) {
    SCOPED_TRACE(k.name);
    test::TempDir dir;
    // The home and the working folder exist, but the data folder is deliberately not made:
    // creating it is part of what is tested.
    QDir().mkpath(dir.file("home"));
    QDir().mkpath(dir.file("cwd"));
    writeFile(dir.file("old draft.txt"), "draft");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.file("home"));
    // Without the variable, the data folder is .local/share below HOME, so the trash is expected
    // there in the second case.
    const QString data = k.setDataHome ? dir.file("missing-data") : dir.file("home/.local/share");
    if (k.setDataHome)
      env.insert("XDG_DATA_HOME", data);
    else
      env.remove("XDG_DATA_HOME");
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.setWorkingDirectory(dir.file("cwd"));
    // TRASH_HELPER is a macro that comes from the build and holds the program to run. It gets the
    // file to trash as its one argument.
    helper.start(QStringLiteral(TRASH_HELPER), {dir.file("old draft.txt")});
    ASSERT_TRUE(helper.waitForFinished(20000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    EXPECT_FALSE(QFileInfo::exists(dir.file("old draft.txt")));
    EXPECT_EQ(readFile(data + "/Trash/files/old draft.txt"), "draft");
    // None of the three bits may be left. A folder with mode 0700 gives an empty set, while 0755
    // would leave all three and fail.
    EXPECT_EQ(
        QFileInfo(data + "/Trash").permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
        QFile::Permissions());
    EXPECT_FALSE(QFileInfo::exists(dir.file("cwd/files")));
  }
}

TEST_F(Desktop, StartsAProgramTheUserPickedWithThePath) {
  test::TempDir dir;
  writeFile(dir.file("notes.txt"), "x");
  DesktopServices& desktop = DesktopServices::shared();
  QString problem;
  // The script is picked directly, without a desktop file, so there is no Exec line to say where
  // the path goes. It still has to arrive as the one argument.
  const std::optional<DesktopServices::App> picked = desktop.appFromFile(root() + "/record.sh", &problem);
  ASSERT_TRUE(picked) << problem.toStdString();
  EXPECT_EQ(desktop.open({dir.file("notes.txt")}, *picked), std::nullopt);
  EXPECT_EQ(waitForRecording(), QStringList{dir.file("notes.txt")});
}

TEST_F(Desktop, GivesTheReasonWhenAnApplicationCannotOpenFiles) {
  test::TempDir dir;
  writeFile(dir.file("plain.txt"), "not a program");
  DesktopServices& desktop = DesktopServices::shared();

  struct Case {
    QString path;
    QString reasonHolds;
  };
  // A desktop file whose program is missing gets a reason of its own. A file without the execute
  // bit and a path with nothing there share the other.
  const QList<Case> cases = {
      {root() + "/broken.desktop", QStringLiteral("not installed")},
      {dir.file("plain.txt"), QStringLiteral("not a program")},
      {dir.file("missing"), QStringLiteral("not a program")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    QString problem;
    EXPECT_FALSE(desktop.appFromFile(c.path, &problem));
    EXPECT_TRUE(problem.contains(c.reasonHolds)) << problem.toStdString();
  }

  // Filled in by hand, this gets past the checks of appFromFile, so the failure has to come from
  // open() itself. The wording is left open, but it may not be empty.
  DesktopServices::App gone;
  gone.program = QStringLiteral("/nonexistent/tarnwell-viewer");
  const std::optional<QString> failed = desktop.open({dir.file("plain.txt")}, gone);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->isEmpty());
}

TEST_F(Desktop, AnApplicationThatNeedsATerminalWhereThereIsNoneGetsASentenceOfOurs) {
  test::TempDir dir;
  writeFile(dir.file("notes.txt"), "n");
  writeFile(dir.file("editor.desktop"),
            QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=Console Editor\n"
                              "Exec=/bin/true %F\nTerminal=true\n"));
  DesktopServices& desktop = DesktopServices::shared();
  QString problem;
  const std::optional<DesktopServices::App> editor =
      desktop.appFromFile(dir.file("editor.desktop"), &problem);
  // Picking the application works; the missing terminal is not reported until it is asked to open
  // something.
  ASSERT_TRUE(editor) << problem.toStdString();

  // No terminal program on the search path.
  QDir().mkpath(dir.file("bin"));
  // PATH is put back before the first check on the result. ASSERT_TRUE leaves the test when it
  // fails, and the tests after it would then run with an empty search path.
  const QByteArray path = qgetenv("PATH");
  ::setenv("PATH", dir.file("bin").toUtf8().constData(), 1);
  const std::optional<QString> failed = desktop.open({dir.file("notes.txt")}, *editor);
  ::setenv("PATH", path.constData(), 1);
  ASSERT_TRUE(failed);
  EXPECT_EQ(
      *failed,
      "“Console Editor” runs in a terminal window, and no terminal program was found. Use Open With… to "
      "choose another app.");
}

TEST_F(Desktop, MovesAFileIntoTheUsersTrash) {
  test::TempDir dir;
  writeFile(dir.file("old draft.txt"), "draft");
  DesktopServices& desktop = DesktopServices::shared();
  EXPECT_EQ(desktop.moveToTrash(dir.file("old draft.txt")), std::nullopt);
  EXPECT_FALSE(QFileInfo::exists(dir.file("old draft.txt")));
  // The same name is expected in the trash, which holds as long as no earlier "old draft.txt" lies
  // there: names in the trash are unique.
  EXPECT_EQ(readFile(qEnvironmentVariable("XDG_DATA_HOME") + "/Trash/files/old draft.txt"), "draft");

  // A file that does not exist gives a reason, so the optional holds a value.
  EXPECT_TRUE(desktop.moveToTrash(dir.file("never there.txt")));
}

TEST_F(Desktop, RevealAsksTheFileManagerOnTheSessionBus) {
  test::PrivateSessionBus bus(root() + "/bus");
  ASSERT_TRUE(bus.started());
  // The fake gets a thread with an event loop of its own, so that it can answer while the test's
  // thread is busy inside reveal().
  QThread thread;
  thread.start();
  FakeFileManager fake;
  fake.moveToThread(&thread);
  // A named connection separate from the one the code under test uses, so the request really
  // crosses the bus. The name is needed again to close it.
  QDBusConnection peer = QDBusConnection::connectToBus(bus.address(), QStringLiteral("fake-file-manager"));
  ASSERT_TRUE(peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                  QDBusConnection::ExportAllSlots));
  // The object is registered before the name is taken, so a caller who finds the service also
  // finds the object.
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  test::TempDir dir;
  writeFile(dir.file("a b.txt"), "a");
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(DesktopServices::shared().reveal({dir.file("a b.txt")}));
  EXPECT_LT(clock.elapsed(), 1000);  // not waited for
  while (fake.shown().isEmpty() && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  // The file manager gets URIs, not paths: the blank in "a b.txt" has to arrive as %20.
  EXPECT_EQ(fake.shown(), QStringList{QUrl::fromLocalFile(dir.file("a b.txt")).toString(QUrl::FullyEncoded)});
  // Gives a wrongly started fallback time to write its recording. Without the pause, the check
  // below could pass before the viewer had run.
  QThread::msleep(300);
  QCoreApplication::processEvents();
  EXPECT_FALSE(QFileInfo::exists(recorded()));

  // The connection closes first, then the thread ends and is waited for, all before the locals go:
  // destroying a QThread that still runs aborts the program.
  QDBusConnection::disconnectFromBus(QStringLiteral("fake-file-manager"));
  thread.quit();
  thread.wait();
}

TEST_F(Desktop, RevealOpensTheFolderWhenTheFileManagerFails) {
  test::PrivateSessionBus bus(root() + "/bus");
  ASSERT_TRUE(bus.started());
  QThread thread;
  thread.start();
  FailingFileManager fake;
  fake.moveToThread(&thread);
  QDBusConnection peer = QDBusConnection::connectToBus(bus.address(), QStringLiteral("failing-file-manager"));
  ASSERT_TRUE(peer.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fake,
                                  QDBusConnection::ExportAllSlots));
  ASSERT_TRUE(peer.registerService(QStringLiteral("org.freedesktop.FileManager1")));

  test::TempDir dir;
  writeFile(dir.file("sub/a.txt"), "a");
  // The result is true although the file manager will refuse, as the refusal is dealt with after
  // the request is sent.
  EXPECT_TRUE(DesktopServices::shared().reveal({dir.file("sub/a.txt")}));
  QElapsedTimer clock;
  clock.start();
  // Handles events while it waits, so that the error reply can be acted on if it comes in through
  // this thread's loop. waitForRecording alone would not do that.
  while (!QFileInfo::exists(recorded()) && clock.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(waitForRecording(), QStringList{dir.file("sub")});

  QDBusConnection::disconnectFromBus(QStringLiteral("failing-file-manager"));
  thread.quit();
  thread.wait();
}

TEST_F(Desktop, RevealOpensTheFolderWhenNoFileManagerAnswers) {
  // A bus without a file manager on it.
  test::PrivateSessionBus bus(root() + "/bus");
  ASSERT_TRUE(bus.started());
  test::TempDir dir;
  writeFile(dir.file("sub/a.txt"), "a");
  writeFile(dir.file("sub/b.txt"), "b");
  // Two files in the same folder: the viewer must get that folder once, not once per file. No
  // events are handled afterwards, so the fallback may not depend on this thread's loop.
  EXPECT_TRUE(DesktopServices::shared().reveal({dir.file("sub/a.txt"), dir.file("sub/b.txt")}));
  EXPECT_EQ(waitForRecording(), QStringList{dir.file("sub")});
}

TEST_F(Desktop, RevealOpensTheFolderWithoutASessionBus) {
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  test::TempDir dir;
  writeFile(dir.file("a.txt"), "a");
  EXPECT_TRUE(DesktopServices::shared().reveal({dir.file("a.txt")}));
  // The file lies directly in the temporary folder, so that folder is what opens.
  EXPECT_EQ(waitForRecording(), QStringList{dir.path()});
}

}  // namespace
}  // namespace tarnwell

#include "DesktopServicesTest.moc"
