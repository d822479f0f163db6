#include "formats/streams/Decompressor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/streams/ParallelInflate.h"
#include "formats/streams/ToolPlacesChoice.h"
#include "model/Cores.h"

namespace tarnwell {

namespace {

ToolPlacesChoice chosen;

// What each program is given besides the stream: decompress, to standard
// output; xz on as many threads as the blocks allow, within half of this
// process's data ceiling, which it inherits. Left to itself it sizes its
// threads' buffers by the machine's memory, and while the reader is slower
// than its threads it keeps taking memory until the ceiling refuses it; over
// the limit it goes on in one thread instead.
QStringList argumentsFor(Decompressor::Kind kind) {
  switch (kind) {
    case Decompressor::Kind::xz: {
      QStringList args{QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-T0"),
                       QStringLiteral("-q")};
      struct rlimit data {};
      if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
        args << QStringLiteral("--memlimit-mt=") + QString::number(quint64(data.rlim_cur / 2));
      return args;
    }
    case Decompressor::Kind::zstd:
      return {QStringLiteral("-d"), QStringLiteral("-c"), QStringLiteral("-q")};
    default:
      return {QStringLiteral("-d"), QStringLiteral("-c")};
  }
}

const std::optional<QString>& toolFor(Decompressor::Kind kind, const DecompressorTools& tools) {
  switch (kind) {
    case Decompressor::Kind::gzip:
      return tools.gzip;
    case Decompressor::Kind::bzip2:
      return tools.bzip2;
    case Decompressor::Kind::xz:
      return tools.xz;
    case Decompressor::Kind::zstd:
      break;
  }
  return tools.zstd;
}

// The pipe between program and reader holds this much: fewer wake-ups for
// both sides. Where the system allows less, it stays as it is.
constexpr int pipeBytes = 1 << 20;

}  // namespace

DecompressorTools DecompressorTools::find(const Run::ToolPlaces& places) {
  DecompressorTools tools;
  tools.gzip = Run::findTool({QStringLiteral("igzip"), QStringLiteral("pigz")}, std::nullopt, false, places);
  tools.bzip2 = Run::findTool({QStringLiteral("lbzip2")}, std::nullopt, false, places);
  tools.xz = Run::findTool({QStringLiteral("xz")}, std::nullopt, false, places);
  tools.zstd = Run::findTool({QStringLiteral("zstd")}, std::nullopt, false, places);
  return tools;
}

DecompressorTools DecompressorTools::current() {
  const auto [places, inflate] = chosen.get(true);
  DecompressorTools tools = find(places);
  tools.inflate = inflate;
  return tools;
}

void DecompressorTools::setPlaces(std::optional<Run::ToolPlaces> places, bool inflate) {
  chosen.set(std::move(places), inflate);
}

std::optional<Decompressor::Kind> Decompressor::kindOf(const QByteArray& head) {
  if (head.startsWith("\x1f\x8b")) return Kind::gzip;
  if (head.size() >= 4 && head.startsWith("BZh") && head[3] >= '1' && head[3] <= '9') return Kind::bzip2;
  if (head.startsWith(QByteArray("\xfd"
                                 "7zXZ\0",
                                 6)))
    return Kind::xz;
  if (head.startsWith("\x28\xb5\x2f\xfd")) return Kind::zstd;
  return std::nullopt;
}

bool Decompressor::mayServe(ArchiveFormat format) {
  switch (format) {
    case ArchiveFormat::tar:
    case ArchiveFormat::tgz:
    case ArchiveFormat::tbz2:
    case ArchiveFormat::txz:
    case ArchiveFormat::gz:
    case ArchiveFormat::bz2:
    case ArchiveFormat::xz:
      return true;
    default:
      return false;
  }
}

namespace {

// What a decompressing program's words on its standard error say of a
// stream it refused. Without words (it could not start, it was ended) or
// with words that are not about the data, the stream is read again another
// way, which judges it itself.
Decompressor::Fault programFault(const QString& words) {
  using Fault = Decompressor::Fault;
  const QString lowered = words.toLower();
  const auto any = [&](std::initializer_list<const char*> phrases) {
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const char* phrase) { return lowered.contains(QLatin1String(phrase)); });
  };
  // xz "Cannot allocate memory", "Memory usage limit reached"; pigz "out of
  // memory"; a feature it lacks ("Unsupported check", "File format not
  // recognized")
  if (lowered.isEmpty() || any({"memory", "cannot allocate", "resource temporarily", "unsupported",
                                "not recognized", "unknown"}))
    return Fault::notAboutTheData;
  // xz "Unexpected end of input"; pigz "incomplete deflate data"; igzip
  // "does not contain a complete gzip file"; zstd "premature end"
  if (any({"unexpected end", "incomplete", "not contain a complete", "truncated", "premature end"}))
    return Fault::endsEarly;
  // xz "Compressed data is corrupt"; pigz "corrupted -- crc32 mismatch";
  // igzip "Error encountered while decompressing"; lbzip2 "compressed data
  // error: block CRC mismatch"; zstd "Data corruption detected"
  if (any({"corrupt", "crc", "checksum", "mismatch", "error", "invalid"})) return Fault::damaged;
  return Fault::notAboutTheData;
}

