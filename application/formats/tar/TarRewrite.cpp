#include "formats/tar/TarRewrite.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <exception>
#include <memory>

#include "formats/archive/ArchiveReading.h"
#include "formats/archive/ArchiveWriting.h"
#include "formats/streams/StreamCompressor.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileDescriptor.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell::TarRewrite {

namespace {

using reading::hardlinkPath;
using reading::headerName;
using reading::readError;
using writing::setEntryName;
using writing::writeHeader;
using writing::throwWriterError;

constexpr qint64 piece = qint64(1) << 20;
constexpr qint64 block = 512;

using reading::Reader;
using writing::Entry;
using writing::Writer;

using Fd = FileDescriptor;

using reading::CancelMeter;

ArchiveError damagedStream(const QString& detail) {
  return ArchiveError::damaged(
      ArchiveError::Damage::data,
      ArchiveError::damageSentence(ArchiveError::Damage::data, {}) +
          QStringLiteral(" Its compressed stream did not decompress whole, so it was not changed.") +
          (detail.isEmpty() ? QString() : QStringLiteral("\n") + detail));
}

// The TAR's plain bytes, from the file itself, from a decompressor, or from
// libarchive's own filters; handed to libarchive's reader in the pieces
// they come in, and held from the first byte not yet settled (copied out or
// let go) to the last one read.
class PlainStream {
public:
  PlainStream(const QString& path, std::optional<Decompressor::Kind> kind, const DecompressorTools& tools)
      : path_(path) {
    if (!kind) {
      file_ = ::open(NativeNames::encode(path).constData(), O_RDONLY | O_CLOEXEC);
      if (file_ < 0) throw FileSystemError(path, errno, QStringLiteral("open"));
      return;
    }
    // gzip is always inflated here: ISA-L checks every member's trailer,
    // which libarchive's own filter does not.
    DecompressorTools use = tools;
    if (*kind == Decompressor::Kind::gzip) use.inflate = true;
    decompressor_ = Decompressor::start(path, use);
    if (decompressor_) return;
    filtered_.reset(archive_read_new());
    if (!filtered_) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    archive_read_support_filter_all(filtered_.get());
    archive_read_support_format_raw(filtered_.get());
    archive_entry* e = nullptr;
    if (archive_read_open_filename(filtered_.get(), NativeNames::encode(path).constData(), 65536) !=
            ARCHIVE_OK ||
        archive_read_next_header(filtered_.get(), &e) < ARCHIVE_WARN)
      throw readError(filtered_.get());
  }
  ~PlainStream() {
    if (file_ >= 0) ::close(file_);
  }
  PlainStream(const PlainStream&) = delete;
  PlainStream& operator=(const PlainStream&) = delete;

  static la_ssize_t read(archive* a, void* self, const void** out) {
    auto* s = static_cast<PlainStream*>(self);
    const qsizetype n = s->next(out);
    if (n < 0) {
      archive_set_error(a, EIO, "%s", s->failure_.toUtf8().constData());
      return -1;
    }
    return la_ssize_t(n);
  }

  // What went wrong while reading, if anything did.
  const QString& failure() const { return failure_; }

  // The error of a stream that could not be read whole. A decompressor's
  // failure is damage only when it found the data wrong or cut short; a
  // program that was ended or failed for its own reasons (memory, a signal)
  // says nothing of the archive: that program's failure is told.
  ArchiveError failureError(const QString& detail) const {
    if (decompressor_ && decompressor_->failed() &&
        decompressor_->fault() == Decompressor::Fault::notAboutTheData) {
      const QString& told = decompressor_->faultDetails();
      return ArchiveError::failed((told.isEmpty() ? QStringLiteral("The decompressor failed.") : told) +
                                  QStringLiteral("\nThe archive was not changed."));
    }
    if (decompressor_ && decompressor_->failed() && !decompressor_->faultDetails().isEmpty())
      return damagedStream(decompressor_->faultDetails());
    return damagedStream(detail);
  }

