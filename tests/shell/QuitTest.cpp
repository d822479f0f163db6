// Quitting: the questions while work runs or changed files are out, what
// "Quit Anyway" ends before the clean-up, what the clean-up removes, and a
// quit that is cancelled with nothing on screen.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QAction>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMainWindow>
#include <QTest>
#include <chrono>
#include <thread>

#include "FixtureMakers.h"
#include "ShellFixture.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "model/WorkFolders.h"
#include "platform/FinderRequest.h"
#include "platform/RequestChannel.h"
#include "platform/RequestServer.h"
#include "platform/UserDefaults.h"
#include "session/ArchiveSession.h"
#include "session/JobQueue.h"
#include "settings/SettingsWindow.h"
#include "shell/AppDelegate.h"
#include "shell/FrontDoors.h"
#include "shell/MainMenu.h"
#include "shell/StartWindow.h"
#include "shell/Uninstaller.h"
#include "window/ArchiveWindowController.h"
#include "window/PasswordPrompt.h"
#include "window/ProgressController.h"

namespace tarnwell {
namespace {

using test::waitFor;

// The processes we started that run `name`.
QList<qint64> childrenNamed(const QString& name) {
  // Goes through the numeric folders of /proc and reads each stat file, whose text starts like
  // "4321 (sleep) S 4300". A process that ends between the listing and the open is simply skipped.
  QList<qint64> found;
  QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
  while (it.hasNext()) {
    const QString dirPath = it.next();
    bool number = false;
    const qint64 pid = QFileInfo(dirPath).fileName().toLongLong(&number);
    if (!number) continue;
    QFile stat(dirPath + QStringLiteral("/stat"));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray text = stat.readAll();
    // The name may itself hold spaces and parentheses, so it reaches from the first opening one to
    // the last closing one: "12 (a (b)) S 1" gives "a (b)".
    const qsizetype open = text.indexOf('(');
    const qsizetype close = text.lastIndexOf(')');
    if (open < 0 || close < 0) continue;
    // Skipping the parenthesis and the space after it makes rest[0] the state letter. Z is a
    // process that has ended but was not yet reaped, which must not count as running.
    const QList<QByteArray> rest = text.mid(close + 2).split(' ');
    if (rest.size() < 2 || rest[0] == "Z") continue;
    // Linux keeps only the first 15 characters of a program's name here, so a longer `name` would
    // not match.
    if (text.mid(open + 1, close - open - 1) == name.toUtf8() && test::startedHere(long(pid))) found << pid;
  }
  return found;
}

// Adds to the shell fixture the two things that make a quit ask: a running job and changed files.
// The tests queue button numbers in `alerts`, taken in order as questions come, and read from
// `quits` the status of each quit that went through.
class Quit : public test::ShellTest {
protected:
  // An application job whose tool runs until it is ended.
  void startLongJob(int* ended) {
    // `ended` is counted up when the job finishes, however it finishes, so the caller's variable
    // has to outlive the job.
    ProgressController::start(
        JobQueue::shared(), QStringLiteral("Waiting"), nullptr,
        [](Job& job) {
          Run::run(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, std::nullopt, Run::Sink::discard(),
                   &job);
        },
        [ended](JobError) { ++*ended; });
    // The tool starts some time after the job is queued. Waiting for its process lets callers take
    // its pid at once.
    ASSERT_TRUE(waitFor([] { return !childrenNamed(QStringLiteral("sleep")).isEmpty(); }));
  }
  // An archive window with `count` of its files opened elsewhere and changed.
  ArchiveWindowController* windowWithChangedFiles(int count) {
    // A count of 2 makes f0.txt and f1.txt, and the loop further down opens them by the same
    // names.
    QMap<QString, QByteArray> files;
    for (int i = 0; i < count; ++i) files.insert(QStringLiteral("f%1.txt").arg(i), "original");
    // The number goes up with each call, giving changed1.zip, then changed2.zip, so that one test
    // can have several such windows open.
    ArchiveWindowController::open(makeZip(QStringLiteral("changed%1.zip").arg(++archives_), files));
    ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
    // With watching on, the window could ask its own question about the edits, and that would land
    // among the alerts a test counts.
    c->setWatching(false);
    // An EXPECT, because the ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    EXPECT_TRUE(waitFor([c] { return c->isIdle(); }));
    ArchiveSession& session = *c->levels()[0].session;
    for (int i = 0; i < count; ++i) {
      Job job;
      const QString copy = session.openEntry(*session.index()->entry(QStringLiteral("f%1.txt").arg(i)), job);
      QFile f(copy);
      // Appending makes the 8 bytes of "original" into the 17 of "original and more", so the copy
      // differs in size as well as in content.
      EXPECT_TRUE(f.open(QIODevice::Append));
      f.write(" and more");
      f.close();
      f.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime);
    }
    return c;
  }
  // Each test gets a fixture object of its own, so the numbering starts at 1 again every time.
  int archives_ = 0;
};

// Quits twice with the same job running. Button 1 (Cancel) has to leave the job, its tool and the
// application as they were; button 0 (Quit Anyway) then has to end them in order.
TEST_F(Quit, WhileAJobRunsCancelKeepsEverythingAndQuitAnywayEndsItsToolFirst) {
  int ended = 0;
  startLongJob(&ended);
  const qint64 tool = childrenNamed(QStringLiteral("sleep")).constFirst();

  alerts.answer(1);
  app->requestQuit();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0], AppDelegate::busyAlert());
  EXPECT_EQ(alerts.shown[0].message, QStringLiteral("Tarnwell is still working."));
  EXPECT_EQ(alerts.shown[0].buttons, (QStringList{"Quit Anyway", "Cancel"}));
  EXPECT_EQ(alerts.shown[0].destructive, 0);
  EXPECT_TRUE(quits.isEmpty());
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(test::processAlive(tool));
  EXPECT_NE(app->startWindow(), nullptr) << "nothing was on screen: the start window comes back";

  alerts.answer(0);
  // The tool would sleep for 60 seconds, and a quit that gave up waiting would use all of
  // quitWaitMs. Staying below that limit shows that the job really ended.
  QElapsedTimer clock;
  clock.start();
  app->requestQuit();
  EXPECT_EQ(quits, QList<int>{0});
  EXPECT_EQ(ended, 1) << "the job ended before the quit";
  EXPECT_FALSE(test::processAlive(tool));
  EXPECT_LT(clock.elapsed(), AppDelegate::quitWaitMs);
}

