#include "BadArchives.h"

#include <lzma.h>
#include <zlib.h>

#include <QFile>
#include <array>
#include <optional>
#include <vector>

namespace tarnwell::test::BadArchives {

namespace {

void putLE(QByteArray& out, quint64 v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}
void putBE(QByteArray& out, quint64 v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.append(char((v >> (8 * i)) & 0xFF));
}

quint32 crcOf(const QByteArray& bytes) {
  return quint32(::crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

// The CRC-32 of `n` zero bytes, by doubling.
quint32 crcOfZeros(qint64 n) {
  const Bytef zero = 0;
  uLong result = ::crc32(0, nullptr, 0);
  uLong block = ::crc32(0, &zero, 1);
  z_off64_t length = 1;
  while (n > 0) {
    if (n & 1) result = ::crc32_combine64(result, block, length);
    block = ::crc32_combine64(block, block, length);
    length *= 2;
    n >>= 1;
  }
  return quint32(result);
}

// The bits of a deflate stream, least significant first; Huffman codes go
// most significant bit first.
class Bits {
public:
  void put(quint32 value, int count) {
    for (int i = 0; i < count; ++i) bit((value >> i) & 1);
  }
  void code(quint32 value, int length) {
    for (int i = length - 1; i >= 0; --i) bit((value >> i) & 1);
  }
  void zeros(qint64 count) {
    while (count > 0 && used_ != 0) {
      bit(0);
      --count;
    }
    out_.append(QByteArray(qsizetype(count / 8), '\0'));
    for (qint64 i = 0; i < count % 8; ++i) bit(0);
  }
  QByteArray finish() {
    if (used_ != 0) out_.append(char(current_));
    current_ = 0;
    used_ = 0;
    return out_;
  }

private:
  void bit(quint32 b) {
    current_ |= quint8(b << used_);
    if (++used_ == 8) {
      out_.append(char(current_));
      current_ = 0;
      used_ = 0;
    }
  }
  QByteArray out_;
  quint8 current_ = 0;
  int used_ = 0;
};

// ---- The quine ----------------------------------------------------------------
//
// Built from two deflate blocks of five bytes each: "L n", a stored block
// holding the next n bytes of the stream as they are, and "R n", a fixed
// Huffman block that repeats the last n bytes of the output (two copies of
// n/2 or so at distance n, chosen so that the block fills exactly 40 bits).
// The program below prints the gzip header P, then itself, then the
// trailer S; every op is one five-byte unit.

void fixedSymbol(Bits& b, int symbol) {
  if (symbol < 144)
    b.code(quint32(0x30 + symbol), 8);
  else if (symbol < 256)
    b.code(quint32(0x190 + symbol - 144), 9);
  else if (symbol < 280)
    b.code(quint32(symbol - 256), 7);
  else
    b.code(quint32(0xC0 + symbol - 280), 8);
}

struct Code {
  int symbol, extraBits, extra;
};

Code lengthCode(int length) {
  static const int base[] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
  static const int extra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
  for (int i = 28; i >= 0; --i)
    if (length >= base[i]) return {257 + i, extra[i], length - base[i]};
  return {257, 0, 0};
}

Code distanceCode(int distance) {
  static const int base[] = {1, 2, 3, 4, 5, 7, 9, 13, 17, 25, 33, 49, 65, 97, 129, 193};
  static const int extra[] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  for (int i = 15; i >= 0; --i)
    if (distance >= base[i]) return {i, extra[i], distance - base[i]};
  return {0, 0, 0};
}

int pairBits(int length, int distance) {
  const Code l = lengthCode(length);
  const Code d = distanceCode(distance);
  return (l.symbol < 280 ? 7 : 8) + l.extraBits + 5 + d.extraBits;
}

// The copy lengths that make "R n" exactly 40 bits, or nothing.
std::optional<std::vector<int>> repeatParts(int n) {
  if (3 + pairBits(n, n) + 7 == 40) return std::vector<int>{n};
  for (int a = 3; a + 3 <= n; ++a)
    if (3 + pairBits(a, n) + pairBits(n - a, n) + 7 == 40) return std::vector<int>{a, n - a};
  return std::nullopt;
}

QByteArray repeatOp(int n) {
  Bits b;
  b.put(0, 1);  // not the last block
  b.put(1, 2);  // fixed Huffman codes
  const std::vector<int> parts = *repeatParts(n);
  for (int length : parts) {
    const Code l = lengthCode(length);
    fixedSymbol(b, l.symbol);
    b.put(quint32(l.extra), l.extraBits);
    const Code d = distanceCode(n);
    b.code(quint32(d.symbol), 5);
    b.put(quint32(d.extra), d.extraBits);
  }
  fixedSymbol(b, 256);
  return b.finish();
}

QByteArray literalOp(int n, bool last = false) {
  QByteArray op(1, char(last ? 1 : 0));
  putLE(op, quint64(n), 2);
  putLE(op, quint64(n ^ 0xFFFF), 2);
  return op;
}

QByteArray quineWith(const QByteArray& name, quint32 crc) {
  QByteArray P = QByteArray::fromHex("1f8b0808000000000003") + name + QByteArray(1, '\0');
  const int p = int(P.size());
  const QByteArray lastBlock = literalOp(0, true);  // ends the deflate stream
  const int s = int(lastBlock.size()) + 8;
  auto L = [](int n) { return literalOp(n); };
  auto R = [](int n) { return repeatOp(n); };
  auto stream = [&](quint32 c, quint32 size) {
    QByteArray S = lastBlock;
    putLE(S, c, 4);
    putLE(S, size, 4);
    QByteArray d;
    d += L(p + 5) + P + L(p + 5);
    d += R(p + 5);
    d += L(5) + R(p + 5);
    d += L(5) + L(5);
    d += L(20) + R(p + 5) + L(5) + L(5) + L(20);
    d += R(20);
    d += L(20) + R(20) + L(20) + R(20) + L(20);
    d += R(20);
    d += L(20) + R(20) + L(0) + L(0) + L(s + 5);
    d += R(20);
    d += L(0);
    d += L(0);
    d += L(s + 5) + R(s + 5) + S;
    d += R(s + 5);
    return P + d + S;
  };
  const quint32 size = quint32(stream(0, 0).size());
  return stream(crc, size);
}

// The CRC-32 c for which the quine made with c has the checksum c: CRC-32
// is affine in the bits of c, so this is a 32 by 32 linear system over
// GF(2). None when it has no single answer.
std::optional<quint32> fixedPoint(const QByteArray& name) {
  const quint32 base = crcOf(quineWith(name, 0));
  std::array<quint32, 32> columns{};
  for (int i = 0; i < 32; ++i) columns[size_t(i)] = crcOf(quineWith(name, 1u << i)) ^ base;
  // Rows of (A + I) c = base.
  std::array<quint32, 32> rows{};
  std::array<int, 32> right{};
  for (int r = 0; r < 32; ++r) {
    quint32 row = 0;
    for (int i = 0; i < 32; ++i)
      if ((((columns[size_t(i)] >> r) & 1) ^ (i == r ? 1 : 0)) != 0) row |= 1u << i;
    rows[size_t(r)] = row;
    right[size_t(r)] = int((base >> r) & 1);
  }
  for (int col = 0; col < 32; ++col) {
    int pivot = -1;
    for (int r = col; r < 32; ++r)
      if ((rows[size_t(r)] >> col) & 1) {
        pivot = r;
        break;
      }
    if (pivot < 0) return std::nullopt;
    std::swap(rows[size_t(col)], rows[size_t(pivot)]);
    std::swap(right[size_t(col)], right[size_t(pivot)]);
    for (int r = 0; r < 32; ++r)
      if (r != col && ((rows[size_t(r)] >> col) & 1)) {
        rows[size_t(r)] ^= rows[size_t(col)];
        right[size_t(r)] ^= right[size_t(col)];
      }
  }
  quint32 c = 0;
  for (int col = 0; col < 32; ++col)
    if (right[size_t(col)]) c |= 1u << col;
  return c;
}

}  // namespace

QByteArray gzipQuine() {
  // The stored name sets the header's length; one that makes every repeat
  // op fit and the checksum solvable is taken.
  for (int t = 0; t < 26 * 26; ++t) {
    const QByteArray name = QByteArray("q") + char('a' + t % 26) + char('a' + t / 26);
    if (!repeatParts(10 + int(name.size()) + 1 + 5) || !repeatParts(20) || !repeatParts(18)) continue;
    const std::optional<quint32> crc = fixedPoint(name);
    if (!crc) continue;
    const QByteArray quine = quineWith(name, *crc);
    if (crcOf(quine) == *crc) return quine;
  }
  return {};
}

// ---- The zero bomb ------------------------------------------------------------

qint64 writeZeroBomb(const QString& path, qint64 inflatedBytes) {
  // One dynamic Huffman block: a literal zero, then copies of 258 bytes at
  // distance 1, each two bits (length code 285 and distance code 0 have
  // one-bit codes), then the end of the block.
  const qint64 copies = (inflatedBytes - 1) / 258;
  const qint64 total = 1 + copies * 258;
  Bits b;
  b.put(1, 1);   // the last block
  b.put(2, 2);   // dynamic Huffman codes
  b.put(29, 5);  // 286 literal/length codes
  b.put(0, 5);   // 1 distance code
  b.put(14, 4);  // 18 code length codes
  // Their lengths in the format's order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
  // 18 (runs of zeros) gets 1 bit, 1 and 2 get 2 bits.
  const int order[] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1};
  for (int symbol : order) b.put(symbol == 18 ? 1 : (symbol == 1 || symbol == 2) ? 2 : 0, 3);
  // Canonical codes: 18 → 0, 1 → 10, 2 → 11.
  auto length = [&](int value) { b.code(value == 1 ? 2 : 3, 2); };
  auto zerosRun = [&](int n) {
    b.code(0, 1);
    b.put(quint32(n - 11), 7);
  };
  length(2);  // literal 0
  zerosRun(138);
  zerosRun(117);
  length(2);  // 256, the end of the block
  zerosRun(28);
  length(1);  // 285, length 258
  length(1);  // distance code 0
  // Literal/length codes: 285 → 0, 0 → 10, 256 → 11; distance 0 → 0.
  b.code(2, 2);         // the literal zero
  b.zeros(2 * copies);  // each copy: 0 then 0
  b.code(3, 2);         // end of block
  const QByteArray deflated = b.finish();
  const quint32 crc = crcOfZeros(total);
  const QByteArray name("zeros.bin");

  QByteArray local;
  putLE(local, 0x04034b50, 4);
  putLE(local, 45, 2);
  putLE(local, 0, 2);
  putLE(local, 8, 2);
  putLE(local, 0, 2);
  putLE(local, 0x5821, 2);
  putLE(local, crc, 4);
  putLE(local, 0xFFFFFFFF, 4);
  putLE(local, 0xFFFFFFFF, 4);
  putLE(local, quint64(name.size()), 2);
  putLE(local, 20, 2);
  local += name;
  putLE(local, 1, 2);
  putLE(local, 16, 2);
  putLE(local, quint64(total), 8);
  putLE(local, quint64(deflated.size()), 8);

  QByteArray central;
  putLE(central, 0x02014b50, 4);
  putLE(central, 0x032D, 2);
  putLE(central, 45, 2);
  putLE(central, 0, 2);
  putLE(central, 8, 2);
  putLE(central, 0, 2);
  putLE(central, 0x5821, 2);
  putLE(central, crc, 4);
  putLE(central, 0xFFFFFFFF, 4);
  putLE(central, 0xFFFFFFFF, 4);
  putLE(central, quint64(name.size()), 2);
  putLE(central, 20, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, quint64(0100644) << 16, 4);
  putLE(central, 0, 4);
  central += name;
  putLE(central, 1, 2);
  putLE(central, 16, 2);
  putLE(central, quint64(total), 8);
  putLE(central, quint64(deflated.size()), 8);

  const quint64 centralAt = quint64(local.size() + deflated.size());
  QByteArray end;
  const quint64 zip64At = centralAt + quint64(central.size());
  putLE(end, 0x06064b50, 4);
  putLE(end, 44, 8);
  putLE(end, 45, 2);
  putLE(end, 45, 2);
  putLE(end, 0, 4);
  putLE(end, 0, 4);
  putLE(end, 1, 8);
  putLE(end, 1, 8);
  putLE(end, quint64(central.size()), 8);
  putLE(end, centralAt, 8);
  putLE(end, 0x07064b50, 4);
  putLE(end, 0, 4);
  putLE(end, zip64At, 8);
  putLE(end, 1, 4);
  putLE(end, 0x06054b50, 4);
  putLE(end, 0, 2);
  putLE(end, 0, 2);
  putLE(end, 1, 2);
  putLE(end, 1, 2);
  putLE(end, quint64(central.size()), 4);
  putLE(end, centralAt, 4);
  putLE(end, 0, 2);

  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return -1;
  file.write(local);
  file.write(deflated);
  file.write(central);
  file.write(end);
  return total;
}

// ---- Headers that ask too much ---------------------------------------------------

QByteArray sevenZipClaiming(quint64 files) {
  // Header, FilesInfo, NumFiles (0xFF and eight bytes), an EmptyStream
  // property whose bits are missing, End, End.
  QByteArray header = QByteArray::fromHex("0105ff");
  putLE(header, files, 8);
  header += QByteArray::fromHex("0eff");
  putLE(header, files / 8, 8);
  header += QByteArray(64, '\0');
  header += QByteArray::fromHex("0000");
  QByteArray next;
  putLE(next, 0, 8);
  putLE(next, quint64(header.size()), 8);
  putLE(next, crcOf(header), 4);
  QByteArray out = QByteArray::fromHex("377abcaf271c0004");
  putLE(out, crcOf(next), 4);
  return out + next + header;
}

namespace {

void put7zNumber(QByteArray& out, quint64 v) {
  // The long form: 0xFF and eight bytes, valid for any value.
  out.append(char(0xFF));
  putLE(out, v, 8);
}

// `plain` packed as a raw LZMA stream with an end marker, as 7-Zip's LZMA
// coder reads it.
QByteArray lzmaRaw(const QByteArray& plain, quint32 dictionary) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 6);
  options.dict_size = dictionary;
  const lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&stream, filters) != LZMA_OK) return {};
  QByteArray out(plain.size() / 16 + 65536, '\0');
  stream.next_in = reinterpret_cast<const uint8_t*>(plain.constData());
  stream.avail_in = size_t(plain.size());
  stream.next_out = reinterpret_cast<uint8_t*>(out.data());
  stream.avail_out = size_t(out.size());
  lzma_ret ret;
  do {
    ret = lzma_code(&stream, LZMA_FINISH);
  } while (ret == LZMA_OK && stream.avail_out > 0);
  out.truncate(out.size() - qsizetype(stream.avail_out));
  lzma_end(&stream);
  return ret == LZMA_STREAM_END ? out : QByteArray();
}

}  // namespace

