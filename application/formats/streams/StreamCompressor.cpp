#include "formats/streams/StreamCompressor.h"

#include <archive.h>
#include <archive_entry.h>
#include <bzlib.h>
#include <fcntl.h>
#include <lzma.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "formats/archive/ArchiveReading.h"
#include "formats/archive/ArchiveWriting.h"
#include "formats/streams/ParallelDeflate.h"
#include "formats/streams/ToolPlacesChoice.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"

extern char** environ;

namespace tarnwell {

namespace {

ToolPlacesChoice chosen;

// 0: the standard second.
std::atomic<qint64> progressMs{0};

// The most the compressors here take: a quarter of the data ceiling, so
// that the writer and the rest of the work keep theirs.
qint64 memoryBudget() {
  struct rlimit data {};
  if (::getrlimit(RLIMIT_DATA, &data) == 0 && data.rlim_cur != RLIM_INFINITY)
    return qint64(std::min<quint64>(data.rlim_cur, quint64(1) << 60) / 4);
  return qint64(1) << 60;
}

int cores() {
  return std::clamp(int(std::thread::hardware_concurrency()), 1, 32);
}

void writeAll(int fd, const void* bytes, size_t size, const QString& path) {
  const auto* p = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError(path, errno, QStringLiteral("write"));
    p += n;
    size -= size_t(n);
  }
}

// Remembers the first failure: every later call throws it again.
class Broken {
public:
  template <class F>
  void guard(F&& f) {
    if (error_) std::rethrow_exception(error_);
    try {
      f();
    } catch (const std::bad_alloc&) {
      error_ =
          std::make_exception_ptr(ArchiveError::failed(QStringLiteral("The compressor ran out of memory.")));
      std::rethrow_exception(error_);
    } catch (...) {
      error_ = std::current_exception();
      throw;
    }
  }

private:
  std::exception_ptr error_;
};

class DeflateCompressor final : public StreamCompressor {
public:
  DeflateCompressor(int fd, const QString& path, int level, int workers)
      : deflate_(fd, path, level, workers) {}
  void write(const char* bytes, qsizetype size) override { deflate_.write(bytes, size_t(size)); }
  void finish() override { deflate_.finish(); }
  QString compressor() const override { return QStringLiteral("zlib"); }

private:
  ParallelDeflate deflate_;
};

// The bytes as they are.
class PlainWrites final : public StreamCompressor {
public:
  PlainWrites(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

  void write(const char* data, qsizetype size) override {
    while (size > 0) {
      const ssize_t n = ::write(fd_, data, size_t(size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileSystemError(path_, errno, QStringLiteral("write"));
      data += n;
      size -= n;
    }
  }
  void finish() override {}
  QString compressor() const override { return {}; }

private:
  int fd_;
  QString path_;
};

// One stream through one of libarchive's write filters, as its raw format
// writes a single file.
class LibArchiveFilter final : public StreamCompressor {
public:
  LibArchiveFilter(Decompressor::Kind kind, int level, int fd, const QString& path) : path_(path) {
    writer_ = archive_write_new();
    if (!writer_) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    try {
      begin(kind, level, fd);
    } catch (...) {
      archive_write_fail(writer_);  // abandoned, not closed
      archive_write_free(writer_);
      throw;
    }
  }
  // Finished or not, the writer is not closed here: an unfinished stream
  // is abandoned, and closing it would run the filter over the input of a
  // write that failed, which is the caller's and may be gone.
  ~LibArchiveFilter() override {
    archive_write_fail(writer_);
    archive_write_free(writer_);
  }

  void write(const char* data, qsizetype size) override {
    while (size > 0) {
      const la_ssize_t n = archive_write_data(writer_, data, size_t(size));
      if (n <= 0) fail();
      data += n;
      size -= n;
    }
  }
  void finish() override {
    if (archive_write_close(writer_) != ARCHIVE_OK) fail();
  }
  QString compressor() const override { return QStringLiteral("libarchive"); }

private:
  // The raw format with the filter, on `fd`, and the one entry begun.
  void begin(Decompressor::Kind kind, int level, int fd) {
    const int n = std::clamp(level, 0, 9);
    QString filter, option;
    switch (kind) {
      case Decompressor::Kind::gzip:
        filter = QStringLiteral("gzip");
        option = QStringLiteral("gzip:compression-level=") + QString::number(n);
        break;
      case Decompressor::Kind::bzip2:
        filter = QStringLiteral("bzip2");
        option = QStringLiteral("bzip2:compression-level=") + QString::number(std::max(n, 1));
        break;
      case Decompressor::Kind::xz:
        filter = QStringLiteral("xz");
        option = QStringLiteral("xz:compression-level=") + QString::number(n);
        break;
      case Decompressor::Kind::zstd:
        // zstd's own scale; its default where anything is asked for.
        filter = QStringLiteral("zstd");
        option = QStringLiteral("zstd:compression-level=") + QString::number(n < 1 ? 1 : 3);
        break;
    }
    if (archive_write_set_format_raw(writer_) != ARCHIVE_OK ||
        archive_write_add_filter_by_name(writer_, filter.toUtf8().constData()) != ARCHIVE_OK ||
        archive_write_set_options(writer_, option.toUtf8().constData()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(writer_, 0) != ARCHIVE_OK ||
        writing::openOnDescriptor(writer_, fd, false) != ARCHIVE_OK)
      fail();
    archive_entry* entry = archive_entry_new();
    if (!entry) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    archive_entry_set_pathname(entry, "stream");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    const int result = archive_write_header(writer_, entry);
    archive_entry_free(entry);
    if (result < ARCHIVE_WARN) fail();
  }

  // Nothing more is written once a call failed.
  [[noreturn]] void fail() {
    const int error = archive_errno(writer_);
    const bool fileError = error > 0 && error != ENOSPC && error != EDQUOT &&
                           archive_error_string(writer_) == nullptr;
    const ArchiveError said = fileError ? ArchiveError::failed({}) : reading::readError(writer_);
    archive_write_fail(writer_);
    if (fileError) throw FileSystemError(path_, error, QStringLiteral("write"));
    throw said;
  }

  archive* writer_ = nullptr;
  QString path_;
};

// A library's encoder on this thread, its output gathered in a buffer and
// written to the file as it fills.
class LibraryCompressor : public StreamCompressor {
public:
  LibraryCompressor(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

  void write(const char* bytes, qsizetype size) override {
    broken_.guard([&] {
      size_t left = size_t(size);
      while (left > 0) step(bytes, left, false);
    });
  }
  void finish() override {
    broken_.guard([&] {
      const char* none = nullptr;
      size_t nothing = 0;
      while (!step(none, nothing, true)) {
      }
      flush();
    });
  }

protected:
  // One run of the encoder over what is left of the input (`in`, `left`)
  // into `out` (`room` bytes), both moved on by what it took and gave; true
  // at the stream's end. Throws the encoder's failure.
  virtual bool code(const char*& in, size_t& left, char* out, size_t& room, bool finishing) = 0;

private:
  bool step(const char*& in, size_t& left, bool finishing) {
    size_t room = outBytes - used_;
    const bool ended = code(in, left, out_.get() + used_, room, finishing);
    used_ = outBytes - room;
    if (used_ == outBytes) flush();
    return ended;
  }
  void flush() {
    writeAll(fd_, out_.get(), used_, path_);
    used_ = 0;
  }

  static constexpr size_t outBytes = size_t(1) << 20;
  const int fd_;
  const QString path_;
  std::unique_ptr<char[]> out_{new char[outBytes]};
  size_t used_ = 0;
  Broken broken_;
};

// liblzma's threaded encoder: one stream of blocks, each compressed on a
// thread of its own.
class XzCompressor final : public LibraryCompressor {
public:
  XzCompressor(int fd, const QString& path) : LibraryCompressor(fd, path) {}
  ~XzCompressor() override { lzma_end(&stream_); }

  // False when the encoder cannot be had within the budget.
  bool start(int level) {
    lzma_mt mt{};
    // lzma_code returns at least this often, also while every thread is
    // busy with a block and nothing comes out, so that the work is told.
    interval_ = progressInterval();
    mt.timeout = uint32_t(std::max<qint64>(1, interval_.count()));
    mt.threads = uint32_t(cores());
    mt.preset = uint32_t(std::clamp(level, 0, 9));
    mt.check = LZMA_CHECK_CRC64;
    const qint64 budget = memoryBudget();
    while (mt.threads > 1 && qint64(lzma_stream_encoder_mt_memusage(&mt)) > budget) --mt.threads;
    const uint64_t need = lzma_stream_encoder_mt_memusage(&mt);
    if (need == UINT64_MAX || qint64(need) > budget) return false;
    return lzma_stream_encoder_mt(&stream_, &mt) == LZMA_OK;
  }
  QString compressor() const override { return QStringLiteral("liblzma"); }

protected:
  bool code(const char*& in, size_t& left, char* out, size_t& room, bool finishing) override {
    stream_.next_in = reinterpret_cast<const uint8_t*>(in);
    stream_.avail_in = left;
    stream_.next_out = reinterpret_cast<uint8_t*>(out);
    stream_.avail_out = room;
    const lzma_ret r = lzma_code(&stream_, finishing ? LZMA_FINISH : LZMA_RUN);
    const bool nothingMoved = stream_.avail_in == left && stream_.avail_out == room;
    in = reinterpret_cast<const char*>(stream_.next_in);
    left = stream_.avail_in;
    room = stream_.avail_out;
    if (r == LZMA_STREAM_END) return true;
    if (r == LZMA_OK) tell(nothingMoved);
    if (r == LZMA_MEM_ERROR)
      throw ArchiveError::failed(QStringLiteral("The xz compressor ran out of memory."));
    if (r != LZMA_OK) throw ArchiveError::failed(QStringLiteral("The xz compressor failed."));
    return false;
  }

private:
  // What the threads have compressed, when they compressed more since it
  // was last told. Only after a call that returned on its timeout, having
  // taken and given nothing: a call that moved bytes shows the work by
  // itself (the input is being read, the output written), and the writer's
  // own status ("Packing name") stays.
  void tell(bool timedOut) {
    if (!timedOut) return;
    uint64_t done = 0;
    uint64_t out = 0;
    lzma_get_progress(&stream_, &done, &out);
    if (done <= toldDone_) return;
    toldDone_ = done;
    progressed(done, stream_.total_in);
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::chrono::milliseconds interval_{1000};
  uint64_t toldDone_ = 0;
};

// libbz2 on this thread, as libarchive's filter does it.
class Bzip2Compressor final : public LibraryCompressor {
public:
  Bzip2Compressor(int fd, const QString& path) : LibraryCompressor(fd, path) {}
  ~Bzip2Compressor() override {
    if (ready_) BZ2_bzCompressEnd(&stream_);
  }
  bool start(int level) {
    ready_ = BZ2_bzCompressInit(&stream_, std::clamp(level, 1, 9), 0, 30) == BZ_OK;
    return ready_;
  }
  QString compressor() const override { return QStringLiteral("libbz2"); }

protected:
  bool code(const char*& in, size_t& left, char* out, size_t& room, bool finishing) override {
    const unsigned given = unsigned(std::min<size_t>(left, size_t(1) << 30));
    stream_.next_in = const_cast<char*>(in);
    stream_.avail_in = given;
    stream_.next_out = out;
    stream_.avail_out = unsigned(std::min<size_t>(room, size_t(1) << 30));
    const unsigned roomGiven = stream_.avail_out;
    const int r = BZ2_bzCompress(&stream_, finishing ? BZ_FINISH : BZ_RUN);
    in += given - stream_.avail_in;
    left -= given - stream_.avail_in;
    room -= roomGiven - stream_.avail_out;
    if (r == BZ_STREAM_END) return true;
    if (r != BZ_RUN_OK && r != BZ_FINISH_OK)
      throw ArchiveError::failed(QStringLiteral("The bzip2 compressor failed."));
    return false;
  }

private:
  bz_stream stream_{};
  bool ready_ = false;
};

// A program that reads the plain stream on its standard input and writes
// the compressed file on its standard output, which is the file itself.
class ProgramCompressor final : public StreamCompressor {
public:
  ProgramCompressor(QString program, QString path, pid_t pid, int in, int err)
      : program_(std::move(program)), path_(std::move(path)), pid_(pid), in_(in), err_(err) {}
  ~ProgramCompressor() override {
    if (in_ >= 0) ::close(in_);
    if (!reaped_) reap(true);
    ::close(err_);
  }

  void write(const char* bytes, qsizetype size) override {
    broken_.guard([&] {
      while (size > 0) {
        const ssize_t n = ::write(in_, bytes, size_t(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          // The program is gone before its input ended: its status says why.
          ::close(in_);
          in_ = -1;
          judge(reap(false), true);
        }
        bytes += n;
        size -= n;
      }
    });
  }
  void finish() override {
    broken_.guard([&] {
      ::close(in_);
      in_ = -1;
      judge(reap(false), false);
    });
  }
  QString compressor() const override { return program_; }

private:
  // Reaps the program; its wait status, -1 when it could not be had.
  int reap(bool killFirst) {
    // Not reaped yet, so the number is still the program's.
    if (killFirst) ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    return r == pid_ ? status : -1;
  }

  // What the program said on its standard error (it cannot block on it:
  // what does not fit is dropped), passed on to ours, where the runner looks
  // for the signs of memory refused.
  QByteArray said() {
    QByteArray text;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      text.append(buffer, n);
    }
    if (!text.isEmpty()) {
      [[maybe_unused]] const ssize_t ignored = ::write(2, text.constData(), size_t(text.size()));
    }
    return text;
  }

  void judge(int status, bool early) {
    const QString name = program_.section('/', -1);
    const QByteArray text = said();
    if (status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && !early) return;
    if (text.contains("No space left on device") || text.contains("Disk quota exceeded"))
      throw ArchiveError::diskFull(name);
    QString how;
    if (status < 0)
      how = QStringLiteral("could not be waited for");
    else if (WIFSIGNALED(status))
      how = QStringLiteral("was ended by signal %1").arg(WTERMSIG(status));
    else if (WEXITSTATUS(status) != 0)
      how = QStringLiteral("ended with status %1").arg(WEXITSTATUS(status));
    else
      how = QStringLiteral("ended before it had read all of the archive");
    throw ArchiveError::failed(QStringLiteral("The compressor ") + name + QStringLiteral(" ") + how +
                               QStringLiteral(", so the archive was not written."));
  }

  const QString program_;
  const QString path_;
  const pid_t pid_;
  int in_;
  const int err_;
  bool reaped_ = false;
  Broken broken_;
};

// The pipe holds this much: fewer wake-ups on both sides.
constexpr int pipeBytes = 1 << 20;

void ignoreSigpipe() {
  // A program that ends without reading all of its input must not end this
  // process: the write fails with EPIPE instead.
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
      std::signal(SIGPIPE, SIG_IGN);
  });
}

std::unique_ptr<StreamCompressor> startProgram(const QString& program, QStringList args, int fd,
                                               const QString& path) {
  ignoreSigpipe();
  // Everything the child needs is made before it exists. The variables
  // through which lbzip2 takes options of the user's are left out.
  std::vector<QByteArray> argBytes{QFile::encodeName(program)};
  for (const QString& a : args) argBytes.push_back(a.toUtf8());
  std::vector<char*> argv;
  for (QByteArray& a : argBytes) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; e && *e; ++e) {
    const char* v = *e;
    if (std::strncmp(v, "LBZIP2=", 7) == 0 || std::strncmp(v, "BZIP2=", 6) == 0 ||
        std::strncmp(v, "BZIP=", 5) == 0)
      continue;
    envp.push_back(*e);
  }
  envp.push_back(nullptr);
  int pipeFds[2];
  int errFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  if (::pipe2(errFds, O_CLOEXEC) != 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return nullptr;
  }
  ::fcntl(pipeFds[1], F_SETPIPE_SZ, pipeBytes);
  ::fcntl(errFds[1], F_SETFL, O_NONBLOCK);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    Run::defaultSignalsInChild();
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    if (::dup2(pipeFds[0], 0) < 0 || ::dup2(fd, 1) < 0 || ::dup2(errFds[1], 2) < 0) ::_exit(127);
#ifdef SYS_close_range
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
#endif
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(pipeFds[0]);
  ::close(errFds[1]);
  if (pid < 0) {
    ::close(pipeFds[1]);
    ::close(errFds[0]);
    return nullptr;
  }
  return std::make_unique<ProgramCompressor>(program, path, pid, pipeFds[1], errFds[0]);
}

}  // namespace

CompressorTools CompressorTools::find(const Run::ToolPlaces& places) {
  CompressorTools tools;
  tools.bzip2 = Run::findTool({QStringLiteral("lbzip2")}, std::nullopt, false, places);
  tools.here = true;
  return tools;
}

CompressorTools CompressorTools::current() {
  const auto [places, here] = chosen.get(true);
  CompressorTools tools = find(places);
  tools.here = here;
  return tools;
}

void CompressorTools::setPlaces(std::optional<Run::ToolPlaces> places, bool here) {
  chosen.set(std::move(places), here);
}

StreamCompressor::~StreamCompressor() = default;

std::unique_ptr<StreamCompressor> StreamCompressor::startOnCores(Kind kind, int level, int fd,
                                                                 const QString& path,
                                                                 const CompressorTools& tools) {
  level = std::clamp(level, 0, 9);
  try {
    switch (kind) {
      case Kind::gzip: {
        if (!tools.here) return nullptr;
        int workers = cores();
        const qint64 budget = memoryBudget();
        while (workers > 1 && ParallelDeflate::memoryFor(workers) > budget) --workers;
        return std::make_unique<DeflateCompressor>(fd, path, level, workers);
      }
      case Kind::xz: {
        if (!tools.here) return nullptr;
        auto made = std::make_unique<XzCompressor>(fd, path);
        if (!made->start(level)) return nullptr;
        return made;
      }
      case Kind::bzip2: {
        const int blocks = std::max(level, 1);
        if (tools.bzip2)
          if (auto made = startProgram(
                  *tools.bzip2,
                  {QStringLiteral("-z"), QStringLiteral("-c"), QStringLiteral("-%1").arg(blocks)}, fd, path))
            return made;
        if (!tools.here) return nullptr;
        auto made = std::make_unique<Bzip2Compressor>(fd, path);
        if (!made->start(blocks)) return nullptr;
        return made;
      }
      case Kind::zstd:
        return nullptr;
    }
  } catch (const std::exception&) {  // no memory or no thread
  }
  return nullptr;
}

void StreamCompressor::reportTo(Job& job) {
  onProgress([&job](quint64 done, quint64 given) {
    const int percent = given > 0 ? int(std::min<quint64>(100, done * 100 / given)) : 0;
    job.status(QStringLiteral("Compressing… ") + QString::number(percent) + QLatin1Char('%'));
  });
}

std::chrono::milliseconds StreamCompressor::progressInterval() {
  const qint64 ms = progressMs.load();
  return std::chrono::milliseconds(ms > 0 ? ms : 1000);
}

void StreamCompressor::setProgressInterval(std::optional<std::chrono::milliseconds> interval) {
  progressMs.store(interval ? std::max<qint64>(1, interval->count()) : 0);
}

std::unique_ptr<StreamCompressor> StreamCompressor::start(std::optional<Kind> kind, int level, int fd,
                                                          const QString& path, const CompressorTools& tools) {
  if (!kind) return std::make_unique<PlainWrites>(fd, path);
  if (std::unique_ptr<StreamCompressor> onCores = startOnCores(*kind, level, fd, path, tools)) return onCores;
  return std::make_unique<LibArchiveFilter>(*kind, level, fd, path);
}

}  // namespace tarnwell
