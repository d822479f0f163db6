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

// The programs that decompress a stream faster than libarchive's own
// filters do, on cores of their own: igzip (else pigz) for gzip, lbzip2 for
// bzip2, xz (several threads) for xz, zstd for zstd. None is needed: without
// them libarchive decompresses as it always does.
struct DecompressorTools {
  std::optional<QString> gzip;
  std::optional<QString> bzip2;
  std::optional<QString> xz;
  std::optional<QString> zstd;

  bool any() const { return gzip || bzip2 || xz || zstd; }
  bool operator==(const DecompressorTools&) const = default;

  // The programs found in `places` (Run::findTool, never PATH).
  static DecompressorTools find(const Run::ToolPlaces& places);
  // The programs found where setPlaces() says, else in the standard places.
  static DecompressorTools current();
  // For every lookup that follows, from any thread; none goes back to the
  // standard places. Tests hide the programs with it.
  static void setPlaces(std::optional<Run::ToolPlaces> places);
};

// A compressed file read as its plain stream, decompressed by one of those
// programs in a process of its own: the file on the program's standard
// input (never its name on a command line), the plain stream on a pipe.
//
// The program stays in this process's group, so that whatever ends this
// process's run (Stop, a ceiling, no progress) ends the program with it; it
// inherits this process's memory ceiling, and it is killed when this
// process dies. The stream is judged whole only by the program's exit
// status once it has written all of it: a truncated or damaged stream makes
// the program fail, even when what came out before looked complete.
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

  // Starts the program for the compression the file at `path` has; none
  // when it is not compressed, no program for it is given, or it cannot be
  // started (libarchive then reads it alone).
  static std::unique_ptr<Decompressor> start(const QString& path, const DecompressorTools& tools);

  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  // Kills the program when it still runs, and reaps it.
  ~Decompressor();

  // Reads up to `size` bytes of the plain stream; 0 at its end, -1 when
  // the stream cannot be had (failed() is then true). At the end the
  // program's exit status is judged: one that failed makes the end a -1.
  qsizetype read(char* into, qsizetype size);
  // The reader found the end of what it reads: the rest of the stream is
  // read and dropped, and the program's status judged. Throws nothing;
  // false when the program failed. A stream that goes on for more than
  // `beyond` bytes after the reader's end is no concern of the reader's:
  // the program is ended there and the stream counts as whole.
  bool finish(qint64 beyond = qint64(64) << 20);
  // The program failed (or the stream could not be read).
  bool failed() const { return failed_; }
  Kind kind() const { return kind_; }
  // What a gzip stream's header says of the file it holds, which
  // libarchive's own filter gives the entry of a single compressed file:
  // its date (when not 0) and its name.
  std::optional<qint64> storedTime() const { return storedTime_; }
  std::optional<QByteArray> storedName() const { return storedName_; }

private:
  Decompressor(Kind kind, pid_t pid, int out) : kind_(kind), pid_(pid), out_(out) {}
  // Reaps the program; judges its status.
  void reap(bool killFirst);

  const Kind kind_;
  pid_t pid_;
  int out_;
  bool ended_ = false;
  bool failed_ = false;
  std::optional<qint64> storedTime_;
  std::optional<QByteArray> storedName_;
};

}  // namespace tarnwell
