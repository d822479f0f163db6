// Window jobs: the progress panel's timing and status text, Stop on a real
// tool, busy counting every queued job, and what closing does to jobs that
// have not ended.
#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <atomic>

#include "WindowTestSupport.h"
#include "model/ArchiveError.h"
#include "model/Run.h"
#include "session/JobQueue.h"
#include "window/ArchiveWindowController.h"
#include "window/ProgressController.h"

namespace tarnwell::test {
namespace {

class Jobs : public WindowTest {
protected:
  ArchiveWindowController* window() {
    ArchiveWindowController* c = openAndWait(makeZip("jobs.zip", {{"a.txt", "alpha"}}));
    if (c) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(c->window(), 30000));
    }
    return c;
  }
};

TEST_F(Jobs, ThePanelStaysAwayForShortJobsAndComesUpOnTheWindowAfterAWhile) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  // The panel is due showDelayMs after the start (a timer may fire up to 5%
  // early). What the test sees is judged against the clock, so that a
  // loaded machine, on which a quick job can take longer than that, proves
  // nothing either way rather than failing.
  const qint64 due = ProgressController::showDelayMs * 95 / 100;
  int ends = 0;
  qint64 endedAt = 0;
  QElapsedTimer sinceStart;
  sinceStart.start();
  QPointer<ProgressController> quick = c->runJob(
      "Quick", [](Job&) {},
      [&](const JobError& e) {
        ends += e ? 100 : 1;
        endedAt = sinceStart.elapsed();
      });
  bool quickShown = false;
  ASSERT_TRUE(waitFor([&] {
    if (quick && quick->isShown()) quickShown = true;
    return ends > 0;
  }));
  EXPECT_TRUE(!quickShown || endedAt >= due)
      << "a job that ended " << endedAt << " ms after its start showed its panel";
  EXPECT_EQ(ends, 1);

  std::atomic<bool> release{false};
  sinceStart.restart();
  QPointer<ProgressController> slow = c->runJob("Slow", [&](Job&) {
    while (!release) QThread::msleep(5);
  });
  bool early = false;
  ASSERT_TRUE(waitFor([&] {
    const qint64 now = sinceStart.elapsed();
    const bool shown = slow && slow->isShown();
    if (shown && now < due) early = true;
    return shown;
  }));
  EXPECT_FALSE(early) << "the panel came before it was due";
  ASSERT_NE(slow->panel(), nullptr);
  EXPECT_EQ(slow->panel()->windowModality(), Qt::WindowModal);
  EXPECT_EQ(slow->panel()->parentWidget(), c->window());
  EXPECT_EQ(slow->panel()->windowTitle(), "Slow");
  EXPECT_TRUE(slow->panel()->isVisible());
  // Stop has a letter of its own, as every button of every window.
  EXPECT_EQ(expectAccessKeysEverywhere(slow->panel()), QStringList{"&Stop"});
  shoot(c->window(), "progress-window");
  shoot(slow->panel(), "progress-panel");
  release = true;
  ASSERT_TRUE(waitIdle(c));
  EXPECT_TRUE(waitFor([&] { return !slow; }));  // the panel and its controller are gone
}

// The panel holds the window's keys while it is up; Quit still answers there,
// so that the user can leave the program (and be asked about the running job)
// without stopping it first.
TEST_F(Jobs, QuitStillAnswersWhileThePanelHoldsTheWindow) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  auto* quit = new QAction(QStringLiteral("Quit"), c->window());
  quit->setObjectName(QStringLiteral("terminate"));
  quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  quit->setShortcutContext(Qt::WindowShortcut);
  c->window()->addAction(quit);
  int quits = 0;
  QObject::connect(quit, &QAction::triggered, quit, [&] { ++quits; });

  std::atomic<bool> release{false};
  QPointer<ProgressController> slow = c->runJob("Slow", [&](Job&) {
    while (!release) QThread::msleep(5);
  });
  ASSERT_TRUE(waitFor([&] { return slow && slow->isShown(); }));
  QWidget* panel = slow->panel();
  ASSERT_NE(panel, nullptr);
  panel->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(panel, 30000));
  QTest::keyClick(panel, Qt::Key_Q, Qt::ControlModifier);
  EXPECT_EQ(quits, 1);
  release = true;
  ASSERT_TRUE(waitIdle(c));
}

