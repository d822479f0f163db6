#pragma once

// The files of one unpacking run made on several threads. Making a small
// file (its name looked up and created, its content written, its date set,
// the file closed) costs the system more than reading it out of an archive
// does, and the disk makes files side by side about as fast again per
// writer: so the reader hands each small file's content over whole, and a
// few writer threads make them, each into the same destination and under
// the same rules as the reader's own writes. Every folder is reached below
// the destination one name at a time without following links
// (UnpackFolders, one set of descriptors per writer), the file is created
// exclusively without following a link at its name (whatever stood there is
// removed first, a link itself and never what it points at), and nothing is
// written outside the destination.
//
// What may be handed over is the reader's to decide: only files that no
// entry still on its way depends on, and that depend on none (another path,
// nothing below a file or a link). Whatever the reader does itself after
// settle() finds every file handed over before it whole; what the reader
// removes or replaces then is never reached through a folder a writer still
// holds open.
//
// Bounded: at most `bytesPerWriter` of content per writer is held (waiting
// or being written), no file over `largestFile` is handed over (the reader
// writes those itself, as before), and at most a bounded number of files
// wait.
//
// Several readers may share one pool (a ZIP's slices), each as a source of
// its own. A failed file is told to the reader that handed it over, in the
// order that reader handed its files over: the first failure is the one
// thrown (by its next add(), or its settle()), its files handed over after
// that one are not made unless a writer had begun them already, and files
// that were being made are finished.
//
// Each reader's calls come from one thread at a time; the writers announce
// each file (UnpackStatuses) before they make it.

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "model/Job.h"

namespace tarnwell {

class UnpackFolders;

// What one unpacking run tells while its files are made on several threads,
// one at a time: which worker begins which file, said before the file is
// made (a run that is ended midway leaves the last file each worker began
// unfinished, and only those), and its other statuses. Without a Writing
// callback the status "Unpacking " and the entry path is said instead, once
// per file in the order the reader meets them (as it hands a file over or
// begins it itself).
class UnpackStatuses {
public:
  using Writing = std::function<void(int worker, const QString& path)>;
  UnpackStatuses(Job& job, Writing onWriting);
  // The reader `worker` begins the file itself.
  void begins(int worker, const QString& path);
  // The reader hands the file over to the writers.
  void handsOver(const QString& path);
  // The writer `worker` begins a file handed over.
  void writerBegins(int worker, const QString& path);
  void say(const QString& text);

private:
  std::mutex lock_;
  Job& job_;
  Writing onWriting_;
};

class FileWriters {
public:
  // Content per writer held at most, and the largest file handed over.
  static constexpr qint64 bytesPerWriter = qint64(4) << 20;
  static constexpr qint64 largestFile = qint64(1) << 20;

  // How many writers a run gets on `cores` processors: none on one.
  static int writersFor(int cores);
  // How many writers the runs that start afterwards get, from any thread:
  // writersFor(usableCores()), or `count` when given (0: none). Tests
  // compare the trees that different counts make.
  static int current();
  static void setCount(std::optional<int> count);

  // `writers` threads making files below `dest` (an existing folder, its
  // links resolved), numbered from `firstNumber` in what `statuses` are
  // told. Threads are started with the first file.
  FileWriters(QString dest, int writers, int firstNumber, UnpackStatuses& statuses);
  // Drops the files still waiting, lets the writers finish the ones they
  // are making, and ends them.
  ~FileWriters();
  FileWriters(const FileWriters&) = delete;
  FileWriters& operator=(const FileWriters&) = delete;

  struct File {
    // Its entry path below the destination ("a/b.txt"), already refused
    // when it has a "..", "." or empty component or begins with "/".
    QString path;
    QByteArray content;
    // The permission bits it is created with (less the file-creation mask).
    mode_t mode = 0644;
    std::optional<qint64> modified;
  };
  // Hands the file over for the reader `source` (from 0); its content at
  // most largestFile. Waits while the files held fill the bound. Throws the
  // first failure of a file this reader handed over before.
  void add(File file, int source = 0);
  // Waits until every file the reader handed over is made and closed, and
  // throws its first failure. Afterwards the writers look every folder up
  // afresh: the reader may replace what stands at a path.
  void settle(int source = 0);
  // For a reader that failed itself: drops its files still waiting, waits
  // for those being made, and returns its first failure, or none.
  std::exception_ptr settleQuietly(int source = 0);

  // How many writers there are.
  int count() const { return writers_; }

private:
  struct Task {
    File file;
    int source = 0;
    qint64 order = 0;
  };
  // One reader's files: how many are waiting or being made, and the first
  // failure among them.
  struct Source {
    qint64 held = 0;
    qint64 nextOrder = 0;
    std::exception_ptr error;
    qint64 errorOrder = -1;
  };
  void work(int number);
  void make(UnpackFolders& folders, const File& file);
  // Under the lock.
  Source& sourceOf(int source);
  void dropWaiting(int source);  // -1: every reader's
  // Drops the reader's files that wait, waits for those being made, and
  // takes its first failure.
  std::exception_ptr finish(std::unique_lock<std::mutex>& guard, int source);

  const QString dest_;
  const int writers_;
  const int firstNumber_;
  UnpackStatuses& statuses_;

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<Task> waiting_;
  qint64 heldBytes_ = 0;
  std::deque<Source> sources_;  // by number; its references stay valid
  // Bumped by settle(): the writers' folders are looked up afresh.
  quint64 generation_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

namespace unpacking {

// The pieces of making one file that the reader's own writes share with
// the writers.

// Writes all of it; throws FileSystemError (of `target`) on a failed write.
void writeAll(int fd, const char* bytes, size_t length, const QString& target);

// Creates the new file `name` in the folder `folder` of `folders` for
// writing (the entry path `path`, `target` in the errors) with `mode`,
// exclusively and without following a link at the name: whatever stood
// there is removed first. Returns its descriptor; throws FileSystemError.
int createFileAt(UnpackFolders& folders, int folder, const QByteArray& name, const QString& path,
                 const QString& target, mode_t mode);

// Sets the modification date of the open file (whole seconds), leaving its
// access date as it is; failures ignored.
void setModifiedAt(int fd, qint64 seconds);

}  // namespace unpacking

}  // namespace tarnwell