// The plain stream from a program's standard output; what it says on its
// standard error goes into `errors`, a file in memory, read once it ended.
class ProgramDecompressor final : public Decompressor {
public:
  ProgramDecompressor(Kind kind, QString name, pid_t pid, int out, int errors)
      : Decompressor(kind), name_(std::move(name)), pid_(pid), out_(out), errors_(errors) {}
  ~ProgramDecompressor() override {
    if (!ended_) reap(true);
    if (out_ >= 0) ::close(out_);
    if (errors_ >= 0) ::close(errors_);
  }

  qsizetype next(const char** piece) override {
    *piece = buffer_.get();
    if (failed_) return -1;
    if (ended_) return 0;
    for (;;) {
      const ssize_t n = ::read(out_, buffer_.get(), pieceBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) return n;
      if (n < 0) {
        reap(true);
        setFault(Fault::notAboutTheData, QStringLiteral("The stream of ") + name_ +
                                             QStringLiteral(" could not be read: ") +
                                             QString::fromLocal8Bit(std::strerror(errno)));
        return -1;
      }
      reap(false);
      return failed_ ? -1 : 0;
    }
  }

  int threads() const override { return 0; }

protected:
  void abandon() override { reap(true); }

private:
  static constexpr size_t pieceBytes = size_t(1) << 20;

