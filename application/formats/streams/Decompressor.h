#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "model/ArchiveError.h"
#include "model/ArchiveFormat.h"
#include "model/Run.h"

namespace tarnwell {

// What decompresses a stream faster than libarchive's own filters do, on
// cores of their own: ISA-L in this process for gzip (else the program igzip
// or pigz), and the programs lbzip2 for bzip2, xz (several threads) for xz,
// zstd for zstd. None is needed: without them libarchive decompresses as it
// always does.
struct DecompressorTools {
  std::optional<QString> gzip;
  std::optional<QString> bzip2;
  std::optional<QString> xz;
  std::optional<QString> zstd;
  // gzip inflated here, by ISA-L on a thread of its own (before any gzip
  // program): no process, no pipe between it and the reader.
  bool inflate = false;
  // No decompressor at all, not even inline: libarchive reads the file
  // itself (for a stream that no decompressor takes, for reasons not about
  // its data).
  bool direct = false;

  bool any() const { return gzip || bzip2 || xz || zstd || inflate; }
  bool operator==(const DecompressorTools&) const = default;

  // The programs found in `places` (Run::findTool, never PATH).
  static DecompressorTools find(const Run::ToolPlaces& places);
  // The programs found where setPlaces() says, else in the standard places
  // with gzip inflated here.
  static DecompressorTools current();
  // For every lookup that follows, from any thread; none goes back to the
  // standard places, and gzip is inflated here only with `inflate`. Tests
  // hide the programs with it, or choose which one serves.
  static void setPlaces(std::optional<Run::ToolPlaces> places, bool inflate = false);
};

// A compressed file read as its plain stream, decompressed beside the
// reader: by one of those programs in a process of its own (the file on the
// program's standard input, never its name on a command line; the plain
// stream on a pipe), or for gzip by ISA-L on a thread of this process. Or
// inline, on the reader's own thread (startInline): zlib for gzip, and
// libarchive's own filters for the rest, which is how the stream is read
// when none of those serves.
//
// A program stays in this process's group, so that whatever ends this
// process's run (Stop, a ceiling, no progress) ends the program with it; it
// inherits this process's memory ceiling, and it is killed when this
// process dies. The stream is judged whole only once all of it was given:
// by the program's exit status and words, or by the checks of every gzip
// member's trailer (and, inline, of every block and stream libarchive's
// filters check). A truncated or damaged stream fails, even when what came
// out before looked complete, and fault() tells whether its data is to
// blame.
//
// One thread at a time; not copyable.
class Decompressor {
public:
  enum class Kind { gzip, bzip2, xz, zstd, other };

  // Why the stream failed.
  enum class Fault {
    none,
    // Its compressed data is not valid, or a check it carries (a CRC, a
    // length) does not match what came out: the archive is damaged.
    damaged,
    // It ends inside a member or block: the archive is damaged, and what
    // came out before the end is what it holds.
    endsEarly,
    // Nothing is known of its data: a program that could not start, ran out
    // of memory or was ended, a read error, or bytes this way does not take
    // (a header it does not know, bytes after the last member). The stream
    // is read again another way.
    notAboutTheData,
  };

  // The compression a file beginning with `head` has, by its magic bytes.
  static std::optional<Kind> kindOf(const QByteArray& head);
  // Whether archives of the format may be read through a decompressor: the
  // compressed TARs and single compressed files, and TARs (which may turn
  // out to be compressed).
  static bool mayServe(ArchiveFormat format);

