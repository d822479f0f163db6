// The job queues: first in, first out on their own threads, dropped tasks
// still ending, a handle that never waits, and the hop to the main thread.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "SessionTestSupport.h"
#include "session/JobQueue.h"

namespace tarnwell::test {
namespace {

// Polls the condition on the calling thread and runs its event loop between tries, so work posted
// to the main thread can proceed while a test waits. The condition is tried before the deadline,
// so one that already holds succeeds whatever ms is; false means it did not hold in time.
bool spinUntil(const std::function<bool()>& done, int ms = 10000) {
  QDeadlineTimer deadline(ms);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

TEST(JobQueue, RunsTasksInOrderOffTheMainThreadOneAtATime) {
  JobQueue queue(1);
  std::mutex lock;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlap{0};
  std::atomic<bool> onMain{false};
  for (int i = 0; i < 20; ++i)
    queue.add([&, i] {
      // The increment returns the new count, so a task that starts while another is inside sees 2
      // and records an overlap. The short sleep below widens the window in which that would show.
      if (++running > 1) ++overlap;
      if (JobQueue::onMainThread()) onMain = true;
      QThread::usleep(200);
      {
        std::lock_guard guard(lock);
        order.push_back(i);
      }
      --running;
    });
  ASSERT_TRUE(spinUntil([&] { return queue.isIdle(); }));
  std::vector<int> expected(20);
  for (int i = 0; i < 20; ++i) expected[size_t(i)] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(overlap, 0);
  EXPECT_FALSE(onMain);
}

TEST(JobQueue, SharedQueueRunsTwoAtOnceAndAThirdWaits) {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::atomic<bool> release{false};
  std::atomic<int> done{0};
  for (int i = 0; i < 3; ++i)
    JobQueue::shared().add([&] {
      // Raises the highest count seen without a lock. A failed exchange reloads seen, so the loop
      // retries with the current value or stops once another task has stored as much. With now at
      // 2 and seen at 0, a rival storing 1 first makes the exchange fail; seen becomes 1 and the
      // next try stores 2.
      const int now = ++running;
      int seen = most;
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      while (!release) QThread::msleep(1);
      --running;
      ++done;
    });
  ASSERT_TRUE(spinUntil([&] { return most.load() == 2; }));
  // Gives the third task time to start if the queue wrongly let it; without the pause the checks
  // below could pass merely because it was slow.
  QThread::msleep(50);
  EXPECT_EQ(most.load(), 2);
  EXPECT_EQ(JobQueue::shared().pendingCount(), 1);
  release = true;
  // Each task counts itself done as its last step, so at 3 none of them still uses the locals
  // captured by reference.
  ASSERT_TRUE(spinUntil([&] { return done.load() == 3; }));
  EXPECT_EQ(most.load(), 2);
}

TEST(JobQueue, DroppedTasksEndThroughTheirDropAndLastTasksStay) {
  JobQueue queue(1);
  std::atomic<bool> release{false};
  std::vector<QString> events;
  std::mutex lock;
  const auto note = [&](const QString& e) {
    std::lock_guard guard(lock);
    events.push_back(e);
  };
  // Holds the queue's one place until release is set, so that what is added after it stays
  // pending.
  queue.add([&] {
    while (!release) QThread::msleep(1);
    note("ran first");
  });
  // The first task must have started before cancelPending(), or it would still be pending and
  // could be dropped as well.
  ASSERT_TRUE(spinUntil([&] { return queue.runningCount() == 1; }));
  queue.add([&] { note("ran second"); }, [&] { note("dropped second"); });
  queue.addLast([&] { note("ran clean-up"); });
  queue.add([&] { note("ran third"); }, [&] { note("dropped third"); });
  queue.cancelPending();
  EXPECT_EQ(queue.pendingCount(), 1);  // the clean-up
  release = true;
  ASSERT_TRUE(spinUntil([&] { return queue.isIdle(); }));
  // The drops come first because the running task is held until release is set, after
  // cancelPending(). The clean-up was added between the two dropped tasks, yet it survives and
  // runs after the first.
  EXPECT_EQ(events, (std::vector<QString>{"dropped second", "dropped third", "ran first", "ran clean-up"}));
}

TEST(JobQueue, DroppingTheHandleWhileATaskWaitsForTheMainThreadNeitherBlocksNorCrashes) {
  auto queue = std::make_unique<JobQueue>(1);
  std::atomic<bool> asking{false};
  std::atomic<bool> ended{false};
  std::atomic<bool> dropped{false};
  // The task holds its own share of the answer, since it writes it after the handle is gone.
  auto answer = std::make_shared<std::optional<QString>>();
  queue->add([&, answer] {
    asking = true;
    *answer = JobQueue::askMain<QString>([]() -> std::optional<QString> { return QStringLiteral("secret"); });
    ended = true;
  });
  queue->add([] {}, [&] { dropped = true; });
  // The worker now waits for the main thread, which is here: destroying the
  // handle must return at once.
  // Without running the event loop, so that the question stays unanswered.
  QDeadlineTimer deadline(10000);
  while (!asking && !deadline.hasExpired()) QThread::msleep(1);
  ASSERT_TRUE(asking);
  QElapsedTimer timer;
  timer.start();
  queue.reset();
  EXPECT_LT(timer.elapsed(), 1000);
  // Checked right after reset() with no event loop in between: the pending task's drop must have
  // run by the time the handle's destructor returns.
  EXPECT_TRUE(dropped);
  EXPECT_FALSE(ended);
  // The question is answered when the main thread gets to it; the task ends.
  ASSERT_TRUE(spinUntil([&] { return ended.load(); }));
  EXPECT_EQ(*answer, QStringLiteral("secret"));
  // The flag is set inside the task, so its thread may still be finishing when the test sees it.
  EXPECT_TRUE(JobQueue::waitAll(QDeadlineTimer(10000)));
}

TEST(JobQueue, AskingOnTheMainThreadAnswersDirectlyAndPostsFollowTheirOwner) {
  // No event loop runs during this call, so a question that was posted and then waited for would
  // never be answered.
  EXPECT_EQ(JobQueue::askMain<int>([] { return std::optional<int>(7); }), 7);
  auto owner = std::make_unique<QObject>();
  bool ran = false;
  bool ranAfterDelete = false;
  JobQueue::postToMain(owner.get(), [&] { ran = true; });
  auto doomed = std::make_unique<QObject>();
  JobQueue::postToMain(doomed.get(), [&] { ranAfterDelete = true; });
  // The owner goes before any event is processed, so its post is still waiting at that moment and
  // must be discarded with it.
  doomed.reset();
  ASSERT_TRUE(spinUntil([&] { return ran; }));
  // One more pass over the events, so that a call for the deleted owner would have had its chance
  // to run before the check.
  QCoreApplication::processEvents();
  EXPECT_FALSE(ranAfterDelete);
}

}  // namespace
}  // namespace tarnwell::test