TEST_F(Quit, CountsTheJobsOfClosedWindowsToo) {
  // Work on a window's own queue that does not hold the window open (as
  // Extract All's), still running after the window closed.
  const QString zip = makeZip("w.zip", {{"x", "x"}});
  ArchiveWindowController::open(zip);
  ArchiveWindowController* c = ArchiveWindowController::openWindows()[0];
  ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
  app->showStartWindow();  // so that closing the archive window is not the last
  int ended = 0;
  ProgressController::start(
      c->queue(), QStringLiteral("Extracting"), c->window(),
      [](Job& job) {
        Run::run(QStringLiteral("/bin/sleep"), {QStringLiteral("60")}, std::nullopt, Run::Sink::discard(),
                 &job);
      },
      [&ended](JobError) { ++ended; });
  ASSERT_TRUE(waitFor([] { return !childrenNamed(QStringLiteral("sleep")).isEmpty(); }));
  c->window()->close();
  // From here the window is no longer listed while `ended` is still 0, so the quit has to find the
  // job without going through the open windows.
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_EQ(ended, 0);
  alerts.answer(0);
  app->requestQuit();
  EXPECT_EQ(alerts.messages(), QStringList{"Tarnwell is still working."});
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(quits, QList<int>{0});
}

// Checks the wording first, then that the number is a sum over windows: one changed file in each
// of two windows makes a single question about 2 files.
TEST_F(Quit, NamesTheChangedFilesOneOrMany) {
  EXPECT_EQ(AppDelegate::changedFilesAlert(1).message,
            QStringLiteral("1 file opened from archives changed but was not put back."));
  EXPECT_EQ(AppDelegate::changedFilesAlert(2).message,
            QStringLiteral("2 files opened from archives changed but were not put back."));

  windowWithChangedFiles(1);
  alerts.answer(1);
  app->requestQuit();
  EXPECT_EQ(alerts.messages(), QStringList{"1 file opened from archives changed but was not put back."});
  EXPECT_EQ(
      alerts.shown[0].informative,
      QStringLiteral("Quitting removes Tarnwell’s temporary copies, and the changes with them. To keep them, "
                     "cancel and close each archive window."));
  EXPECT_TRUE(quits.isEmpty());

  // The first window is still open after the cancelled quit, so this one is the second. The
  // earlier question also stays in the list, hence last() below.
  windowWithChangedFiles(1);
  alerts.answer(0);
  app->requestQuit();
  EXPECT_EQ(alerts.messages().last(),
            QStringLiteral("2 files opened from archives changed but were not put back."));
  EXPECT_EQ(quits, QList<int>{0});
}

