#pragma once

// Writes one gzip stream (a single member) of the bytes it is given,
// deflated on several threads.
//
// The input is cut into blocks. Each block is deflated by a worker with
// zlib at the caller's level, with the 32 KiB of input before it as its
// dictionary, so that matches reach back across the cut as they would in
// one stream; every block but the last ends with a sync flush (an empty
// stored block, which leaves it on a byte boundary), the last one with the
// final block. Their output, joined in order, is one deflate stream; its
// CRC-32 is put together from the blocks' own (crc32_combine). The ratio
// stays within a few tenths of a percent of one zlib stream at the same
// level. The header is libarchive's: no name, the time of writing, no extra
// flags, Unix.
//
// Memory: at most 2 * workers + 1 blocks are in work or waiting to be
// written, each with its input, its dictionary and room for its output;
// memoryFor() tells the whole, with the workers' zlib states.
//
// Threads: the caller's calls (write, finish) come from one thread, which
// also writes the finished blocks to the file, in order. The workers and
// the caller share the queue of blocks to deflate and each block's done
// mark under one lock (lock_); a block's buffers belong to the caller until
// it is queued, to its worker until it is marked done, then to the caller
// again.

#include <QString>
#include <QtGlobal>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

class ParallelDeflate {
public:
  struct Tuning {
    // Plain bytes per block.
    size_t blockBytes = size_t(1) << 20;
  };

  // What the compressor takes at most with this many workers.
  static qint64 memoryFor(int workers);
  static qint64 memoryFor(int workers, const Tuning& tuning);

  // Writes the stream to `fd` (kept open; `path` names it in errors), with
  // zlib's `level` (0 to 9, as gzip's) on up to `workers` threads, started
  // once there is more than one block.
  ParallelDeflate(int fd, QString path, int level, int workers);
  ParallelDeflate(int fd, QString path, int level, int workers, const Tuning& tuning);
  // Stops the workers; what was not written yet is dropped.
  ~ParallelDeflate();
  ParallelDeflate(const ParallelDeflate&) = delete;
  ParallelDeflate& operator=(const ParallelDeflate&) = delete;

  // The next bytes of the plain stream. Throws the file's error
  // (FileSystemError) or the compressor's (ArchiveError); after a throw
  // every call throws.
  void write(const char* bytes, size_t size);
  // The plain stream is complete: the rest is deflated and written, then
  // the trailer. Throws as write() does.
  void finish();

  // How many workers were started (none while all fitted in one block).
  int threadsStarted() const { return int(threads_.size()); }

private:
  struct Block;
  static constexpr size_t windowBytes = 32768;

  Block* freshBlock();
  void submit(bool last);
  void emitOldest();
  void writeOut(const uint8_t* bytes, size_t size);
  void startWorkers();
  void work();
  static void deflateBlock(Block& b, void* stream);
  [[noreturn]] void failed();

  const int fd_;
  const QString path_;
  const int level_;
  const int maxWorkers_;
  const Tuning tuning_;

  // The caller's: the block being filled, the blocks in order of the
  // stream that are not written yet, the free ones, and the stream so far.
  Block* filling_ = nullptr;
  std::deque<Block*> order_;
  std::vector<Block*> free_;
  std::vector<std::unique_ptr<Block>> blocks_;
  // The last windowBytes of the stream queued so far.
  std::vector<uint8_t> window_;
  bool headerWritten_ = false;
  bool finished_ = false;
  bool broken_ = false;
  std::exception_ptr error_;
  uint32_t crc_ = 0;
  uint64_t length_ = 0;

  // Shared with the workers, under lock_.
  std::mutex lock_;
  std::condition_variable work_;  // a block to deflate, or stop
  std::condition_variable done_;  // a block is deflated
  std::deque<Block*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tarnwell
