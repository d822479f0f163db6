/*
 * Makes unpacked files on a pool of threads fed by one or more readers. add() queues a file and
 * may block for room, work() takes it off the queue and make() writes it without the lock, and
 * settle() or settleQuietly() waits for a reader's files and collects its first failure. One mutex
 * guards the queue, the byte count and the per-reader records, and one condition variable carries
 * the changes between readers and writers. UnpackStatuses has a lock of its own, so that
 * announcements from several threads come one at a time.
 */
#include "engines/libarchive/FileWriters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <utility>

#include "engines/libarchive/UnpackFolders.h"
#include "model/Cores.h"
#include "model/FileDescriptor.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell {

namespace {

// Files waiting at most per writer, whatever their size (empty ones hold no
// bytes).
constexpr qsizetype filesPerWriter = 256;

// The folders a writer keeps open: the few an archive fills at a time.
constexpr qsizetype keptFoldersPerWriter = 16;

}  // namespace

UnpackStatuses::UnpackStatuses(Job& job, Writing onWriting) : job_(job), onWriting_(std::move(onWriting)) {}

void UnpackStatuses::begins(int worker, const QString& path) {
  std::lock_guard guard(lock_);
  if (onWriting_)
    onWriting_(worker, path);
  else
    job_.status(QStringLiteral("Unpacking ") + path);
}

void UnpackStatuses::handsOver(const QString& path) {
  // With a callback the writer announces the file when it begins; without one it is said here and
  // writerBegins stays silent. So a file handed over is told once either way.
  if (onWriting_) return;
  std::lock_guard guard(lock_);
  job_.status(QStringLiteral("Unpacking ") + path);
}

void UnpackStatuses::writerBegins(int worker, const QString& path) {
  if (!onWriting_) return;
  std::lock_guard guard(lock_);
  onWriting_(worker, path);
}

void UnpackStatuses::say(const QString& text) {
  std::lock_guard guard(lock_);
  job_.status(text);
}

namespace unpacking {

void writeAll(int fd, const char* bytes, size_t length, const QString& target) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(target, QStringLiteral("write"));
    bytes += n;
    length -= size_t(n);
  }
}

int createFileAt(UnpackFolders& folders, int folder, const QByteArray& name, const QString& path,
                 const QString& target, mode_t mode) {
  // O_EXCL makes the open fail on whatever stands at the name, a link included, so nothing old is
  // written through. The removal below is followed by one more try; if that fails too, its error
  // is thrown.
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(folder, name.constData(), flags, mode);
  if (fd < 0 && errno == EEXIST) {
    folders.remove(folder, name, path);
    fd = ::openat(folder, name.constData(), flags, mode);
  }
  if (fd < 0) throw FileSystemError::fromErrno(target, QStringLiteral("create the file"));
  return fd;
}

void setModifiedAt(int fd, qint64 seconds) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(seconds);
  times[1].tv_nsec = 0;
  ::futimens(fd, times);
}

}  // namespace unpacking

namespace {
std::atomic<int> chosenCount{-1};
}  // namespace

int FileWriters::current() {
  const int chosen = chosenCount.load();
  return chosen >= 0 ? chosen : writersFor(usableCores());
}

void FileWriters::setCount(std::optional<int> count) {
  chosenCount.store(count ? std::max(0, *count) : -1);
}

// Gives 0 on one core, 2 on two (the lower bound), 5 on six and 8 from nine upwards.
int FileWriters::writersFor(int cores) {
  // The reader keeps a processor; past eight the disk gains little more.
  return cores < 2 ? 0 : std::clamp(cores - 1, 2, 8);
}

FileWriters::FileWriters(QString dest, int writers, int firstNumber, UnpackStatuses& statuses)
    : dest_(std::move(dest)), writers_(std::max(1, writers)), firstNumber_(firstNumber), statuses_(statuses) {
  threads_.reserve(size_t(writers_));
}

FileWriters::~FileWriters() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock so that a writer cannot miss it between testing its condition and going
    // to sleep. The join below comes after the lock is released, since writers need it to finish
    // their counts.
    stopping_ = true;
    dropWaiting(-1);
  }
  changed_.notify_all();
  for (std::thread& t : threads_) t.join();
}

FileWriters::Source& FileWriters::sourceOf(int source) {
  if (size_t(source) >= sources_.size()) sources_.resize(size_t(source) + 1);
  return sources_[size_t(source)];
}

