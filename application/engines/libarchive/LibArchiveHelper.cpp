#include "engines/libarchive/LibArchiveHelper.h"

#include <unistd.h>
#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/LibArchiveWire.h"
#include "model/ArchiveError.h"
#include "model/Cores.h"
#include "model/FileSystemError.h"
#include "model/Job.h"

namespace tarnwell::LibArchiveHelper {

namespace {

namespace W = LibArchiveWire;

// The asker stopped listening: nothing more is worth doing.
struct Gone {};

// The answer stream, written in large pieces. A status goes out at once
// when none went out in the last millisecond, else within the next one (a
// thread of its own sends it): unpacking many small files says "Unpacking"
// for each, and one write per file would cost more than the files.
class Answer {
public:
  explicit Answer(int fd) : fd_(fd) {}
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;
  ~Answer() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (sender_.joinable()) sender_.join();
  }

  void frame(W::FrameKind kind, QByteArrayView payload) {
    std::lock_guard guard(lock_);
    W::appendFrame(pending_, kind, payload);
    if (pending_.size() >= (1 << 18)) send();
  }
  // Frames already made, as they are.
  void raw(const QByteArray& frames) {
    std::lock_guard guard(lock_);
    send();
    pending_ = frames;
    send();
  }
  void status(const QString& text) { timely(W::FrameKind::status, W::textPayload(text)); }
  // Which worker begins which entry's file: as timely as a status.
  void writing(int worker, const QString& path) {
    timely(W::FrameKind::writing, W::writingPayload(quint32(worker), path));
  }
  void timely(W::FrameKind kind, const QByteArray& payload) {
    std::unique_lock guard(lock_);
    W::appendFrame(pending_, kind, payload);
    if (Clock::now() >= lastSent_ + statusDelay) {
      send();
      return;
    }
    // Once the sender has a frame to send it waits for its time by itself:
    // waking it for every frame would cost more than the frames.
    const bool alreadyDue = waiting_;
    waiting_ = true;
    if (!sender_.joinable()) sender_ = std::thread([this] { sendLater(); });
    guard.unlock();
    if (!alreadyDue) wake_.notify_one();
  }
  void flush() {
    std::lock_guard guard(lock_);
    send();
  }

private:
  using Clock = std::chrono::steady_clock;
  static constexpr auto statusDelay = std::chrono::milliseconds(1);

  // Under the lock.
  void send() {
    if (gone_) throw Gone{};
    const char* p = pending_.constData();
    qsizetype left = pending_.size();
    while (left > 0) {
      const ssize_t n = ::write(fd_, p, size_t(left));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        gone_ = true;
        throw Gone{};
      }
      p += n;
      left -= n;
    }
    pending_.clear();
    waiting_ = false;
    lastSent_ = Clock::now();
  }

  void sendLater() {
    std::unique_lock guard(lock_);
    while (!stopping_) {
      if (!waiting_) {
        wake_.wait(guard);
        continue;
      }
      const auto due = lastSent_ + statusDelay;
      if (Clock::now() < due) {
        wake_.wait_until(guard, due);
        continue;
      }
      try {
        send();
      } catch (const Gone&) {
        return;  // the work's own next write says so
      }
    }
  }

  const int fd_;
  std::mutex lock_;
  std::condition_variable wake_;
  QByteArray pending_;
  bool waiting_ = false;
  bool stopping_ = false;
  bool gone_ = false;
  Clock::time_point lastSent_{};
  std::thread sender_;
};

