// Decompressing on the reader's own thread, when no faster way serves: zlib
// for gzip, libarchive's own filters for every other compression. The stream
// is read to its end, so that what is checked only there (a gzip member's
// trailer, the last block and index of an xz stream, the stream CRC of
// bzip2) is checked whatever the archive inside it does at its end.
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <algorithm>
#include <initializer_list>
#include <cerrno>
#include <cstring>
#include <memory>

#include "formats/streams/Decompressor.h"

namespace tarnwell {

namespace {

// gzip through zlib: member after member, each one's header (of any length,
// however the reads cut it), CRC-32 and length checked by zlib. After the
// last member, zero bytes, or bytes that start no member (1f 8b 08), end
// the stream as gzip and libarchive end it.
class ZlibStream final : public Decompressor {
public:
  explicit ZlibStream(int in) : Decompressor(Kind::gzip), in_(in) {
    std::memset(&stream_, 0, sizeof stream_);
    if (::inflateInit2(&stream_, 15 + 16) != Z_OK) throw std::bad_alloc();
  }
  ~ZlibStream() override {
    ::inflateEnd(&stream_);
    ::close(in_);
  }

  qsizetype next(const char** piece) override {
    *piece = reinterpret_cast<const char*>(output_.get());
    if (pending_ != Fault::none) setFault(pending_, pendingDetails_);
    if (failed_) return -1;
    if (ended_) return 0;
    for (;;) {
      if (!inMember_) {
        const Between between = betweenMembers();
        if (between == Between::failed) return -1;
        if (between == Between::end) {
          ended_ = true;
          return 0;
        }
        ::inflateReset(&stream_);
        inMember_ = true;
      }
      if (stream_.avail_in == 0 && !atEnd_ && !refill()) return -1;
      stream_.next_out = output_.get();
      stream_.avail_out = uInt(outputBytes);
      const uInt inBefore = stream_.avail_in;
      const int result = ::inflate(&stream_, Z_NO_FLUSH);
      const qsizetype produced = qsizetype(outputBytes - stream_.avail_out);
      if (result == Z_STREAM_END) {
        inMember_ = false;
        ++members_;
      } else if (result == Z_MEM_ERROR) {
        return fail(Fault::notAboutTheData, QStringLiteral("zlib ran out of memory."));
      } else if (result == Z_DATA_ERROR || result == Z_NEED_DICT || result == Z_STREAM_ERROR) {
        // What came out before it is handed on first.
        if (produced > 0) return held(produced, Fault::damaged);
        const QString said = stream_.msg ? QString::fromUtf8(stream_.msg) : QStringLiteral("invalid data");
        // A first member that is no gzip at all is libarchive's to judge.
        return fail(members_ == 0 && stream_.total_out == 0 && startsBadly(said) ? Fault::notAboutTheData
                                                                              : Fault::damaged,
                    QStringLiteral("zlib: ") + said);
      } else if (produced == 0 && stream_.avail_in == inBefore && atEnd_ && stream_.avail_in == 0) {
        return fail(Fault::endsEarly, QStringLiteral("A member is cut short."));
      }
      if (produced > 0) return produced;
    }
  }

  int threads() const override { return 0; }

protected:
  void abandon() override { ended_ = true; }

private:
  static constexpr size_t inputBytes = size_t(256) << 10;
  static constexpr size_t outputBytes = size_t(1) << 20;

  enum class Between { member, end, failed };

  // zlib's words for a stream that does not begin as gzip.
  static bool startsBadly(const QString& said) {
    return said.contains(QLatin1String("header check")) || said.contains(QLatin1String("compression method")) ||
           said.contains(QLatin1String("window size")) || said.contains(QLatin1String("unknown header flags"));
  }

  qsizetype fail(Fault fault, const QString& details) {
    setFault(fault, details);
    return -1;
  }

  // Gives `produced` bytes now and fails at the next call.
  qsizetype held(qsizetype produced, Fault fault) {
    pending_ = fault;
    pendingDetails_ = stream_.msg ? QStringLiteral("zlib: ") + QString::fromUtf8(stream_.msg) : QString();
    return produced;
  }

  bool refill() {
    for (;;) {
      const ssize_t n = ::read(in_, input_.get(), inputBytes);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        setFault(Fault::notAboutTheData,
                 QStringLiteral("The file could not be read: ") + QString::fromLocal8Bit(std::strerror(errno)));
        return false;
      }
      if (n == 0) atEnd_ = true;
      stream_.next_in = input_.get();
      stream_.avail_in = uInt(n);
      return true;
    }
  }

