#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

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
// stream on a pipe), or for gzip by ISA-L on a thread of this process.
//
// A program stays in this process's group, so that whatever ends this
// process's run (Stop, a ceiling, no progress) ends the program with it; it
// inherits this process's memory ceiling, and it is killed when this
// process dies. The stream is judged whole only once all of it was given:
// by the program's exit status, or by the checks of every gzip member's
// trailer. A truncated or damaged stream fails, even when what came out
// before looked complete.
//
// One thread at a time; not copyable.
class Decompressor {
public:
  enum class Kind { gzip, bzip2, xz, zstd };

  // The compression a file beginning with `head` has, by its magic bytes.
  static std::optional<Kind> kindOf(const QByteArray& head);
  // Whether archives of the format may be read through a decompressor: the
  // compressed TARs and single compressed files, and TARs (which may turn
  // out to be compressed).
  static bool mayServe(ArchiveFormat format);

  // Starts decompressing the file at `path` the way `tools` give for its
  // compression; none when it is not compressed, nothing for it is given,
  // or it cannot be started (libarchive then reads it alone).
  static std::unique_ptr<Decompressor> start(const QString& path, const DecompressorTools& tools);

  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Ends the decompression when it still runs.
  virtual ~Decompressor();

  // The next piece of the plain stream, valid until the next call: its
  // size; 0 at its end, -1 when the stream cannot be had (failed() is then
  // true). At the end the stream is judged: one that failed makes the end
  // a -1.
  virtual qsizetype next(const char** piece) = 0;
  // The reader found the end of what it reads: the rest of the stream is
  // read and dropped, and the stream judged. Throws nothing; false when it
  // failed. A stream that goes on for more than `beyond` bytes after the
  // reader's end is no concern of the reader's: the decompression is ended
  // there and the stream counts as whole.
  bool finish(qint64 beyond = qint64(64) << 20);
  // The decompression failed (or the stream could not be read).
  bool failed() const { return failed_; }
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

  const Kind kind_;
  bool ended_ = false;
  bool failed_ = false;

private:
  std::optional<qint64> storedTime_;
  std::optional<QByteArray> storedName_;
};

}  // namespace tarnwell
