/*
 * Decodes deflate data block by block, from a bit offset that need not be byte aligned. run()
 * alternates between readHeader(), which reads a block header and sets up the tables, and
 * copyStored() or decodeHuffman(), which write the block's symbols. Each call builds a fresh Bits
 * reader from pos_, and pos_ is moved on only past units that were fully handled, so a call that
 * ends for lack of input or room can be repeated with more. maybeDynamicHeader() is a filter for
 * guessed offsets that needs no decoder state; startDynamicAt() is the full test.
 */
#include "formats/streams/InflateBlocks.h"

#include <algorithm>
#include <cstring>

namespace tarnwell::inflate {
namespace {

// Indexed by symbol - 257, with the extra bits added to the base: symbol 266 is index 9, base 13
// with 1 extra bit, so length 13 or 14. The distance tables work alike but are indexed by the
// symbol itself: 10 has base 33 and 4 extra bits, so 33 to 48.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistBase[30] = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
                                    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// A root of 10 bits takes 1024 of the table's 2048 entries and leaves the rest for second-level
// tables.
constexpr unsigned kLitRoot = 10;
constexpr unsigned kDistRoot = 8;
// Code-length codes are sent as 3-bit lengths, so none is longer than 7 and this table needs no
// second level.
constexpr unsigned kCodeLengthRoot = 7;

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;  // little-endian hosts only (x86-64, arm64)
}

// The bits of an Input from a bit offset on, zeros past its end; overrun()
// tells when more bits were taken than the input has.
struct Bits {
  const uint8_t* d;
  size_t n;
  size_t ip;  // next byte to load (may pass n while zeros are loaded)
  uint64_t buf = 0;
  // Number of bits in buf that count as loaded. After a fast refill, buf may hold further bits
  // above them.
  unsigned cnt = 0;

