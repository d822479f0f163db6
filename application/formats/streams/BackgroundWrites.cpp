/*
 * Moves a fixed set of buffers in a circle between two threads: the reader takes one from free_,
 * fills it and queues it in tasks_, and the writer puts it back once handled. The file's end is
 * queued as a task too, so it comes after all its pieces. lock_ guards the lists and the flags,
 * while a piece's bytes are touched without it by whichever thread holds the piece. Each file goes
 * through begin, then room and filled by turns, then end and settle; settleQuietly replaces the
 * last two after a failure.
 */
#include "formats/streams/BackgroundWrites.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "model/FileSystemError.h"

namespace tarnwell {

namespace {

// Pieces on their way to the disk at most: enough that the reader never
// waits for a disk that keeps up, little enough to stay in the caches.
constexpr int pieceCount = 8;

}  // namespace

BackgroundWrites::BackgroundWrites() = default;

BackgroundWrites::~BackgroundWrites() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  changed_.notify_all();
  // Joined before fd_ is looked at, so the writer can no longer be using or closing it. Tasks
  // still queued are dropped.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void BackgroundWrites::begin(int fd, QString target) {
  if (!thread_.joinable()) {
    // Sized once, before the thread starts, so references to pieces stay valid without the lock.
    pieces_.resize(pieceCount);
    for (int i = pieceCount - 1; i >= 0; --i) {
      pieces_[size_t(i)].bytes.reset(new char[pieceSize]);
      free_.push_back(i);
    }
    thread_ = std::thread([this] { work(); });
  }
  std::lock_guard guard(lock_);
  fd_ = fd;
  target_ = std::move(target);
  busy_ = true;
  ending_ = false;
  fileFailed_ = false;
}

char* BackgroundWrites::room(size_t& capacity) {
  if (filling_ < 0) {
    std::unique_lock guard(lock_);
    // An error wakes the reader even when no piece is free. The lock is released before
    // throwError, which takes it again.
    changed_.wait(guard, [this] { return !free_.empty() || error_; });
    if (error_) {
      guard.unlock();
      throwError();
    }
    filling_ = free_.back();
    free_.pop_back();
    pieces_[size_t(filling_)].size = 0;
  }
  Piece& piece = pieces_[size_t(filling_)];
  capacity = pieceSize - piece.size;
  return piece.bytes.get() + piece.size;
}

void BackgroundWrites::filled(size_t size) {
  Piece& piece = pieces_[size_t(filling_)];
  piece.size += size;
  if (piece.size == pieceSize) {
    push(Task{filling_, std::nullopt});
    filling_ = -1;
  }
}

void BackgroundWrites::end(std::optional<qint64> modified) {
  if (filling_ >= 0) {
    if (pieces_[size_t(filling_)].size > 0) {
      push(Task{filling_, std::nullopt});
    } else {
      std::lock_guard guard(lock_);
      free_.push_back(filling_);
    }
    filling_ = -1;
  }
  {
    // Set before the end is queued, so that settleQuietly does not queue a second one and close
    // the descriptor twice.
    std::lock_guard guard(lock_);
    ending_ = true;
  }
  push(Task{-1, modified});
}

void BackgroundWrites::push(Task task) {
  {
    std::lock_guard guard(lock_);
    tasks_.push_back(task);
  }
  changed_.notify_all();
}

std::exception_ptr BackgroundWrites::settleQuietly() {
  std::unique_lock guard(lock_);
  if (filling_ >= 0) {
    free_.push_back(filling_);
    filling_ = -1;
  }
  if (busy_ && !ending_) {
    // The reader stopped in the middle of the file: it is closed as it is.
    ending_ = true;
    // Queued directly because push would lock the mutex already held here.
    tasks_.push_back(Task{-1, std::nullopt});
    changed_.notify_all();
  }
  changed_.wait(guard, [this] { return !busy_; });
  std::exception_ptr error;
  std::swap(error, error_);
  return error;
}

void BackgroundWrites::settle() {
  std::unique_lock guard(lock_);
  // Only the end task clears busy_, so end must have been called for a begun file, or this waits
  // forever.
  changed_.wait(guard, [this] { return !busy_; });
  guard.unlock();
  throwError();
}

void BackgroundWrites::throwError() {
  std::exception_ptr error;
  {
    std::lock_guard guard(lock_);
    std::swap(error, error_);
  }
  if (error) std::rethrow_exception(error);
}

void BackgroundWrites::work() {
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [this] { return stopping_ || !tasks_.empty(); });
    if (stopping_) return;
    const Task task = tasks_.front();
    tasks_.pop_front();
    const int fd = fd_;
    const QString target = target_;
    const bool failed = fileFailed_;
    guard.unlock();

    std::exception_ptr error;
    if (task.piece >= 0 && !failed) {
      const Piece& piece = pieces_[size_t(task.piece)];
      const char* p = piece.bytes.get();
      size_t left = piece.size;
      while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = std::make_exception_ptr(FileSystemError::fromErrno(target, QStringLiteral("write")));
          break;
        }
        // A write may take only part: 100000 of 131072 bytes leaves 31072 for the next round.
        p += n;
        left -= size_t(n);
      }
    } else if (task.piece < 0) {
      // Set after the last write, which would itself change the date, and before the close.
      if (task.modified && !failed) {
        struct timespec times[2];
        times[0].tv_sec = 0;
        times[0].tv_nsec = UTIME_OMIT;
        times[1].tv_sec = time_t(*task.modified);
        times[1].tv_nsec = 0;
        ::futimens(fd, times);
      }
      ::close(fd);
    }

    guard.lock();
    if (error && !fileFailed_) {
      fileFailed_ = true;
      error_ = error;
    }
    // Given back even when the write failed or was skipped, or the reader would run out of pieces.
    if (task.piece >= 0) free_.push_back(task.piece);
    if (task.piece < 0) {
      fd_ = -1;
      busy_ = false;
    }
    changed_.notify_all();
  }
}

}  // namespace tarnwell
