#include "formats/streams/ParallelInflate.h"

#include <fcntl.h>
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace tarnwell {

namespace {

constexpr size_t kWindow = 32768;
constexpr size_t kSlack = 64;  // room the decoder may write past its end
constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();
// Compressed bytes a worker reads past its chunk before it needs more: the
// block that crosses the chunk's end is usually much shorter.
constexpr size_t kInputMargin = size_t(1) << 20;
constexpr size_t kInputStep = size_t(4) << 20;
constexpr size_t kInputLimit = size_t(4) << 20;
// False block starts a worker tries in one chunk before it leaves the chunk
// to the stitcher.
constexpr int kFalseStarts = 8;

uint32_t crcOf(uint32_t crc, const uint8_t* p, size_t n) {
  return n ? crc32_gzip_refl(crc, p, n) : crc;
}

// Reads up to `len` bytes at `off`; fewer at the end of the file, -1 on error.
ssize_t readAt(int fd, uint64_t off, uint8_t* into, size_t len) {
  size_t got = 0;
  while (got < len) {
    ssize_t r = ::pread(fd, into + got, len - got, off_t(off + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

// Bytes of the file read one at a time through a buffer, with the CRC of
// those read since crcFrom(), for the gzip headers and trailers.
class ByteReader {
public:
  ByteReader(int fd, uint64_t off) : fd_(fd), off_(off) {}
  // A byte, -1 at the end of the file, -2 on a read error.
  int get() {
    if (at_ == size_) {
      crc_ = crcOf(crc_, buf_ + crcAt_, size_ - crcAt_);
      off_ += size_;
      ssize_t r = readAt(fd_, off_, buf_, sizeof buf_);
      if (r < 0) return -2;
      size_ = size_t(r);
      at_ = 0;
      crcAt_ = 0;
      if (size_ == 0) return -1;
    }
    return buf_[at_++];
  }
  uint64_t offset() const { return off_ + at_; }
  void crcFrom() {
    crc_ = 0;
    crcAt_ = at_;
  }
  uint32_t crc() const { return crcOf(crc_, buf_ + crcAt_, at_ - crcAt_); }

private:
  int fd_;
  uint64_t off_;
  uint8_t buf_[4096];
  size_t size_ = 0;
  size_t at_ = 0;
  size_t crcAt_ = 0;
  uint32_t crc_ = 0;
};

enum class Header { member, end, bad };

// Reads a gzip member header at `off`; on `member`, `deflateAt` is the byte
// where its deflate stream starts. `end` when the file ends there or only
// zero bytes follow (gzip ignores such padding), and `afterMember` is true.
Header readGzipHeader(int fd, uint64_t off, bool afterMember, uint64_t& deflateAt) {
  ByteReader r(fd, off);
  r.crcFrom();
  int id1 = r.get();
  if (id1 == -1 && afterMember) return Header::end;
  if (id1 == 0 && afterMember) {
    for (;;) {
      int b = r.get();
      if (b == -1) return Header::end;
      if (b != 0) return Header::bad;
    }
  }
  int id2 = r.get();
  int cm = r.get();
  int flg = r.get();
  if (id1 != 0x1f || id2 != 0x8b || cm != 8 || flg < 0 || (flg & 0xE0)) return Header::bad;
  for (int i = 0; i < 6; ++i)  // MTIME, XFL, OS
    if (r.get() < 0) return Header::bad;
  if (flg & 4) {  // FEXTRA
    int lo = r.get(), hi = r.get();
    if (lo < 0 || hi < 0) return Header::bad;
    for (int n = lo | (hi << 8); n > 0; --n)
      if (r.get() < 0) return Header::bad;
  }
  for (int bit : {8, 16}) {  // FNAME, FCOMMENT: zero-terminated
    if (!(flg & bit)) continue;
    for (;;) {
      int b = r.get();
      if (b < 0) return Header::bad;
      if (b == 0) break;
    }
  }
  if (flg & 2) {  // FHCRC: the low 16 bits of the CRC32 of the header so far
    uint32_t want = r.crc() & 0xFFFF;
    int lo = r.get(), hi = r.get();
    if (lo < 0 || hi < 0 || uint32_t(lo | (hi << 8)) != want) return Header::bad;
  }
  deflateAt = r.offset();
  return Header::member;
}

}  // namespace

struct ParallelInflate::Chunk {
  bool done = false;
  bool ok = false;
  bool final = false;  // ends with the final block of a member
  uint64_t startBit = 0;
  uint64_t endBit = 0;
  // kWindow markers, then the symbols decoded; after the worker is done,
  // symbols [kWindow, kWindow + prefix) are still symbols (a marker among
  // them) and the rest are bytes from byte 2 * (kWindow + prefix) on.
  std::unique_ptr<uint16_t[]> buf;
  size_t count = 0;
  size_t prefix = 0;
  uint32_t suffixCrc = 0;
  // Once linked: the window before it, for the worker that resolves the
  // prefix in place (bytes from byte 2 * kWindow on).
  std::unique_ptr<uint8_t[]> window;
  size_t windowValid = 0;
  bool resolved = false;
  bool resolvedOk = false;
  uint32_t prefixCrc = 0;
};

struct ParallelInflate::Sequential {
  inflate::BlockDecoder<uint8_t> dec;
  bool live = false;  // the decoder is inside a region started at a boundary
  uint64_t stopAt = 0;
  std::vector<uint8_t> input;
  uint64_t inputFirst = 0;
  size_t inputSize = 0;
  bool atEnd = false;
  std::unique_ptr<uint8_t[]> out;
  size_t outCap = 0;
};

struct ParallelInflate::Whole {
  inflate_state st;
  std::vector<uint8_t> in;
  uint64_t fileOff = 0;  // the next byte to read
  bool eof = false;
  std::vector<uint8_t> out;
  bool inMember = false;
  bool ended = false;
};

ParallelInflate::ParallelInflate() = default;

qint64 ParallelInflate::memoryFor(int workers) { return memoryFor(workers, Tuning{}); }

qint64 ParallelInflate::memoryFor(int workers, const Tuning& tuning) {
  const qint64 buffer = 2 * qint64(kWindow + size_t(tuning.chunkOutputCap) + kSlack);
  const qint64 input = tuning.chunkBytes + qint64(kInputLimit + kInputStep + kInputMargin);
  const qint64 sequential = tuning.sequentialPiece + std::max<qint64>(qint64(kInputStep), tuning.chunkBytes) +
                            qint64(sizeof(Sequential));
  return qint64(workers + 1) * buffer + qint64(workers) * input + sequential;
}

std::unique_ptr<ParallelInflate> ParallelInflate::start(int fd, int threads) { return start(fd, threads, Tuning{}); }

std::unique_ptr<ParallelInflate> ParallelInflate::start(int fd, int threads, const Tuning& tuning) {
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return nullptr;
  std::unique_ptr<ParallelInflate> p(new ParallelInflate);
  p->fd_ = own;
  p->tuning_ = tuning;
  p->tuning_.chunkBytes = std::max<qint64>(p->tuning_.chunkBytes, 4096);
  p->tuning_.chunkOutputCap = std::max<qint64>(p->tuning_.chunkOutputCap, 65536);
  p->tuning_.sequentialPiece = std::max<qint64>(p->tuning_.sequentialPiece, 65536);
  struct stat st {};
  if (::fstat(own, &st) != 0) return nullptr;
  p->fileSize_ = uint64_t(st.st_size);
  uint64_t deflateAt = 0;
  if (readGzipHeader(own, 0, false, deflateAt) != Header::member) return nullptr;
  p->pos_ = deflateAt * 8;
  p->firstDeflateBit_ = p->pos_;
  p->phase_ = Phase::deflate;

  const uint64_t chunk = uint64_t(p->tuning_.chunkBytes);
  size_t count = size_t(p->fileSize_ / chunk);
  if (count >= 2 && deflateAt + 1 < chunk && threads > 0) {
    p->chunks_.reserve(count);
    for (size_t k = 0; k < count; ++k) p->chunks_.push_back(std::make_unique<Chunk>());
    int n = std::min<int>(threads, int(count));
    p->ahead_ = size_t(n) + 1;
    try {
      for (int i = 0; i < n; ++i) p->threads_.emplace_back([q = p.get()] { q->work(); });
    } catch (const std::exception&) {
      // Fewer threads than asked; none at all leaves it sequential.
    }
    if (p->threads_.empty()) p->chunks_.clear();
  }
  if (p->chunks_.empty()) {
    p->whole_ = std::make_unique<Whole>();
    p->whole_->in.resize(size_t(1) << 20);
    p->whole_->out.resize(size_t(p->tuning_.sequentialPiece));
    isal_inflate_init(&p->whole_->st);
    p->whole_->st.avail_in = 0;
  }
  return p;
}

ParallelInflate::~ParallelInflate() {
  {
    std::lock_guard lk(mutex_);
    stop_ = true;
  }
  workCv_.notify_all();
  for (auto& t : threads_) t.join();
  if (fd_ >= 0) ::close(fd_);
}

uint64_t ParallelInflate::chunkEndBit(size_t k) const {
  if (k + 1 >= chunks_.size()) return kNoLimit;
  return uint64_t(k + 1) * uint64_t(tuning_.chunkBytes) * 8;
}

void ParallelInflate::work() {
  std::vector<uint8_t> input;
  for (;;) {
    size_t k;
    bool resolve = false;
    std::unique_ptr<uint16_t[]> buf;
    {
      std::unique_lock lk(mutex_);
      workCv_.wait(lk, [&] {
        return stop_ || !toResolve_.empty() || (nextTask_ < chunks_.size() && inFlight_ < ahead_);
      });
      if (stop_) return;
      if (!toResolve_.empty()) {
        // Resolving is what next() waits for: before any new chunk.
        k = toResolve_.front();
        toResolve_.pop_front();
        resolve = true;
      } else {
        k = nextTask_++;
        ++inFlight_;
        if (!freeBuffers_.empty()) {
          buf = std::move(freeBuffers_.back());
          freeBuffers_.pop_back();
        }
      }
    }
    Chunk& c = *chunks_[k];
    if (resolve) {
      resolveChunk(c);
      {
        std::lock_guard lk(mutex_);
        c.resolved = true;
      }
      doneCv_.notify_all();
      continue;
    }
    c.buf = std::move(buf);
    try {
      decodeChunk(k, c, input);
    } catch (const std::bad_alloc&) {
      c.ok = false;
    }
    {
      std::lock_guard lk(mutex_);
      if (!c.ok && c.buf) freeBuffers_.push_back(std::move(c.buf));
      c.done = true;
    }
    doneCv_.notify_all();
  }
}

void ParallelInflate::resolveChunk(Chunk& c) {
  uint16_t* s = c.buf.get();
  uint8_t* prefix = reinterpret_cast<uint8_t*>(s) + 2 * kWindow;
  // One table for literals and markers, so that the loop has no branch; a
  // marker before the start of the member is noted and fails the chunk.
  constexpr size_t kSymbols = 256 + kWindow;
  uint8_t table[kSymbols];
  for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(i);
  std::memcpy(table + 256, c.window.get(), kWindow);
  const uint32_t invalidMarkers = uint32_t(kWindow - c.windowValid);
  uint32_t bad = 0;
  for (size_t i = 0; i < c.prefix; ++i) {
    uint32_t v = std::min<uint32_t>(s[kWindow + i], kSymbols - 1);
    bad |= uint32_t(v - 256u < invalidMarkers);
    prefix[i] = table[v];
  }
  c.resolvedOk = bad == 0;
  if (c.resolvedOk) c.prefixCrc = crcOf(0, prefix, c.prefix);
}

void ParallelInflate::decodeChunk(size_t k, Chunk& c, std::vector<uint8_t>& input) {
  c.ok = false;
  const uint64_t from = k == 0 ? firstDeflateBit_ : uint64_t(k) * uint64_t(tuning_.chunkBytes) * 8;
  // A block starts before the next chunk (the last one: before the end of
  // the file as it was at the start).
  const uint64_t searchEnd = k == 0 ? from + 1 : std::min(chunkEndBit(k), fileSize_ * 8);
  const uint64_t stopAt = chunkEndBit(k);
  const uint64_t firstByte = from / 8;
  size_t want = size_t(tuning_.chunkBytes) + kInputMargin;
  if (input.size() < want) input.resize(want);
  ssize_t got = readAt(fd_, firstByte, input.data(), want);
  if (got < 0) return;
  inflate::Input in{input.data(), size_t(got), firstByte, size_t(got) < want};

  const size_t cap = size_t(tuning_.chunkOutputCap);
  const size_t syms = kWindow + cap + kSlack;
  if (!c.buf) {
    c.buf.reset(new uint16_t[syms]);
    for (size_t i = 0; i < kWindow; ++i) c.buf[i] = uint16_t(256 + i);
    qint64 now = bufferBytes_ += qint64(syms * 2);
    qint64 peak = peakBufferBytes_.load();
    while (now > peak && !peakBufferBytes_.compare_exchange_weak(peak, now)) {
    }
  }
  uint16_t* out = c.buf.get();

  inflate::BlockDecoder<uint16_t> d;
  uint64_t cand = from;
  int falseStarts = 0;
  size_t o = kWindow;
  inflate::Step step;
  for (;;) {
    if (k == 0) {
      d.reset(from);
    } else {
      uint64_t tried = 0;
      while (cand < searchEnd && !(inflate::maybeDynamicHeader(in, cand) && d.startDynamicAt(in, cand))) {
        ++cand;
        if (cand / 8 + 24 > in.firstByte + in.size) return;  // not within what could be read
        if ((++tried & 0xFFFF) == 0 && stop_.load(std::memory_order_relaxed)) return;
      }
      if (cand >= searchEnd) return;  // no block start here: the stitcher decodes it
    }
    o = kWindow;
    for (;;) {
      // Bounded steps, so that a stop is seen within one of them.
      size_t end = std::min(kWindow + cap, o + (size_t(4) << 20));
      step = d.run(in, out, o, end, 0, stopAt, &stop_);
      if (step == inflate::Step::outputFull) {
        if (end == kWindow + cap) return;  // too much output for one chunk
        if (stop_.load(std::memory_order_relaxed)) return;
        continue;
      }
      if (step == inflate::Step::needInput) {
        uint64_t at = d.bitPos() / 8;
        if (at < firstByte) return;
        size_t keep = size_t(at - firstByte);
        // A block that goes on for long past the chunk: the stitcher reads
        // it in bounded pieces instead.
        if (keep > size_t(tuning_.chunkBytes) + kInputLimit) return;
        size_t size = keep + kInputStep;
        if (input.size() < size) input.resize(size);
        ssize_t r = readAt(fd_, firstByte + keep, input.data() + keep, kInputStep);
        if (r < 0) return;
        in = inflate::Input{input.data(), keep + size_t(r), firstByte, size_t(r) < kInputStep};
        continue;
      }
      break;
    }
    if (step == inflate::Step::boundary || step == inflate::Step::streamEnd) break;
    if ((step != inflate::Step::invalid && step != inflate::Step::truncated) || k == 0) return;
    // A false start: look on, but not for long. Where false starts come
    // one after another (stored or incompressible stretches), each one
    // decodes a while before it fails, and the stitcher waiting for this
    // chunk would decode it sooner itself.
    if (++falseStarts > kFalseStarts) return;
    ++cand;
  }

  const size_t n = o - kWindow;
  // Up to the last marker; the symbols after it are plain bytes already.
  size_t m = n;
  while (m > 0 && out[kWindow + m - 1] < 256) --m;
  uint8_t* bytes = reinterpret_cast<uint8_t*>(out);
  uint8_t* dst = bytes + 2 * (kWindow + m);
  const uint16_t* src = out + kWindow;
  for (size_t i = m; i < n; ++i) dst[i - m] = uint8_t(src[i]);
  c.suffixCrc = crcOf(0, dst, n - m);
  c.count = n;
  c.prefix = m;
  c.startBit = cand;
  c.endBit = d.bitPos();
  c.final = step == inflate::Step::streamEnd;
  c.ok = true;
}

void ParallelInflate::release(size_t j) {
  {
    std::lock_guard lk(mutex_);
    if (chunks_[j]->buf) freeBuffers_.push_back(std::move(chunks_[j]->buf));
    chunks_[j]->window.reset();
    --inFlight_;
  }
  workCv_.notify_all();
}

void ParallelInflate::appendWindow(const uint8_t* p, size_t n) {
  if (n >= kWindow) {
    std::memcpy(window_, p + n - kWindow, kWindow);
  } else if (n > 0) {
    std::memmove(window_, window_ + n, kWindow - n);
    std::memcpy(window_ + kWindow - n, p, n);
  }
  windowValid_ = std::min(kWindow, windowValid_ + n);
}

qsizetype ParallelInflate::fail(Failure why, const char* text) {
  if (!failed_) {
    failure_ = why;
    failureText_ = QString::fromUtf8(text);
  }
  failed_ = true;
  return -1;
}

qsizetype ParallelInflate::next(const char** piece) {
  if (failed_) return -1;
  try {
    return whole_ ? produceWhole(piece) : produce(piece);
  } catch (const std::bad_alloc&) {
    return fail(Failure::notAboutTheData, "There was not enough memory to inflate it.");
  }
}

void ParallelInflate::closeWith(Item::Kind kind, Failure why, const char* text) {
  Item item{kind};
  item.why = why;
  item.text = text;
  queue_.push_back(item);
  phase_ = Phase::closed;
}

// Takes chunk c, which starts where the stream is: the window after it is
// worked out here from its last 32 KiB, the rest is resolved by a worker.
void ParallelInflate::linkChunk(Chunk& c) {
  const uint16_t* s = c.buf.get();
  const uint8_t* suffix = reinterpret_cast<const uint8_t*>(s) + 2 * (kWindow + c.prefix);
  const size_t n = c.count, m = c.prefix;
  const size_t t = std::min(n, kWindow);
  const uint16_t lowest = uint16_t(256 + kWindow - windowValid_);
  uint8_t tail[kWindow];
  for (size_t i = n - t; i < n; ++i) {
    uint8_t b;
    if (i >= m) {
      b = suffix[i - m];
    } else {
      uint16_t v = s[kWindow + i];
      if (v < 256) {
        b = uint8_t(v);
      } else {
        if (v < lowest)
          return closeWith(Item::failure, Failure::damaged, "Its deflate data refers to bytes before its member.");
        b = window_[v - 256];
      }
    }
    tail[i - (n - t)] = b;
  }
  if (m > 0) {
    c.window.reset(new uint8_t[kWindow]);
    std::memcpy(c.window.get(), window_, kWindow);
    c.windowValid = windowValid_;
  }
  appendWindow(tail, t);
  Item item{Item::chunk};
  item.index = nextChunk_;
  queue_.push_back(item);
  if (m > 0) {
    {
      std::lock_guard lk(mutex_);
      toResolve_.push_back(nextChunk_);
    }
    workCv_.notify_one();
  } else {
    c.resolved = true;  // nothing to resolve; no worker touches it any more
    c.resolvedOk = true;
    c.prefixCrc = 0;
  }
  ++nextChunk_;
  ++chunksTaken_;
  pos_ = c.endBit;
  if (c.final) phase_ = Phase::trailer;
}

// Decodes on from pos_ with the known window up to a block boundary at or
// past stopAt, the end of the member or a full piece, and queues the piece.
bool ParallelInflate::sequentialStep(uint64_t stopAt) {
  if (!seq_) {
    seq_ = std::make_unique<Sequential>();
    seq_->outCap = size_t(tuning_.sequentialPiece);
    seq_->out.reset(new uint8_t[kWindow + seq_->outCap + kSlack]);
  }
  Sequential& s = *seq_;
  if (!s.live) {
    s.dec.reset(pos_);
    s.live = true;
    s.stopAt = stopAt;
  }
  uint8_t* out = s.out.get();
  std::memcpy(out, window_, kWindow);
  size_t o = kWindow;
  const size_t history = kWindow - windowValid_;
  uint64_t lastNeed = kNoLimit;
  inflate::Step step;
  for (;;) {
    inflate::Input in{s.input.data(), s.inputSize, s.inputFirst, s.atEnd};
    step = s.dec.run(in, out, o, kWindow + s.outCap, history, s.stopAt, nullptr);
    if (step != inflate::Step::needInput) break;
    uint64_t at = s.dec.bitPos() / 8;
    if (at == lastNeed) step = inflate::Step::invalid;  // no progress with fresh input
    if (at == lastNeed) break;
    lastNeed = at;
    size_t want = std::max(kInputStep, size_t(tuning_.chunkBytes));
    if (s.input.size() < want) s.input.resize(want);
    ssize_t r = readAt(fd_, at, s.input.data(), want);
    if (r < 0) {
      closeWith(Item::failure, Failure::notAboutTheData, "The file could not be read.");
      return true;
    }
    s.inputFirst = at;
    s.inputSize = size_t(r);
    s.atEnd = size_t(r) < want;
  }
  switch (step) {
    case inflate::Step::outputFull:
      break;
    case inflate::Step::boundary:
      pos_ = s.dec.bitPos();
      s.live = false;
      break;
    case inflate::Step::streamEnd:
      pos_ = s.dec.bitPos();
      s.live = false;
      phase_ = Phase::trailer;
      break;
    case inflate::Step::truncated:
      closeWith(Item::failure, Failure::endsEarly, "A member's data is cut short.");
      return true;
    case inflate::Step::stopped:
      closeWith(Item::failure, Failure::notAboutTheData, "It was stopped.");
      return true;
    default:
      closeWith(Item::failure, Failure::damaged, "Its deflate data is not valid.");
      return true;
  }
  const size_t n = o - kWindow;
  if (n > 0) {
    appendWindow(out + kWindow, n);
    Item item{Item::sequential};
    item.bytes = out + kWindow;
    item.size = n;
    queue_.push_back(item);
    sequentialQueued_ = true;
  }
  return true;
}

bool ParallelInflate::readHeader() {
  uint64_t deflateAt = 0;
  switch (readGzipHeader(fd_, pos_ / 8, true, deflateAt)) {
    case Header::end:
      closeWith(Item::end);
      return true;
    case Header::bad:
      return false;
    case Header::member:
      break;
  }
  pos_ = deflateAt * 8;
  ++members_;
  windowValid_ = 0;
  phase_ = Phase::deflate;
  return true;
}

// One step of the linker; false when it cannot go on now (closed, the
// sequential buffer still queued, or, unless it may block, the next chunk
// still in work).
bool ParallelInflate::link(bool mayBlock) {
  if (phase_ == Phase::closed || sequentialQueued_) return false;
  if (phase_ == Phase::header) {
    // Other bytes after a member are not this inflater's to judge; nor is
    // a header it does not read.
    if (!readHeader())
      closeWith(Item::failure, Failure::notAboutTheData,
                members_ == 0 ? "Its header is not one this inflater reads."
                              : "Other bytes follow the last member.");
    return true;
  }
  if (phase_ == Phase::trailer) {
    uint64_t at = (pos_ + 7) / 8;
    uint8_t t[8];
    const ssize_t got = readAt(fd_, at, t, 8);
    if (got != 8) {
      if (got < 0)
        closeWith(Item::failure, Failure::notAboutTheData, "The file could not be read.");
      else
        closeWith(Item::failure, Failure::endsEarly, "A member's trailer is cut short.");
      return true;
    }
    Item item{Item::trailer};
    item.crc = uint32_t(t[0]) | uint32_t(t[1]) << 8 | uint32_t(t[2]) << 16 | uint32_t(t[3]) << 24;
    item.isize = uint32_t(t[4]) | uint32_t(t[5]) << 8 | uint32_t(t[6]) << 16 | uint32_t(t[7]) << 24;
    queue_.push_back(item);
    pos_ = (at + 8) * 8;
    phase_ = Phase::header;
    return true;
  }
  if (seq_ && seq_->live) return sequentialStep(seq_->stopAt);
  // Drop the chunks that start before where the stream is.
  Chunk* c = nullptr;
  while (nextChunk_ < chunks_.size()) {
    Chunk& cj = *chunks_[nextChunk_];
    {
      std::unique_lock lk(mutex_);
      if (!cj.done && !mayBlock) return false;
      doneCv_.wait(lk, [&] { return cj.done; });
    }
    bool behind = cj.ok ? cj.startBit < pos_ : chunkEndBit(nextChunk_) <= pos_;
    if (!behind) {
      c = &cj;
      break;
    }
    release(nextChunk_);
    ++nextChunk_;
  }
  if (c && c->ok && c->startBit == pos_) {
    linkChunk(*c);
    return true;
  }
  uint64_t stopAt = !c ? kNoLimit : c->ok ? c->startBit : chunkEndBit(nextChunk_);
  return sequentialStep(stopAt);
}

qsizetype ParallelInflate::produceWhole(const char** piece) {
  static constexpr const char* readFailed = "The file could not be read.";
  Whole& w = *whole_;
  if (w.ended) return 0;
  auto refill = [&]() -> bool {
    ssize_t r = readAt(fd_, w.fileOff, w.in.data(), w.in.size());
    if (r < 0) return false;
    w.st.next_in = w.in.data();
    w.st.avail_in = uint32_t(r);
    w.fileOff += uint64_t(r);
    w.eof = size_t(r) < w.in.size();
    return true;
  };
  for (;;) {
    if (!w.inMember) {
      // Between members: the end, zero padding to the end, or the next member.
      if (w.st.avail_in == 0 && !w.eof && !refill()) return fail(Failure::notAboutTheData, readFailed);
      if (w.st.avail_in == 0) {
        if (members_ == 0) return fail(Failure::notAboutTheData, "The file is empty.");
        w.ended = true;
        return 0;
      }
      if (members_ > 0 && w.st.next_in[0] == 0) {
        for (;;) {
          for (uint32_t i = 0; i < w.st.avail_in; ++i)
            if (w.st.next_in[i] != 0) return fail(Failure::notAboutTheData, "Other bytes follow the last member.");
          w.st.avail_in = 0;
          if (w.eof) break;
          if (!refill()) return fail(Failure::notAboutTheData, readFailed);
        }
        w.ended = true;
        return 0;
      }
      if (members_ > 0 && w.st.next_in[0] != 0x1f)
        return fail(Failure::notAboutTheData, "Other bytes follow the last member.");
      uint8_t* nextIn = w.st.next_in;
      uint32_t availIn = w.st.avail_in;
      isal_inflate_reset(&w.st);
      w.st.next_in = nextIn;
      w.st.avail_in = availIn;
      w.st.crc_flag = ISAL_GZIP;
      w.inMember = true;
    }
    if (w.st.avail_in == 0 && !w.eof && !refill()) return fail(Failure::notAboutTheData, readFailed);
    w.st.next_out = w.out.data();
    w.st.avail_out = uint32_t(w.out.size());
    int rc = isal_inflate(&w.st);
    if (rc == ISAL_INVALID_WRAPPER || rc == ISAL_UNSUPPORTED_METHOD)
      return fail(Failure::notAboutTheData, "Its header is not one this inflater reads.");
    if (rc == ISAL_INCORRECT_CHECKSUM)
      return fail(Failure::damaged, "What came out does not match the member's CRC-32 and length.");
    if (rc < 0) return fail(Failure::damaged, "Its deflate data is not valid.");
    size_t produced = w.out.size() - w.st.avail_out;
    if (w.st.block_state == ISAL_BLOCK_FINISH) {
      w.inMember = false;
      ++members_;
    } else if (produced == 0 && w.st.avail_in == 0 && w.eof) {
      return fail(Failure::endsEarly, "A member's data is cut short.");
    }
    if (produced > 0) {
      *piece = reinterpret_cast<const char*>(w.out.data());
      return qsizetype(produced);
    }
  }
}

qsizetype ParallelInflate::produce(const char** piece) {
  for (;;) {
    if (pendingRelease_ != kNone) {
      release(pendingRelease_);
      pendingRelease_ = kNone;
    }
    // Link what is decoded already, so that workers resolve it meanwhile.
    while (link(false)) {
    }
    if (queue_.empty()) {
      // Cannot happen: an empty queue is never closed.
      if (!link(true)) return fail(Failure::notAboutTheData, "The inflater lost its way.");
      continue;
    }
    Item& head = queue_.front();
    switch (head.kind) {
      case Item::failure:
        return fail(head.why, head.text);
      case Item::end:
        return 0;
      case Item::trailer:
        if (head.crc != crc_ || head.isize != isize_)
          return fail(Failure::damaged, "What came out does not match the member's CRC-32 and length.");
        crc_ = 0;
        isize_ = 0;
        queue_.pop_front();
        continue;
      case Item::sequential: {
        *piece = reinterpret_cast<const char*>(head.bytes);
        qsizetype n = qsizetype(head.size);
        crc_ = crcOf(crc_, head.bytes, head.size);
        isize_ += uint32_t(head.size);
        queue_.pop_front();
        sequentialQueued_ = false;
        return n;
      }
      case Item::chunk:
        break;
    }
    Chunk& c = *chunks_[head.index];
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(c.buf.get());
    if (suffixNext_) {
      suffixNext_ = false;
      pendingRelease_ = head.index;
      queue_.pop_front();
      *piece = reinterpret_cast<const char*>(bytes + 2 * (kWindow + c.prefix));
      return qsizetype(c.count - c.prefix);
    }
    {
      std::unique_lock lk(mutex_);
      doneCv_.wait(lk, [&] { return c.resolved; });
    }
    if (!c.resolvedOk) return fail(Failure::damaged, "Its deflate data refers to bytes before its member.");
    const size_t rest = c.count - c.prefix;
    crc_ = uint32_t(crc32_combine(crc_, c.prefixCrc, z_off_t(c.prefix)));
    crc_ = uint32_t(crc32_combine(crc_, c.suffixCrc, z_off_t(rest)));
    isize_ += uint32_t(c.count);
    if (c.prefix > 0 && rest > 0) {
      suffixNext_ = true;
      *piece = reinterpret_cast<const char*>(bytes + 2 * kWindow);
      return qsizetype(c.prefix);
    }
    pendingRelease_ = head.index;
    queue_.pop_front();
    if (c.prefix > 0) {
      *piece = reinterpret_cast<const char*>(bytes + 2 * kWindow);
      return qsizetype(c.prefix);
    }
    if (rest > 0) {
      *piece = reinterpret_cast<const char*>(bytes + 2 * (kWindow + c.prefix));
      return qsizetype(rest);
    }
  }
}

}  // namespace tarnwell