QByteArray sevenZipFolders(quint64 folders, quint32 headerDictionary) {
  // Header, MainStreamsInfo, PackInfo of as many streams (no sizes), End,
  // UnPackInfo, Folder, the folders (one coder, id 00, no properties), and
  // nothing after them.
  QByteArray header = QByteArray::fromHex("010406");
  put7zNumber(header, 0);
  put7zNumber(header, folders);
  header += QByteArray::fromHex("00070b");
  put7zNumber(header, folders);
  header += char(0);
  header.reserve(header.size() + qsizetype(folders) * 3);
  for (quint64 i = 0; i < folders; ++i) header += QByteArray::fromRawData("\x01\x01\x00", 3);
  const QByteArray packed = lzmaRaw(header, headerDictionary);

  // The encoded header: its one packed stream stands at offset 0, packed
  // with LZMA (lc 3, lp 0, pb 2).
  QByteArray encoded = QByteArray::fromHex("1706");
  put7zNumber(encoded, 0);
  encoded += QByteArray::fromHex("0109");
  put7zNumber(encoded, quint64(packed.size()));
  encoded += QByteArray::fromHex("00070b0100012303010105");
  encoded += char(0x5D);
  putLE(encoded, headerDictionary, 4);
  encoded += char(0x0C);
  put7zNumber(encoded, quint64(header.size()));
  encoded += QByteArray::fromHex("0000");

  QByteArray next;
  putLE(next, quint64(packed.size()), 8);
  putLE(next, quint64(encoded.size()), 8);
  putLE(next, crcOf(encoded), 4);
  QByteArray out = QByteArray::fromHex("377abcaf271c0004");
  putLE(out, crcOf(next), 4);
  return out + next + packed + encoded;
}