  qint64 settled() const { return settled_; }

  // Copies the bytes from the first one not yet settled up to `to` out.
  void copyTo(qint64 to, StreamCompressor& out) { settle(to, &out); }
  // Lets them go.
  void dropTo(qint64 to) { settle(to, nullptr); }

  // The `length` bytes at `at` when they are held, else fewer.
  QByteArray peek(qint64 at, qint64 length) const {
    QByteArray bytes;
    qint64 start = base_;
    for (const QByteArray& p : pieces_) {
      const qint64 end = start + p.size();
      const qint64 from = std::max(at, start);
      const qint64 until = std::min(at + length, end);
      if (from < until) bytes.append(p.constData() + (from - start), qsizetype(until - from));
      start = end;
    }
    return bytes;
  }

  // Reads what is left of the stream and judges it: damage throws.
  void finish(Job& job) {
    held_ = false;
    pieces_.clear();
    base_ = delivered_;
    CancelMeter meter{job};
    for (;;) {
      const void* p = nullptr;
      const qsizetype n = next(&p);
      if (n < 0) throw failureError(failure_);
      if (n == 0) break;
      meter.add(n);
    }
    if (decompressor_ && !decompressor_->finish(std::numeric_limits<qint64>::max()))
      throw failureError(QString());
  }

private:
  qsizetype next(const void** out) {
    if (!failure_.isEmpty()) return -1;
    QByteArray bytes;
    if (file_ >= 0) {
      bytes.resize(qsizetype(piece));
      ssize_t n;
      do n = ::read(file_, bytes.data(), size_t(piece));
      while (n < 0 && errno == EINTR);
      if (n < 0) {
        failure_ = FileSystemError(path_, errno, QStringLiteral("read")).description();
        return -1;
      }
      bytes.resize(qsizetype(n));
    } else if (decompressor_) {
      const char* p = nullptr;
      const qsizetype n = decompressor_->next(&p);
      if (n < 0) {
        failure_ = QStringLiteral("The decompressor failed.");
        return -1;
      }
      bytes = QByteArray(p, n);
    } else {
      const void* p = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(filtered_.get(), &p, &size, &offset);
      if (r == ARCHIVE_EOF) {
        size = 0;
      } else if (r < ARCHIVE_WARN) {
        const char* text = archive_error_string(filtered_.get());
        failure_ = QStringLiteral("libarchive: ") +
                   (text ? QString::fromUtf8(text) : QStringLiteral("the stream could not be read."));
        return -1;
      }
      bytes = QByteArray(static_cast<const char*>(p), qsizetype(size));
    }
    const qsizetype n = bytes.size();
    delivered_ += n;
    if (n == 0) {
      *out = nullptr;
      return 0;
    }
    if (!held_) {
      last_ = std::move(bytes);
      *out = last_.constData();
      return n;
    }
    pieces_.push_back(std::move(bytes));
    *out = pieces_.back().constData();
    return n;
  }

  void settle(qint64 to, StreamCompressor* out) {
    if (to <= settled_) return;
    if (to > delivered_)
      throw ArchiveError::failed(
          QStringLiteral("The TAR could not be copied: its entries run past what was read."));
    qint64 start = base_;
    for (const QByteArray& p : pieces_) {
      const qint64 end = start + p.size();
      const qint64 from = std::max(settled_, start);
      const qint64 until = std::min(to, end);
      if (out && from < until) out->write(p.constData() + (from - start), qsizetype(until - from));
      start = end;
      if (end >= to) break;
    }
    settled_ = to;
    // A piece libarchive may still look at is the last one handed to it:
    // it stays whatever is settled.
    while (pieces_.size() > 1 && base_ + pieces_.front().size() <= settled_) {
      base_ += pieces_.front().size();
      pieces_.pop_front();
    }
  }