  Bits(const Input& in, uint64_t relBit) : d(in.data), n(in.size), ip(relBit / 8) {
    refill();
    drop(unsigned(relBit % 8));
  }
  inline void refill() {
    if (ip + 8 <= n) {
      // Only whole bytes that fit are counted: with cnt 13, 6 bytes are added and cnt becomes 61.
      // The load also sets the 3 bits above those, but they belong to the byte at the new ip, so
      // the next refill ORs in the same values and changes nothing. At least 56 bits are there
      // afterwards.
      unsigned bytes = (63 - cnt) >> 3;
      buf |= load64(d + ip) << cnt;
      ip += bytes;
      cnt += bytes * 8;
    } else {
      // This path can leave cnt at 64, for which the fast path's 63 - cnt would wrap. That cannot
      // happen, because ip never goes back and so the fast path is not taken again.
      while (cnt <= 56) {
        uint64_t b = ip < n ? d[ip] : 0;
        buf |= b << cnt;
        ++ip;
        cnt += 8;
      }
    }
  }
  inline uint32_t peek(unsigned k) const { return uint32_t(buf & ((uint64_t(1) << k) - 1)); }
  inline void drop(unsigned k) {
    buf >>= k;
    cnt -= k;
  }
  inline uint32_t take(unsigned k) {
    uint32_t v = peek(k);
    drop(k);
    return v;
  }
  // The bit offset (relative to the input) of the next unread bit.
  inline uint64_t pos() const { return uint64_t(ip) * 8 - cnt; }
  inline bool overrun() const { return pos() > uint64_t(n) * 8; }
  // Decodes one symbol; -1 for a code the table does not have. Needs at
  // most 15 bits in buf.
  inline int decode(const HuffmanTable& t) {
    uint32_t e = t.entries[buf & ((1u << t.root) - 1)];
    if (e & 0x80000000u) {
      unsigned sub = (e >> 16) & 0xFF;
      e = t.entries[(e & 0xFFFF) + ((buf >> t.root) & ((1u << sub) - 1))];
    }
    unsigned len = (e >> 16) & 0xFF;
    if (len == 0) return -1;
    drop(len);
    return int(e & 0xFFFF);
  }
};

// Huffman codes are sent from their top bit, while the reader takes bits from the low end, so
// table indexes need the code mirrored: 011 becomes 110.
inline unsigned reverseBits(unsigned code, unsigned len) {
  unsigned r = 0;
  for (unsigned i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

const HuffmanTable& fixedLit() {
  static const HuffmanTable t = [] {
    HuffmanTable h;
    // Symbols 286 and 287 have codes here only to make the code complete; decodeHuffman() refuses
    // them. The table is built once, at first use, and then shared by the decoders.
    uint8_t l[288];
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    h.build(l, 288, kLitRoot, true);
    return h;
  }();
  return t;
}

const HuffmanTable& fixedDist() {
  static const HuffmanTable t = [] {
    HuffmanTable h;
    uint8_t l[32];
    std::fill(l, l + 32, uint8_t(5));
    h.build(l, 32, kDistRoot, true);
    return h;
  }();
  return t;
}

// Reads the code lengths of a dynamic block header (after BFINAL and BTYPE)
// and builds the two tables. False when they are not valid.
bool readDynamicTables(Bits& b, HuffmanTable& lit, HuffmanTable& dist) {
  b.refill();
  unsigned nlit = b.take(5) + 257;
  unsigned ndist = b.take(5) + 1;
  unsigned ncl = b.take(4) + 4;
  // The 5-bit fields could give up to 288 and 32, so this check also keeps the lengths within
  // lens.
  if (nlit > 286 || ndist > 30) return false;
  uint8_t cl[19] = {};
  for (unsigned i = 0; i < ncl; ++i) {
    if (b.cnt < 3) b.refill();
    cl[kCodeLengthOrder[i]] = uint8_t(b.take(3));
  }
  HuffmanTable clt;
  if (!clt.build(cl, 19, kCodeLengthRoot, true)) return false;
  uint8_t lens[286 + 30];
  unsigned total = nlit + ndist;
  unsigned i = 0;
  // Literal and distance lengths form one sequence, so a repeat may run from the first set into
  // the second. They are split only when the tables are built.
  while (i < total) {
    b.refill();
    int sym = b.decode(clt);
    if (sym < 0) return false;
    if (sym < 16) {
      lens[i++] = uint8_t(sym);
      continue;
    }
    unsigned repeat;
    uint8_t value = 0;
    if (sym == 16) {
      if (i == 0) return false;
      value = lens[i - 1];
      repeat = 3 + b.take(2);
    } else if (sym == 17) {
      repeat = 3 + b.take(3);
    } else {
      repeat = 11 + b.take(7);
    }
    if (i + repeat > total) return false;
    std::memset(lens + i, value, repeat);
    i += repeat;
    if (b.overrun()) return false;  // zeros past the end could loop here for long
  }
  if (lens[256] == 0) return false;  // no end-of-block code
  if (!lit.build(lens, nlit, kLitRoot, false)) return false;
  if (!dist.build(lens + nlit, ndist, kDistRoot, false)) return false;
  return true;
}

}  // namespace


bool HuffmanTable::build(const uint8_t* lengths, unsigned count, unsigned rootBits, bool complete) {
  root = rootBits;
  unsigned lenCount[16] = {};
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > 15) return false;
    ++lenCount[lengths[i]];
  }
  // Root entries are cleared first, so that indexes no code fills decode as invalid.
  std::memset(entries, 0, sizeof(uint32_t) << rootBits);
  unsigned maxLen = 0;
  for (unsigned l = 1; l <= 15; ++l)
    if (lenCount[l]) maxLen = l;
  if (maxLen == 0) return true;  // every lookup fails
  // left counts the codes still free at each length. For the fixed literal code (24 of length 7,
  // 152 of length 8, 112 of length 9) it is 104, then 56, then 0, which means complete.
  int left = 1;
  for (unsigned l = 1; l <= 15; ++l) {
    left <<= 1;
    left -= int(lenCount[l]);
    if (left < 0) return false;  // over-subscribed
  }
  if (left > 0 && (complete || maxLen != 1)) return false;  // incomplete

