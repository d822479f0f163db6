#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwell {

// A first-in, first-out queue of tasks run on threads of its own: each
// archive window has one with one worker (its jobs run one after another),
// and shared() is the application's queue for jobs that belong to no window
// (two at once).
//
// - Workers are started when tasks arrive and end when the queue is empty,
//   so an idle queue holds no thread.
// - A task is two callables: `run`, called on a worker, and `dropped`,
//   called instead when the task is dropped before it started
//   (cancelPending(), or the handle going away), on the thread that dropped
//   it. A job uses `dropped` to end as cancelled, so that every job ends
//   exactly once either way.
// - The handle never waits: destroying it drops the pending tasks (except
//   those added with addLast) and returns at once. The queue's state lives on
//   in its workers until the task that runs now (perhaps waiting for the
//   user to answer a password question) and the addLast tasks have ended.
// - waitAll() is for the very end of main(): it waits, up to a deadline, for
//   every worker of every queue to end.
//
// Threads: the handle's members are called on one thread (the owner's, the
// main thread for windows); the state is guarded by one mutex inside, held
// only to take or put a task, never while a task or a `dropped` runs.
class JobQueue final {
public:
  using Task = std::function<void()>;

  explicit JobQueue(int workers = 1);
  ~JobQueue();
  JobQueue(const JobQueue&) = delete;
  JobQueue& operator=(const JobQueue&) = delete;

  // The queue of application-level jobs: two workers, made on first use,
  // never destroyed.
  static JobQueue& shared();

  // Adds a task at the end.
  void add(Task run, Task dropped = {});
  // Adds a task that is never dropped: neither cancelPending() nor the
  // handle's end removes it. With one worker it runs after everything added
  // before it. For clean-up that must wait for the running task (closing
  // sessions whose files a job may still read).
  void addLast(Task run);
  // Drops every task that has not started (addLast ones excepted), calling
  // their `dropped` on this thread in queue order.
  void cancelPending();

  // Tasks added and not started yet, addLast ones included.
  int pendingCount() const;
  // Tasks running now.
  int runningCount() const;
  // Nothing pending and nothing running.
  bool isIdle() const;

  // Waits until every worker of every queue has ended, or the deadline has
  // passed; true when they all ended.
  static bool waitAll(QDeadlineTimer deadline);

  // Runs `call` on the thread of `owner` (the main thread for widgets) from
  // its event loop. The call is dropped when `owner` is destroyed before it
  // runs. `owner` must be alive when this is called: post only to an object
  // that the posting task keeps alive (a progress panel is deleted only by
  // the call that ends its job).
  static void postToMain(const QObject* owner, std::function<void()> call);

  // Asks the main thread: runs `ask` there and returns its answer. On the
  // main thread it is called directly; from a worker the worker waits for it
  // (a blocking queued call to the application object, never to a window, so
  // that no window's end can leave the call unrun and the wait unended). The
  // answer starts as none, which the callers read as "cancelled": a call the
  // application could not run any more (it is shutting down) answers none.
  template <typename T>
  static std::optional<T> askMain(const std::function<std::optional<T>()>& ask);

  static bool onMainThread();

  // The queue's shared state (inside JobQueue.cpp): held by the handle and
  // by every worker.
  struct State;

private:
  std::shared_ptr<State> state_;
};

template <typename T>
std::optional<T> JobQueue::askMain(const std::function<std::optional<T>()>& ask) {
  std::optional<T> answer;
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return answer;
  if (QThread::currentThread() == app->thread()) return ask();
  QMetaObject::invokeMethod(
      app, [&answer, &ask] { answer = ask(); }, Qt::BlockingQueuedConnection);
  return answer;
}

}  // namespace tarnwell
