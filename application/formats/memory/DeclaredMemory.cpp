#include "formats/memory/DeclaredMemory.h"

#include <lzma.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

#include "formats/ByteCursor.h"

namespace tarnwell::DeclaredMemory {

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
// Header bytes read at most: the coders of a 7z archive come before its
// names, so the start of even a very large header holds them (the folders
// of a million files packed one by one take about as much), and every
// folder of one archive is packed alike. Looking at 8 MiB takes a few tens
// of milliseconds.
constexpr qint64 kMostHeaderBytes = 8 * kMiB;

// Reading stopped: the headers end early or make no sense. What was found
// until then stands.
using Damaged = ByteCursor::Ended;

// 7z's numbers: the leading ones of the first byte count the bytes that
// follow. From anything with byte().
template <class Source>
quint64 read7zNumber(Source& from) {
  const quint8 first = from.byte();
  quint8 mask = 0x80;
  quint64 value = 0;
  for (int i = 0; i < 8; ++i) {
    if ((first & mask) == 0) return value | (quint64(first & (mask - 1)) << (8 * i));
    value |= quint64(from.byte()) << (8 * i);
    mask >>= 1;
  }
  return value;
}

// A header's bytes, with 7z's numbers besides.
class Cursor : public ByteCursor {
public:
  using ByteCursor::ByteCursor;
  quint64 number7z() { return read7zNumber(*this); }
};

qint64 lzma2Dictionary(quint8 prop) {
  if (prop > 40) throw Damaged{};
  if (prop == 40) return 0xFFFFFFFFll;
  return qint64(2 | (prop & 1)) << (prop / 2 + 11);
}

void raise(Declared& d, qint64 bytes) {
  d.dictionaryBytes = std::max(d.dictionaryBytes.value_or(0), bytes);
}

// ---- xz ---------------------------------------------------------------------

Declared ofXz(const QByteArray& head) {
  // The stream header, then the first block's header with its filters.
  Declared d;
  try {
    Cursor c(head);
    c.skip(12);
    const quint8 size = c.byte();
    if (size == 0) return d;  // no block: an empty stream
    const quint8 flags = c.byte();
    const int filters = (flags & 3) + 1;
    if (flags & 0x40) c.varint();
    if (flags & 0x80) c.varint();
    for (int f = 0; f < filters; ++f) {
      const quint64 id = c.varint();
      const quint64 propsSize = c.varint();
      const QByteArray props = c.take(propsSize);
      if (id == 0x21 && props.size() == 1) raise(d, lzma2Dictionary(quint8(props[0])));
    }
  } catch (const Damaged&) {
  }
  return d;
}

// ---- RAR 5 ------------------------------------------------------------------

Declared ofRar5(qint64 fileSize, const std::function<QByteArray(qint64, qint64)>& readAt) {
  Declared d;
  // The windows of the first files decide: an archive is packed with one.
  constexpr int kHeadersRead = 64;
  qint64 at = 8;
  try {
    for (int n = 0; n < kHeadersRead && at < fileSize; ++n) {
      const QByteArray start = readAt(at, 4 + 3);
      Cursor s(start);
      s.skip(4);  // CRC32
      const quint64 headerSize = s.varint();
      if (headerSize == 0 || headerSize > quint64(2 * kMiB)) return d;
      const qint64 headerStart = at + s.position();
      const QByteArray header = readAt(headerStart, qint64(headerSize));
      Cursor h(header);
      const quint64 type = h.varint();
      const quint64 flags = h.varint();
      if (flags & 1) h.varint();  // extra area size
      const quint64 dataSize = (flags & 2) ? h.varint() : 0;
      if (type == 4) {  // archive encryption: the headers are hidden
        d.unknown = true;
        return d;
      }
      if (type == 5) return d;  // end of the archive
      if (type == 2) {
        const quint64 fileFlags = h.varint();
        h.varint();  // unpacked size
        h.varint();  // attributes
        if (fileFlags & 2) h.skip(4);
        if (fileFlags & 4) h.skip(4);
        const quint64 compression = h.varint();
        if ((fileFlags & 1) == 0) {  // not a folder
          const int power = int((compression >> 10) & 0x1F);
          const int fraction = int((compression >> 15) & 0x1F);
          qint64 window = qint64(128 * 1024) << std::min(power, 30);
          window += window / 32 * fraction;
          raise(d, window);
        }
      }
      if (dataSize > quint64(std::numeric_limits<qint64>::max() / 2)) return d;
      at = headerStart + qint64(headerSize) + qint64(dataSize);
    }
  } catch (const Damaged&) {
  }
  return d;
}

// ---- 7z ---------------------------------------------------------------------
//
// A 7z header is read front to back as it is unpacked, a piece at a time:
// what is kept of it is the largest dictionary seen so far and, of the
// streams of an encoded header, the one coder that packs it. So a header of
// millions of folders costs no more memory than one of a single folder, and
// at most kMostHeaderBytes of it are looked at.

enum Id7z : quint8 {
  kEnd = 0x00,
  kHeader = 0x01,
  kArchiveProperties = 0x02,
  kAdditionalStreamsInfo = 0x03,
  kMainStreamsInfo = 0x04,
  kPackInfo = 0x06,
  kUnPackInfo = 0x07,
  kSize = 0x09,
  kCRC = 0x0A,
  kFolder = 0x0B,
  kCodersUnPackSize = 0x0C,
  kEncodedHeader = 0x17,
};

// The pieces a header is read in.
constexpr qint64 kPieceBytes = 64 * 1024;
// The largest dictionary an encoded header is unpacked with. 7-Zip packs
// its headers with a 1 MiB one; a header packed with a larger one is read
// as far as its matches reach no further back than this.
constexpr qint64 kMostHeaderDictionary = 4 * kMiB;
// Coder properties longer than any coder's are passed over, not kept.
constexpr quint64 kMostPropsBytes = 64;

// Where the bytes of a header come from, a piece at a time.
class Pieces {
public:
  virtual ~Pieces() = default;
  // The next piece; empty at the end.
  virtual QByteArray next() = 0;
};

// The header as the file holds it.
class StoredPieces final : public Pieces {
public:
  StoredPieces(const std::function<QByteArray(qint64, qint64)>& readAt, qint64 offset, qint64 size)
      : readAt_(readAt), at_(offset), left_(size) {}
  QByteArray next() override {
    if (left_ <= 0) return {};
    QByteArray piece = readAt_(at_, std::min(left_, kPieceBytes));
    at_ += piece.size();
    left_ = piece.isEmpty() ? 0 : left_ - piece.size();
    return piece;
  }

private:
  const std::function<QByteArray(qint64, qint64)>& readAt_;
  qint64 at_;
  qint64 left_;
};

// The header unpacked from its LZMA or LZMA2 stream as it is read.
class UnpackedPieces final : public Pieces {
public:
  UnpackedPieces(const std::function<QByteArray(qint64, qint64)>& readAt, qint64 offset, qint64 packedSize,
                 qint64 unpackedSize, Work& work)
      : packed_(readAt, offset, packedSize), left_(unpackedSize), work_(work) {}
  ~UnpackedPieces() override { lzma_end(&stream_); }
  UnpackedPieces(const UnpackedPieces&) = delete;
  UnpackedPieces& operator=(const UnpackedPieces&) = delete;