QByteArray xarLinkingTwice() {
  const QByteArray toc =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xar><toc>\n"
      "<file id=\"1\"><name>a.txt</name><type link=\"original\">hardlink</type>"
      "<type link=\"original\">hardlink</type><mode>0644</mode></file>\n"
      "<file id=\"2\"><name>b.txt</name><type link=\"1\">hardlink</type>"
      "<type link=\"1\">hardlink</type><mode>0644</mode></file>\n"
      "</toc></xar>\n";
  // qCompress puts the length in front of a zlib stream.
  const QByteArray compressed = qCompress(toc).mid(4);
  QByteArray out("xar!");
  putBE(out, 28, 2);
  putBE(out, 1, 2);
  putBE(out, quint64(compressed.size()), 8);
  putBE(out, quint64(toc.size()), 8);
  putBE(out, 0, 4);  // no checksum
  return out + compressed;
}

QByteArray zipClaiming(quint64 entries) {
  const QByteArray name("a.txt");
  const QByteArray data("hello\n");
  const quint32 crc = crcOf(data);
  QByteArray local;
  putLE(local, 0x04034b50, 4);
  putLE(local, 10, 2);
  putLE(local, 0, 2);
  putLE(local, 0, 2);
  putLE(local, 0, 2);
  putLE(local, 0x5821, 2);
  putLE(local, crc, 4);
  putLE(local, quint64(data.size()), 4);
  putLE(local, quint64(data.size()), 4);
  putLE(local, quint64(name.size()), 2);
  putLE(local, 0, 2);
  local += name + data;
  QByteArray central;
  putLE(central, 0x02014b50, 4);
  putLE(central, 0x030A, 2);
  putLE(central, 10, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, 0x5821, 2);
  putLE(central, crc, 4);
  putLE(central, quint64(data.size()), 4);
  putLE(central, quint64(data.size()), 4);
  putLE(central, quint64(name.size()), 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, 0, 2);
  putLE(central, quint64(0100644) << 16, 4);
  putLE(central, 0, 4);
  central += name;
  const quint64 centralAt = quint64(local.size());
  const quint64 zip64At = centralAt + quint64(central.size());
  QByteArray end;
  putLE(end, 0x06064b50, 4);
  putLE(end, 44, 8);
  putLE(end, 45, 2);
  putLE(end, 45, 2);
  putLE(end, 0, 4);
  putLE(end, 0, 4);
  putLE(end, entries, 8);
  putLE(end, entries, 8);
  putLE(end, quint64(central.size()), 8);
  putLE(end, centralAt, 8);
  putLE(end, 0x07064b50, 4);
  putLE(end, 0, 4);
  putLE(end, zip64At, 8);
  putLE(end, 1, 4);
  putLE(end, 0x06054b50, 4);
  putLE(end, 0, 2);
  putLE(end, 0, 2);
  putLE(end, 0xFFFF, 2);
  putLE(end, 0xFFFF, 2);
  putLE(end, quint64(central.size()), 4);
  putLE(end, centralAt, 4);
  putLE(end, 0, 2);
  return local + central + end;
}