  // Before a member: whether one follows.
  Between betweenMembers() {
    for (;;) {
      if (stream_.avail_in == 0 && !atEnd_ && !refill()) return Between::failed;
      if (stream_.avail_in == 0) {
        if (members_ > 0) return Between::end;
        setFault(Fault::notAboutTheData, QStringLiteral("The file is empty."));
        return Between::failed;
      }
      if (members_ == 0) return Between::member;
      // A member begins with 1f 8b 08; anything else after the last one
      // (zero bytes or not) is no member, and the stream has ended.
      if (stream_.next_in[0] != 0x1f) return Between::end;
      if (stream_.avail_in < 3 && !atEnd_) {
        // Too few bytes to tell: the rest of them first.
        unsigned char start[3];
        const uInt have = stream_.avail_in;
        std::memcpy(start, stream_.next_in, have);
        std::memcpy(input_.get(), start, have);
        ssize_t n;
        do {
          n = ::read(in_, input_.get() + have, inputBytes - have);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
          setFault(Fault::notAboutTheData, QStringLiteral("The file could not be read."));
          return Between::failed;
        }
        if (n == 0) atEnd_ = true;
        stream_.next_in = input_.get();
        stream_.avail_in = have + uInt(n);
        continue;
      }
      const bool member = stream_.avail_in >= 3 && stream_.next_in[1] == 0x8b && stream_.next_in[2] == 8;
      return member ? Between::member : Between::end;
    }
  }

  const int in_;
  z_stream stream_;
  std::unique_ptr<Bytef[]> input_{new Bytef[inputBytes]};
  std::unique_ptr<Bytef[]> output_{new Bytef[outputBytes]};
  bool atEnd_ = false;
  bool inMember_ = false;
  int members_ = 0;
  // A fault met while bytes before it were handed on.
  Fault pending_ = Fault::none;
  QString pendingDetails_;
};

// Every other compression through libarchive's own filters, read as one raw
// stream to its end.
class FilterStream final : public Decompressor {
public:
  // Reads `in` through `reader`; both are its own.
  FilterStream(Kind kind, archive* reader, int in) : Decompressor(kind), reader_(reader), in_(in) {}
  ~FilterStream() override {
    archive_read_free(reader_);
    ::close(in_);
  }

  qsizetype next(const char** piece) override {
    *piece = nullptr;
    if (failed_) return -1;
    if (ended_) return 0;
    for (;;) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      const int result = archive_read_data_block(reader_, &block, &size, &offset);
      if (result == ARCHIVE_EOF) {
        ended_ = true;
        return 0;
      }
      if (result < ARCHIVE_OK) {
        const char* text = archive_error_string(reader_);
        const QString said = QStringLiteral("libarchive: ") +
                             (text ? QString::fromUtf8(text) : QStringLiteral("the stream could not be read"));
        setFault(faultOf(said, archive_errno(reader_)), said);
        return -1;
      }
      if (size == 0) continue;
      *piece = static_cast<const char*>(block);
      return qsizetype(size);
    }
  }

  int threads() const override { return 0; }

protected:
  void abandon() override { ended_ = true; }

private:
  // Only what plainly speaks of the data is damage: a filter that lacks a
  // feature or a program is no proof of anything.
  static Fault faultOf(const QString& said, int number) {
    const QString lowered = said.toLower();
    const auto any = [&](std::initializer_list<const char*> phrases) {
      return std::any_of(phrases.begin(), phrases.end(),
                         [&](const char* phrase) { return lowered.contains(QLatin1String(phrase)); });
    };
    if (number == ENOMEM || any({"memory", "allocate", "unsupported", "not supported", "can't", "cannot"}))
      return Fault::notAboutTheData;
    if (any({"truncated", "premature", "unexpected end", "no progress"})) return Fault::endsEarly;
    if (any({"corrupt", "data error", "crc", "checksum", "damaged", "invalid", "bad block", "mismatch"}))
      return Fault::damaged;
    return Fault::notAboutTheData;
  }

  archive* reader_;
  const int in_;
};

Decompressor::Kind kindOfFilter(int code) {
  switch (code) {
    case ARCHIVE_FILTER_BZIP2:
      return Decompressor::Kind::bzip2;
    case ARCHIVE_FILTER_XZ:
      return Decompressor::Kind::xz;
    case ARCHIVE_FILTER_ZSTD:
      return Decompressor::Kind::zstd;
    default:
      return Decompressor::Kind::other;
  }
}

}  // namespace

std::unique_ptr<Decompressor> Decompressor::startInline(const QString& path) {
  Head first;
  const int in = openWithHead(path, first);
  if (in < 0) return nullptr;
  const char* head = first.bytes;
  const qsizetype got = first.size;
  try {
    if (kindOf(QByteArray(head, got)) == Kind::gzip) {
      std::unique_ptr<Decompressor> made(new ZlibStream(in));
      made->readGzipHeaderFacts(head, got);
      return made;
    }
  } catch (const std::bad_alloc&) {
    ::close(in);
    return nullptr;
  }
  archive* reader = archive_read_new();
  if (!reader) {
    ::close(in);
    return nullptr;
  }
  archive_read_support_filter_all(reader);
  archive_read_support_format_raw(reader);
  // The file as it was opened here, whatever is at its name by now.
  archive_entry* entry = nullptr;
  if (archive_read_open_fd(reader, in, 65536) != ARCHIVE_OK ||
      archive_read_next_header(reader, &entry) < ARCHIVE_WARN || archive_filter_count(reader) < 2 ||
      archive_filter_code(reader, 0) == ARCHIVE_FILTER_NONE) {
    archive_read_free(reader);
    ::close(in);
    return nullptr;
  }
  return std::unique_ptr<Decompressor>(new FilterStream(kindOfFilter(archive_filter_code(reader, 0)), reader, in));
}

}  // namespace tarnwell
