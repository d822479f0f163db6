#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <mutex>

namespace tarnwell {

// What the process runner hands a Job so that Stop can end the running tool.
// Stop takes the handle under the job's lock and calls terminate() after
// releasing it, so terminate() may run after the runner detached the handle
// and even after the tool ended. The implementation itself must make that
// harmless: it never signals a process it has reaped (for example the runner
// waits without reaping, marks the handle finished under the handle's own
// lock, and only then reaps; terminate() checks the mark under that lock).
class ProcessControl {
public:
  virtual ~ProcessControl() = default;
  // Ends the tool and everything it started, unless it has already been
  // reaped. Called without the job's lock; may be called more than once.
  virtual void terminate() = 0;
};

// One running job, shared by the operation, the engines it calls, the
// process runner and the progress panel. `lock` guards the cancelled flag and
// the running process; it is held only to read or change them, never while a
// process is terminated and never while onStatus is called.
class Job final {
public:
  Job() = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // Stop: marks the job cancelled (never reset) and terminates the running
  // tool, if any, after releasing the lock.
  void cancel();
  bool isCancelled() const;
  // A checkpoint: throws ArchiveError::cancelled() when the job was stopped.
  void checkCancelled() const;

  // The runner's side. attachProcess returns false when the job was already
  // stopped; the process stays attached anyway, and the runner terminates
  // it at once (a Stop that came between the check and the launch).
  bool attachProcess(std::shared_ptr<ProcessControl> process);
  void detachProcess();

  // Set before the work starts, read afterwards without the lock; called on
  // the working thread.
  std::function<void(const QString&)> onStatus;
  void status(const QString& text) const {
    if (onStatus) onStatus(text);
  }

private:
  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::shared_ptr<ProcessControl> process_;
};

// A job may be absent; these helpers make checkpoints short.
inline void checkCancelled(const Job* job) {
  if (job) job->checkCancelled();
}
inline void reportStatus(const Job* job, const QString& text) {
  if (job) job->status(text);
}

}  // namespace tarnwell
