/*
 * Finds how large a dictionary an archive's own headers declare and turns it into a memory ceiling
 * for reading that archive. ofFile passes the first 64 bytes and a reader for later offsets to
 * ofBytes, which picks the xz, RAR 5 or 7z walk by signature. Each walk reads through Cursor,
 * which throws Damaged when the bytes run out; the walk catches it and returns what it has. raise
 * keeps the largest value met, and unknown marks headers that cannot be read. readingCeiling then
 * weighs that result against the standard ceiling.
 */
#include "engines/DeclaredMemory.h"

#include <lzma.h>

#include <QFile>
#include <QtEndian>
#include <algorithm>
#include <cstring>
#include <limits>

namespace tarnwell::DeclaredMemory {

namespace {

constexpr qint64 kMiB = qint64(1) << 20;
constexpr qint64 kGiB = qint64(1) << 30;
// Header bytes read at most: the coders of a 7z archive come before its
// names, so the start of even a very large header holds them.
constexpr qint64 kMostHeaderBytes = 16 * kMiB;

// Reading stopped: the headers end early or make no sense. What was found
// until then stands.
struct Damaged {};

// Bytes read from the front, bounds checked.
class Cursor {
public:
  // Keeps a reference, not a copy: the byte array must outlive the cursor, so callers pass a named
  // one.
  explicit Cursor(const QByteArray& bytes) : bytes_(bytes) {}
  qsizetype position() const { return at_; }
  quint8 byte() {
    if (at_ >= bytes_.size()) throw Damaged{};
    // The cast keeps bytes from 0x80 up from turning negative where char is signed.
    return quint8(bytes_[at_++]);
  }
  void skip(quint64 n) {
    // Compared with the bytes left rather than by adding to at_, so a huge n from a header cannot
    // overflow. at_ never passes the size, so the difference is never negative.
    if (n > quint64(bytes_.size() - at_)) throw Damaged{};
    at_ += qsizetype(n);
  }
  QByteArray take(quint64 n) {
    if (n > quint64(bytes_.size() - at_)) throw Damaged{};
    const QByteArray part = bytes_.mid(at_, qsizetype(n));
    at_ += qsizetype(n);
    return part;
  }
  quint32 le32() {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= quint32(byte()) << (8 * i);
    return v;
  }
  quint64 le64() {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v |= quint64(byte()) << (8 * i);
    return v;
  }
  // 7z's numbers: the leading ones of the first byte count the bytes that
  // follow.
  quint64 number7z() {
    // Bytes 81 02 give 258: the top bit is set, so 02 goes in as the lowest byte; the next bit is
    // clear, so the remaining low bits of 81, which are 1, go in at bit 8. After FF, eight bytes
    // follow and the first adds nothing itself.
    const quint8 first = byte();
    quint8 mask = 0x80;
    quint64 value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) return value | (quint64(first & (mask - 1)) << (8 * i));
      value |= quint64(byte()) << (8 * i);
      mask >>= 1;
    }
    return value;
  }
  // xz's and RAR 5's numbers: seven bits a byte, lowest first.
  quint64 varint() {
    // Bytes 96 01 give 22 + (1 << 7) = 150. At most ten bytes are taken; a tenth that still
    // announces another is Damaged.
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const quint8 b = byte();
      value |= quint64(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
    throw Damaged{};
  }

private:
  const QByteArray& bytes_;
  qsizetype at_ = 0;
};

// Even and odd values alternate between 2 and 3 times a power of two: 24 gives 2 << 23, which is
// 16 MiB, and 25 gives 3 << 23, which is 24 MiB. 40 stands for 4 GiB less one byte.
qint64 lzma2Dictionary(quint8 prop) {
  if (prop > 40) throw Damaged{};
  if (prop == 40) return 0xFFFFFFFFll;
  return qint64(2 | (prop & 1)) << (prop / 2 + 11);
}

void raise(Declared& d, qint64 bytes) {
  // The largest value wins, whatever the order of the headers. Even a 0 sets the field, so it then
  // counts as declared.
  d.dictionaryBytes = std::max(d.dictionaryBytes.value_or(0), bytes);
}

// ---- xz ---------------------------------------------------------------------

Declared ofXz(const QByteArray& head) {
  // The stream header, then the first block's header with its filters.
  Declared d;
  try {
    Cursor c(head);
    // Six bytes of signature, two of stream flags and four of CRC32 come before the first block.
    c.skip(12);
    const quint8 size = c.byte();
    if (size == 0) return d;  // no block: an empty stream
    const quint8 flags = c.byte();
    const int filters = (flags & 3) + 1;
    // The two optional sizes are read only to get past them; left in place, they would be taken
    // for the first filter's id.
    if (flags & 0x40) c.varint();
    if (flags & 0x80) c.varint();
    for (int f = 0; f < filters; ++f) {
      const quint64 id = c.varint();
      const quint64 propsSize = c.varint();
      const QByteArray props = c.take(propsSize);
      // 0x21 is LZMA2, whose single property byte codes the dictionary. Other filters in the chain
      // are stepped over by their property size.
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
  // The signature takes eight bytes, and the first header follows at once.
  qint64 at = 8;
  try {
    for (int n = 0; n < kHeadersRead && at < fileSize; ++n) {
      // Three bytes of size carry 21 bits, so up to 2 MiB less one. A longer number runs off these
      // seven bytes and ends the walk as Damaged.
      const QByteArray start = readAt(at, 4 + 3);
      Cursor s(start);
      s.skip(4);  // CRC32
      const quint64 headerSize = s.varint();
      if (headerSize == 0 || headerSize > quint64(2 * kMiB)) return d;
      // The header size counts from the byte after the size field itself, which is where the
      // cursor stands now.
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
        // The optional modification time and CRC32 lie before the compression field and must be
        // stepped over to reach it.
        if (fileFlags & 2) h.skip(4);
        if (fileFlags & 4) h.skip(4);
        const quint64 compression = h.varint();
        if ((fileFlags & 1) == 0) {  // not a folder
          // The window is 128 KiB shifted by the power, plus so many 32nds of that. Power 5 and
          // fraction 16 give 4 MiB + 2 MiB = 6 MiB. With the power held to 30 the sum stays below
          // 2^48.
          const int power = int((compression >> 10) & 0x1F);
          const int fraction = int((compression >> 15) & 0x1F);
          qint64 window = qint64(128 * 1024) << std::min(power, 30);
          window += window / 32 * fraction;
          raise(d, window);
        }
      }
      // Keeps the cast and the sum below from overflowing. The packed data is jumped over, not
      // read, and a header of at least one byte means the walk always moves forward.
      if (dataSize > quint64(std::numeric_limits<qint64>::max() / 2)) return d;
      at = headerStart + qint64(headerSize) + qint64(dataSize);
    }
  } catch (const Damaged&) {
  }
  return d;
}

// ---- 7z ---------------------------------------------------------------------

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

struct Coder {
  QByteArray id;
  QByteArray props;
};

// packPos counts from the end of the 32-byte start header. unpackSizes is one flat list over all
// folders, with one size for each output stream of each coder.
struct Streams {
  quint64 packPos = 0;
  std::vector<quint64> packSizes;
  std::vector<std::vector<Coder>> folders;
  std::vector<quint64> unpackSizes;
};

const QByteArray kLzma("\x03\x01\x01", 3);
const QByteArray kLzma2("\x21", 1);
const QByteArray kPpmd("\x03\x04\x01", 3);
const QByteArray kAes("\x06\xF1\x07\x01", 4);

void skipDigests(Cursor& c, quint64 count) {
  // A nonzero byte says that every digest is there; otherwise a bit for each follows, highest bit
  // first. For a count of 10, the bytes A0 40 mark three digests, so 12 bytes are skipped; padding
  // bits past the count are ignored.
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

// The streams' coders; the packed sizes and unpacked sizes only as far as a
// header decoded here needs them.
Streams readStreams(Cursor& c, qint64 bytesLeft) {
  Streams s;
  quint8 id = c.byte();
  if (id == kPackInfo) {
    s.packPos = c.number7z();
    const quint64 count = c.number7z();
    // Every number takes a byte at least: a count past the bytes is a lie.
    if (count > quint64(bytesLeft)) throw Damaged{};
    // Properties follow until kEnd. The sizes and digests have no length in front and must be
    // walked by count; anything else gives its length and is skipped by it.
    for (id = c.byte(); id != kEnd; id = c.byte()) {
      if (id == kSize)
        for (quint64 i = 0; i < count; ++i) s.packSizes.push_back(c.number7z());
      else if (id == kCRC)
        skipDigests(c, count);
      else
        c.skip(c.number7z());
    }
    id = c.byte();
  }
  if (id == kUnPackInfo) {
    if (c.byte() != kFolder) throw Damaged{};
    const quint64 folders = c.number7z();
    if (folders > quint64(bytesLeft)) throw Damaged{};
    if (c.byte() != 0) throw Damaged{};  // folders kept elsewhere
    quint64 outStreams = 0;
    for (quint64 f = 0; f < folders; ++f) {
      std::vector<Coder> coders;
      const quint64 count = c.number7z();
      if (count == 0 || count > 64) throw Damaged{};
      quint64 ins = 0, outs = 0;
      for (quint64 k = 0; k < count; ++k) {
        const quint8 flag = c.byte();
        Coder coder;
        // The low four bits of the flag are the length of the method id, 0x10 says that stream
        // counts follow, and 0x20 that properties do. Without counts a coder has one input and one
        // output.
        coder.id = c.take(flag & 0x0F);
        if (flag & 0x10) {
          ins += c.number7z();
          outs += c.number7z();
        } else {
          ++ins;
          ++outs;
        }
        if (flag & 0x20) coder.props = c.take(c.number7z());
        coders.push_back(std::move(coder));
      }
      if (outs == 0 || outs > 64 || ins > 64) throw Damaged{};
      // All outputs but the last are bound to some coder's input, by a pair of indexes. They are
      // read only to move the cursor on.
      for (quint64 b = 0; b + 1 < outs; ++b) {
        c.number7z();
        c.number7z();
      }
      // Inputs not bound to an output come from packed streams, whose indexes are stored only when
      // there are several. Four coders with 7 inputs and 4 outputs leave 7 - 3 = 4 indexes to
      // read. Were there fewer inputs than bindings, the unsigned difference would wrap and the
      // loop would end in Damaged once the bytes run out.
      const quint64 packed = ins - (outs - 1);
      if (packed > 1)
        for (quint64 p = 0; p < packed; ++p) c.number7z();
      outStreams += outs;
      s.folders.push_back(std::move(coders));
    }
    if (c.byte() != kCodersUnPackSize) throw Damaged{};
    for (quint64 i = 0; i < outStreams; ++i) s.unpackSizes.push_back(c.number7z());
  }
  return s;
}

void raiseByCoders(Declared& d, const Streams& s) {
  // Takes the largest single coder, not a sum over coders or folders.
  for (const std::vector<Coder>& folder : s.folders) {
    for (const Coder& coder : folder) {
      if (coder.id == kLzma && coder.props.size() == 5) {
        quint32 dict = 0;
        // The first property byte holds lc, lp and pb, and the dictionary size follows, low byte
        // first: 5D 00 00 00 04 gives 64 MiB. memcpy because the address need not be aligned.
        std::memcpy(&dict, coder.props.constData() + 1, 4);
        raise(d, qFromLittleEndian(dict));
      } else if (coder.id == kLzma2 && coder.props.size() == 1) {
        raise(d, lzma2Dictionary(quint8(coder.props[0])));
      } else if (coder.id == kPpmd && coder.props.size() == 5) {
        // PPMd has no dictionary, but its model memory is stored in the same place, after the
        // order byte, and counts the same here.
        quint32 model = 0;
        std::memcpy(&model, coder.props.constData() + 1, 4);
        raise(d, qFromLittleEndian(model));
      }
    }
  }
}

// The first `most` bytes of a header packed with one LZMA or LZMA2 coder.
std::optional<QByteArray> unpackHeader(const Coder& coder, const QByteArray& packed, quint64 unpackedSize) {
  // The unpacked size is only what the archive claims, so it is capped before it decides an
  // allocation.
  const qint64 want = qint64(std::min<quint64>(unpackedSize, quint64(kMostHeaderBytes)));
  // The second entry, LZMA_VLI_UNKNOWN, ends the filter list for liblzma.
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_options_lzma options{};
  if (coder.id == kLzma && coder.props.size() == 5) {
    filters[0].id = LZMA_FILTER_LZMA1;
    const quint8 p = quint8(coder.props[0]);
    // The byte packs (pb * 5 + lp) * 9 + lc, so 225 and more mean nothing. 0x5D is 93: lc 3, lp 0,
    // pb 2.
    if (p >= 9 * 5 * 5) return std::nullopt;
    options.lc = p % 9;
    options.lp = (p / 9) % 5;
    options.pb = p / 45;
  } else if (coder.id == kLzma2 && coder.props.size() == 1) {
    filters[0].id = LZMA_FILTER_LZMA2;
    options.lc = 3;
    options.pb = 2;
  } else {
    return std::nullopt;
  }
  // No match reaches further back than what is decoded here, so the
  // dictionary never needs to be larger, whatever the header claims.
  options.dict_size = quint32(std::clamp<qint64>(want, LZMA_DICT_SIZE_MIN, kMostHeaderBytes));
  filters[0].options = &options;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_decoder(&stream, filters) != LZMA_OK) return std::nullopt;
  QByteArray out(want, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(packed.constData());
  stream.avail_in = size_t(packed.size());
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = size_t(out.size());
  // One call gets all the input and all the output room. It may stop because either is used up,
  // which is expected when the header was cut at kMostHeaderBytes.
  const lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  const size_t made = size_t(out.size()) - stream.avail_out;
  lzma_end(&stream);
  // An error after some output still gives a usable start of the header, since the coders stand
  // near its front. Only an error with nothing made counts as a failure.
  if (ret != LZMA_OK && ret != LZMA_STREAM_END && ret != LZMA_BUF_ERROR && made == 0) return std::nullopt;
  out.truncate(qsizetype(made));
  return out;
}

void readHeader(Declared& d, const QByteArray& header) {
  Cursor c(header);
  // An unpacked header must begin with kHeader as well: one that is packed a second time ends as
  // Damaged, with nothing raised.
  if (c.byte() != kHeader) throw Damaged{};
  quint8 id = c.byte();
  if (id == kArchiveProperties) {
    // Each property is a type, a length and that many bytes; type 0 ends the list.
    for (quint64 type = c.number7z(); type != 0; type = c.number7z()) c.skip(c.number7z());
    id = c.byte();
  }
  if (id == kAdditionalStreamsInfo) {
    readStreams(c, header.size());
    id = c.byte();
  }
  if (id == kMainStreamsInfo) raiseByCoders(d, readStreams(c, header.size()));
}

Declared of7z(const QByteArray& head, qint64 fileSize,
              const std::function<QByteArray(qint64, qint64)>& readAt) {
  Declared d;
  try {
    Cursor c(head);
    // Signature, version and the CRC of the start header. The offset read next counts from the end
    // of the 32-byte start header, hence the 32 added at each read.
    c.skip(12);
    const quint64 offset = c.le64();
    const quint64 size = c.le64();
    if (size == 0) return d;  // an empty archive
    // The order matters: the last test subtracts size without a sign, and the one before it has
    // made sure that this cannot wrap. In a file of 1000 bytes, offset 900 with size 68 just fits
    // and size 69 does not.
    if (offset > quint64(fileSize) || size > quint64(fileSize) - 32 ||
        offset > quint64(fileSize) - 32 - size) {
      // The header lies past the end: a first part of a split set, or a
      // damaged file, which no reader gets far in.
      d.unknown = qint64(offset) > 0 && fileSize > 32;
      return d;
    }
    const QByteArray next = readAt(32 + qint64(offset), std::min<qint64>(qint64(size), kMostHeaderBytes));
    if (next.isEmpty()) return d;
    if (quint8(next[0]) == kHeader) {
      readHeader(d, next);
      return d;
    }
    if (quint8(next[0]) != kEncodedHeader) return d;
    // The header itself is packed: what follows kEncodedHeader is a stream description in the same
    // form, telling where its packed bytes lie and which coder unpacks them.
    Cursor e(next);
    e.byte();
    const Streams s = readStreams(e, next.size());
    if (s.folders.size() != 1 || s.packSizes.empty() || s.unpackSizes.empty()) return d;
    const std::vector<Coder>& coders = s.folders.front();
    for (const Coder& coder : coders)
      if (coder.id == kAes) {
        // With the header encrypted, the coders of the files cannot be seen, so the answer is
        // unknown rather than none.
        d.unknown = true;
        return d;
      }
    if (coders.size() != 1) return d;
    // Both values are bounded by the file's size before they are cast to signed and added to.
    if (s.packPos > quint64(fileSize) || s.packSizes.front() > quint64(fileSize)) return d;
    const QByteArray packed =
        readAt(32 + qint64(s.packPos), std::min<qint64>(qint64(s.packSizes.front()), kMostHeaderBytes));
    const std::optional<QByteArray> header = unpackHeader(coders.front(), packed, s.unpackSizes.front());
    if (header) readHeader(d, *header);
  } catch (const Damaged&) {
  }
  return d;
}

}  // namespace

Declared ofBytes(const QByteArray& head, qint64 fileSize,
                 const std::function<QByteArray(qint64 offset, qint64 size)>& readAt) {
  if (head.startsWith(QByteArray("7z\xBC\xAF\x27\x1C", 6)) && head.size() >= 32)
    return of7z(head, fileSize, readAt);
  // The literal is split because the 7 would otherwise be read as one more hex digit of \xFD. The
  // length is given because the signature ends in a zero byte.
  if (head.startsWith(QByteArray("\xFD"
                                 "7zXZ\0",
                                 6)))
    return ofXz(head);
  if (head.startsWith(QByteArray("Rar!\x1A\x07\x01\x00", 8))) return ofRar5(fileSize, readAt);
  // RAR 4 windows are 4 MiB at most; the other formats have none that
  // matter.
  return {};
}

Declared ofFile(const QString& file) {
  QFile f(file);
  // A file that cannot be opened declares nothing, which readingCeiling answers with 1 GiB or the
  // standard ceiling, whichever is lower.
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 fileSize = f.size();
  const QByteArray head = f.read(64);
  return ofBytes(head, fileSize, [&](qint64 offset, qint64 size) -> QByteArray {
    if (offset < 0 || size < 0 || !f.seek(offset)) return {};
    // Reads are cut at the end of the file, so a false size gives short or empty bytes, and a
    // Cursor over them throws Damaged.
    return f.read(std::min(size, std::max<qint64>(0, fileSize - offset)));
  });
}

qint64 readingCeiling(const Declared& declared, qint64 standardCeiling) {
  if (standardCeiling <= 0) return standardCeiling;
  // Where the headers cannot tell, the reader gets all that the standard ceiling allows.
  if (declared.unknown) return standardCeiling;
  qint64 wanted = kGiB;
  if (declared.dictionaryBytes) {
    // The dictionary, a quarter more for the reader's buffers and tables,
    // and what a reader needs besides.
    const qint64 dict = std::min<qint64>(*declared.dictionaryBytes, qint64(1) << 42);
    // A 1 GiB dictionary gives 1024 + 256 + 256 = 1536 MiB. One of 64 MiB comes to 336 MiB, so the
    // floor of 1 GiB stands.
    wanted = std::max(wanted, dict + dict / 4 + 256 * kMiB);
  }
  // What an archive declares can only lower the ceiling, never lift it above the standard one.
  return std::min(wanted, standardCeiling);
}

qint64 readingCeiling(const QString& file, qint64 standardCeiling) {
  return readingCeiling(ofFile(file), standardCeiling);
}

}  // namespace tarnwell::DeclaredMemory