  // Canonical codes: the first code of length l is (first(l-1) + count(l-1)) << 1.
  unsigned next[16] = {};
  {
    unsigned c = 0;
    // Symbols of length 0 have no code; counting them would shift every first code.
    lenCount[0] = 0;
    for (unsigned l = 1; l <= 15; ++l) {
      c = (c + lenCount[l - 1]) << 1;
      next[l] = c;
    }
  }

  const unsigned rootSize = 1u << rootBits;
  const unsigned rootMask = rootSize - 1;
  // The longest code below each root index that does not fit the root.
  uint8_t subLen[1u << 11] = {};
  {
    unsigned nx[16];
    // Codes are handed out twice, here to size the second-level tables and below to fill them. The
    // copy keeps next unchanged, so both passes give a symbol the same code.
    std::memcpy(nx, next, sizeof nx);
    for (unsigned s = 0; s < count; ++s) {
      unsigned l = lengths[s];
      if (l == 0) continue;
      unsigned rev = reverseBits(nx[l]++, l);
      if (l > rootBits) {
        unsigned r = rev & rootMask;
        subLen[r] = std::max<uint8_t>(subLen[r], uint8_t(l - rootBits));
      }
    }
  }
  unsigned offset = rootSize;
  for (unsigned r = 0; r < rootSize; ++r) {
    if (!subLen[r]) continue;
    unsigned size = 1u << subLen[r];
    if (offset + size > kCapacity) return false;
    entries[r] = 0x80000000u | (uint32_t(subLen[r]) << 16) | offset;
    std::memset(entries + offset, 0, size * sizeof(uint32_t));
    offset += size;
  }
  for (unsigned s = 0; s < count; ++s) {
    unsigned l = lengths[s];
    if (l == 0) continue;
    unsigned rev = reverseBits(next[l]++, l);
    uint32_t e = (uint32_t(l) << 16) | s;
    if (l <= rootBits) {
      // The index bits above a short code belong to whatever follows it, so each of their values
      // must lead to the same entry: a code of length 7 fills 8 of 1024 root entries.
      for (unsigned i = rev; i < rootSize; i += 1u << l) entries[i] = e;
    } else {
      uint32_t p = entries[rev & rootMask];
      unsigned sub = (p >> 16) & 0xFF;
      unsigned base = p & 0xFFFF;
      unsigned step = 1u << (l - rootBits);
      // The same filling within a second-level table: with 10 root bits, a code of length 12 in a
      // table of 32 entries is stored at every fourth index, 8 times.
      for (unsigned i = rev >> rootBits; i < (1u << sub); i += step) entries[base + i] = e;
    }
  }
  return true;
}

bool maybeDynamicHeader(const Input& in, uint64_t bitPos) {
  uint64_t rel = bitPos - in.firstByte * 8;
  size_t byte = size_t(rel / 8);
  // The last length may start 71 bits after rel, and its 8-byte load then ends within 18 bytes of
  // byte, so 24 cover every load here. An offset before firstByte wraps to a huge value and is
  // refused too.
  if (byte + 24 > in.size) return false;
  uint64_t v = load64(in.data + byte) >> (rel % 8);  // at least 56 bits
  if ((v & 7) != 4) return false;                    // BFINAL 0, BTYPE 2
  if (((v >> 3) & 31) > 29 || ((v >> 8) & 31) > 29) return false;
  unsigned ncl = unsigned((v >> 13) & 15) + 4;
  unsigned kraft = 0;  // in units of 2^-7
  for (unsigned i = 0; i < ncl; ++i) {
    uint64_t at = rel + 17 + 3 * i;
    unsigned l = unsigned((load64(in.data + at / 8) >> (at % 8)) & 7);
    // A code of length l takes 128 >> l of the 128 units, so lengths 1, 2 and 2 give 64 + 32 + 32
    // = 128. The order of the lengths does not matter to the sum, so kCodeLengthOrder is not
    // needed.
    if (l) kraft += 128u >> l;
  }
  return kraft == 128;
}

