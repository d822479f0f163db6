#pragma once

// A deflate (RFC 1951) block decoder that can start at any bit offset of a
// stream and stop at block boundaries, for ParallelInflate. It writes symbols
// of type Sym into a caller's buffer that also holds the history the
// back-references may reach: with Sym = uint16_t the history can be made of
// markers (256 + position in an unknown 32 KiB window), which back-references
// copy like any byte, so that a region can be decoded before the output that
// precedes it is known.
//
// The decoder is memory-safe on any input: every table lookup is bounded, a
// distance past the history is an error, over-subscribed or incomplete codes
// are refused (as zlib refuses them), and it never reads past the input it is
// given. It can stop between any two symbols (output full, input short) and
// resume later with more input or room.

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tarnwell::inflate {

// Bytes of the compressed file: data[0..size) are the file's bytes from
// firstByte on; atEnd says nothing follows them.
struct Input {
  const uint8_t* data = nullptr;
  size_t size = 0;
  uint64_t firstByte = 0;
  bool atEnd = false;
};

enum class Step {
  boundary,    // at a block boundary at or past the stop offset
  streamEnd,   // the final block ended (bitPos() is just after it)
  outputFull,  // no room for the next symbol
  needInput,   // the input ends inside the next unit; give more from bitPos()/8
  invalid,     // not a valid deflate stream
  truncated,   // the input ends inside the next unit, and there is no more (atEnd)
  stopped,     // the stop flag was seen
};

// A canonical Huffman code as a two-level lookup table indexed by the next
// bits of the stream (least significant first).
class HuffmanTable {
public:
  static constexpr unsigned kCapacity = 2048;
  // Builds the table. Refuses over-subscribed codes, lengths above 15 and
  // incomplete codes other than a single code of length 1 (and refuses any
  // incomplete code when `complete` is asked). All lengths zero give a table
  // whose every lookup is invalid.
  bool build(const uint8_t* lengths, unsigned count, unsigned rootBits, bool complete);

  // An entry: bit 31 clear: symbol in bits 0..15, code length in 16..23 (0:
  // no such code). Bit 31 set: a second-level table at offset bits 0..15 of
  // 1 << (bits 16..23) entries, indexed by the bits after the root bits.
  uint32_t entries[kCapacity];
  unsigned root = 0;
};

template <typename Sym>
class BlockDecoder {
public:
  // The next unit read is a block header at `bitPos` (absolute in the file).
  void reset(uint64_t bitPos);
  uint64_t bitPos() const { return pos_; }
  bool insideBlock() const { return inBlock_; }

  // Reads the block header at bitPos and keeps it only when it is a
  // non-final dynamic-Huffman block with valid trees and an end-of-block
  // code: the test for a block start found by searching.
  bool startDynamicAt(const Input& in, uint64_t bitPos);

  // Decodes into out[outPos..outEnd) (moving outPos on). Back-references may
  // reach out[historyStart..outPos). `out` must have 32 elements of room
  // past outEnd. Stops at the first block boundary at or past stopAt.
  Step run(const Input& in, Sym* out, size_t& outPos, size_t outEnd, size_t historyStart, uint64_t stopAt,
           const std::atomic<bool>* stop = nullptr);

private:
  Step readHeader(const Input& in);
  Step copyStored(const Input& in, Sym* out, size_t& outPos, size_t outEnd);
  Step decodeHuffman(const Input& in, Sym* out, size_t& outPos, size_t outEnd, size_t historyStart);

  uint64_t pos_ = 0;
  bool inBlock_ = false;
  bool final_ = false;
  bool stored_ = false;
  bool fixed_ = false;
  uint32_t storedLeft_ = 0;
  HuffmanTable lit_;
  HuffmanTable dist_;
};

// A cheap first test of a bit offset: a non-final dynamic block whose counts
// are in range and whose code-length code is complete.
bool maybeDynamicHeader(const Input& in, uint64_t bitPos);

extern template class BlockDecoder<uint8_t>;
extern template class BlockDecoder<uint16_t>;

}  // namespace tarnwell::inflate