  // False when the coder is not one a header is packed with.
  bool start(const QByteArray& id, const QByteArray& props) {
    lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_options_lzma options{};
    qint64 dictionary = 0;
    if (id == QByteArray("\x03\x01\x01", 3) && props.size() == 5) {
      filters[0].id = LZMA_FILTER_LZMA1;
      const quint8 p = quint8(props[0]);
      if (p >= 9 * 5 * 5) return false;
      options.lc = p % 9;
      options.lp = (p / 9) % 5;
      options.pb = p / 45;
      quint32 dict = 0;
      std::memcpy(&dict, props.constData() + 1, 4);
      dictionary = qFromLittleEndian(dict);
    } else if (id == QByteArray("\x21", 1) && props.size() == 1) {
      filters[0].id = LZMA_FILTER_LZMA2;
      options.lc = 3;
      options.pb = 2;
      dictionary = lzma2Dictionary(quint8(props[0]));
    } else {
      return false;
    }
    // Nothing is unpacked past kMostHeaderBytes, and no match reaches further
    // back than what was unpacked: the dictionary never needs to be larger
    // than that, and is held to kMostHeaderDictionary.
    options.dict_size = quint32(std::clamp<qint64>(std::min({dictionary, left_, kMostHeaderDictionary}),
                                                   LZMA_DICT_SIZE_MIN, kMostHeaderDictionary));
    filters[0].options = &options;
    if (lzma_raw_decoder(&stream_, filters) != LZMA_OK) return false;
    return true;
  }