// "Not Now" to the watcher's question only puts it off: the edit is still
// not in the archive, and quitting would lose it.
TEST_F(Quit, AsksAboutAChangedFileTheWatcherWasToldNotNowAbout) {
  ArchiveSession& session = *windowWithChangedFiles(1)->levels()[0].session;
  // This has to stop the test when it fails, because front() on an empty list is undefined.
  ASSERT_EQ(session.changedOpened().size(), 1u);
  // The flag is the user's answer: false for "Not Now", true for "Don't Ask for This File", as the
  // next test passes it.
  session.markOpened(session.changedOpened().front(), false);
  alerts.answer(1);
  app->requestQuit();
  EXPECT_EQ(alerts.messages(), QStringList{"1 file opened from archives changed but was not put back."});
  EXPECT_TRUE(quits.isEmpty()) << "cancelled";
}

// "Don't Ask for This File" leaves it out, as closing the window does.
TEST_F(Quit, LeavesOutAChangedFileTheUserSaidNotToAskAbout) {
  ArchiveSession& session = *windowWithChangedFiles(1)->levels()[0].session;
  ASSERT_EQ(session.changedOpened().size(), 1u);
  session.markOpened(session.changedOpened().front(), true);
  app->requestQuit();
  EXPECT_TRUE(alerts.messages().isEmpty());
  EXPECT_EQ(quits, QList<int>{0});
}

// The question about work comes first and the one about files second. The job may be ended only
// after both are accepted, so a Cancel at the second still finds it running.
TEST_F(Quit, AsksAboutChangedFilesAfterQuitAnywayWhileWorking) {
  windowWithChangedFiles(1);
  int ended = 0;
  startLongJob(&ended);
  alerts.answer(0);
  alerts.answer(1);
  app->requestQuit();
  EXPECT_EQ(alerts.messages(), (QStringList{"Tarnwell is still working.",
                                            "1 file opened from archives changed but was not put back."}));
  EXPECT_TRUE(quits.isEmpty()) << "cancelled at the second question";
  EXPECT_EQ(ended, 0) << "and the work goes on";
  // The job's callback writes to the local `ended`, so the test stops the job and waits for that
  // write before it returns.
  ProgressController::stopAll();
  ASSERT_TRUE(waitFor([&] { return ended == 1; }));
}

// Runs a whole quit once with the setting off and once with it on. The window's work folder and
// the temporary root must both outlast the first and both be gone after the second.
TEST_F(Quit, RemovesTheTemporaryFilesOnlyWhenTheSettingSays) {
  const QString zip = makeZip("t.zip", {{"x", "x"}});
  for (bool clean : {false, true}) {
    SCOPED_TRACE(clean ? "cleanTempOnClose on" : "cleanTempOnClose off");
    quits.clear();
    Prefs::shared().setCleanTempOnClose(clean);
    ArchiveWindowController::open(zip);
    ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
    ASSERT_TRUE(waitFor([c] { return c->isIdle(); }));
    // The path is read before the quit, while the session is certainly there to ask.
    const QString work = c->levels()[0].session->temp();
    ASSERT_TRUE(QFileInfo(work).isDir());
    app->requestQuit();
    ASSERT_EQ(quits, QList<int>{0});
    EXPECT_EQ(QFileInfo::exists(work), !clean);
    EXPECT_EQ(QFileInfo::exists(tempRoot()), !clean);
    test::closeAllWindows();
    // A delegate that has quit ignores further requests, so the second round needs a new one. The
    // quit handler belongs to the delegate and has to be set again.
    app = std::make_unique<AppDelegate>(ShellHooks{});
    app->setQuitHandler([this](int status) { quits << status; });
  }
}

