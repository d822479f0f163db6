#pragma once

// Inflates one gzip file on several threads and hands its plain stream out
// in order.
//
// The compressed file is cut into chunks. A worker takes chunk k, looks from
// the chunk's first bit for a plausible dynamic-Huffman block header (chunk 0
// starts right after the gzip header) and decodes from there, with the 32 KiB
// before it unknown (back-references into it become markers), up to the first
// block boundary at or past the next chunk's start. The caller's thread
// (next()) links: it takes chunk k only when the chunk starts exactly where
// the stream linked so far ends, works out the window after it from its last
// 32 KiB, and leaves the rest of its markers to a worker; when no chunk
// starts there it decodes the region itself, sequentially, with the known
// window, until a block boundary meets a later chunk's start. Member ends,
// trailers (CRC32 and ISIZE of every member) and headers are read in order,
// so the parallel part only ever speeds up what a sequential inflate gives.
// A file of fewer than two chunks is inflated by ISA-L alone.
//
// Memory: at most `threads` + 1 chunks are in work or waiting to be handed
// out, each with a buffer of 2 * (32 KiB + chunkOutputCap) bytes (pages are
// touched only as far as the output goes); a chunk that would give more
// plain bytes than the cap is decoded sequentially, in pieces.
//
// Threads: the workers and next() share the chunk table, the queue of
// chunks to resolve and the buffer pool under one lock (mutex_); a chunk's
// buffer belongs to its worker until the chunk is marked done, then to
// next(), which lends it once more to one worker to resolve. next() is
// called from one thread at a time.

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/streams/InflateBlocks.h"

namespace tarnwell {

class ParallelInflate {
public:
  // Sizes that tests shrink so that small inputs take the parallel path.
  struct Tuning {
    // Compressed bytes per chunk; a file of fewer than two chunks is
    // inflated sequentially.
    qint64 chunkBytes = qint64(2) << 20;
    // Plain bytes a worker may produce for one chunk (two bytes each while
    // decoding); a chunk that gives more is decoded sequentially instead,
    // in bounded pieces.
    qint64 chunkOutputCap = qint64(16) << 20;
    // Plain bytes per piece of the sequential decode.
    qint64 sequentialPiece = qint64(4) << 20;
  };

  // The most memory the inflater takes with this many workers: their
  // chunks' buffers and input, one chunk more waiting, and the sequential
  // decode's own.
  static qint64 memoryFor(int workers);
  static qint64 memoryFor(int workers, const Tuning& tuning);

  // Starts inflating the gzip file open at `fd` (the descriptor is
  // duplicated; the file is read with pread, so that it may change under us
  // and only give a failure). `threads` workers at most. nullptr when the
  // file does not start with a gzip header (or cannot be read).
  static std::unique_ptr<ParallelInflate> start(int fd, int threads);
  static std::unique_ptr<ParallelInflate> start(int fd, int threads, const Tuning& tuning);
  ~ParallelInflate();
  ParallelInflate(const ParallelInflate&) = delete;
  ParallelInflate& operator=(const ParallelInflate&) = delete;

  // The next piece of the plain stream, in order, valid until the next call:
  // its size, 0 at the end of the whole stream (every member's CRC32 and
  // ISIZE checked), -1 on failure (damaged, truncated, not gzip after the
  // first member, a read error, memory refused). After -1 every call gives -1.
  qsizetype next(const char** piece);

  // Why next() gave -1.
  enum class Failure {
    none,
    // The deflate data is not valid, or a member's CRC32 or ISIZE does not
    // match what came out.
    damaged,
    // The file ends inside a member.
    endsEarly,
    // Nothing is known of the data: a read error, memory refused, a header
    // this inflater does not read, other bytes after the last member.
    notAboutTheData,
  };
  Failure failure() const { return failure_; }
  // What was wrong, in words.
  const QString& failureText() const { return failureText_; }

  // What the workers hold at most (buffers made), for tests of the bound.
  qint64 peakWorkerBytes() const { return peakBufferBytes_.load(); }
  // How many chunks were taken from the workers as they were decoded (the
  // rest of the stream was decoded sequentially), for tests of the parallel path.
  qint64 chunksTaken() const { return chunksTaken_; }

private:
  struct Chunk;
  struct Sequential;
  struct Whole;
  // What next() hands out, in order: a linked chunk (resolved by a worker),
  // a piece of the sequential decode, a member's trailer to check, the end
  // or a failure.
  struct Item {
    enum Kind { chunk, sequential, trailer, end, failure } kind;
    size_t index = 0;  // of the chunk
    // For a failure: why.
    Failure why = Failure::none;
    const char* text = nullptr;
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint32_t crc = 0;
    uint32_t isize = 0;
  };
  ParallelInflate();

  void work();
  void decodeChunk(size_t k, Chunk& c, std::vector<uint8_t>& input);
  void resolveChunk(Chunk& c);
  qsizetype produce(const char** piece);
  qsizetype produceWhole(const char** piece);
  qsizetype fail(Failure why, const char* text);
  bool link(bool mayBlock);
  void linkChunk(Chunk& c);
  void closeWith(Item::Kind kind, Failure why = Failure::none, const char* text = nullptr);
  void release(size_t j);
  bool readHeader();
  bool sequentialStep(uint64_t stopAt);
  void appendWindow(const uint8_t* p, size_t n);
  uint64_t chunkEndBit(size_t k) const;

  static constexpr size_t kNone = ~size_t(0);
  int fd_ = -1;
  Tuning tuning_;
  uint64_t fileSize_ = 0;
  uint64_t firstDeflateBit_ = 0;  // set before the workers start

  // The linker's state (next()'s thread only): where the stream is and the
  // last 32 KiB of plain output before it.
  enum class Phase { header, deflate, trailer, closed };
  Phase phase_ = Phase::header;
  uint64_t pos_ = 0;  // bit offset in the file of what comes next
  int members_ = 0;
  uint8_t window_[32768];
  size_t windowValid_ = 0;
  size_t nextChunk_ = 0;  // the first chunk neither linked nor dropped
  std::unique_ptr<Sequential> seq_;
  // A file too small for chunks: ISA-L inflates it all, members one by one.
  std::unique_ptr<Whole> whole_;
  bool sequentialQueued_ = false;  // its buffer is in the queue

  // The hand-out's state (next()'s thread only).
  std::deque<Item> queue_;
  bool suffixNext_ = false;        // the head chunk's prefix went out
  size_t pendingRelease_ = kNone;  // the chunk whose bytes were handed out last
  bool failed_ = false;
  Failure failure_ = Failure::none;
  QString failureText_;
  uint32_t crc_ = 0;
  uint32_t isize_ = 0;
  qint64 chunksTaken_ = 0;

  // Shared with the workers, under mutex_.
  std::mutex mutex_;
  std::condition_variable workCv_;  // a chunk may be taken, a chunk to resolve, or stop
  std::condition_variable doneCv_;  // a chunk is decoded or resolved
  std::vector<std::unique_ptr<Chunk>> chunks_;
  size_t nextTask_ = 0;
  size_t inFlight_ = 0;  // chunks taken by workers and not released
  size_t ahead_ = 0;     // at most this many in flight
  std::deque<size_t> toResolve_;
  std::vector<std::unique_ptr<uint16_t[]>> freeBuffers_;
  std::atomic<bool> stop_{false};
  std::atomic<qint64> bufferBytes_{0};
  std::atomic<qint64> peakBufferBytes_{0};
  std::vector<std::thread> threads_;
};

}  // namespace tarnwell