  QByteArray next() override {
    if (left_ <= 0 || ended_) return {};
    QByteArray out(qsizetype(std::min(left_, kPieceBytes)), '\0');
    stream_.next_out = reinterpret_cast<uint8_t*>(out.data());
    stream_.avail_out = size_t(out.size());
    while (stream_.avail_out > 0 && !ended_) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        input_ = packed_.next();
        inputEnded_ = input_.isEmpty();
        stream_.next_in = reinterpret_cast<const uint8_t*>(input_.constData());
        stream_.avail_in = size_t(input_.size());
        work_.unpacking(input_.size() + out.size() + qint64(lzma_memusage(&stream_)));
      }
      const lzma_ret ret = lzma_code(&stream_, inputEnded_ ? LZMA_FINISH : LZMA_RUN);
      if (ret == LZMA_STREAM_END || (ret == LZMA_OK && inputEnded_ && stream_.avail_out > 0) ||
          (ret != LZMA_OK && ret != LZMA_STREAM_END))
        ended_ = true;
    }
    out.truncate(out.size() - qsizetype(stream_.avail_out));
    left_ -= out.size();
    return out;
  }

private:
  StoredPieces packed_;
  qint64 left_;
  Work& work_;
  lzma_stream stream_ = LZMA_STREAM_INIT;
  QByteArray input_;
  bool inputEnded_ = false;
  bool ended_ = false;
};

// A header's bytes read from the front, a piece at a time, bounds checked:
// past the last piece the header is damaged.
class HeaderCursor {
public:
  HeaderCursor(Pieces& pieces, Work& work) : pieces_(pieces), work_(work) {}
  // The bytes read so far.
  qint64 position() const { return consumed_ + at_; }
  quint8 byte() {
    if (at_ >= piece_.size()) refill();
    return quint8(piece_[at_++]);
  }
  void skip(quint64 n) {
    while (n > 0) {
      if (at_ >= piece_.size()) refill();
      const quint64 here = std::min<quint64>(n, quint64(piece_.size() - at_));
      at_ += qsizetype(here);
      n -= here;
    }
  }
  // `n` bytes into `into`, which holds `most` (an id or the properties of
  // a coder); false, with the bytes passed over, when they do not fit.
  bool take(quint64 n, quint8* into, quint64 most) {
    if (n > most) {
      skip(n);
      return false;
    }
    for (quint64 i = 0; i < n; ++i) into[i] = byte();
    return true;
  }
  quint64 number7z() { return read7zNumber(*this); }

private:
  void refill() {
    consumed_ += piece_.size();
    piece_ = QByteArray();
    at_ = 0;
    if (consumed_ >= kMostHeaderBytes) throw Damaged{};
    piece_ = pieces_.next();
    if (piece_.isEmpty()) throw Damaged{};
    work_.headerBytes += piece_.size();
    work_.mostPieceBytes = std::max<qint64>(work_.mostPieceBytes, piece_.size());
  }

  Pieces& pieces_;
  Work& work_;
  QByteArray piece_;
  qsizetype at_ = 0;
  qint64 consumed_ = 0;
};

// A coder's id and properties, as long as a coder's are (kept in place: a
// header may hold millions of them).
struct Coder {
  quint8 idSize = 0;
  quint8 propsSize = 0;
  quint8 id[15];
  quint8 props[kMostPropsBytes];

  bool is(const char* other, quint8 size) const {
    return idSize == size && std::memcmp(id, other, size) == 0;
  }
  QByteArray idBytes() const { return QByteArray(reinterpret_cast<const char*>(id), idSize); }
  QByteArray propsBytes() const { return QByteArray(reinterpret_cast<const char*>(props), propsSize); }
};

// What is kept of a header's streams: the first packed stream, the first
// unpacked size and the coders of the first folder (an encoded header has
// one of each), and the number of folders. The dictionaries of every
// folder's coders go into the running maximum as they are read.
struct Streams {
  quint64 packPos = 0;
  std::optional<quint64> firstPackSize;
  std::optional<quint64> firstUnpackSize;
  quint64 folders = 0;
  std::vector<Coder> firstFolder;
};