template <typename Sym>
void BlockDecoder<Sym>::reset(uint64_t bitPos) {
  pos_ = bitPos;
  inBlock_ = false;
  final_ = false;
  storedLeft_ = 0;
}

template <typename Sym>
bool BlockDecoder<Sym>::startDynamicAt(const Input& in, uint64_t bitPos) {
  reset(bitPos);
  // A stored or fixed block also gets past this line and leaves the decoder inside it, so after
  // false the decoder must be positioned anew before run().
  if (readHeader(in) != Step::boundary) return false;
  return inBlock_ && !final_ && !stored_ && !fixed_;
}

// Reads the block header at pos_; boundary on success (inside the block).
template <typename Sym>
Step BlockDecoder<Sym>::readHeader(const Input& in) {
  uint64_t base = in.firstByte * 8;
  if (pos_ < base || pos_ > base + uint64_t(in.size) * 8) return in.atEnd ? Step::truncated : Step::needInput;
  Bits b(in, pos_ - base);
  unsigned fin = b.take(1);
  unsigned type = b.take(2);
  bool ok = true;
  if (type == 0) {
    // Stored: skip to a byte boundary, LEN and its complement.
    b.drop(b.cnt % 8);
    b.refill();
    uint32_t len = b.take(16);
    uint32_t nlen = b.take(16);
    if (b.overrun()) return in.atEnd ? Step::truncated : Step::needInput;
    if ((len ^ 0xFFFF) != nlen) return Step::invalid;
    stored_ = true;
    fixed_ = false;
    storedLeft_ = len;
  } else if (type == 1) {
    stored_ = false;
    fixed_ = true;
  } else if (type == 2) {
    stored_ = false;
    fixed_ = false;
    ok = readDynamicTables(b, lit_, dist_);
    // Tested before ok, since tables that failed on the zeros past the end mean short input, not a
    // bad stream.
    if (b.overrun()) return in.atEnd ? Step::truncated : Step::needInput;
  } else {
    return Step::invalid;
  }
  if (!ok) return Step::invalid;
  if (b.overrun()) return in.atEnd ? Step::truncated : Step::needInput;
  pos_ = base + b.pos();
  final_ = fin != 0;
  inBlock_ = true;
  return Step::boundary;
}

template <typename Sym>
Step BlockDecoder<Sym>::copyStored(const Input& in, Sym* out, size_t& outPos, size_t outEnd) {
  // pos_ is byte aligned inside a stored block.
  uint64_t base = in.firstByte * 8;
  if (pos_ < base) return Step::invalid;
  size_t at = size_t((pos_ - base) / 8);
  while (storedLeft_ > 0) {
    size_t avail = at < in.size ? in.size - at : 0;
    size_t room = outEnd - outPos;
    size_t k = std::min<size_t>({storedLeft_, avail, room});
    for (size_t i = 0; i < k; ++i) out[outPos + i] = Sym(in.data[at + i]);
    outPos += k;
    at += k;
    storedLeft_ -= uint32_t(k);
    // Kept in step with storedLeft_ on every pass, so that any return below can be resumed.
    pos_ = base + uint64_t(at) * 8;
    if (storedLeft_ == 0) break;
    if (outPos == outEnd) return Step::outputFull;
    if (at >= in.size) return in.atEnd ? Step::truncated : Step::needInput;
  }
  inBlock_ = false;
  return Step::boundary;
}