// The panel passes the window's close on: the window's Close keys reach the
// window, which says why it stays.
TEST_F(Jobs, ClosingThroughThePanelSaysTheWindowIsStillWorking) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  auto* close = new QAction(QStringLiteral("Close"), c->window());
  close->setObjectName(QStringLiteral("performClose"));
  close->setShortcut(QKeySequence(QStringLiteral("Ctrl+W")));
  close->setShortcutContext(Qt::WindowShortcut);
  c->window()->addAction(close);
  QPointer<QMainWindow> main(c->window());
  QObject::connect(close, &QAction::triggered, close, [main] {
    if (main) main->close();
  });

  QSemaphore gate;
  QPointer<ProgressController> slow = c->runJob("Slow", [&](Job&) { gate.acquire(); });
  ASSERT_TRUE(waitFor([&] { return slow && slow->isShown(); }));
  QDialog* panel = slow->panel();
  ASSERT_NE(panel, nullptr);
  EXPECT_TRUE(ProgressController::blocksWindow(c->window()));
  // The panel carries the window's Close, keys and all (Ctrl+W pressed on
  // it is shown on a real X server).
  QAction* carried = nullptr;
  for (QAction* a : panel->actions())
    if (a->objectName() == QLatin1String("performClose")) carried = a;
  ASSERT_EQ(carried, close);
  EXPECT_EQ(carried->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));

  const QString stillWorking = QStringLiteral("Tarnwell is still working on this archive.");
  alerts.answer(0);
  carried->trigger();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, stillWorking);
  EXPECT_EQ(alerts.shown[0].informative,
            QStringLiteral("Press Stop in the progress window, or wait for it to finish."));

  // (The desktop's own close of the panel, and of the window under it, are
  // shown on a real X server too: RealDisplayEdits.)
  EXPECT_TRUE(slow && slow->isRunning()) << "the job was stopped";
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);

  gate.release();
  ASSERT_TRUE(waitIdle(c));
  EXPECT_FALSE(ProgressController::blocksWindow(c->window()));
}

TEST_F(Jobs, ThePanelWaitsWhileAQuestionTheJobAskedIsOpen) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> release{false};
  QPointer<ProgressController> slow = c->runJob("Slow", [&](Job&) {
    while (!release) QThread::msleep(5);
  });
  // The job asks something (a password) before its panel is due: the
  // question stays in front, the panel does not come up over it.
  QDialog question;
  question.setWindowModality(Qt::ApplicationModal);
  question.show();
  QTest::qWait(ProgressController::showDelayMs * 2 + 200);
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->isShown());
  question.close();
  EXPECT_TRUE(
      waitFor([&] { return slow && slow->isShown() && slow->panel() && slow->panel()->isVisible(); }));
  release = true;
  ASSERT_TRUE(waitIdle(c));
}

TEST_F(Jobs, AThousandStatusTextsSetTheLabelOnceToTheLast) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> sent{false};
  std::atomic<bool> release{false};
  QPointer<ProgressController> pc = c->runJob("Counting", [&](Job& job) {
    for (int i = 1; i <= 1000; ++i) job.status(QString("item %1").arg(i));
    sent = true;
    while (!release) QThread::msleep(5);
  });
  // The job sends them all while this thread takes no events: sending never
  // waits for the window.
  QDeadlineTimer deadline(30000);
  while (!sent && !deadline.hasExpired()) QThread::yieldCurrentThread();
  ASSERT_TRUE(sent) << "a status text waited for the main thread";
  ASSERT_TRUE(waitFor([&] { return pc && pc->statusText() == "item 1000"; }));
  EXPECT_EQ(pc->statusRefreshes(), 1);
  release = true;
  ASSERT_TRUE(waitIdle(c));
}

TEST_F(Jobs, StopEndsARealToolAndShowsNothing) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  std::optional<JobError> result;
  QElapsedTimer timer;
  timer.start();
  QPointer<ProgressController> pc = c->runJob(
      "Sleeping", [](Job& job) { Run::run("/bin/sleep", {"30"}, std::nullopt, Run::Sink::discard(), &job); },
      [&](const JobError& e) { result = e; });
  ASSERT_TRUE(waitFor([&] { return pc && pc->isShown(); }));
  // Escape on the panel is Stop.
  QTest::keyClick(pc->panel(), Qt::Key_Escape);
  EXPECT_EQ(pc->statusText(), "Stopping…");
  ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
  EXPECT_LT(timer.elapsed(), 25000) << "the tool ran its 30 s";
  EXPECT_TRUE(isCancelled(*result));
  EXPECT_EQ(alerts.shown.size(), 0);
  EXPECT_FALSE(c->busy());
}