  // Reaps the program; judges its status and its words.
  void reap(bool killFirst) {
    if (ended_) return;
    // The child is not reaped yet, so its number is still its own.
    if (killFirst) ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    ended_ = true;
    if (killFirst || (r == pid_ && WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
    const QString words = said();
    QString details = words;
    if (r == pid_ && WIFSIGNALED(status)) {
      // Not by us: a program we end is not judged.
      const int signal = WTERMSIG(status);
      details = QStringLiteral("The decompressor ") + name_ + QStringLiteral(" was ended by signal ") +
                QString::number(signal);
      if (const char* what = ::strsignal(signal))
        details += QStringLiteral(" (") + QString::fromLocal8Bit(what) + ')';
      details += '.';
    } else if (details.isEmpty())
      details = name_ + QStringLiteral(" stopped (code ") +
                QString::number(r == pid_ && WIFEXITED(status) ? WEXITSTATUS(status) : -1) + QStringLiteral(").");
    setFault(r == pid_ && WIFEXITED(status) ? programFault(words) : Fault::notAboutTheData, details);
  }

  // The first lines the program wrote on its standard error.
  QString said() const {
    if (errors_ < 0) return {};
    char text[4096];
    ssize_t n;
    do {
      n = ::pread(errors_, text, sizeof text, 0);
    } while (n < 0 && errno == EINTR);
    return n > 0 ? QString::fromLocal8Bit(text, n).trimmed() : QString();
  }

  const QString name_;
  pid_t pid_;
  int out_;
  int errors_;
  std::unique_ptr<char[]> buffer_{new char[pieceBytes]};
};

// A gzip member header, read however the reads cut it: the fixed part, then
// as the flags say the extra field, the name, the comment and the header's
// own CRC, which is checked.
class MemberHeader {
public:
  enum class State { more, done, bad };

  // Takes bytes from `p`, at most `n`, up to the header's end; how many.
  size_t take(const uint8_t* p, size_t n) {
    size_t used = 0;
    while (used < n && state_ == State::more) step(p[used++]);
    return used;
  }
  State state() const { return state_; }
  // Some of it was read.
  bool begun() const { return read_ > 0; }

private:
  enum class Part { fixed, extraLength, extra, name, comment, crc };

  void step(uint8_t b) {
    ++read_;
    if (part_ != Part::crc) crc_ = uint32_t(::crc32(crc_, &b, 1));
    switch (part_) {
      case Part::fixed:
        fixed_[have_++] = b;
        if (have_ < 10) return;
        if (fixed_[0] != 0x1f || fixed_[1] != 0x8b || fixed_[2] != 8 || (fixed_[3] & 0xE0)) {
          state_ = State::bad;
          return;
        }
        flags_ = fixed_[3];
        have_ = 0;
        return after(Part::fixed);
      case Part::extraLength:
        extraLeft_ |= uint32_t(b) << (8 * have_++);
        if (have_ < 2) return;
        have_ = 0;
        if (extraLeft_ > 0) {
          part_ = Part::extra;
          return;
        }
        return after(Part::extra);
      case Part::extra:
        if (--extraLeft_ == 0) after(Part::extra);
        return;
      case Part::name:
      case Part::comment:
        if (b == 0) after(part_);
        return;
      case Part::crc:
        stored_ |= uint32_t(b) << (8 * have_++);
        if (have_ < 2) return;
        state_ = stored_ == (headerCrc_ & 0xFFFF) ? State::done : State::bad;
        return;
    }
  }

  // The part that follows `done`, by the flags.
  void after(Part done) {
    const Part order[] = {Part::fixed, Part::extraLength, Part::extra, Part::name, Part::comment, Part::crc};
    const uint8_t flagOf[] = {0, 4, 4, 8, 16, 2};
    for (size_t i = 0; i < std::size(order); ++i) {
      if (order[i] != done) continue;
      for (size_t j = i + 1; j < std::size(order); ++j) {
        if (order[j] == Part::extra || !(flags_ & flagOf[j])) continue;
        part_ = order[j];
        if (part_ == Part::crc) headerCrc_ = crc_;
        return;
      }
      state_ = State::done;
      return;
    }
  }

  State state_ = State::more;
  Part part_ = Part::fixed;
  uint8_t fixed_[10] = {};
  size_t have_ = 0;
  qint64 read_ = 0;
  uint8_t flags_ = 0;
  uint32_t extraLeft_ = 0;
  uint32_t crc_ = 0;
  uint32_t headerCrc_ = 0;
  uint32_t stored_ = 0;
};

// gzip inflated by ISA-L on a thread of its own, a few pieces ahead of the
// reader. Member follows member: each header is read here (of any length,
// however the reads cut it), its deflate data and trailer (CRC-32 and
// length, checked) by ISA-L. Zero bytes after the last member end the
// stream, as for gzip; other bytes there are not this way's to judge
// (libarchive takes them as the end): the stream is read again inline.
class InflateDecompressor final : public Decompressor {
public:
  InflateDecompressor(int in) : Decompressor(Kind::gzip), in_(in) {
    for (int i = 0; i < pieceCount; ++i) {
      pieces_[i].bytes.reset(new char[pieceBytes]);
      free_.push_back(i);
    }
    thread_ = std::thread([this] { work(); });
  }
  ~InflateDecompressor() override {
    stop();
    ::close(in_);
  }

  qsizetype next(const char** piece) override {
    *piece = nullptr;
    std::unique_lock guard(lock_);
    if (given_ >= 0) {
      free_.push_back(given_);
      given_ = -1;
      changed_.notify_all();
    }
    if (failed_) return -1;
    if (ended_) return 0;
    changed_.wait(guard, [this] { return !ready_.empty() || done_; });
    if (!ready_.empty()) {
      given_ = ready_.front();
      ready_.pop_front();
      *piece = pieces_[given_].bytes.get();
      return qsizetype(pieces_[given_].size);
    }
    ended_ = true;
    if (outcome_ != Fault::none) setFault(outcome_, outcomeDetails_);
    return failed_ ? -1 : 0;
  }

  int threads() const override { return 1; }

protected:
  void abandon() override {
    stop();
    ended_ = true;
  }

private:
  static constexpr int pieceCount = 8;
  static constexpr size_t pieceBytes = size_t(1) << 20;
  static constexpr size_t inputBytes = size_t(256) << 10;

  struct Piece {
    std::unique_ptr<char[]> bytes;
    size_t size = 0;
  };

  // How the inflating ended: whole, or with this fault.
  struct Outcome {
    Fault fault = Fault::none;
    QString details;
  };

  void stop() {
    {
      std::lock_guard guard(lock_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Waits for a free piece; -1 when told to stop.
  int freePiece() {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [this] { return !free_.empty() || stopping_; });
    if (stopping_) return -1;
    const int i = free_.back();
    free_.pop_back();
    return i;
  }

  // Hands the piece on, or back when it is empty.
  void hand(int i, size_t size) {
    {
      std::lock_guard guard(lock_);
      if (size == 0) {
        free_.push_back(i);
        return;
      }
      pieces_[i].size = size;
      ready_.push_back(i);
    }
    changed_.notify_all();
  }

  void end(Outcome outcome) {
    {
      std::lock_guard guard(lock_);
      outcome_ = outcome.fault;
      outcomeDetails_ = std::move(outcome.details);
      done_ = true;
    }
    changed_.notify_all();
  }

  // Fills `input` from the file; false at its end or on a read error
  // (`broken`).
  bool refill(inflate_state& state, bool& broken) {
    for (;;) {
      const ssize_t n = ::read(in_, input_.get(), inputBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) broken = true;
      if (n <= 0) return false;
      state.next_in = reinterpret_cast<uint8_t*>(input_.get());
      state.avail_in = uint32_t(n);
      return true;
    }
  }

  void work() {
    try {
      end(inflateAll());
    } catch (const std::bad_alloc&) {
      end({Fault::notAboutTheData, QStringLiteral("There was not enough memory to inflate it.")});
    }
  }

  // Inflates every member into pieces.
  Outcome inflateAll() {
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    bool atEnd = false;  // of the file
    bool broken = false;
    int members = 0;
    std::optional<MemberHeader> header{std::in_place};
    const Outcome readFailed{Fault::notAboutTheData, QStringLiteral("The file could not be read.")};
    for (;;) {
      const int i = freePiece();
      if (i < 0) return {Fault::notAboutTheData, QStringLiteral("It was stopped.")};
      Piece& piece = pieces_[i];
      state->next_out = reinterpret_cast<uint8_t*>(piece.bytes.get());
      state->avail_out = uint32_t(pieceBytes);
      // What came out before a fault is handed on with it.
      const auto failWith = [&](Outcome outcome) {
        hand(i, pieceBytes - state->avail_out);
        return outcome;
      };
      while (state->avail_out > 0) {
        if (state->avail_in == 0 && !atEnd) {
          atEnd = !refill(*state, broken);
          if (broken) return failWith(readFailed);
        }
        if (header) {
          // Between members: another one follows, zero bytes to the end, or
          // the file ends here.
          if (state->avail_in == 0) {
            if (header->begun())
              return failWith({Fault::endsEarly, QStringLiteral("A member's header is cut short.")});
            if (members == 0) return failWith({Fault::notAboutTheData, QStringLiteral("The file is empty.")});
            hand(i, pieceBytes - state->avail_out);
            return {};
          }
          if (members > 0 && !header->begun() && state->next_in[0] == 0) {
            if (!onlyZerosToTheEnd(*state, broken))
              return failWith({Fault::notAboutTheData, QStringLiteral("Other bytes follow the last member.")});
            hand(i, pieceBytes - state->avail_out);
            return {};
          }
          const size_t used = header->take(state->next_in, state->avail_in);
          state->next_in += used;
          state->avail_in -= uint32_t(used);
          if (header->state() == MemberHeader::State::more) continue;
          if (header->state() == MemberHeader::State::bad)
            return failWith({Fault::notAboutTheData, QStringLiteral("A member's header is not one ISA-L reads.")});
          header.reset();
          isal_inflate_reset(state.get());
          state->crc_flag = ISAL_GZIP_NO_HDR_VER;
          ++members;
          continue;
        }
        const uint32_t before = state->avail_out;
        const uint32_t inBefore = state->avail_in;
        const int result = isal_inflate(state.get());
        if (result == ISAL_INCORRECT_CHECKSUM)
          return failWith({Fault::damaged, QStringLiteral("What came out does not match the member's CRC-32 "
                                                           "and length.")});
        if (result != ISAL_DECOMP_OK)
          return failWith({Fault::damaged, QStringLiteral("Its deflate data is not valid (ISA-L error %1).")
                                               .arg(result)});
        if (state->block_state == ISAL_BLOCK_FINISH) {
          header.emplace();
          continue;
        }
        // Nothing more can come of what is left: at the file's end the
        // member was cut short; before it, ISA-L would go round for ever.
        if (state->avail_in == inBefore && state->avail_out == before) {
          if (atEnd && state->avail_in == 0)
            return failWith({Fault::endsEarly, QStringLiteral("A member's data is cut short.")});
          if (state->avail_in > 0)
            return failWith({Fault::damaged, QStringLiteral("ISA-L could not go on in its deflate data.")});
        }
      }
      hand(i, pieceBytes);
    }
  }

  // Past the zero bytes after the last member: true when nothing else
  // follows them.
  bool onlyZerosToTheEnd(inflate_state& state, bool& broken) {
    for (;;) {
      for (uint32_t k = 0; k < state.avail_in; ++k)
        if (state.next_in[k] != 0) return false;
      state.avail_in = 0;
      if (!refill(state, broken)) return !broken;
    }
  }

  const int in_;
  std::unique_ptr<char[]> input_{new char[inputBytes]};
  Piece pieces_[pieceCount];
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> free_;                 // guarded by lock_
  std::deque<int> ready_;                 // guarded by lock_
  bool done_ = false;                     // guarded by lock_
  Fault outcome_ = Fault::none;           // guarded by lock_
  QString outcomeDetails_;                // guarded by lock_
  bool stopping_ = false;                 // guarded by lock_
  int given_ = -1;                        // the piece the reader holds
  std::thread thread_;
};

// A large gzip file inflated on several threads (ParallelInflate), its
// pieces handed on as they come.
class ParallelDecompressor final : public Decompressor {
public:
  ParallelDecompressor(std::unique_ptr<ParallelInflate> inflate, int workers)
      : Decompressor(Kind::gzip), inflate_(std::move(inflate)), workers_(workers) {}

  int threads() const override { return workers_; }

  qsizetype next(const char** piece) override {
    *piece = nullptr;
    if (failed_) return -1;
    if (ended_) return 0;
    const qsizetype n = inflate_->next(piece);
    if (n > 0) return n;
    ended_ = true;
    if (n < 0) setFault(faultOf(inflate_->failure()), inflate_->failureText());
    inflate_.reset();
    return n;
  }

protected:
  void abandon() override {
    inflate_.reset();
    ended_ = true;
  }

private:
  static Fault faultOf(ParallelInflate::Failure failure) {
    switch (failure) {
      case ParallelInflate::Failure::damaged:
        return Fault::damaged;
      case ParallelInflate::Failure::endsEarly:
        return Fault::endsEarly;
      default:
        return Fault::notAboutTheData;
    }
  }

  std::unique_ptr<ParallelInflate> inflate_;
  const int workers_;
};

// The workers a large gzip file is inflated on: the cores but the reader's,
// at most 16, and no more than half of the data ceiling holds, so that the
// reader keeps the rest. Below two, ISA-L on one thread is faster.
int inflateWorkers() {
  int workers = std::clamp(usableCores() - 1, 0, 16);
  struct rlimit data {};
  if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY) {
    const qint64 half = qint64(std::min<quint64>(data.rlim_cur, quint64(1) << 60) / 2);
    while (workers > 0 && ParallelInflate::memoryFor(workers) > half) --workers;
  }
  return workers >= 2 ? workers : 0;
}

// Files smaller than this are inflated by ISA-L on one thread: the
// workers' start costs more than they save.
constexpr qint64 parallelFrom = qint64(16) << 20;

// Whether the gzip file open at `fd` starts as a stream that the workers
// share well: its first MiB, inflated by ISA-L, comes to less than six
// times its size. A stream that inflates more gives a worker more than its
// chunk may hold, and ISA-L alone is fastest on it anyway.
bool sharesWell(int fd) {
  constexpr size_t sample = size_t(1) << 20;
  constexpr uint64_t most = 6;
  std::unique_ptr<uint8_t[]> in(new uint8_t[sample]);
  std::unique_ptr<uint8_t[]> out(new uint8_t[sample]);
  size_t got = 0;
  while (got < sample) {
    const ssize_t n = ::pread(fd, in.get() + got, sample - got, off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += size_t(n);
  }
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  state->crc_flag = ISAL_GZIP;
  state->next_in = in.get();
  state->avail_in = uint32_t(got);
  while (state->avail_in > 0 && state->block_state != ISAL_BLOCK_FINISH &&
         uint64_t(state->total_out) <= most * sample) {
    state->next_out = out.get();
    state->avail_out = uint32_t(sample);
    const uint32_t before = state->avail_in;
    if (isal_inflate(state.get()) != ISAL_DECOMP_OK) return false;
    if (state->avail_in == before && state->avail_out == sample) break;
  }
  const uint64_t read = got - state->avail_in;
  return read > 0 && uint64_t(state->total_out) < most * read;
}

}  // namespace

std::unique_ptr<Decompressor> Decompressor::start(const QString& path, const DecompressorTools& tools) {
  if (!tools.any()) return nullptr;
  Head first;
  const int in = openWithHead(path, first);
  if (in < 0) return nullptr;
  const char* head = first.bytes;
  const qsizetype got = first.size;
  std::optional<Kind> kind = kindOf(QByteArray(head, got));
  if (kind == Kind::gzip) {
    // A header that is no gzip member's is not for these ways to judge.
    MemberHeader header;
    header.take(reinterpret_cast<const uint8_t*>(head), size_t(got));
    if (header.state() == MemberHeader::State::bad) kind.reset();
  }
  const bool inflateHere = kind == Kind::gzip && tools.inflate;
  const std::optional<QString>& tool = kind && !inflateHere ? toolFor(*kind, tools) : std::nullopt;
  if (!inflateHere && !tool) {
    ::close(in);
    return nullptr;
  }

  std::unique_ptr<Decompressor> made;
  if (inflateHere) {
    struct stat st {};
    const int workers =
        ::fstat(in, &st) == 0 && st.st_size >= parallelFrom && sharesWell(in) ? inflateWorkers() : 0;
    try {
      if (workers > 0) {
        // It reads the file through a descriptor of its own.
        if (std::unique_ptr<ParallelInflate> inflate = ParallelInflate::start(in, workers))
          made.reset(new ParallelDecompressor(std::move(inflate), workers));
      }
      if (made)
        ::close(in);
      else
        made.reset(new InflateDecompressor(in));
    } catch (const std::exception&) {  // no memory or no thread
      ::close(in);
      return nullptr;
    }
  } else {
    // Everything the child needs is made before it exists.
    std::vector<QByteArray> argBytes{QFile::encodeName(*tool)};
    for (const QString& a : argumentsFor(*kind)) argBytes.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argBytes) argv.push_back(a.data());
    argv.push_back(nullptr);
    // What the program says on its standard error, kept in memory: its
    // words tell a damaged stream from a failure that is not about the data.
    int errors = ::memfd_create("decompressor-errors", MFD_CLOEXEC);
    if (errors < 0) errors = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int pipeFds[2];
    if (errors < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
      if (errors >= 0) ::close(errors);
      ::close(in);
      return nullptr;
    }
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, pipeBytes);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      Run::defaultSignalsInChild();
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      if (::dup2(in, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(errors, 2) < 0) ::_exit(127);
#ifdef SYS_close_range
      ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(pipeFds[1]);
    if (pid < 0) {
      ::close(errors);
      ::close(pipeFds[0]);
      return nullptr;
    }
    made.reset(new ProgramDecompressor(*kind, QFileInfo(*tool).fileName(), pid, pipeFds[0], errors));
  }
  if (*kind == Kind::gzip) made->readGzipHeaderFacts(head, got);
  return made;
}

Decompressor::~Decompressor() = default;

int Decompressor::openWithHead(const QString& path, Head& head) {
  const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return -1;
  head.size = 0;
  while (head.size < qsizetype(sizeof head.bytes)) {
    const ssize_t n = ::pread(in, head.bytes + head.size, sizeof head.bytes - size_t(head.size), off_t(head.size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.size += n;
  }
  return in;
}

void Decompressor::readGzipHeaderFacts(const char* head, qsizetype got) {
  // The gzip header: magic, method, flags, date (4 bytes), extra flags,
  // system; then the extra field (FEXTRA) and the name (FNAME).
  if (got < 10) return;
  const auto byte = [&](qsizetype i) { return quint32(uchar(head[i])); };
  const quint32 time = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  if (time != 0) storedTime_ = qint64(time);
  const uchar flags = uchar(head[3]);
  qsizetype at = 10;
  if (flags & 4) at = got >= 12 ? at + 2 + qsizetype(byte(10) | byte(11) << 8) : got;
  if (flags & 8) {
    const qsizetype end = at < got ? QByteArrayView(head + at, got - at).indexOf('\0') : -1;
    if (end >= 0) storedName_ = QByteArray(head + at, end);
  }
}

void Decompressor::setFault(Fault fault, QString details) {
  failed_ = true;
  if (fault_ != Fault::none) return;
  fault_ = fault;
  switch (fault) {
    case Fault::damaged:
      faultText_ = QStringLiteral("Its compressed data is damaged, so no file in it is known to be whole.");
      break;
    case Fault::endsEarly:
      faultText_ = QStringLiteral("Its compressed data ends early (it is truncated).");
      break;
    case Fault::notAboutTheData:
    case Fault::none:
      faultText_ = QStringLiteral("It could not be decompressed.");
      break;
  }
  faultDetails_ = std::move(details);
}

std::optional<ArchiveError> Decompressor::damage(const QString& entry) const {
  using D = ArchiveError::Damage;
  if (fault_ != Fault::damaged && fault_ != Fault::endsEarly) return std::nullopt;
  const D kind = fault_ == Fault::damaged ? D::data : D::structure;
  const QString named = fault_ == Fault::endsEarly ? entry : QString();
  ArchiveError error =
      ArchiveError::damaged(kind, ArchiveError::damageSentence(kind, named) + QLatin1Char('\n') + faultText_, named);
  if (!faultDetails_.isEmpty()) error = error.withDetails(faultDetails_);
  return error.asProven();
}

bool Decompressor::finish(qint64 beyond) {
  if (ended_) return !failed_;
  return drain(beyond);
}

bool Decompressor::drain(qint64 beyond) {
  qint64 dropped = 0;
  for (;;) {
    const char* piece = nullptr;
    const qsizetype n = next(&piece);
    if (n <= 0) return n == 0;
    dropped += n;
    if (dropped > beyond) {
      abandon();
      return true;
    }
  }
}

}  // namespace tarnwell
