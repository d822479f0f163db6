#include "formats/streams/XzListing.h"

#include <fcntl.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "model/Cores.h"
#include "model/NativeNames.h"

namespace tarnwell {

namespace {

constexpr qint64 recordSize = 512;
constexpr qint64 outputBytes = qint64(256) << 10;
constexpr qint64 inputBytes = qint64(256) << 10;
// What the workers' decoders may take together, at most (a quarter of the
// data ceiling when that is less).
constexpr quint64 decoderBudget = quint64(256) << 20;

qint64 alignDown(qint64 v) {
  return v - v % recordSize;
}
qint64 alignUp(qint64 v) {
  return alignDown(v + recordSize - 1);
}

// Zeros, for the runs of zero records that are kept by their length only.
const char* zeros() {
  static const std::vector<char> bytes(size_t(64) << 10, '\0');
  return bytes.data();
}
constexpr qint64 zerosSize = qint64(64) << 10;

// A run of the plain stream that was kept: its bytes, at `data` in the
// block's store, or zeros (data -1).
struct KeptRun {
  qint64 at = 0;
  qint64 length = 0;
  qint64 data = -1;
};

// What a worker kept of one block, in the order of the plain stream. The
// bytes are stored in chunks of a fixed size, so that the store grows
// without copying and leaves no holes behind.
struct Kept {
  static constexpr qint64 chunkSize = qint64(64) << 10;

  std::vector<KeptRun> runs;
  std::vector<std::unique_ptr<char[]>> chunks;
  qint64 stored = 0;

  void keep(qint64 at, const char* p, qint64 n) {
    bool extend = false;
    if (!runs.empty()) {
      const KeptRun& last = runs.back();
      extend = last.data >= 0 && last.at + last.length == at && last.data + last.length == stored;
    }
    if (extend)
      runs.back().length += n;
    else
      runs.push_back({at, n, stored});
    while (n > 0) {
      if (stored == qint64(chunks.size()) * chunkSize) chunks.emplace_back(new char[chunkSize]);
      const qint64 into = stored % chunkSize;
      const qint64 step = std::min(n, chunkSize - into);
      std::memcpy(chunks.back().get() + into, p, size_t(step));
      stored += step;
      p += step;
      n -= step;
    }
  }
  void keepZeros(qint64 at, qint64 n) {
    if (!runs.empty()) {
      KeptRun& last = runs.back();
      if (last.data < 0 && last.at + last.length == at) {
        last.length += n;
        return;
      }
    }
    runs.push_back({at, n, -1});
  }
  // The stored bytes from `data` on, up to `n` of them and the end of
  // their chunk: where they are, and how many.
  const char* bytesAt(qint64 data, qint64& n) const {
    const qint64 into = data % chunkSize;
    n = std::min(n, chunkSize - into);
    return chunks[size_t(data / chunkSize)].get() + into;
  }
  qint64 held() const {
    return qint64(chunks.size()) * chunkSize + qint64(runs.capacity() * sizeof(KeptRun));
  }
};

bool allZero(const unsigned char* p) {
  for (qint64 i = 0; i < recordSize; ++i)
    if (p[i]) return false;
  return true;
}

// Whether libarchive's TAR reader would take the record for a header: its
// checksum field holds an octal number (spaces and NULs around it) that is
// the sum of its bytes, the field counted as spaces, with the bytes taken
// as unsigned or, as old tars summed them, as signed.
bool passesTarChecksum(const unsigned char* h) {
  for (int i = 148; i < 156; ++i) {
    const unsigned char c = h[i];
    if (c != ' ' && c != '\0' && (c < '0' || c > '7')) return false;
  }
  int i = 148;
  while (i < 156 && h[i] == ' ') ++i;
  qint64 stored = 0;
  for (; i < 156 && h[i] >= '0' && h[i] <= '7'; ++i) stored = stored * 8 + (h[i] - '0');
  qint64 unsignedSum = 8 * ' ';
  qint64 signedSum = 8 * ' ';
  for (int j = 0; j < recordSize; ++j) {
    if (j >= 148 && j < 156) continue;
    unsignedSum += h[j];
    signedSum += static_cast<signed char>(h[j]);
  }
  return stored == unsignedSum || stored == signedSum;
}

// The size field of a header: octal, or base-256 when its first byte has
// the high bit; -1 when it says nothing sensible.
qint64 headerSize(const unsigned char* h) {
  const unsigned char* p = h + 124;
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return -1;
    qint64 v = 0;
    for (int i = 1; i < 12; ++i) {
      if (v > (qint64(1) << 54)) return -1;
      v = (v << 8) | p[i];
    }
    return v;
  }
  int i = 0;
  while (i < 12 && (p[i] == ' ' || p[i] == '\t')) ++i;
  qint64 v = 0;
  for (; i < 12 && p[i] >= '0' && p[i] <= '7'; ++i) v = v * 8 + (p[i] - '0');
  return v;
}

// Whether the reader reads the data after a header of this type while it
// lists: for every type but a file's (a sparse one's too), a link's, a
// device's, a folder's or a fifo's: pax and GNU long-name headers, Solaris
// ACLs, GNU dump folders, and types not known here.
bool dataIsRead(unsigned char type) {
  return !(type == '\0' || type == 'S' || (type >= '0' && type <= '7'));
}

Decompressor::Fault faultOf(lzma_ret r) {
  switch (r) {
    case LZMA_DATA_ERROR:
    case LZMA_BUF_ERROR:
    case LZMA_FORMAT_ERROR:
      return Decompressor::Fault::damaged;
    default:
      // Memory, filters or a check this liblzma lacks: the xz program judges.
      return Decompressor::Fault::notAboutTheData;
  }
}

QString wordsOf(lzma_ret r) {
  switch (r) {
    case LZMA_DATA_ERROR:
      return QStringLiteral("Compressed data is corrupt");
    case LZMA_BUF_ERROR:
      return QStringLiteral("Unexpected end of input");
    case LZMA_FORMAT_ERROR:
      return QStringLiteral("File format not recognized");
    case LZMA_MEM_ERROR:
      return QStringLiteral("Cannot allocate memory");
    case LZMA_MEMLIMIT_ERROR:
      return QStringLiteral("Memory usage limit reached");
    case LZMA_OPTIONS_ERROR:
      return QStringLiteral("Unsupported options");
    case LZMA_UNSUPPORTED_CHECK:
      return QStringLiteral("Unsupported type of integrity check");
    default:
      return QStringLiteral("liblzma error ") + QString::number(int(r));
  }
}

ssize_t preadFully(int fd, void* buffer, size_t n, qint64 at) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, static_cast<char*>(buffer) + got, n - got, off_t(at + qint64(got)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r == 0) break;
    got += size_t(r);
  }
  return ssize_t(got);
}