template <typename Sym>
Step BlockDecoder<Sym>::decodeHuffman(const Input& in, Sym* out, size_t& outPos, size_t outEnd, size_t historyStart) {
  uint64_t base = in.firstByte * 8;
  if (pos_ < base || pos_ > base + uint64_t(in.size) * 8) return in.atEnd ? Step::truncated : Step::needInput;
  const HuffmanTable& lit = fixed_ ? fixedLit() : lit_;
  const HuffmanTable& dist = fixed_ ? fixedDist() : dist_;
  Bits b(in, pos_ - base);
  size_t o = outPos;
  Step result;
  for (;;) {
    // Room for the longest match is required before any symbol, even a literal or the end of the
    // block. outputFull can therefore come with up to 257 elements free, and a caller must offer
    // at least 258 to get further.
    if (o + 258 > outEnd) {
      result = Step::outputFull;
      break;
    }
    uint64_t start = b.pos();
    // One refill serves a whole match: at most 15 + 5 bits for the length and 15 + 13 for the
    // distance make 48, below the 56 guaranteed.
    b.refill();
    int sym = b.decode(lit);
    if (sym < 256) {
      if (sym < 0 || b.overrun()) {
        // Nothing of this symbol is kept: a later call starts at it again.
        pos_ = base + start;
        outPos = o;
        return sym < 0 && !b.overrun() ? Step::invalid : (in.atEnd ? Step::truncated : Step::needInput);
      }
      out[o++] = Sym(sym);
      continue;
    }
    if (sym == 256) {
      if (b.overrun()) {
        pos_ = base + start;
        outPos = o;
        return in.atEnd ? Step::truncated : Step::needInput;
      }
      inBlock_ = false;
      result = Step::boundary;
      break;
    }
    sym -= 257;
    if (sym >= 29) {
      pos_ = base + start;
      outPos = o;
      return Step::invalid;
    }
    unsigned len = kLengthBase[sym] + b.take(kLengthExtra[sym]);
    int ds = b.decode(dist);
    // The fixed distance code also has symbols 30 and 31, which stand for no distance.
    if (ds < 0 || ds >= 30) {
      pos_ = base + start;
      outPos = o;
      return b.overrun() ? (in.atEnd ? Step::truncated : Step::needInput) : Step::invalid;
    }
    size_t d = kDistBase[ds] + b.take(kDistExtra[ds]);
    if (b.overrun()) {
      pos_ = base + start;
      outPos = o;
      return in.atEnd ? Step::truncated : Step::needInput;
    }
    if (d > o - historyStart) {
      pos_ = base + start;
      outPos = o;
      return Step::invalid;
    }
    Sym* dst = out + o;
    const Sym* src = dst - d;
    constexpr size_t kStep = 16 / sizeof(Sym);
    // At this distance the 16 bytes read end at or before dst, so memcpy never overlaps and copies
    // only symbols already written.
    if (d >= kStep) {
      // 16 bytes at a time; may write up to kStep - 1 symbols past the match
      // (the caller's 32 elements of room).
      Sym* end = dst + len;
      do {
        std::memcpy(dst, src, 16);
        dst += kStep;
        src += kStep;
      } while (dst < end);
    } else if (d == 1) {
      std::fill(dst, dst + len, *src);
    } else {
      // The match overlaps its own output and must go one symbol at a time: distance 3 and length
      // 7 after abc give abcabca.
      for (unsigned i = 0; i < len; ++i) dst[i] = src[i];
    }
    o += len;
  }
  pos_ = base + b.pos();
  outPos = o;
  return result;
}

template <typename Sym>
Step BlockDecoder<Sym>::run(const Input& in, Sym* out, size_t& outPos, size_t outEnd, size_t historyStart,
                            uint64_t stopAt, const std::atomic<bool>* stop) {
  for (;;) {
    if (!inBlock_) {
      // The stop offset and the flag are looked at only between blocks, so a block begun before
      // stopAt is decoded to its end and bitPos() may lie well past stopAt. When resuming inside a
      // block, both tests and the header are skipped.
      if (pos_ >= stopAt) return Step::boundary;
      if (stop && stop->load(std::memory_order_relaxed)) return Step::stopped;
      Step s = readHeader(in);
      if (s != Step::boundary) return s;
    }
    Step s = stored_ ? copyStored(in, out, outPos, outEnd) : decodeHuffman(in, out, outPos, outEnd, historyStart);
    if (s != Step::boundary) return s;
    if (final_) return Step::streamEnd;
  }
}

// The member templates are defined only in this source file, so a further Sym needs its own
// instantiation here.
template class BlockDecoder<uint8_t>;
template class BlockDecoder<uint16_t>;

}  // namespace tarnwell::inflate