TEST_F(Quit, GivesAPasswordQuestionNoneWhileWaitingForTheJobs) {
  test::writeTree(dir.file("secret"), {{"a.txt", "secret"}});
  ASSERT_TRUE(test::makeWinZipAes(dir.file("locked.zip"), dir.file("secret"), {"a.txt"}, "pw"));
  int asked = 0;
  // The answerer is shared by the whole program and refers to this test's locals, so it is taken
  // out again right after the quit.
  PasswordPrompt::setAnswerer([&](const QString&, bool) -> std::optional<QString> {
    ++asked;
    return QStringLiteral("pw");
  });
  int done = 0;
  app->doors().unpackArchives({dir.file("locked.zip")}, dir.file("out"), false, [&] { ++done; });
  alerts.answer(0);
  app->requestQuit();
  PasswordPrompt::setAnswerer({});
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(quits, QList<int>{0});
  // The callback runs once even though the job was ended before it unpacked anything.
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(QFileInfo::exists(dir.file("out/a.txt")));
}

TEST_F(Quit, QuitsAtOnceWithNothingToAsk) {
  app->showStartWindow();
  // Goes through the menu's action, so that its connection to the quit is tested too.
  app->actions().action("terminate")->trigger();
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_EQ(quits, QList<int>{0});
  // Once quitting, nothing asks again.
  app->requestQuit();
  EXPECT_EQ(quits, QList<int>{0});
}

// The changed file and the running job would raise both questions in an ordinary quit. Signal 15
// is SIGTERM; the quit follows from the event loop, so the test waits for it, and its status is
// still 0.
TEST_F(Quit, EndsOnASignalWithoutAsking) {
  windowWithChangedFiles(1);
  int ended = 0;
  startLongJob(&ended);
  app->quitOnSignal(15);
  ASSERT_TRUE(waitFor([&] { return !quits.isEmpty(); }));
  EXPECT_TRUE(alerts.shown.isEmpty());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(quits, QList<int>{0});
}