void FileWriters::add(File file, int source) {
  const qint64 size = file.content.size();
  std::unique_lock guard(lock_);
  if (threads_.empty()) {
    // Under the lock, which the writers wait for: readers side by side start
    // them once. A writer that cannot be started leaves the work to the ones
    // that could; with none at all the failure is the reader's.
    for (int k = 0; k < writers_; ++k) {
      try {
        threads_.emplace_back([this, k] { work(firstNumber_ + k); });
      } catch (...) {
        if (threads_.empty()) throw;
        break;
      }
    }
  }
  // Counts the threads that did start: four give room for 16 MiB and 1,024 files.
  const qint64 boundBytes = bytesPerWriter * qint64(threads_.size());
  const size_t boundFiles = size_t(filesPerWriter) * threads_.size();
  changed_.wait(guard, [&] {
    // The failure is tested first, so that a reader held up by a full queue hears of it without
    // waiting for room.
    return sourceOf(source).error ||
           ((heldBytes_ == 0 || heldBytes_ + size <= boundBytes) && waiting_.size() < boundFiles);
  });
  Source& mine = sourceOf(source);
  if (mine.error) {
    const std::exception_ptr error = finish(guard, source);
    guard.unlock();
    std::rethrow_exception(error);
  }
  heldBytes_ += size;
  ++mine.held;
  waiting_.push_back(Task{std::move(file), source, mine.nextOrder++});
  guard.unlock();
  // Readers and writers sleep on the same condition variable, so waking just one could wake a
  // thread that has no use for the change.
  changed_.notify_all();
}

void FileWriters::dropWaiting(int source) {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    if (source < 0 || it->source == source) {
      heldBytes_ -= it->file.content.size();
      --sourceOf(it->source).held;
      it = waiting_.erase(it);
    } else {
      ++it;
    }
  }
}

std::exception_ptr FileWriters::finish(std::unique_lock<std::mutex>& guard, int source) {
  // The files waiting come after every file a writer took from the same
  // reader, the failed one too: none is made. Once those being made are
  // done, the failure held is the reader's first.
  dropWaiting(source);
  changed_.wait(guard, [&] { return sourceOf(source).held == 0; });
  ++generation_;
  Source& mine = sourceOf(source);
  std::exception_ptr error;
  std::swap(error, mine.error);
  mine.errorOrder = -1;
  return error;
}

void FileWriters::settle(int source) {
  std::unique_lock guard(lock_);
  changed_.wait(guard, [&] { return sourceOf(source).held == 0 || sourceOf(source).error; });
  const std::exception_ptr error = finish(guard, source);
  guard.unlock();
  if (error) std::rethrow_exception(error);
}

std::exception_ptr FileWriters::settleQuietly(int source) {
  std::unique_lock guard(lock_);
  return finish(guard, source);
}

void FileWriters::work(int number) {
  std::unique_ptr<UnpackFolders> folders;
  quint64 seen = 0;
  std::unique_lock guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return stopping_ || !waiting_.empty(); });
    if (stopping_) return;
    Task task = std::move(waiting_.front());
    waiting_.pop_front();
    const bool fresh = seen != generation_;
    seen = generation_;
    guard.unlock();
    changed_.notify_all();  // room for the readers

    std::exception_ptr error;
    // An exception that left the thread's function would end the program, so it is held for the
    // reader. That covers making the folder set too, which happens here with the writer's first
    // file.
    try {
      if (!folders)
        folders = std::make_unique<UnpackFolders>(dest_, keptFoldersPerWriter);
      else if (fresh)
        folders->forgetAll();
      statuses_.writerBegins(number, task.file.path);
      make(*folders, task.file);
    } catch (...) {
      error = std::current_exception();
    }

    guard.lock();
    // Subtracted only now, so that content being written still counts towards the bound.
    heldBytes_ -= task.file.content.size();
    Source& from = sourceOf(task.source);
    --from.held;
    // Writers may fail out of order: if file 7 fails before file 5, the error of 5 takes its
    // place, being earlier in the reader's order.
    if (error && (!from.error || task.order < from.errorOrder)) {
      from.error = error;
      from.errorOrder = task.order;
    }
    // Nothing the reader handed over after its first failure is made.
    if (from.error) dropWaiting(task.source);
    changed_.notify_all();
  }
}

void FileWriters::make(UnpackFolders& folders, const File& file) {
  const qsizetype slash = file.path.lastIndexOf('/');
  // "a/b/c.txt" opens "a/b" and creates "c.txt"; without a slash the folder path is empty, and
  // mid(0) below gives the whole name.
  const int folder = folders.open(slash < 0 ? QString() : file.path.left(slash), file.path);
  const QString target = dest_ + '/' + file.path;
  const FileDescriptor fd(unpacking::createFileAt(
      folders, folder, NativeNames::encode(file.path.mid(slash + 1)), file.path, target, file.mode));
  unpacking::writeAll(fd.get(), file.content.constData(), size_t(file.content.size()), target);
  // The date comes last, because writing the content would set it to the present again.
  if (file.modified) unpacking::setModifiedAt(fd.get(), *file.modified);
}

}  // namespace tarnwell