  // Starts decompressing the file at `path` the way `tools` give for its
  // compression; none when it is not compressed, nothing for it is given,
  // or it cannot be started (it is then decompressed inline).
  static std::unique_ptr<Decompressor> start(const QString& path, const DecompressorTools& tools);
  // Starts decompressing the file at `path` on the caller's thread: zlib
  // for gzip (every member's CRC-32 and length checked, a header of any
  // length, zero bytes after the last member and other bytes that start no
  // member taken as the end, as gzip and libarchive take them), libarchive's
  // filters for every other compression it knows. None when the file is not
  // compressed or cannot be opened (libarchive then reads the file itself).
  // Defined in InlineDecompressor.cpp.
  static std::unique_ptr<Decompressor> startInline(const QString& path);
  // For a listing only: the stream of a TAR in an xz file of several blocks,
  // decoded here on several threads, with only what a TAR's reader reads
  // while it lists kept (XzListing); none for any other file, or when the
  // fast way for xz is not to be taken. A reader that asks for more fails
  // it as not about the data. Defined in XzListing.cpp.
  static std::unique_ptr<Decompressor> startListing(const QString& path, const DecompressorTools& tools);

  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Ends the decompression when it still runs.
  virtual ~Decompressor();

  // The next piece of the plain stream, valid until the next call: its
  // size; 0 at its end, -1 when the stream cannot be had (failed() is then
  // true). At the end the stream is judged: one that failed makes the end
  // a -1.
  virtual qsizetype next(const char** piece) = 0;
  // Whether the reader may skip bytes it does not read (skip()), and must:
  // a stream that keeps only what a reader reads gives nothing else.
  virtual bool skips() const { return false; }
  // Moves past up to `bytes` bytes of the plain stream without reading
  // them; how many (fewer only at the stream's end), -1 when it failed.
  virtual qint64 skip(qint64 bytes) {
    (void)bytes;
    return -1;
  }
  // The reader found the end of what it reads: the rest of the stream is
  // read and dropped, and the stream judged. Throws nothing; false when it
  // failed. A stream that goes on for more than `beyond` bytes after the
  // reader's end is no concern of the reader's: the decompression is ended
  // there and the stream counts as whole.
  bool finish(qint64 beyond = qint64(64) << 20);
  // The decompression failed (or the stream could not be read).
  bool failed() const { return failed_; }
  // Why; none while it has not failed.
  Fault fault() const { return fault_; }
  // What was wrong, in a sentence of ours ("The compressed data ends
  // early."), and what the program said, for the details; empty while it
  // has not failed.
  const QString& faultText() const { return faultText_; }
  const QString& faultDetails() const { return faultDetails_; }
  // The damage the stream was found to have, as the reader tells it: proven
  // (a reader that reads the archive without an error did not look), with
  // `entry`, the one being read when the stream ended early, named as the one
  // that could not be read (for a stream whose data is wrong no entry is:
  // what came out before the fault was found is not known to be right
  // either). None when the stream has not failed or its failure is not about
  // its data.
  std::optional<ArchiveError> damage(const QString& entry = QString()) const;
  Kind kind() const { return kind_; }
  // The threads of this process that decompress for the reader: none for
  // a program, one for ISA-L, the workers of a large gzip file.
  virtual int threads() const = 0;
  // What a gzip stream's header says of the file it holds, which
  // libarchive's own filter gives the entry of a single compressed file:
  // its date (when not 0) and its name.
  std::optional<qint64> storedTime() const { return storedTime_; }
  std::optional<QByteArray> storedName() const { return storedName_; }

protected:
  explicit Decompressor(Kind kind) : kind_(kind) {}
  // Ends the decompression early, the stream counting as whole.
  virtual void abandon() = 0;
  // finish()'s work once the stream has not ended: reads the rest and
  // drops it, up to `beyond` bytes.
  virtual bool drain(qint64 beyond);
  // The stream failed: failed() becomes true with this fault and its text.
  void setFault(Fault fault, QString details = QString());
  // Takes the stored date and name from a gzip stream's first bytes.
  void readGzipHeaderFacts(const char* head, qsizetype size);
  // A file's first bytes, read without moving its offset.
  struct Head {
    char bytes[4096] = {};
    qsizetype size = 0;
  };
  // Opens the file at `path` for reading and reads its head; -1 when it
  // cannot be opened.
  static int openWithHead(const QString& path, Head& head);

  const Kind kind_;
  bool ended_ = false;
  bool failed_ = false;

private:
  Fault fault_ = Fault::none;
  QString faultText_;
  QString faultDetails_;
  std::optional<qint64> storedTime_;
  std::optional<QByteArray> storedName_;
};

}  // namespace tarnwell