  QString path_;
  int file_ = -1;
  std::unique_ptr<Decompressor> decompressor_;
  Reader filtered_;
  QString failure_;
  std::deque<QByteArray> pieces_;
  QByteArray last_;
  bool held_ = true;
  qint64 base_ = 0;
  qint64 delivered_ = 0;
  qint64 settled_ = 0;
};

// A ustar header block's size field: octal, or base-256 with its high bit
// set; -1 when it is neither.
qint64 headerSize(const QByteArray& h) {
  const auto* p = reinterpret_cast<const uchar*>(h.constData()) + 124;
  if (p[0] & 0x80) {
    qint64 v = p[0] & 0x7F;
    for (int i = 1; i < 12; ++i) {
      if (v > (std::numeric_limits<qint64>::max() >> 8)) return -1;
      v = (v << 8) | p[i];
    }
    return v;
  }
  qint64 v = 0;
  int i = 0;
  while (i < 12 && p[i] == ' ') ++i;
  for (; i < 12 && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (v > (std::numeric_limits<qint64>::max() >> 3)) return -1;
    v = v * 8 + (p[i] - '0');
  }
  return v;
}

// The length of the pax global headers at `at`, header block and data each
// (0 when none stands there).
qint64 globalHeadersAt(const PlainStream& stream, qint64 at) {
  qint64 length = 0;
  for (;;) {
    const QByteArray h = stream.peek(at + length, block);
    if (h.size() < block || h[156] != 'g' || !h.mid(257, 5).startsWith("ustar")) return length;
    const qint64 size = headerSize(h);
    if (size < 0) return length;
    length += block + (size + block - 1) / block * block;
  }
}

// The current entry's data from the reader, a piece at a time, what the
// reader has finished with let go as it goes.
template <typename Take>
void readEntryData(archive* a, PlainStream& stream, Job& job, Take&& take) {
  std::unique_ptr<char[]> buffer(new char[size_t(piece)]);
  CancelMeter meter{job};
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.get(), size_t(piece));
    if (n == 0) break;
    if (n < 0) throw readError(a);
    take(buffer.get(), qint64(n));
    stream.dropTo(archive_filter_bytes(a, 0));
    meter.add(n);
  }
}

