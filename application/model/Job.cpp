/*
 * Carries a stop request to the running tool. Flag and process handle change under one lock, so a
 * cancel either finds the process attached or makes the later attachProcess return false.
 */
#include "model/Job.h"

#include "model/ArchiveError.h"

namespace tarnwell {

void Job::cancel() {
  std::shared_ptr<ProcessControl> running;
  {
    std::lock_guard guard(lock_);
    cancelled_ = true;
    running = process_;
  }
  if (running) running->terminate();
}

bool Job::isCancelled() const {
  std::lock_guard guard(lock_);
  return cancelled_;
}

void Job::checkCancelled() const {
  if (isCancelled()) throw ArchiveError::cancelled();
}

bool Job::attachProcess(std::shared_ptr<ProcessControl> process) {
  std::lock_guard guard(lock_);
  process_ = std::move(process);
  return !cancelled_;
}

void Job::detachProcess() {
  std::lock_guard guard(lock_);
  process_.reset();
}

}  // namespace tarnwell