// The index of the xz file open at `fd` (every stream's blocks), read as
// liblzma reads it: from the end, stream by stream, checked. None when it
// cannot be read.
lzma_index* readIndex(int fd, qint64 fileSize) {
  lzma_stream strm = LZMA_STREAM_INIT;
  lzma_index* index = nullptr;
  if (lzma_file_info_decoder(&strm, &index, UINT64_C(64) << 20, uint64_t(fileSize)) != LZMA_OK)
    return nullptr;
  std::vector<uint8_t> buffer(size_t(64) << 10);
  qint64 at = 0;
  for (;;) {
    if (strm.avail_in == 0) {
      const ssize_t n = preadFully(fd, buffer.data(), buffer.size(), at);
      if (n <= 0) break;
      at += n;
      strm.next_in = buffer.data();
      strm.avail_in = size_t(n);
    }
    const lzma_ret r = lzma_code(&strm, LZMA_RUN);
    if (r == LZMA_STREAM_END) {
      lzma_end(&strm);
      return index;
    }
    if (r == LZMA_SEEK_NEEDED) {
      at = qint64(strm.seek_pos);
      strm.avail_in = 0;
      continue;
    }
    if (r != LZMA_OK) break;
  }
  lzma_end(&strm);
  if (index) lzma_index_end(index, nullptr);
  return nullptr;
}

// The decoder memory a block needs, by its header; 0 when it cannot be
// told.
quint64 decoderMemory(int fd, qint64 at, lzma_check check) {
  uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
  if (preadFully(fd, header, 1, at) != 1 || header[0] == 0) return 0;
  lzma_block block{};
  lzma_filter filters[LZMA_FILTERS_MAX + 1];
  block.version = 1;
  block.check = check;
  block.filters = filters;
  block.header_size = lzma_block_header_size_decode(header[0]);
  if (preadFully(fd, header, block.header_size, at) != ssize_t(block.header_size)) return 0;
  if (lzma_block_header_decode(&block, nullptr, header) != LZMA_OK) return 0;
  const uint64_t memory = lzma_raw_decoder_memusage(filters);
  lzma_filters_free(filters, nullptr);
  return memory == UINT64_MAX ? 0 : quint64(memory);
}

}  // namespace