TEST_F(Jobs, BusyLastsUntilTheLastQueuedJobEndsAndClosingWaitsForIt) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  std::atomic<bool> releaseFirst{false};
  std::atomic<bool> releaseSecond{false};
  QStringList ended;
  c->runJob(
      "First",
      [&](Job&) {
        while (!releaseFirst) QThread::msleep(2);
      },
      [&](const JobError&) { ended << "first"; });
  c->runJob(
      "Second",
      [&](Job&) {
        while (!releaseSecond) QThread::msleep(2);
      },
      [&](const JobError&) { ended << "second"; });
  EXPECT_TRUE(c->busy());
  EXPECT_FALSE(c->action(WindowCommand::extractAll)->isEnabled());
  releaseFirst = true;
  ASSERT_TRUE(waitFor([&] { return ended.size() == 1; }));
  EXPECT_TRUE(c->busy());  // the second is still queued or running
  EXPECT_TRUE(c->statusLabel()->text().endsWith("working…"));

  alerts.answer(0);
  c->window()->close();
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "Tarnwell is still working on this archive.");
  EXPECT_EQ(ArchiveWindowController::openWindows().size(), 1);

  releaseSecond = true;
  ASSERT_TRUE(waitIdle(c));
  EXPECT_EQ(ended, (QStringList{"first", "second"}));
  EXPECT_FALSE(c->busy());
  EXPECT_TRUE(c->action(WindowCommand::extractAll)->isEnabled());
}

TEST_F(Jobs, JobsOfAWindowThatWentEndCancelledAndItsSessionsCloseAfterTheRunningOne) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  const QString work = c->sessions()[0]->temp();
  ASSERT_TRUE(QDir(work).exists());
  std::atomic<bool> release{false};
  std::atomic<bool> sawFolder{false};
  // Work without the busy mark, as Extract All runs: the window may close.
  c->queue().add([&, work] {
    while (!release) QThread::msleep(2);
    sawFolder = QDir(work).exists();
  });
  ASSERT_TRUE(waitFor([&] { return c->queue().runningCount() == 1; }));
  bool queuedCompletion = false;
  QPointer<ProgressController> queued = c->runJob(
      "Queued", [](Job&) {}, [&](const JobError&) { queuedCompletion = true; });
  QPointer<ArchiveWindowController> weak(c);
  // The application going away deletes windows without asking.
  delete c;
  EXPECT_TRUE(ArchiveWindowController::openWindows().isEmpty());
  ASSERT_TRUE(waitFor([&] { return !queued; }));  // ended as cancelled, panel gone
  EXPECT_FALSE(queuedCompletion);                 // the window is gone
  EXPECT_TRUE(QDir(work).exists());               // the running work still reads it
  release = true;
  ASSERT_TRUE(JobQueue::waitAll(QDeadlineTimer(10000)));
  EXPECT_TRUE(sawFolder);
  EXPECT_FALSE(QDir(work).exists());
}

TEST_F(Jobs, AWindowClosesAtOnceWhileUncountedWorkRuns) {
  ArchiveWindowController* c = window();
  ASSERT_NE(c, nullptr);
  const QString work = c->sessions()[0]->temp();
  std::atomic<bool> release{false};
  c->queue().add([&] {
    while (!release) QThread::msleep(2);
  });
  ASSERT_TRUE(waitFor([&] { return c->queue().runningCount() == 1; }));
  EXPECT_FALSE(c->busy());
  c->window()->close();
  ASSERT_TRUE(waitFor([] { return ArchiveWindowController::openWindows().isEmpty(); }));
  EXPECT_TRUE(QDir(work).exists());
  release = true;
  ASSERT_TRUE(JobQueue::waitAll(QDeadlineTimer(10000)));
  EXPECT_FALSE(QDir(work).exists());
}

}  // namespace
}  // namespace tarnwell::test
