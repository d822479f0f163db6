/*
 * Turns a plain byte stream into one gzip member, with blocks deflated side by side but written in
 * stream order. write() fills a block, submit() queues it for the workers, and emitOldest(), on
 * the caller's thread, waits for the front of order_ and writes it out. Written blocks return
 * through free_ for reuse. finish() must be called for the last block and the trailer to come out.
 * An error is kept in error_, and later calls to write() or finish() throw it again.
 */
#include "formats/streams/ParallelDeflate.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {

struct ParallelDeflate::Block {
  // The dictionary ends where the block's own bytes begin, at windowBytes.
  std::unique_ptr<uint8_t[]> input;
  size_t dictionary = 0;
  size_t size = 0;
  std::vector<uint8_t> output;
  size_t outputSize = 0;
  uint32_t crc = 0;
  bool last = false;
  bool done = false;  // under lock_ while queued
  bool ok = false;

  uint8_t* data() { return input.get() + windowBytes; }
};

namespace {

// A raw deflate stream at `level`, as gzip and libarchive's filter make it.
struct DeflateStream {
  z_stream z{};
  bool ready = false;
  explicit DeflateStream(int level) {
    ready = deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  ~DeflateStream() {
    if (ready) deflateEnd(&z);
  }
  DeflateStream(const DeflateStream&) = delete;
  DeflateStream& operator=(const DeflateStream&) = delete;
};

// What one zlib deflate state takes (windowBits 15, memLevel 8), with room.
constexpr qint64 streamBytes = qint64(300) << 10;

size_t outputRoom(size_t input) {
  return size_t(compressBound(uLong(input))) + 64;
}

}  // namespace

qint64 ParallelDeflate::memoryFor(int workers) {
  return memoryFor(workers, Tuning{});
}

// Counts one zlib state more than there are workers, for the one submit() makes on the caller's
// thread, and as many blocks as freshBlock() allows: 4 workers give 5 states and 9 blocks.
qint64 ParallelDeflate::memoryFor(int workers, const Tuning& tuning) {
  const qint64 n = std::max(workers, 1);
  const qint64 perBlock = qint64(windowBytes + tuning.blockBytes + outputRoom(tuning.blockBytes));
  return (n + 1) * streamBytes + (2 * n + 1) * perBlock;
}

ParallelDeflate::ParallelDeflate(int fd, QString path, int level, int workers)
    : ParallelDeflate(fd, std::move(path), level, workers, Tuning{}) {}

ParallelDeflate::ParallelDeflate(int fd, QString path, int level, int workers, const Tuning& tuning)
    : fd_(fd),
      path_(std::move(path)),
      level_(std::clamp(level, 0, 9)),
      maxWorkers_(std::max(workers, 1)),
      tuning_(tuning) {}

// Workers finish the block in hand and leave the queued ones. stopping_ is set under lock_ so that
// a worker about to wait cannot miss it.
ParallelDeflate::~ParallelDeflate() {
  {
    std::lock_guard guard(lock_);
    stopping_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void ParallelDeflate::failed() {
  broken_ = true;
  if (!error_)
    error_ = std::make_exception_ptr(ArchiveError::failed(QStringLiteral("The gzip compressor failed.")));
  std::rethrow_exception(error_);
}

// Deflates the block with `stream` (a DeflateStream); marks it ok when whole.
void ParallelDeflate::deflateBlock(Block& b, void* stream) {
  auto& s = *static_cast<DeflateStream*>(stream);
  b.ok = false;
  b.outputSize = 0;
  // The reset clears what the previous block left, so one stream serves many blocks; the
  // dictionary has to follow it and precede the first deflate().
  if (!s.ready || deflateReset(&s.z) != Z_OK) return;
  if (b.dictionary > 0 && deflateSetDictionary(&s.z, b.data() - b.dictionary, uInt(b.dictionary)) != Z_OK)
    return;
  // Leaves out the dictionary, whose bytes the earlier blocks' CRCs already cover.
  b.crc = uint32_t(crc32(0L, b.data(), uInt(b.size)));
  if (b.output.size() < outputRoom(b.size)) b.output.resize(outputRoom(b.size));
  s.z.next_in = b.data();
  s.z.avail_in = uInt(b.size);
  const int flush = b.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    // Set anew each round, since the resize below may move the buffer.
    s.z.next_out = b.output.data() + b.outputSize;
    s.z.avail_out = uInt(b.output.size() - b.outputSize);
    const int result = deflate(&s.z, flush);
    b.outputSize = b.output.size() - s.z.avail_out;
    if (result == Z_STREAM_ERROR) return;
    // A sync flush that fills the buffer exactly may have more pending, so only unused room proves
    // it complete.
    const bool complete = b.last ? result == Z_STREAM_END : (s.z.avail_in == 0 && s.z.avail_out > 0);
    if (complete) break;
    // Out of room (zlib's bound should make this rare): more of it.
    b.output.resize(b.output.size() * 2);
  }
  b.ok = true;
}

void ParallelDeflate::work() {
  std::unique_ptr<DeflateStream> stream;
  for (;;) {
    Block* b = nullptr;
    {
      std::unique_lock guard(lock_);
      work_.wait(guard, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      b = queue_.front();
      queue_.pop_front();
    }
    try {
      // Made inside the try: an exception leaving the thread would end the process, while here it
      // only fails the block.
      if (!stream) stream = std::make_unique<DeflateStream>(level_);
      deflateBlock(*b, stream.get());
    } catch (const std::bad_alloc&) {
      b->ok = false;
    }
    {
      std::lock_guard guard(lock_);
      // Hands the block back to the caller; the worker must not touch it after this.
      b->done = true;
    }
    done_.notify_all();
  }
}

void ParallelDeflate::startWorkers() {
  while (int(threads_.size()) < maxWorkers_) threads_.emplace_back([this] { work(); });
}

ParallelDeflate::Block* ParallelDeflate::freshBlock() {
  // At the limit the caller writes out the oldest block, which slows it to the workers' pace. No
  // block is being filled here, so with free_ empty all of them are in order_ and it has a front.
  const size_t most = 2 * size_t(maxWorkers_) + 1;
  while (free_.empty() && blocks_.size() >= most) emitOldest();
  Block* b = nullptr;
  if (!free_.empty()) {
    b = free_.back();
    free_.pop_back();
  } else {
    auto made = std::make_unique<Block>();
    made->input.reset(new uint8_t[windowBytes + tuning_.blockBytes]);
    b = made.get();
    blocks_.push_back(std::move(made));
  }
  b->size = 0;
  b->done = false;
  b->ok = false;
  b->last = false;
  // The last 32 KiB of the stream so far.
  b->dictionary = window_.size();
  std::memcpy(b->data() - b->dictionary, window_.data(), b->dictionary);
  return b;
}

void ParallelDeflate::submit(bool last) {
  Block* b = filling_;
  filling_ = nullptr;
  b->last = last;
  // Its tail is the next block's dictionary.
  const size_t take = std::min(windowBytes, b->dictionary + b->size);
  // Reaches back into the block's own dictionary when the block is short: with 10000-byte blocks
  // the window grows to 10000, 20000, 30000, then stays at 32768.
  window_.assign(b->data() + b->size - take, b->data() + b->size);
  order_.push_back(b);
  if (threads_.empty() && last && order_.size() == 1) {
    // All of it in one block: no thread for it.
    DeflateStream stream(level_);
    deflateBlock(*b, &stream);
    // Needs no lock, as no worker exists yet.
    b->done = true;
    return;
  }
  startWorkers();
  {
    std::lock_guard guard(lock_);
    queue_.push_back(b);
  }
  work_.notify_one();
}

void ParallelDeflate::emitOldest() {
  Block* b = order_.front();
  {
    std::unique_lock guard(lock_);
    done_.wait(guard, [b] { return b->done; });
  }
  if (!b->ok) failed();
  // Written only once the first block is deflated, so a failure there leaves the file untouched.
  if (!headerWritten_) {
    // Magic, deflate, no flags, the time, no extra flags, Unix.
    const uint32_t now = uint32_t(std::time(nullptr));
    const uint8_t header[10] = {
        0x1f, 0x8b, 8, 0, uint8_t(now), uint8_t(now >> 8), uint8_t(now >> 16), uint8_t(now >> 24), 0, 3};
    writeOut(header, sizeof header);
    headerWritten_ = true;
  }
  writeOut(b->output.data(), b->outputSize);
  // Combining depends on order and on the length of the added part, so it is done here, block by
  // block in stream order.
  crc_ = uint32_t(crc32_combine(crc_, b->crc, z_off_t(b->size)));
  length_ += b->size;
  order_.pop_front();
  free_.push_back(b);
}

void ParallelDeflate::writeOut(const uint8_t* bytes, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd_, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      broken_ = true;
      error_ = std::make_exception_ptr(FileSystemError(path_, errno, QStringLiteral("write")));
      std::rethrow_exception(error_);
    }
    bytes += n;
    size -= size_t(n);
  }
}

void ParallelDeflate::write(const char* bytes, size_t size) {
  if (broken_) std::rethrow_exception(error_);
  if (finished_) failed();
  try {
    while (size > 0) {
      if (!filling_) filling_ = freshBlock();
      // Never 0, because a full block is submitted at once.
      const size_t n = std::min(size, tuning_.blockBytes - filling_->size);
      std::memcpy(filling_->data() + filling_->size, bytes, n);
      filling_->size += n;
      bytes += n;
      size -= n;
      if (filling_->size == tuning_.blockBytes) submit(false);
    }
  } catch (const std::bad_alloc&) {
    failed();
  }
}

void ParallelDeflate::finish() {
  if (broken_) std::rethrow_exception(error_);
  if (finished_) return;
  try {
    // With no input, or input that ended exactly on a block's end, an empty block carries the
    // final deflate block.
    if (!filling_) filling_ = freshBlock();
    submit(true);
    while (!order_.empty()) emitOldest();
  } catch (const std::bad_alloc&) {
    failed();
  }
  uint8_t trailer[8];
  for (int i = 0; i < 4; ++i) {
    trailer[i] = uint8_t(crc_ >> (8 * i));
    // The length is kept modulo 2^32, low byte first: 5 GiB is stored as 1 GiB.
    trailer[4 + i] = uint8_t(uint32_t(length_) >> (8 * i));
  }
  writeOut(trailer, sizeof trailer);
  finished_ = true;
}

}  // namespace tarnwell