struct XzListing::State {
  struct Block {
    qint64 fileAt = 0;
    qint64 totalSize = 0;
    qint64 unpaddedSize = 0;
    qint64 plainAt = 0;
    qint64 plainSize = 0;
    lzma_check check = LZMA_CHECK_NONE;
    bool done = false;
    Fault fault = Fault::none;
    QString details;
    std::unique_ptr<Kept> kept;
  };

  ~State() {
    stop();
    if (fd >= 0) ::close(fd);
  }

  void stop() {
    {
      std::lock_guard guard(lock);
      stopping = true;
      ending = true;
    }
    changed.notify_all();
    for (std::thread& t : workers)
      if (t.joinable()) t.join();
    workers.clear();
  }

  // A worker's decoder and buffers, kept from block to block: liblzma
  // reuses the decoder's memory (its dictionary) for the next block.
  struct Worker {
    lzma_stream strm = LZMA_STREAM_INIT;
    std::unique_ptr<uint8_t[]> in{new uint8_t[inputBytes]};
    std::unique_ptr<unsigned char[]> out{new unsigned char[outputBytes]};
    ~Worker() { lzma_end(&strm); }
  };

  void work() {
    // Memory that cannot be had fails the blocks this worker takes, as not
    // about their data: every block taken is judged.
    std::unique_ptr<Worker> own;
    try {
      own = std::make_unique<Worker>();
    } catch (const std::bad_alloc&) {
    }
    for (;;) {
      size_t b;
      {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return stopping || next >= horizon || next < readerBlock + window; });
        if (stopping || next >= horizon) return;
        b = next++;
      }
      std::unique_ptr<Kept> kept;
      QString details;
      Fault fault;
      try {
        if (!own) throw std::bad_alloc();
        kept = std::make_unique<Kept>();
        fault = decode(blocks[b], *kept, details, *own);
      } catch (const std::bad_alloc&) {
        fault = Fault::notAboutTheData;
        details = QStringLiteral("liblzma: ") + wordsOf(LZMA_MEM_ERROR);
      }
      {
        std::lock_guard guard(lock);
        Block& block = blocks[b];
        block.done = true;
        block.fault = fault;
        block.details = details;
        // A block the reader is already past is only judged.
        if (fault == Fault::none && block.plainAt + block.plainSize > position) {
          held += kept->held();
          heldPeak = std::max(heldPeak, held);
          block.kept = std::move(kept);
        }
      }
      changed.notify_all();
    }
  }

  // Decodes the block whole, keeping of it what a listing reads.
  Fault decode(const Block& block, Kept& kept, QString& details, Worker& worker) {
    const auto failed = [&](lzma_ret r) {
      details = QStringLiteral("liblzma: ") + wordsOf(r) + QStringLiteral(" (block at byte ") +
                QString::number(block.fileAt) + ')';
      return faultOf(r);
    };
    uint8_t header[LZMA_BLOCK_HEADER_SIZE_MAX];
    if (preadFully(fd, header, 1, block.fileAt) != 1) return failed(LZMA_BUF_ERROR);
    if (header[0] == 0) return failed(LZMA_DATA_ERROR);
    lzma_block options{};
    lzma_filter filters[LZMA_FILTERS_MAX + 1];
    options.version = 1;
    options.check = block.check;
    options.filters = filters;
    options.header_size = lzma_block_header_size_decode(header[0]);
    if (qint64(options.header_size) > block.totalSize) return failed(LZMA_DATA_ERROR);
    if (preadFully(fd, header, options.header_size, block.fileAt) != ssize_t(options.header_size))
      return failed(LZMA_BUF_ERROR);
    lzma_ret r = lzma_block_header_decode(&options, nullptr, header);
    if (r != LZMA_OK) return failed(r);
    r = lzma_block_compressed_size(&options, lzma_vli(block.unpaddedSize));
    // A block that needs more than a worker's share of the decoders' memory
    // is left to the xz program.
    if (r == LZMA_OK && lzma_raw_decoder_memusage(filters) > decoderShare) r = LZMA_MEMLIMIT_ERROR;
    if (r != LZMA_OK) {
      lzma_filters_free(filters, nullptr);
      return failed(r);
    }
    lzma_stream& strm = worker.strm;
    r = lzma_block_decoder(&strm, &options);
    // The decoder keeps its own copies of the filters' options.
    lzma_filters_free(filters, nullptr);
    if (r != LZMA_OK) return failed(r);
    strm.avail_in = 0;
    uint8_t* const in = worker.in.get();
    unsigned char* const out = worker.out.get();
    qint64 inAt = block.fileAt + options.header_size;
    qint64 inLeft = block.totalSize - options.header_size;
    qint64 outAt = block.plainAt;  // the plain offset of out[0]
    const qint64 blockEnd = block.plainAt + block.plainSize;
    Scan scan{kept, std::min(blockEnd, std::max(block.plainAt + tuning.blockHead, tuning.streamHead)),
              tuning.headerData};
    // Each piece of output ends on a record boundary, but for the block's
    // last.
    const auto target = [&] { return std::max<qint64>(alignDown(outAt + outputBytes) - outAt, 1); };
    strm.next_out = out;
    strm.avail_out = size_t(target());
    for (;;) {
      if (strm.avail_in == 0 && inLeft > 0) {
        const ssize_t n = preadFully(fd, in, size_t(std::min(inLeft, inputBytes)), inAt);
        if (n <= 0) return failed(LZMA_BUF_ERROR);
        inAt += n;
        inLeft -= n;
        strm.next_in = in;
        strm.avail_in = size_t(n);
      }
      r = lzma_code(&strm, inLeft > 0 || strm.avail_in > 0 ? LZMA_RUN : LZMA_FINISH);
      const qint64 made = qint64(strm.next_out - out);
      if (r != LZMA_OK && r != LZMA_STREAM_END) return failed(r);
      if (outAt + made > blockEnd) return failed(LZMA_DATA_ERROR);
      if (strm.avail_out == 0 || r == LZMA_STREAM_END) {
        scan.take(outAt, out, made);
        outAt += made;
        strm.next_out = out;
        strm.avail_out = size_t(target());
        if (ending.load(std::memory_order_relaxed)) {
          details = QStringLiteral("The decompression was ended.");
          return Fault::notAboutTheData;
        }
      }
      if (r == LZMA_STREAM_END) break;
    }
    // The block's check and sizes passed; its size must be the index's.
    if (outAt != blockEnd) return failed(LZMA_DATA_ERROR);
    return Fault::none;
  }

  // The records of one block as they come out, and what of them is kept.
  struct Scan {
    Kept& kept;
    qint64 keepUntil;  // everything before it is kept
    qint64 headerData;
    bool sparseGoesOn = false;

    // Takes `n` plain bytes from `p`, at `at` in the plain stream: they end
    // on a record boundary or at the block's end.
    void take(qint64 at, const unsigned char* p, qint64 n) {
      qint64 pos = at;
      const qint64 end = at + n;
      while (pos < end) {
        const qint64 pieceEnd = std::min(alignDown(pos) + recordSize, end);
        const unsigned char* piece = p + (pos - at);
        const bool whole = pos % recordSize == 0 && pieceEnd - pos == recordSize;
        const bool header = whole && passesTarChecksum(piece);
        // An old GNU sparse header goes on in the records after it, as long
        // as each says so (its own flag at 482, theirs at 504).
        const bool extension = whole && sparseGoesOn;
        sparseGoesOn = extension && piece[504] != 0;
        if (pos < keepUntil || !whole || header || extension)
          kept.keep(pos, reinterpret_cast<const char*>(piece), pieceEnd - pos);
        else if (allZero(piece))
          kept.keepZeros(pos, recordSize);
        if (header && !extension) {
          if (piece[156] == 'S') sparseGoesOn = piece[482] != 0;
          if (dataIsRead(piece[156])) {
            qint64 size = headerSize(piece);
            if (size < 0 || size > headerData) size = headerData;
            keepUntil = std::max(keepUntil, pos + recordSize + std::min(alignUp(size), headerData));
          }
        }
        pos = pieceEnd;
      }
    }
  };

  Tuning tuning;
  int fd = -1;
  // The decoder memory one worker may take.
  quint64 decoderShare = 0;
  std::vector<Block> blocks;
  qint64 plainSize = 0;
  size_t window = 1;
  std::vector<std::thread> workers;

  std::mutex lock;
  std::condition_variable changed;
  bool stopping = false;
  // Set with stopping, and read by the workers between pieces of a block.
  std::atomic<bool> ending{false};
  size_t next = 0;         // the next block a worker takes
  size_t horizon = 0;      // the blocks from here on are no concern of the reader's
  size_t readerBlock = 0;  // the block the reader is in
  qint64 position = 0;     // the reader's, in the plain stream
  qint64 held = 0;
  qint64 heldPeak = 0;
};