// Where a removed entry's data waits for the first link that remains: a
// file without a name beside the output (or, where the file system makes no
// such files, one unlinked at once).
class Spool {
public:
  explicit Spool(const QString& output) : path_(output) {
    const QString folder = output.left(std::max<qsizetype>(output.lastIndexOf('/'), 1));
    fd_ = ::open(NativeNames::encode(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
    QByteArray name = NativeNames::encode(output) + ".XXXXXX";
    fd_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd_ < 0) throw FileSystemError(output, errno, QStringLiteral("create"));
    ::unlink(name.constData());
  }
  ~Spool() { ::close(fd_); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;

  struct Span {
    qint64 at = 0;
    qint64 size = 0;
  };

  // The current entry's data, kept.
  Span keep(archive* a, PlainStream& stream, Job& job) {
    Span span{end_, 0};
    readEntryData(a, stream, job, [&](const char* data, qint64 n) {
      for (qint64 done = 0; done < n;) {
        const ssize_t w = ::pwrite(fd_, data + done, size_t(n - done), off_t(end_ + done));
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw FileSystemError(path_, errno, QStringLiteral("write"));
        done += w;
      }
      end_ += n;
      span.size += n;
    });
    return span;
  }

  // Writes a kept span as the writer's current entry's data.
  void write(const Span& span, archive* w, Job& job) {
    std::unique_ptr<char[]> buffer(new char[size_t(piece)]);
    CancelMeter meter{job};
    for (qint64 at = 0; at < span.size;) {
      const ssize_t n =
          ::pread(fd_, buffer.get(), size_t(std::min(piece, span.size - at)), off_t(span.at + at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw FileSystemError(path_, n < 0 ? errno : EIO, QStringLiteral("read"));
      if (archive_write_data(w, buffer.get(), size_t(n)) < 0) throwWriterError(w);
      at += n;
      meter.add(n);
    }
  }

private:
  QString path_;
  int fd_ = -1;
  qint64 end_ = 0;
};

// libarchive's writer writes the entries it makes to the same stream the
// copied bytes go to, as it makes them (no blocking).
struct WriteTarget {
  StreamCompressor* out = nullptr;
  std::exception_ptr error;

  static la_ssize_t write(archive*, void* self, const void* bytes, size_t length) {
    auto* t = static_cast<WriteTarget*>(self);
    try {
      t->out->write(static_cast<const char*>(bytes), qsizetype(length));
    } catch (...) {
      t->error = std::current_exception();
      return -1;
    }
    return la_ssize_t(length);
  }
};

struct Attempt {
  bool handled = true;
  // Entries links point at that were left out before their data was held.
  QSet<QString> missing;
};

class Pass {
public:
  Pass(const QString& archive, const DecompressorTools& tools, const CompressorTools& compressors,
       const Fate& fate, const Additions& add, int level, const QString& output, const QSet<QString>& carry,
       Job& job)
      : archive_(archive),
        tools_(tools),
        compressors_(compressors),
        fate_(fate),
        add_(add),
        level_(level),
        output_(output),
        carry_(carry),
        job_(job) {}

  Attempt run() {
    const std::optional<Decompressor::Kind> kind = compressionOf(archive_);
    PlainStream stream(archive_, kind, tools_);
    Reader reader(archive_read_new());
    if (!reader) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    archive* a = reader.get();
    archive_read_support_format_tar(a);
    archive_read_support_format_empty(a);
    if (archive_read_open(a, &stream, nullptr, PlainStream::read, nullptr) != ARCHIVE_OK) {
      if (!stream.failure().isEmpty()) throw stream.failureError(stream.failure());
      return Attempt{false, {}};
    }
    archive_entry* e = nullptr;
    int first = archive_read_next_header(a, &e);
    if (first < ARCHIVE_WARN) {
      if (!stream.failure().isEmpty()) throw stream.failureError(stream.failure());
      return Attempt{false, {}};
    }
    const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    if (format != ARCHIVE_FORMAT_TAR && format != ARCHIVE_FORMAT_EMPTY) return Attempt{false, {}};

    const QByteArray name = NativeNames::encode(output_);
    const Fd out(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (out.get() < 0) throw FileSystemError(output_, errno, QStringLiteral("create"));
    try {
      Attempt result = copy(a, first, e, stream, kind, out.get());
      if (!result.missing.isEmpty()) ::unlink(name.constData());
      return result;
    } catch (...) {
      ::unlink(name.constData());
      if (!stream.failure().isEmpty()) throw stream.failureError(stream.failure());
      throw;
    }
  }

private:
  static std::optional<Decompressor::Kind> compressionOf(const QString& path) {
    const Fd file(::open(NativeNames::encode(path).constData(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) throw FileSystemError(path, errno, QStringLiteral("open"));
    QByteArray head(16, '\0');
    ssize_t n;
    do n = ::read(file.get(), head.data(), size_t(head.size()));
    while (n < 0 && errno == EINTR);
    head.resize(qsizetype(std::max<ssize_t>(n, 0)));
    return Decompressor::kindOf(head);
  }

  // Reads through the current entry's data, settling what the reader has
  // finished with as kept or let go.
  void through(archive* a, PlainStream& stream, StreamCompressor* keepTo) {
    const void* p = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    CancelMeter meter{job_};
    for (;;) {
      const int r = archive_read_data_block(a, &p, &size, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r < ARCHIVE_WARN) throw readError(a);
      meter.add(qint64(size));
      settle(a, stream, keepTo);
    }
    settle(a, stream, keepTo);
  }

  static void settleRegion(PlainStream& stream, qint64 to, StreamCompressor* keepTo) {
    if (keepTo)
      stream.copyTo(to, *keepTo);
    else
      stream.dropTo(to);
  }

  static void settle(archive* a, PlainStream& stream, StreamCompressor* keepTo) {
    const qint64 at = archive_filter_bytes(a, 0);
    if (keepTo)
      stream.copyTo(at, *keepTo);
    else
      stream.dropTo(at);
  }

  // The entry written anew: its header (its data from the reader, or kept
  // aside), settled as let go.
  void rewrite(archive* a, archive* w, archive_entry* copy, const QString& shown, PlainStream& stream,
               const Spool::Span* kept, Spool* spool) {
    writeHeader(w, copy, shown);
    if (kept) {
      spool->write(*kept, w, job_);
      through(a, stream, nullptr);
    } else if (archive_entry_filetype(copy) == AE_IFREG && archive_entry_size(copy) > 0) {
      readEntryData(a, stream, job_, [&](const char* data, qint64 n) {
        if (archive_write_data(w, data, size_t(n)) < 0) throwWriterError(w);
      });
      through(a, stream, nullptr);
    } else {
      through(a, stream, nullptr);
    }
    if (archive_write_finish_entry(w) < ARCHIVE_WARN) throwWriterError(w);
  }

  Attempt copy(archive* a, int firstResult, archive_entry* e, PlainStream& stream,
               std::optional<Decompressor::Kind> kind, int fd) {
    const std::unique_ptr<StreamCompressor> out =
        StreamCompressor::start(kind, level_, fd, output_, compressors_);
    if (out) out->reportTo(job_);
    WriteTarget target{out.get(), {}};
    Writer writer(archive_write_new());
    if (!writer) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    archive* w = writer.get();
    const auto check = [&](int r) {
      if (target.error) std::rethrow_exception(target.error);
      if (r < ARCHIVE_WARN) throw readError(w);
    };
    check(archive_write_set_format_by_name(w, "paxr"));
    check(archive_write_set_bytes_per_block(w, 0));
    check(archive_write_open(w, &target, nullptr, WriteTarget::write, nullptr));
    // A write that failed is told as the output met it (a full disk, a
    // compressor that failed), not as libarchive's bare failure; the writer
    // is then freed unclosed (WriterFree).
    try {
      return copyEntries(a, firstResult, e, stream, *out, w, check);
    } catch (...) {
      if (target.error) std::rethrow_exception(target.error);
      throw;
    }
  }

  template <class Check>
  Attempt copyEntries(archive* a, int firstResult, archive_entry* e, PlainStream& stream,
                      StreamCompressor& output, archive* w, const Check& check) {
    Attempt result;
    StreamCompressor* const out = &output;
    std::optional<Spool> spool;
    // Entries left out whose data links may need: held aside, or not.
    QHash<QString, Spool::Span> held;
    // Links left out, by the entry they pointed at.
    QHash<QString, QString> removedLinks;
    // Left-out entries with data, and the link that now holds it.
    QSet<QString> removedFiles;
    QHash<QString, QString> movedTo;
    bool scanning = false;
    // Where the bytes of the entry being read go: out as they stand, or
    // nowhere.
    StreamCompressor* kept = nullptr;

    int r = firstResult;
    for (; r != ARCHIVE_EOF; r = archive_read_next_header(a, &e)) {
      if (r < ARCHIVE_WARN) throw readError(a);
      job_.checkCancelled();
      // Up to this header, the entry before it is settled as its fate
      // said; a global header in front of this one goes out whatever
      // becomes of it.
      const qint64 at = archive_read_header_position(a);
      settleRegion(stream, at, kept);
      kept = nullptr;
      if (!scanning) stream.copyTo(at + globalHeadersAt(stream, at), *out);
      const std::optional<QString> path = normalizeEntryPath(headerName(e));
      // A name that leaves no entry path ("./") names nothing a change can
      // ask for: kept as it is.
      if (!path) {
        kept = scanning ? nullptr : out;
        through(a, stream, kept);
        continue;
      }
      const std::optional<QString> newPath = fate_(*path);
      const std::optional<QString> link = hardlinkPath(e);
      const bool regular = archive_entry_filetype(e) == AE_IFREG;
      if (!newPath) {
        if (link) {
          removedLinks.insert(*path, *link);
        } else if (regular) {
          removedFiles.insert(*path);
          if (carry_.contains(*path) && !scanning) {
            if (!spool) spool.emplace(output_);
            held.insert(*path, spool->keep(a, stream, job_));
            continue;
          }
        }
        through(a, stream, nullptr);
        continue;
      }

      // Where a link's target went: renamed, or left out.
      std::optional<QString> newLink;
      bool promote = false;
      QString target;
      if (link) {
        target = *link;
        for (int hops = 0; removedLinks.contains(target) && hops < 64; ++hops)
          target = removedLinks.value(target);
        if (movedTo.contains(target)) {
          newLink = movedTo.value(target);
        } else if (removedFiles.contains(target)) {
          promote = true;
          if (!held.contains(target) && archive_entry_size(e) <= 0) {
            result.missing.insert(target);
            scanning = true;
          }
          movedTo.insert(target, *newPath);
        } else {
          newLink = fate_(*link).value_or(*link);
        }
      }
      if (scanning) {
        through(a, stream, nullptr);
        continue;
      }

      if (*newPath == *path && !promote && (!link || *newLink == *link)) {
        reportStatus(&job_, QStringLiteral("Copying ") + *newPath);
        kept = out;
        through(a, stream, kept);
        continue;
      }

      Entry copy(archive_entry_clone(e));
      if (!copy) throw ArchiveError::failed(QStringLiteral("libarchive could not copy an entry."));
      // An entry the change does not rename keeps its name as it is stored.
      if (*newPath != *path) setEntryName(copy.get(), NativeNames::encode(*newPath));
      reportStatus(&job_, QStringLiteral("Copying ") + *newPath);
      const Spool::Span* data = nullptr;
      if (promote) {
        // The first link that remains holds the data now.
        archive_entry_set_hardlink(copy.get(), nullptr);
        archive_entry_set_filetype(copy.get(), AE_IFREG);
        if (archive_entry_size(e) <= 0) {
          data = &held.find(target).value();
          archive_entry_set_size(copy.get(), data->size);
        }
      } else if (link && *newLink != *link) {
        archive_entry_set_hardlink_utf8(copy.get(), newLink->toUtf8().constData());
        archive_entry_copy_hardlink(copy.get(), NativeNames::encode(*newLink).constData());
      }
      if (!archive_entry_size_is_set(copy.get())) archive_entry_set_size(copy.get(), 0);
      rewrite(a, w, copy.get(), *newPath, stream, data, data ? &*spool : nullptr);
    }
    if (!result.missing.isEmpty()) return result;

    // The end blocks and whatever follows them are written anew.
    settleRegion(stream, archive_read_header_position(a), kept);
    add_(w);
    check(archive_write_close(w));
    stream.finish(job_);
    out->finish();
    return result;
  }

  const QString& archive_;
  const DecompressorTools& tools_;
  const CompressorTools& compressors_;
  const Fate& fate_;
  const Additions& add_;
  int level_;
  const QString& output_;
  const QSet<QString>& carry_;
  Job& job_;
};

}  // namespace

bool edit(const QString& archive, const DecompressorTools& tools, const CompressorTools& compressors,
          const Fate& fate, const Additions& add, int level, const QString& output, Job& job) {
  QSet<QString> carry;
  for (int pass = 0; pass < 2; ++pass) {
    const Attempt attempt = Pass(archive, tools, compressors, fate, add, level, output, carry, job).run();
    if (!attempt.handled) return false;
    if (attempt.missing.isEmpty()) return true;
    carry.unite(attempt.missing);
  }
  throw ArchiveError::failed(
      QStringLiteral("The hard links of the TAR could not be kept, so it was not changed."));
}

}  // namespace tarnwell::TarRewrite
