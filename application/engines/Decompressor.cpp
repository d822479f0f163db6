#include "engines/Decompressor.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <isa-l/igzip_lib.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/ParallelInflate.h"

namespace tarnwell {

namespace {

std::mutex placesLock;
std::optional<Run::ToolPlaces> chosenPlaces;  // guarded by placesLock
bool chosenInflate = false;                   // guarded by placesLock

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
  std::optional<Run::ToolPlaces> places;
  bool inflate = true;
  {
    std::lock_guard guard(placesLock);
    places = chosenPlaces;
    if (places) inflate = chosenInflate;
  }
  DecompressorTools tools = find(places ? *places : Run::standardToolPlaces());
  tools.inflate = inflate;
  return tools;
}

void DecompressorTools::setPlaces(std::optional<Run::ToolPlaces> places, bool inflate) {
  std::lock_guard guard(placesLock);
  chosenPlaces = std::move(places);
  chosenInflate = inflate;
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

// The plain stream from a program's standard output.
class ProgramDecompressor final : public Decompressor {
public:
  ProgramDecompressor(Kind kind, pid_t pid, int out) : Decompressor(kind), pid_(pid), out_(out) {}
  ~ProgramDecompressor() override {
    if (!ended_) reap(true);
    if (out_ >= 0) ::close(out_);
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
        failed_ = true;
        reap(true);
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

  // Reaps the program; judges its status.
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
    if (!killFirst && (r != pid_ || !WIFEXITED(status) || WEXITSTATUS(status) != 0)) failed_ = true;
  }

  pid_t pid_;
  int out_;
  std::unique_ptr<char[]> buffer_{new char[pieceBytes]};
};

// gzip inflated by ISA-L on a thread of its own, a few pieces ahead of the
// reader. Member follows member; each one's trailer (CRC-32 and length) is
// checked by ISA-L. Whatever gzip itself would only warn of (bytes after the
// last member that are not a member) counts as a failure here, and
// libarchive alone then reads the file as it always did.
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
    if (!whole_) failed_ = true;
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

  void hand(int i, size_t size) {
    {
      std::lock_guard guard(lock_);
      pieces_[i].size = size;
      ready_.push_back(i);
    }
    changed_.notify_all();
  }

  void end(bool whole) {
    {
      std::lock_guard guard(lock_);
      whole_ = whole;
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
      end(false);
    }
  }

  // Inflates every member into pieces; whether all of it was whole.
  bool inflateAll() {
    auto state = std::make_unique<inflate_state>();
    isal_inflate_init(state.get());
    state->crc_flag = ISAL_GZIP;
    bool atEnd = false;  // of the file
    bool broken = false;
    bool inMember = true;
    for (;;) {
      const int i = freePiece();
      if (i < 0) return false;
      Piece& piece = pieces_[i];
      state->next_out = reinterpret_cast<uint8_t*>(piece.bytes.get());
      state->avail_out = uint32_t(pieceBytes);
      while (state->avail_out > 0) {
        if (!inMember) {
          // Between members: another one follows, or the file ends here.
          if (state->avail_in == 0 && !atEnd) atEnd = !refill(*state, broken);
          if (broken) return false;
          if (state->avail_in == 0) break;
          if (state->next_in[0] != 0x1f) return false;
          isal_inflate_reset(state.get());
          state->crc_flag = ISAL_GZIP;
          inMember = true;
        }
        if (state->avail_in == 0 && !atEnd) {
          atEnd = !refill(*state, broken);
          if (broken) return false;
        }
        const uint32_t before = state->avail_out;
        const uint32_t inBefore = state->avail_in;
        const int result = isal_inflate(state.get());
        if (result != ISAL_DECOMP_OK) return false;
        if (state->block_state == ISAL_BLOCK_FINISH) {
          inMember = false;
          continue;
        }
        // Nothing more can come of what is left: at the file's end the
        // member was cut short; before it, ISA-L would go round for ever.
        if (state->avail_in == inBefore && state->avail_out == before && (atEnd || state->avail_in > 0))
          return false;
      }
      const size_t size = pieceBytes - state->avail_out;
      if (size == 0) {
        std::lock_guard guard(lock_);
        free_.push_back(i);
      } else {
        hand(i, size);
      }
      if (!inMember && atEnd && state->avail_in == 0) return true;
    }
  }

  const int in_;
  std::unique_ptr<char[]> input_{new char[inputBytes]};
  Piece pieces_[pieceCount];
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> free_;  // guarded by lock_
  std::deque<int> ready_;  // guarded by lock_
  bool done_ = false;      // guarded by lock_
  bool whole_ = false;     // guarded by lock_
  bool stopping_ = false;  // guarded by lock_
  int given_ = -1;         // the piece the reader holds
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
    if (n < 0) failed_ = true;
    inflate_.reset();
    return n;
  }

protected:
  void abandon() override {
    inflate_.reset();
    ended_ = true;
  }

private:
  std::unique_ptr<ParallelInflate> inflate_;
  const int workers_;
};

// The workers a large gzip file is inflated on: the cores but the reader's,
// at most 16, and no more than half of the data ceiling holds, so that the
// reader keeps the rest. Below two, ISA-L on one thread is faster.
int inflateWorkers() {
  int workers = std::clamp(int(std::thread::hardware_concurrency()) - 1, 0, 16);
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
  const int in = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (in < 0) return nullptr;
  char head[4096] = {};
  qsizetype got = 0;
  while (got < qsizetype(sizeof head)) {
    const ssize_t n = ::pread(in, head + got, sizeof head - size_t(got), off_t(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  const std::optional<Kind> kind = kindOf(QByteArray(head, got));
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
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    int pipeFds[2];
    if (devNull < 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
      if (devNull >= 0) ::close(devNull);
      ::close(in);
      return nullptr;
    }
    ::fcntl(pipeFds[1], F_SETPIPE_SZ, pipeBytes);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
      Run::defaultSignalsInChild();
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
      if (::dup2(in, 0) < 0 || ::dup2(pipeFds[1], 1) < 0 || ::dup2(devNull, 2) < 0) ::_exit(127);
#ifdef SYS_close_range
      ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in);
    ::close(devNull);
    ::close(pipeFds[1]);
    if (pid < 0) {
      ::close(pipeFds[0]);
      return nullptr;
    }
    made.reset(new ProgramDecompressor(*kind, pid, pipeFds[0]));
  }
  // The gzip header: magic, method, flags, date (4 bytes), extra flags,
  // system; then the extra field (FEXTRA) and the name (FNAME).
  if (*kind == Kind::gzip && got >= 10) {
    const auto byte = [&](qsizetype i) { return quint32(uchar(head[i])); };
    const quint32 time = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
    if (time != 0) made->storedTime_ = qint64(time);
    const uchar flags = uchar(head[3]);
    qsizetype at = 10;
    if (flags & 4) at = got >= 12 ? at + 2 + qsizetype(byte(10) | byte(11) << 8) : got;
    if (flags & 8) {
      const qsizetype end = at < got ? QByteArrayView(head + at, got - at).indexOf('\0') : -1;
      if (end >= 0) made->storedName_ = QByteArray(head + at, end);
    }
  }
  return made;
}

Decompressor::~Decompressor() = default;

bool Decompressor::finish(qint64 beyond) {
  if (ended_) return !failed_;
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