std::unique_ptr<Decompressor> Decompressor::startListing(const QString& path,
                                                         const DecompressorTools& tools) {
  if (!tools.xz) return nullptr;
  return XzListing::start(path);
}

std::unique_ptr<XzListing> XzListing::start(const QString& path, const Tuning& tuning) {
  auto state = std::make_unique<State>();
  state->tuning = tuning;
  state->fd = ::open(NativeNames::encode(path).constData(), O_RDONLY | O_CLOEXEC);
  if (state->fd < 0) return nullptr;
  struct stat st {};
  if (::fstat(state->fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  char magic[6];
  if (preadFully(state->fd, magic, 6, 0) != 6 || std::memcmp(magic,
                                                             "\xfd"
                                                             "7zXZ\0",
                                                             6) != 0)
    return nullptr;
  lzma_index* index = readIndex(state->fd, qint64(st.st_size));
  if (!index) return nullptr;
  lzma_index_iter iter;
  lzma_index_iter_init(&iter, index);
  int filled = 0;
  while (!lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK)) {
    State::Block b;
    b.fileAt = qint64(iter.block.compressed_file_offset);
    b.totalSize = qint64(iter.block.total_size);
    b.unpaddedSize = qint64(iter.block.unpadded_size);
    b.plainAt = qint64(iter.block.uncompressed_file_offset);
    b.plainSize = qint64(iter.block.uncompressed_size);
    b.check = iter.stream.flags->check;
    if (b.plainSize > 0) ++filled;
    state->blocks.push_back(std::move(b));
  }
  state->plainSize = qint64(lzma_index_uncompressed_size(index));
  state->horizon = state->blocks.size();
  lzma_index_end(index, nullptr);
  if (filled < 2) return nullptr;

  // The workers are counted by what the first block's decoder needs (the
  // blocks of one writer are alike); each may then take its share of the
  // budget, and a block that needs more is left to the xz program.
  const auto first = std::find_if(state->blocks.begin(), state->blocks.end(),
                                  [](const State::Block& b) { return b.plainSize > 0; });
  const quint64 firstNeeds = decoderMemory(state->fd, first->fileAt, first->check);
  if (firstNeeds == 0) return nullptr;
  const quint64 buffers = quint64(outputBytes + inputBytes);
  quint64 budget = decoderBudget;
  struct rlimit data {};
  if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
    budget = std::min<quint64>(budget, quint64(data.rlim_cur) / 4);
  int workers = tuning.workers > 0 ? tuning.workers : usableCores();
  workers = std::min<int>(workers, filled);
  workers = std::max<int>(1, std::min<quint64>(quint64(workers), budget / (firstNeeds + buffers)));
  state->window = size_t(workers) + 2;
  state->decoderShare =
      std::max(firstNeeds, budget / quint64(workers) - std::min(buffers, budget / quint64(workers)));

  std::unique_ptr<XzListing> listing(new XzListing(std::move(state)));
  State* s = listing->state_.get();
  for (int i = 0; i < workers; ++i) s->workers.emplace_back([s] { s->work(); });
  return listing;
}

XzListing::XzListing(std::unique_ptr<State> state) : Decompressor(Kind::xz), state_(std::move(state)) {}

XzListing::~XzListing() = default;

qsizetype XzListing::next(const char** piece) {
  *piece = nullptr;
  if (failed_) return -1;
  if (ended_) return 0;
  State& s = *state_;
  std::unique_lock guard(s.lock);
  // What the reader is past is dropped; the pieces given before are its.
  const size_t was = s.readerBlock;
  while (s.readerBlock < s.blocks.size() &&
         s.blocks[s.readerBlock].plainAt + s.blocks[s.readerBlock].plainSize <= s.position) {
    State::Block& past = s.blocks[s.readerBlock++];
    if (!past.kept) continue;
    s.held -= past.kept->held();
    past.kept.reset();
  }
  // The workers' window moved on.
  if (s.readerBlock != was) s.changed.notify_all();
  if (s.readerBlock >= s.blocks.size()) {
    guard.unlock();
    return drain(0) ? 0 : -1;
  }
  State::Block& block = s.blocks[s.readerBlock];
  s.changed.wait(guard, [&] { return block.done || s.stopping; });
  if (!block.done) {
    setFault(Fault::notAboutTheData, QStringLiteral("The decompression was ended."));
    return -1;
  }
  if (block.fault != Fault::none) {
    setFault(block.fault, block.details);
    return -1;
  }
  const Kept& kept = *block.kept;
  auto run = std::upper_bound(kept.runs.begin(), kept.runs.end(), s.position,
                              [](qint64 at, const KeptRun& r) { return at < r.at; });
  if (run == kept.runs.begin() || s.position >= std::prev(run)->at + std::prev(run)->length) {
    setFault(Fault::notAboutTheData,
             QStringLiteral("The listing's reader asked for bytes at ") + QString::number(s.position) +
                 QStringLiteral(" of the plain stream, which only the files' contents hold."));
    return -1;
  }
  const KeptRun& r = *std::prev(run);
  qint64 n = r.at + r.length - s.position;
  if (r.data >= 0) {
    *piece = kept.bytesAt(r.data + (s.position - r.at), n);
  } else {
    n = std::min(n, zerosSize);
    *piece = zeros();
  }
  s.position += n;
  return qsizetype(n);
}

qint64 XzListing::skip(qint64 bytes) {
  if (failed_) return -1;
  State& s = *state_;
  std::lock_guard guard(s.lock);
  const qint64 n = std::clamp<qint64>(bytes, 0, s.plainSize - s.position);
  s.position += n;
  return n;
}

bool XzListing::drain(qint64 beyond) {
  if (ended_) return !failed_;
  State& s = *state_;
  {
    std::unique_lock guard(s.lock);
    // As for the other ways: what goes on for more than `beyond` bytes
    // after the reader's end is no concern of the reader's, and is neither
    // decoded nor judged.
    const qint64 bound = s.position + std::min(beyond, s.plainSize - s.position);
    while (s.horizon > 0 && s.blocks[s.horizon - 1].plainAt >= bound &&
           s.blocks[s.horizon - 1].plainAt > s.position)
      --s.horizon;
    s.position = s.plainSize;
    s.readerBlock = s.blocks.size();
    for (State::Block& b : s.blocks) {
      if (!b.kept) continue;
      s.held -= b.kept->held();
      b.kept.reset();
    }
    s.changed.notify_all();
    s.changed.wait(guard, [&] {
      return s.stopping || std::all_of(s.blocks.begin(), s.blocks.begin() + ptrdiff_t(s.horizon),
                                       [](const State::Block& b) { return b.done; });
    });
  }
  // Workers still on blocks past the horizon stop there.
  if (s.horizon < s.blocks.size()) s.stop();
  ended_ = true;
  // Damage found anywhere is told before what is not about the data.
  const State::Block* worst = nullptr;
  for (size_t i = 0; i < s.horizon; ++i) {
    const State::Block& b = s.blocks[i];
    if (!b.done && !worst) {
      setFault(Fault::notAboutTheData, QStringLiteral("The decompression was ended."));
      return false;
    }
    if (b.fault == Fault::none) continue;
    if (!worst || (worst->fault == Fault::notAboutTheData && b.fault != Fault::notAboutTheData)) worst = &b;
  }
  if (worst) setFault(worst->fault, worst->details);
  return !failed_;
}

void XzListing::abandon() {
  state_->stop();
  ended_ = true;
}

int XzListing::threads() const {
  return int(state_->workers.size());
}

qint64 XzListing::plainSize() const {
  return state_->plainSize;
}

qint64 XzListing::heldPeak() const {
  std::lock_guard guard(state_->lock);
  return state_->heldPeak;
}

}  // namespace tarnwell