void raiseByCoder(Declared& d, const Coder& coder) {
  if (coder.is("\x03\x01\x01", 3) && coder.propsSize == 5) {  // LZMA
    quint32 dict = 0;
    std::memcpy(&dict, coder.props + 1, 4);
    raise(d, qFromLittleEndian(dict));
  } else if (coder.is("\x21", 1) && coder.propsSize == 1) {  // LZMA2
    raise(d, lzma2Dictionary(coder.props[0]));
  } else if (coder.is("\x03\x04\x01", 3) && coder.propsSize == 5) {  // PPMd
    quint32 model = 0;
    std::memcpy(&model, coder.props + 1, 4);
    raise(d, qFromLittleEndian(model));
  }
}

void skipDigests(HeaderCursor& c, quint64 count) {
  const quint8 allDefined = c.byte();
  quint64 defined = count;
  if (!allDefined) {
    defined = 0;
    for (quint64 i = 0; i < count; i += 8) {
      const quint8 bits = c.byte();
      for (quint64 k = 0; k < 8 && i + k < count; ++k)
        if (bits & (0x80 >> k)) ++defined;
    }
  }
  c.skip(defined * 4);
}

// Reads the streams' information, raising `d` by every folder's coders.
// The unpacked sizes are read only when `wantSizes` (an encoded header's
// streams, whose first size says how long the header is); the main streams'
// end with their folders here, since nothing after them declares memory.
Streams readStreams(HeaderCursor& c, qint64 bytesLeft, Declared& d, bool wantSizes, Work& work) {
  Streams s;
  quint8 id = c.byte();
  if (id == kPackInfo) {
    s.packPos = c.number7z();
    const quint64 count = c.number7z();
    // Every number takes a byte at least: a count past the bytes is a lie.
    if (count > quint64(bytesLeft)) throw Damaged{};
    for (id = c.byte(); id != kEnd; id = c.byte()) {
      if (id == kSize) {
        for (quint64 i = 0; i < count; ++i) {
          const quint64 size = c.number7z();
          if (i == 0) s.firstPackSize = size;
        }
      } else if (id == kCRC) {
        skipDigests(c, count);
      } else {
        c.skip(c.number7z());
      }
    }
    id = c.byte();
  }
  if (id == kUnPackInfo) {
    if (c.byte() != kFolder) throw Damaged{};
    const quint64 folders = c.number7z();
    if (folders > quint64(bytesLeft)) throw Damaged{};
    if (c.byte() != 0) throw Damaged{};  // folders kept elsewhere
    s.folders = folders;
    quint64 outStreams = 0;
    for (quint64 f = 0; f < folders; ++f) {
      const quint64 count = c.number7z();
      if (count == 0 || count > 64) throw Damaged{};
      quint64 ins = 0, outs = 0;
      for (quint64 k = 0; k < count; ++k) {
        const quint8 flag = c.byte();
        Coder coder;
        coder.idSize = flag & 0x0F;
        c.take(coder.idSize, coder.id, sizeof coder.id);
        if (flag & 0x10) {
          ins += c.number7z();
          outs += c.number7z();
        } else {
          ++ins;
          ++outs;
        }
        if (flag & 0x20) {
          const quint64 propsSize = c.number7z();
          if (c.take(propsSize, coder.props, sizeof coder.props)) coder.propsSize = quint8(propsSize);
        }
        raiseByCoder(d, coder);
        if (f == 0) {
          s.firstFolder.push_back(coder);
          work.codersKept = std::max<qint64>(work.codersKept, qint64(s.firstFolder.size()));
        }
      }
      if (outs == 0 || outs > 64 || ins > 64) throw Damaged{};
      for (quint64 b = 0; b + 1 < outs; ++b) {
        c.number7z();
        c.number7z();
      }
      const quint64 packed = ins - (outs - 1);
      if (packed > 1)
        for (quint64 p = 0; p < packed; ++p) c.number7z();
      outStreams += outs;
      ++work.foldersRead;
    }
    if (!wantSizes) return s;
    if (c.byte() != kCodersUnPackSize) throw Damaged{};
    for (quint64 i = 0; i < outStreams; ++i) {
      const quint64 size = c.number7z();
      if (i == 0) s.firstUnpackSize = size;
    }
  }
  return s;
}

