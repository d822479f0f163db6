#pragma once

#include <QString>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "formats/streams/Decompressor.h"
#include "model/Run.h"

namespace tarnwell {

class Job;

// What compresses an archive's stream on several cores: gzip and xz here in
// this process (ParallelDeflate; liblzma's threaded encoder), bzip2 by the
// program lbzip2 (else by libbz2 here, on one thread). Without any of them
// libarchive's filters compress as they always did.
struct CompressorTools {
  std::optional<QString> bzip2;  // lbzip2
  // gzip, xz (and bzip2 without lbzip2) compressed in this process.
  bool here = false;

  bool any() const { return bzip2 || here; }
  bool operator==(const CompressorTools&) const = default;

  // The programs found in `places` (Run::findTool, never PATH), with the
  // compression here.
  static CompressorTools find(const Run::ToolPlaces& places);
  // The programs found where setPlaces() says, else in the standard places,
  // with the compression here.
  static CompressorTools current();
  // For every lookup that follows, from any thread; none goes back to the
  // standard places. `here` false leaves everything without a program to
  // libarchive. Tests hide the programs with it, or give stand-ins.
  static void setPlaces(std::optional<Run::ToolPlaces> places, bool here = true);
};

// The compressing end of a stream that is written once, from start to end:
// the bytes handed to write() in order, compressed (or not) into a file the
// caller has open, as one standard single-member (single-stream) file that
// every tool reads. New archives, Save As and the changed copy of a
// compressed TAR are written through it, so that how the stream is
// compressed can change without the TAR code knowing.
//
// gzip, xz and bzip2 are compressed on several cores where CompressorTools
// give a way (ParallelDeflate; liblzma's threaded encoder, whose blocks each
// start without the dictionary of the one before, as xz -T0 makes them;
// lbzip2), else by libarchive's filters on one thread. The level means what
// it means for gzip, xz and bzip2 (0 to 9; bzip2 takes 1 for 0).
//
// A program (lbzip2) gets the bytes on a pipe and writes the file itself; it
// stays in this process's group, so that whatever ends this process's run
// (Stop, a ceiling, no progress) ends it too, with this process's memory
// ceiling, killed when this process dies. It is judged by its exit status
// once all of the stream was given: a compressor that fails fails the
// write.
//
// Memory: the compressors here size their threads to a quarter of this
// process's data ceiling at most (ParallelDeflate::memoryFor, liblzma's own
// account of its encoder).
//
// Errors are thrown: the file system's for a failed write, ArchiveError for
// a compressor that fails; after a throw every call throws. Not copyable;
// one thread at a time.
class StreamCompressor {
public:
  using Kind = Decompressor::Kind;

  // A compressor of the given kind at `level` (0 to 9, as CreateOptions
  // takes it; each kind clamps it to what it has) writing to `fd`, which
  // stays the caller's; none: the bytes go to the file as they are. `path`
  // names the file in messages. On several cores where `tools` give a way.
  static std::unique_ptr<StreamCompressor> start(std::optional<Kind> kind, int level, int fd,
                                                 const QString& path, const CompressorTools& tools = {});
  // One of the compressors on several cores, or none when `tools` give none
  // for the kind or it cannot be started (libarchive's own filter then
  // serves).
  static std::unique_ptr<StreamCompressor> startOnCores(Kind kind, int level, int fd, const QString& path,
                                                        const CompressorTools& tools);

  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;
  // Abandons what is not finished: the threads stop, a program is killed.
  virtual ~StreamCompressor();

  virtual void write(const char* data, qsizetype size) = 0;
  // The end of the stream: what is held back is compressed and written, and
  // the compressor judged.
  virtual void finish() = 0;
  // What compresses: "zlib", "liblzma", "libbz2", the program's path,
  // "libarchive" (its filter on one thread) or nothing.
  virtual QString compressor() const = 0;

  // Work that shows no bytes. liblzma's threaded encoder takes in a whole
  // block (192 MiB at level 9) and gives nothing out until the block is
  // done, which takes minutes; meanwhile nothing is read or written. So
  // while it works so, it tells each progressInterval() in which it read
  // and wrote nothing, and only when it compressed more since it last told,
  // how many bytes of the stream it has compressed (`done`) of those handed
  // to it so far (`given`); on the writer's thread. Only work really done is told, never
  // time passing, so an encoder that is stuck tells nothing. In the
  // libarchive helper the status goes out on its pipe, and that is what
  // tells the runner, which ends a run that reads and writes nothing for
  // RunLimits::stallTimeout, that the helper is at work. The other
  // compressors never go without writing for long and tell nothing.
  using Progress = std::function<void(quint64 done, quint64 given)>;
  void onProgress(Progress progress) { progress_ = std::move(progress); }
  // The same, as the job's status: "Compressing… 45%".
  void reportTo(Job& job);
  static std::chrono::milliseconds progressInterval();
  // For every compressor started afterwards, from any thread; none goes back
  // to one second. Tests shorten it.
  static void setProgressInterval(std::optional<std::chrono::milliseconds> interval);

protected:
  StreamCompressor() = default;
  void progressed(quint64 done, quint64 given) {
    if (progress_) progress_(done, given);
  }

private:
  Progress progress_;
};

}  // namespace tarnwell