QByteArray tarDeclaring(qint64 size) {
  QByteArray header(512, '\0');
  auto field = [&](int at, const QByteArray& value) { header.replace(at, value.size(), value); };
  field(0, "huge.bin");
  field(100, "0000644");
  field(108, "0000000");
  field(116, "0000000");
  // The size in base 256: a first byte of 0x80, then big-endian.
  QByteArray sizeField(1, char(0x80));
  putBE(sizeField, quint64(size), 11);
  field(124, sizeField);
  field(136, "14415157000");
  field(156, "0");
  field(257, QByteArray("ustar\0", 6));
  field(263, "00");
  field(148, "        ");
  quint32 sum = 0;
  for (char c : header) sum += quint8(c);
  field(148, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));
  return header + QByteArray(1024, '\0');
}

QByteArray cpioNameLength(quint32 nameLength) {
  QByteArray out("070701");
  auto hex = [&](quint32 v) { out += QByteArray::number(v, 16).rightJustified(8, '0'); };
  hex(1);        // inode
  hex(0100644);  // mode
  hex(0);        // uid
  hex(0);        // gid
  hex(1);        // links
  hex(0);        // mtime
  hex(0);        // file size
  hex(0);
  hex(0);
  hex(0);
  hex(0);
  hex(nameLength);
  hex(0);  // check
  return out + "name-that-does-not-end";
}

}  // namespace tarnwell::test::BadArchives
