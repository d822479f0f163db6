#pragma once

#include <archive.h>

#include <QString>

#include <exception>
#include <memory>

#include "formats/streams/StreamCompressor.h"

namespace tarnwell {

// A libarchive writer whose bytes go through a StreamCompressor into a
// file, in place of libarchive's own compression filter: the writer makes
// the plain archive (its format, its options, no filter), the compressor
// makes the compressed file of it. Closing the writer finishes the
// compressor and judges it; a failure of it is the writer's failure.
//
// The writer's own thread only; one object per writer.
class CompressedOutput {
public:
  // Opens `writer` onto `fd` (taken over, closed when the writer closes)
  // through `compressor`. Throws the writer's error.
  static std::shared_ptr<CompressedOutput> open(archive* writer, std::unique_ptr<StreamCompressor> compressor,
                                                int fd, const QString& path);
  ~CompressedOutput();
  CompressedOutput(const CompressedOutput&) = delete;
  CompressedOutput& operator=(const CompressedOutput&) = delete;

  // The writer is being thrown away: nothing more is compressed, the
  // compressor is stopped and the file closed as it is.
  void abandon();
  // The same, before the writer is freed: its failure is no longer told.
  void release();

  // The error that failed the writer's last call here (the file's or the
  // compressor's own, as it was thrown), or none. Any thread.
  static std::exception_ptr failureOf(archive* writer);

private:
  CompressedOutput(archive* writer, std::unique_ptr<StreamCompressor> compressor, int fd, QString path);
  static la_ssize_t written(archive* a, void* self, const void* bytes, size_t size);
  static int closed(archive* a, void* self);
  void fail(archive* a);

  archive* const writer_;
  std::unique_ptr<StreamCompressor> compressor_;
  int fd_;
  const QString path_;
  bool opened_ = false;
  bool abandoned_ = false;
  std::exception_ptr failure_;
};

}  // namespace tarnwell