// Reads the request: hello, its parts, requestEnd.
W::Request readRequest(int fd) {
  W::FrameReader frames;
  QByteArray request;
  bool greeted = false;
  QByteArray buffer(1 << 16, Qt::Uninitialized);
  for (;;) {
    while (const auto frame = frames.next()) {
      if (!greeted) {
        if (frame->kind != W::FrameKind::hello) W::damaged(QStringLiteral("a request without a greeting"));
        W::checkHello(frame->payload);
        greeted = true;
      } else if (frame->kind == W::FrameKind::requestPart) {
        if (request.size() + frame->payload.size() > W::maxRequest)
          W::damaged(QStringLiteral("a request larger than %1 bytes").arg(W::maxRequest));
        request.append(frame->payload.data(), frame->payload.size());
      } else if (frame->kind == W::FrameKind::requestEnd) {
        return W::decodeRequest(request);
      } else {
        W::damaged(QStringLiteral("a message of kind %1 in the request").arg(int(frame->kind)));
      }
    }
    const ssize_t n = ::read(fd, buffer.data(), size_t(buffer.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) W::damaged(QStringLiteral("a request that could not be read"));
    if (n == 0) W::damaged(QStringLiteral("a request cut short"));
    frames.feed(buffer.constData(), qsizetype(n));
  }
}

// How many entries go in one payload at most.
constexpr qsizetype entriesBatch = 2048;

// Appends the frames of up to a batch of entries to `out`: one payload, or
// one for each entry when long names make it larger than a payload may be.
void appendEntryFrames(QByteArray& out, const ArchiveEntry* first, qsizetype n) {
  QByteArray payload = W::entriesPayload(first, n);
  if (payload.size() <= W::maxPayload) {
    W::appendFrame(out, W::FrameKind::entries, payload);
    return;
  }
  for (qsizetype i = 0; i < n; ++i) {
    payload = W::entriesPayload(first + i, 1);
    if (payload.size() > W::maxPayload) W::damaged(QStringLiteral("an entry too large to send"));
    W::appendFrame(out, W::FrameKind::entries, payload);
  }
}

// Lists and sends each batch of entries as soon as it is read; what went
// out is freed, so the helper never holds the whole listing.
void listAndSend(const LibArchiveInProcess& engine, const ArchiveRef& ref, Job& job, Answer& answer) {
  QByteArray frames;
  engine.listInBatches(ref, job, size_t(entriesBatch), [&](std::vector<ArchiveEntry>& entries) {
    frames.clear();
    appendEntryFrames(frames, entries.data(), qsizetype(entries.size()));
    answer.raw(frames);
  });
}

// The entries in payloads of up to 2,048 entries each, made on up to four
// threads at once (each a run of payloads) and sent in order as each run is
// ready.
void sendEntries(Answer& answer, const std::vector<ArchiveEntry>& entries) {
  constexpr qsizetype batch = entriesBatch;
  const qsizetype total = qsizetype(entries.size());
  const qsizetype batches = (total + batch - 1) / batch;
  const qsizetype runs = batches < 8 ? 1 : std::clamp<qsizetype>(std::thread::hardware_concurrency(), 1, 4);
  // Each run's frames, whole, as one piece of the stream.
  std::vector<QByteArray> made(static_cast<size_t>(runs));
  std::vector<std::exception_ptr> errors(static_cast<size_t>(runs));
  auto make = [&](qsizetype run) {
    try {
      for (qsizetype b = run * batches / runs; b < (run + 1) * batches / runs; ++b) {
        const qsizetype at = b * batch;
        const qsizetype n = std::min(batch, total - at);
        appendEntryFrames(made[size_t(run)], entries.data() + at, n);
      }
    } catch (...) {
      errors[size_t(run)] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  for (qsizetype run = 1; run < runs; ++run) threads.emplace_back(make, run);
  make(0);
  try {
    for (qsizetype run = 0; run < runs; ++run) {
      if (run > 0) threads[size_t(run - 1)].join();
      if (errors[size_t(run)]) std::rethrow_exception(errors[size_t(run)]);
      answer.raw(made[size_t(run)]);
      made[size_t(run)] = QByteArray();
    }
  } catch (...) {
    for (std::thread& t : threads)
      if (t.joinable()) t.join();
    throw;
  }
}

void sendData(Answer& answer, const QByteArray& data) {
  constexpr qsizetype piece = qsizetype(1) << 20;
  for (qsizetype at = 0; at < data.size(); at += piece)
    answer.frame(W::FrameKind::data, QByteArrayView(data).sliced(at, std::min(piece, data.size() - at)));
}

// As many workers as a ZIP is unpacked with: the cores it may use, at most
// eight.
int unpackingWorkers() {
  return std::clamp(usableCores(), 1, 8);
}

// Does the work; the answer's last frame is done.
void work(const W::Request& q, Answer& answer) {
  const LibArchiveInProcess engine{ToolInfo{}, q.decompressors, q.compressors};
  Job job;
  job.onStatus = [&](const QString& text) { answer.status(text); };
  bool result = true;
  switch (q.operation) {
    case W::Operation::list:
      listAndSend(engine, q.ref, job, answer);
      break;
    case W::Operation::extract:
      engine.extract(q.ref, q.entries, q.destination, job, unpackingWorkers(),
                     [&](int worker, const QString& path) { answer.writing(worker, path); });
      break;
    case W::Operation::listAndExtract: {
      auto* made = new LibArchiveInProcess::ListedUnpacking(  // kept, as for list
          engine.listAndExtract(q.ref, q.destination, q.spaceBudget, job,
                                [&](int worker, const QString& path) { answer.writing(worker, path); }));
      sendEntries(answer, made->entries);
      result = made->unpacked;
      break;
    }
    case W::Operation::readEntry: {
      const auto* data = new QByteArray(engine.readEntry(q.ref, q.entry, job));  // as above
      sendData(answer, *data);
      break;
    }
    case W::Operation::test:
      engine.test(q.ref, job, unpackingWorkers());
      break;
    case W::Operation::testAndList: {
      const auto* entries = new std::vector<ArchiveEntry>(  // kept, as for list
          engine.testAndList(q.ref, job, unpackingWorkers()));
      sendEntries(answer, *entries);
      break;
    }
    case W::Operation::create:
      engine.create(q.target, q.format, q.inputs, q.options, job);
      break;
    case W::Operation::edit:
      result = engine.edit(q.ref, q.operations, q.output, q.options, job);
      break;
  }
  answer.frame(W::FrameKind::done, W::donePayload(result));
  answer.flush();
}

// Sends the error as the last frame and tells it on standard error.
int fail(Answer& answer, const QByteArray& payload, const QString& text, int status) {
  std::fprintf(stderr, "tarnwell-libarchive: %s\n", text.toUtf8().constData());
  std::fflush(stderr);
  try {
    answer.frame(W::FrameKind::error, payload);
    answer.flush();
  } catch (const Gone&) {
    return 2;
  }
  return status;
}

}  // namespace

int serve(int in, int out) {
  Answer answer(out);
  W::Request request;
  try {
    answer.frame(W::FrameKind::hello, W::helloPayload());
    answer.flush();
    request = readRequest(in);
  } catch (const Gone&) {
    return 2;
  } catch (const ArchiveError& e) {
    return fail(answer, W::errorPayload(e), e.description(), 2);
  } catch (const std::bad_alloc&) {
    const ArchiveError e = ArchiveError::failed(QStringLiteral("The request was too large: out of memory."));
    return fail(answer, W::errorPayload(e), e.description(), 2);
  }
  ListingLimits::set(request.limits);
  try {
    work(request, answer);
    return 0;
  } catch (const Gone&) {
    return 2;
  } catch (const ArchiveError& e) {
    return fail(answer, W::errorPayload(e), e.description(), 1);
  } catch (const FileSystemError& e) {
    // A full disk is told in the words for it, whichever write met it.
    if (e.isDiskFull()) {
      const ArchiveError full = ArchiveError::diskFull(QStringLiteral("libarchive"));
      return fail(answer, W::errorPayload(full), e.description(), 1);
    }
    return fail(answer, W::errorPayload(e), e.description(), 1);
  } catch (const std::bad_alloc&) {
    const ArchiveError e = ArchiveError::failed(QStringLiteral("libarchive ran out of memory."));
    return fail(answer, W::errorPayload(e), e.description(), 1);
  } catch (const std::exception& x) {
    const ArchiveError e = ArchiveError::failed(QStringLiteral("libarchive: ") + QString::fromUtf8(x.what()));
    return fail(answer, W::errorPayload(e), e.description(), 1);
  }
}

}  // namespace tarnwell::LibArchiveHelper
