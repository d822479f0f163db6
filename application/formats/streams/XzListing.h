#pragma once

// The plain stream of a TAR in an xz file of several blocks, for a listing
// only, decoded here on several threads with little memory.
//
// The file's index (read with liblzma) gives every block's place in the
// file and in the plain stream. Workers decode whole blocks, each with a
// small output buffer, so every block's check and size is verified as the
// xz program verifies them; of what comes out they keep only what a TAR's
// reader reads while it lists: the records that pass a TAR header's
// checksum, the data after a header of any type that is not a file's own
// (pax and GNU long-name headers and the like), the records an old GNU
// sparse header goes on in, runs of zero
// records (held as their length only), the first bytes of each block and
// of the stream (what format detection reads), and the pieces of a record
// that a block boundary cuts. The rest, the files' contents, is dropped.
//
// The reader is given the kept bytes and skips the rest: next() gives
// pieces of kept bytes only, and skip() moves past anything. A reader that
// asks for bytes that were dropped gets none: the stream fails as not about
// its data (Fault::notAboutTheData), and the listing is read again the
// ordinary way. So a listing read this way holds exactly what one read over
// the whole stream holds, or is not made this way.
//
// A block whose data or check is wrong fails the stream as damaged, when
// the reader reaches it or at the end (finish(), which judges the blocks
// up to its bound past the reader's end, as the other ways do, and leaves
// the rest undecoded); one whose filters or
// check this liblzma lacks, memory that cannot be had, an index that
// cannot be read (a truncated file, a file that is not one xz stream or
// several) are not about the data: start() gives none, or the stream fails
// so, and the ordinary way judges the file.
//
// Memory: each worker holds its block decoder (the block's dictionary), a
// 256 KiB output buffer and 256 KiB of input, its share of a bound for them
// all (a block that needs more is left to the xz program); workers start no
// block more
// than a few blocks ahead of the reader, and what they kept of a block is
// dropped once the reader is past it.
//
// Threads: the workers and the reader's thread share the block table under
// one lock. next() and skip() are called from one thread at a time.

#include <QString>
#include <QtGlobal>

#include <memory>

#include "formats/streams/Decompressor.h"

namespace tarnwell {

class XzListing final : public Decompressor {
public:
  // For tests: sizes shrunk so that small inputs show the edge cases.
  struct Tuning {
    // Bytes kept at the start of every block, and of the stream.
    qint64 blockHead = qint64(64) << 10;
    qint64 streamHead = qint64(1) << 20;
    // At most this many bytes kept after one header whose data the reader
    // reads (beyond it, the reader is refused and the listing read again).
    qint64 headerData = qint64(16) << 20;
    // Workers at most; 0: one per usable core.
    int workers = 0;
  };

  // The stream of the xz file at `path`, when it has at least two blocks
  // and its index can be read; none otherwise.
  static std::unique_ptr<XzListing> start(const QString& path, const Tuning& tuning);
  static std::unique_ptr<XzListing> start(const QString& path) { return start(path, Tuning{}); }

  ~XzListing() override;

  qsizetype next(const char** piece) override;
  qint64 skip(qint64 bytes) override;
  bool skips() const override { return true; }
  int threads() const override;

  // The plain stream's size, as the index gives it.
  qint64 plainSize() const;
  // The most bytes of kept data held at once, by the blocks decoded and not
  // yet passed by the reader.
  qint64 heldPeak() const;

  struct State;

protected:
  void abandon() override;
  // Waits for every block still being decoded, and judges them all.
  bool drain(qint64 beyond) override;

private:
  explicit XzListing(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace tarnwell
