#pragma once

#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwell {

// The content of one file at a time written on a thread of its own, while
// the reader goes on reading the archive: the reader puts the data in
// pieces handed out here, the writer thread writes them in order, sets the
// file's date and closes it.
//
// One file at a time: the reader settles a file (waits until it is whole
// and closed) before it goes on to anything else, so that everything an
// unpacking does after a file (the next entry, a hard link to it, the
// folders' dates) finds it whole, and a failed write is told before any
// later entry is touched.
//
// The reader's calls come from one thread; the writer thread is started
// with the first file.
class BackgroundWrites {
public:
  BackgroundWrites();
  BackgroundWrites(const BackgroundWrites&) = delete;
  BackgroundWrites& operator=(const BackgroundWrites&) = delete;
  // Stops the writer; a file still open is closed as it is.
  ~BackgroundWrites();

  // The size of a piece.
  static constexpr size_t pieceSize = size_t(128) << 10;

  // Begins the file open at `fd` (taken over) for the file `target` (its
  // name in the errors). The one before it must be settled.
  void begin(int fd, QString target);
  // Where the next bytes of the file go: pieceSize bytes or fewer, at least
  // one. Waits while all pieces are on their way to the disk; throws the
  // writer's error.
  char* room(size_t& capacity);
  // `size` bytes were put in the room.
  void filled(size_t size);
  // The file's content is complete: the rest is written, the date (when
  // given) set and the file closed, by the writer.
  void end(std::optional<qint64> modified);
  // Waits until the file is written and closed; throws the writer's error
  // (a FileSystemError, once).
  void settle();
  // For a reader that failed itself: closes the file as it is (once what
  // is on its way is written) and returns the writer's error, which came
  // first, or none.
  std::exception_ptr settleQuietly();

private:
  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };
  struct Task {
    int piece = -1;  // a piece to write; -1: the file's end
    std::optional<qint64> modified;
  };

  void work();
  void throwError();  // under no lock; rethrows and clears
  void push(Task task);

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<Piece> pieces_;
  std::vector<int> free_;
  std::deque<Task> tasks_;
  int fd_ = -1;  // the file being written; the writer closes it
  QString target_;
  bool busy_ = false;        // a file is begun and not yet closed
  bool ending_ = false;      // its end is on its way
  bool fileFailed_ = false;  // a write of it failed: the rest is not written
  bool stopping_ = false;
  std::exception_ptr error_;
  // The reader's piece being filled.
  int filling_ = -1;
  std::thread thread_;
};

}  // namespace tarnwell