// The uninstaller in the running application: it asks what a quit asks, and
// once confirmed nothing can start or run before the first file goes, and
// the application does not end by itself before the uninstaller ends it.
TEST_F(Quit, UninstallingAsksFirstThenStopsRequestsWatchersAndJobsBeforeRemovingAnything) {
  auto server = std::make_unique<RequestServer>();
  ASSERT_EQ(server->start(), RequestServer::Start::listening) << server->problem().toStdString();
  app->serve(std::move(server));
  ArchiveWindowController::open(makeZip("shown.zip", {{"a.txt", "a"}}));
  ArchiveWindowController* window = ArchiveWindowController::openWindows().last();
  ASSERT_TRUE(waitFor([window] { return window->isIdle(); }));
  // Has to be true now, or finding no watcher later would prove nothing.
  ASSERT_TRUE(window->isWatching());
  const QString requested = makeZip("requested.zip", {{"b.txt", "b"}});
  int ended = 0;
  startLongJob(&ended);
  const qint64 tool = childrenNamed(QStringLiteral("sleep")).constFirst();

  // Every place is an empty folder of the test's: nothing is found there.
  test::TempDir places;
  Uninstaller::Setup setup;
  setup.version = QStringLiteral("1.0");
  setup.build = QStringLiteral("7");
  setup.program = places.file("opt/tarnwell");
  setup.places.configFolder = places.file("config/tarnwell");
  setup.places.settingsDomain = QStringLiteral("com.orbelinworks.tarnwell");
  setup.places.cacheFolder = places.file("cache/tarnwell");
  setup.places.dataFolder = places.file("data/tarnwell");
  setup.places.requestFolder = places.file("runtime/tarnwell");
  setup.places.applicationsFolder = places.file("data/applications");
  setup.places.mimeFolder = places.file("data/mime");
  setup.settings =
      std::make_shared<UserDefaults>(places.file("config/tarnwell/com.orbelinworks.tarnwell.json"));
  // Starts from the application's real hooks, so that asking and stopping are the real thing. Only
  // the three replaced below are the test's own.
  setup.hooks = Uninstaller::Hooks::of(*app);
  // What the first step that changes anything finds.
  struct Seen {
    // Each field starts with the opposite of what is expected at the end, so a value that was
    // never filled in fails its check.
    bool reached = false;
    int running = -1;
    bool toolAlive = true;
    bool watching = true;
    qsizetype windows = -1;
    SendResult request = SendResult::sent;
    bool settingsShown = true;
  } seen;
  setup.hooks.giveBackFileTypes = [&](int) {
    seen.reached = true;
    seen.running = ProgressController::runningCount();
    seen.toolAlive = test::processAlive(tool);
    seen.windows = ArchiveWindowController::openWindows().size();
    // One watching window is enough to turn this true. With no windows it would stay false, which
    // is why their number is recorded as well.
    seen.watching = false;
    for (ArchiveWindowController* c : ArchiveWindowController::openWindows())
      seen.watching |= c->isWatching();
    seen.request = sendRequest("{}", 2000);
    seen.settingsShown = settingsWindow() && settingsWindow()->isVisible();
  };
  setup.hooks.runTool = [](const QString&, const QStringList&) {};
  QStringList revealed;
  // Notes the program instead of ending the process, so that the test can go on after run()
  // returns.
  setup.hooks.revealAndExit = [&](const QString& program) { revealed << program; };

  // Cancel at the quit question: nothing changes, not even the confirmation
  // is asked.
  alerts.answer(1);
  EXPECT_EQ(Uninstaller(setup).run(), Uninstaller::Outcome::cancelled);
  EXPECT_EQ(alerts.messages(), QStringList{AppDelegate::busyAlert().message});
  EXPECT_FALSE(seen.reached);
  EXPECT_TRUE(test::processAlive(tool));
  EXPECT_EQ(ended, 0);
  EXPECT_TRUE(window->isWatching());
  EXPECT_FALSE(app->isQuitting());

  // Going on. While the confirmation is up a request arrives that the
  // socket's thread has read but the main thread not yet carried out; the
  // report's loop turns as a shown alert's would.
  alerts.shown.clear();
  // Three answers in the order of the alerts: the quit question, the confirmation and the report.
  // The last two are functions, which run while their alert is up.
  alerts.answer(0);
  alerts.answers.push_back([&](const AlertSpec&) {
    EXPECT_EQ(sendRequest(FinderRequest{"open", {requested}, {}, {}}.toJson()), SendResult::sent);
    // Sleeping keeps the main thread from turning its event loop, so the request can be read by
    // the socket's thread but not yet acted on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return 0;
  });
  alerts.answers.push_back([](const AlertSpec&) {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    return 0;
  });
  // The Settings window is open on the file types that are about to go back.
  app->showSettings(SettingsTab::fileTypes);
  ASSERT_TRUE(settingsWindow() && settingsWindow()->isVisible());
  EXPECT_EQ(Uninstaller(setup).run(), Uninstaller::Outcome::done);
  EXPECT_FALSE(seen.settingsShown) << "closed before anything goes";
  ASSERT_EQ(alerts.shown.size(), 3);
  EXPECT_EQ(alerts.shown[0], AppDelegate::busyAlert());
  EXPECT_EQ(alerts.shown[1].message, QStringLiteral("Uninstall 1.0 (build 7)?"));
  EXPECT_EQ(alerts.shown[1].destructive, 0);
  EXPECT_EQ(alerts.shown[2].message, QStringLiteral("1.0 (build 7): its data is removed."));
  EXPECT_TRUE(seen.reached);
  EXPECT_EQ(seen.running, 0);
  EXPECT_FALSE(seen.toolAlive);
  EXPECT_EQ(ended, 1);
  EXPECT_FALSE(seen.watching);
  EXPECT_EQ(seen.windows, 1) << "the request read before the stop opened a window";
  EXPECT_EQ(seen.request, SendResult::noServer);
  EXPECT_FALSE(window->window()->isVisible());
  // Exactly one entry after two runs: the cancelled one never got this far.
  EXPECT_EQ(revealed, QStringList{setup.program});
  // A quit caused by the last window closing could still be waiting in the event queue. These
  // turns give it the chance to show itself.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(quits.isEmpty()) << "the last window going ended the application before the uninstaller did";
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);
}

}  // namespace
}  // namespace tarnwell
