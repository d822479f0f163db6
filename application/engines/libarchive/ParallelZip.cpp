#include "engines/libarchive/ParallelZip.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "formats/zip/ZipRewrite.h"
#include "model/ArchiveFormat.h"

namespace tarnwell::ParallelZip {

namespace {

using namespace writing;

// A run of consecutive entries, one worker's piece of work at a time.
struct Run {
  size_t begin = 0;
  size_t end = 0;
};

// About this much file data per run, and no more entries than this, so that
// the last runs end together and small entries go in long stretches.
constexpr qint64 runBytes = qint64(1) << 20;
constexpr size_t runItems = 512;

std::vector<Run> runsOf(const std::vector<Item>& items) {
  std::vector<Run> runs;
  Run run;
  qint64 bytes = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    bytes += items[i].size;
    if (bytes >= runBytes || i + 1 - run.begin >= runItems) {
      run.end = i + 1;
      runs.push_back(run);
      run.begin = i + 1;
      bytes = 0;
    }
  }
  if (run.begin < items.size()) {
    run.end = items.size();
    runs.push_back(run);
  }
  return runs;
}

// Stop of the caller's job stops every worker; it may come after the work
// ended, so it holds the workers' jobs itself.
class Stopper final : public ProcessControl {
public:
  explicit Stopper(std::shared_ptr<std::vector<std::unique_ptr<Job>>> jobs) : jobs_(std::move(jobs)) {}
  void terminate() override {
    for (const std::unique_ptr<Job>& j : *jobs_) j->cancel();
  }

private:
  std::shared_ptr<std::vector<std::unique_ptr<Job>>> jobs_;
};

}  // namespace

int workers() {
  return std::clamp(int(std::thread::hardware_concurrency()), 1, 16);
}

// One writer, as for any other format.
void writeInOrder(const QString& target, const std::vector<Item>& items, const CreateOptions& options,
                  Job& job) {
  Writer writer = openWriter(target, ArchiveFormat::zip, options);
  try {
    for (const Item& item : items) writeItem(writer.get(), item, true, job);
    closeWriter(writer.get());
  } catch (...) {
    discardWriter(writer, target);
    throw;
  }
}

void write(const QString& target, const QString& beside, const std::vector<Item>& items,
           const CreateOptions& options, Job& job, int most) {
  const std::vector<Run> runs = runsOf(items);
  const int count = std::min<int>(most, int(runs.size()));
  if (count < 2) {
    writeInOrder(target, items, options, job);
    return;
  }

  // The writer is declared after its file, so that it goes first.
  struct Worker {
    std::unique_ptr<ZipRewrite::SideFile> side;
    Writer writer;
    Job* job = nullptr;
    qsizetype written = 0;
    size_t current = 0;  // the run it works on
    std::exception_ptr error;
  };
  std::vector<Worker> workers(static_cast<size_t>(count));
  auto jobs = std::make_shared<std::vector<std::unique_ptr<Job>>>();
  std::mutex statusLock;
  for (int k = 0; k < count; ++k) {
    Worker& w = workers[size_t(k)];
    w.side = std::make_unique<ZipRewrite::SideFile>(beside);
    w.writer = openWriter(w.side->path(), ArchiveFormat::zip, options);
    jobs->push_back(std::make_unique<Job>());
    w.job = jobs->back().get();
    w.job->onStatus = [&](const QString& text) {
      std::lock_guard guard(statusLock);
      job.status(text);
    };
  }

  // Where each entry went: (worker, its entry there); none for an item that
  // writes no entry (a socket).
  std::vector<std::pair<int, qsizetype>> placed(items.size(), {-1, -1});
  std::mutex lock;
  size_t next = 0;
  size_t stopBefore = runs.size();  // no run from here on is begun
  const auto work = [&](int k) {
    Worker& w = workers[size_t(k)];
    try {
      for (;;) {
        size_t r = 0;
        {
          std::lock_guard guard(lock);
          if (next >= stopBefore) break;
          r = next++;
          w.current = r;
        }
        for (size_t i = runs[r].begin; i < runs[r].end; ++i) {
          const int before = archive_file_count(w.writer.get());
          writeItem(w.writer.get(), items[i], true, *w.job);
          if (archive_file_count(w.writer.get()) > before) placed[i] = {k, w.written++};
        }
      }
    } catch (...) {
      std::lock_guard guard(lock);
      w.error = std::current_exception();
      stopBefore = std::min(stopBefore, w.current);
      // The workers on later runs stop; those on earlier ones go on.
      for (Worker& other : workers)
        if (other.current > w.current) other.job->cancel();
    }
  };

  if (!job.attachProcess(std::make_shared<Stopper>(jobs)))
    for (const std::unique_ptr<Job>& j : *jobs) j->cancel();
  std::vector<std::thread> threads;
  threads.reserve(size_t(count));
  try {
    for (int k = 0; k < count; ++k) threads.emplace_back(work, k);
  } catch (...) {
    // No thread to be had: the ones that run are stopped.
    for (const std::unique_ptr<Job>& j : *jobs) j->cancel();
    for (std::thread& t : threads) t.join();
    job.detachProcess();
    throw;
  }
  for (std::thread& t : threads) t.join();
  job.detachProcess();
  job.checkCancelled();
  const Worker* first = nullptr;
  for (const Worker& w : workers)
    if (w.error && (!first || w.current < first->current)) first = &w;
  if (first) {
    // Every writer is abandoned, never closed: one whose write failed would
    // run its compressor over input that is gone (WriterFree), and the
    // others' ZIPs go with them. The writers go before their files.
    const std::exception_ptr error = first->error;
    for (Worker& w : workers) w.writer.reset();
    std::rethrow_exception(error);
  }

  std::vector<QString> parts;
  for (Worker& w : workers) {
    closeWriter(w.writer.get());
    w.writer.reset();
    parts.push_back(w.side->path());
  }
  std::vector<std::pair<int, qsizetype>> order;
  order.reserve(items.size());
  for (const auto& p : placed)
    if (p.first >= 0) order.push_back(p);
  ZipRewrite::join(parts, order, target, job);
}

}  // namespace tarnwell::ParallelZip
