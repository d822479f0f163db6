/*
 * Runs queued tasks on detached threads that exist only while there is work. Adding a task puts it
 * in the shared state under that state's mutex and starts a worker when the idle ones cannot cover
 * what is pending. A worker takes tasks from the front until it finds none, then ends. Each worker
 * holds the state by shared pointer, so it can outlive the handle, and a separate process-wide
 * count lets waitAll() see them end.
 */
#include "session/JobQueue.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace tarnwell {

namespace {

// Every worker of every queue, for waitAll().
std::mutex liveLock;
std::condition_variable liveChanged;
int liveWorkers = 0;

}  // namespace

struct JobQueue::State {
  struct Item {
    Task run;
    Task dropped;
    bool last = false;
  };

  explicit State(int workers) : maxWorkers(workers < 1 ? 1 : workers) {}

  const int maxWorkers;
  mutable std::mutex lock;
  std::deque<Item> items;
  // Workers started and not yet ended, counted from the moment add() decides to start one, so
  // workers - running is how many are free to take an item.
  int workers = 0;
  int running = 0;

  // Takes the pending items that may be dropped, under the lock.
  std::vector<Task> takeDroppable() {
    // The callbacks are handed back rather than called here, so that they run after the mutex is
    // released and may use the queue themselves. An item without one is dropped silently.
    std::vector<Task> dropped;
    std::lock_guard guard(lock);
    std::deque<Item> kept;
    for (Item& item : items) {
      if (item.last)
        kept.push_back(std::move(item));
      else if (item.dropped)
        dropped.push_back(std::move(item.dropped));
    }
    items.swap(kept);
    return dropped;
  }
};

namespace {

void work(std::shared_ptr<JobQueue::State> state);

void startWorker(const std::shared_ptr<JobQueue::State>& state) {
  {
    // Counted before the thread exists, so waitAll() cannot see zero while a worker is about to
    // begin.
    std::lock_guard guard(liveLock);
    ++liveWorkers;
  }
  std::thread(work, state).detach();
}

void work(std::shared_ptr<JobQueue::State> state) {
  for (;;) {
    JobQueue::Task task;
    {
      std::lock_guard guard(state->lock);
      // The empty check and the worker's sign-off share one lock: a task added later sees the
      // lower count and starts a new worker instead of relying on this one.
      if (state->items.empty()) {
        --state->workers;
        break;
      }
      task = std::move(state->items.front().run);
      state->items.pop_front();
      ++state->running;
    }
    try {
      if (task) task();
    } catch (...) {
      // A task reports its own failures; nothing may end the worker.
    }
    task = nullptr;  // its captures go on this thread, before it counts as ended
    std::lock_guard guard(state->lock);
    --state->running;
  }
  // Let go before the count falls, so a finished waitAll() means this worker no longer holds the
  // state.
  state.reset();
  std::lock_guard guard(liveLock);
  --liveWorkers;
  liveChanged.notify_all();
}

}  // namespace

JobQueue::JobQueue(int workers) : state_(std::make_shared<State>(workers)) {}

JobQueue::~JobQueue() {
  for (Task& dropped : state_->takeDroppable()) dropped();
}

JobQueue& JobQueue::shared() {
  static JobQueue* queue = new JobQueue(2);  // never destroyed: workers may outlive main()
  return *queue;
}

void JobQueue::add(Task run, Task dropped) {
  bool start = false;
  {
    std::lock_guard guard(state_->lock);
    state_->items.push_back({std::move(run), std::move(dropped), false});
    // With a limit of 2, one worker busy and one item now pending, 1 > 1 - 1 starts a second; with
    // that worker free, 1 > 1 - 0 is false and it takes the item.
    if (state_->workers<state_->maxWorkers&& int(state_->items.size())> state_->workers - state_->running) {
      ++state_->workers;
      start = true;
    }
  }
  if (start) startWorker(state_);
}

void JobQueue::addLast(Task run) {
  bool start = false;
  {
    std::lock_guard guard(state_->lock);
    state_->items.push_back({std::move(run), {}, true});
    if (state_->workers<state_->maxWorkers&& int(state_->items.size())> state_->workers - state_->running) {
      ++state_->workers;
      start = true;
    }
  }
  if (start) startWorker(state_);
}

void JobQueue::cancelPending() {
  for (Task& dropped : state_->takeDroppable()) dropped();
}

int JobQueue::pendingCount() const {
  std::lock_guard guard(state_->lock);
  return int(state_->items.size());
}

int JobQueue::runningCount() const {
  std::lock_guard guard(state_->lock);
  return state_->running;
}

bool JobQueue::isIdle() const {
  std::lock_guard guard(state_->lock);
  return state_->items.empty() && state_->running == 0;
}

bool JobQueue::waitAll(QDeadlineTimer deadline) {
  std::unique_lock guard(liveLock);
  while (liveWorkers > 0) {
    // Qt gives -1 for a deadline that never expires and 0 for one that has passed. The loop looks
    // again after each wake-up, since a wake-up may be spurious or leave other workers running.
    const qint64 left = deadline.remainingTime();
    if (left == 0) return false;
    if (left < 0)
      liveChanged.wait(guard);
    else
      liveChanged.wait_for(guard, std::chrono::milliseconds(left));
  }
  return true;
}

void JobQueue::postToMain(const QObject* owner, std::function<void()> call) {
  if (!owner) return;
  QMetaObject::invokeMethod(const_cast<QObject*>(owner), std::move(call), Qt::QueuedConnection);
}

bool JobQueue::onMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace tarnwell