void readHeader(Declared& d, HeaderCursor& c, qint64 size, Work& work) {
  if (c.byte() != kHeader) throw Damaged{};
  quint8 id = c.byte();
  if (id == kArchiveProperties) {
    for (quint64 type = c.number7z(); type != 0; type = c.number7z()) c.skip(c.number7z());
    id = c.byte();
  }
  if (id == kAdditionalStreamsInfo) {
    Declared ignored;
    readStreams(c, size, ignored, true, work);
    id = c.byte();
  }
  if (id == kMainStreamsInfo) readStreams(c, size, d, false, work);
}

Declared of7z(const QByteArray& head, qint64 fileSize,
              const std::function<QByteArray(qint64, qint64)>& readAt, Work& work) {
  Declared d;
  try {
    Cursor c(head);
    c.skip(12);
    const quint64 offset = c.le64();
    const quint64 size = c.le64();
    if (size == 0) return d;  // an empty archive
    if (offset > quint64(fileSize) || size > quint64(fileSize) - 32 ||
        offset > quint64(fileSize) - 32 - size) {
      // The header lies past the end: a first part of a split set, or a
      // damaged file, which no reader gets far in.
      d.unknown = qint64(offset) > 0 && fileSize > 32;
      return d;
    }
    StoredPieces stored(readAt, 32 + qint64(offset), qint64(size));
    const QByteArray first = readAt(32 + qint64(offset), 1);
    if (first.isEmpty()) return d;
    HeaderCursor next(stored, work);
    if (quint8(first[0]) == kHeader) {
      readHeader(d, next, qint64(size), work);
      return d;
    }
    if (quint8(first[0]) != kEncodedHeader) return d;
    next.byte();
    Declared ignored;
    const Streams s = readStreams(next, qint64(size), ignored, true, work);
    if (s.folders != 1 || !s.firstPackSize || !s.firstUnpackSize) return d;
    for (const Coder& coder : s.firstFolder)
      if (coder.is("\x06\xF1\x07\x01", 4)) {  // AES
        d.unknown = true;
        return d;
      }
    if (s.firstFolder.size() != 1) return d;
    if (s.packPos > quint64(fileSize) || *s.firstPackSize > quint64(fileSize) - s.packPos) return d;
    UnpackedPieces unpacked(readAt, 32 + qint64(s.packPos), qint64(*s.firstPackSize),
                            qint64(std::min<quint64>(*s.firstUnpackSize, quint64(kMostHeaderBytes))), work);
    if (!unpacked.start(s.firstFolder.front().idBytes(), s.firstFolder.front().propsBytes())) return d;
    HeaderCursor header(unpacked, work);
    readHeader(d, header, qint64(*s.firstUnpackSize), work);
  } catch (const Damaged&) {
  }
  return d;
}

}  // namespace

Declared ofBytes(const QByteArray& head, qint64 fileSize,
                 const std::function<QByteArray(qint64 offset, qint64 size)>& readAt, Work* work) {
  Work ignored;
  if (head.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)) && head.size() >= 32)
    return of7z(head, fileSize, readAt, work ? *work : ignored);
  if (head.startsWith(QByteArray("\xFD"
                                 "7zXZ\0",
                                 6)))
    return ofXz(head);
  if (head.startsWith(QByteArray("Rar!\x1A\x07\x01\x00", 8))) return ofRar5(fileSize, readAt);
  // RAR 4 windows are 4 MiB at most; the other formats have none that
  // matter.
  return {};
}

Declared ofFile(const QString& file, Work* work) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 fileSize = f.size();
  const QByteArray head = f.read(64);
  return ofBytes(
      head, fileSize,
      [&](qint64 offset, qint64 size) -> QByteArray {
        if (offset < 0 || size < 0 || !f.seek(offset)) return {};
        return f.read(std::min(size, std::max<qint64>(0, fileSize - offset)));
      },
      work);
}

qint64 readingCeiling(const Declared& declared, qint64 standardCeiling) {
  if (standardCeiling <= 0) return standardCeiling;
  if (declared.unknown) return standardCeiling;
  qint64 wanted = kGiB;
  if (declared.dictionaryBytes) {
    // The dictionary, a quarter more for the reader's buffers and tables,
    // and what a reader needs besides.
    const qint64 dict = std::min<qint64>(*declared.dictionaryBytes, qint64(1) << 42);
    wanted = std::max(wanted, dict + dict / 4 + 256 * kMiB);
  }
  return std::min(wanted, standardCeiling);
}

qint64 readingCeiling(const QString& file, qint64 standardCeiling) {
  return readingCeiling(ofFile(file), standardCeiling);
}

}  // namespace tarnwell::DeclaredMemory
