#pragma once

#include <QString>
#include <QtGlobal>
#include <memory>
#include <optional>

#include "engines/Decompressor.h"

namespace tarnwell {

// The compressing end of a stream that is written once, from start to end:
// the bytes handed to write() in order, compressed (or not) into a file the
// caller has open. The changed copy of a compressed TAR is written through
// it, so that how the stream is compressed (by libarchive's filters here, on
// one thread) can change without the TAR code knowing.
//
// Errors are thrown: the file system's for a failed write, ArchiveError for
// a compressor that fails. Not copyable; one thread at a time.
class StreamCompressor {
public:
  // A compressor of the given kind at `level` (0 to 9, as CreateOptions
  // takes it; each kind clamps it to what it has) writing to `fd`, which
  // stays the caller's; none: the bytes go to the file as they are. `path`
  // names the file in messages.
  static std::unique_ptr<StreamCompressor> start(std::optional<Decompressor::Kind> kind, int level, int fd,
                                                 const QString& path);

  StreamCompressor(const StreamCompressor&) = delete;
  StreamCompressor& operator=(const StreamCompressor&) = delete;
  virtual ~StreamCompressor() = default;

  virtual void write(const char* data, qsizetype size) = 0;
  // The end of the stream: what is held back is compressed and written.
  virtual void finish() = 0;

protected:
  StreamCompressor() = default;
};

}  // namespace tarnwell
