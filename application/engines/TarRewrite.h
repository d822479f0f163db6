#pragma once

#include <QString>
#include <QtGlobal>

#include "model/Job.h"

namespace tarnwell {

// The changed tar's file, made anew (never through a link) and closed with
// this object; `remove` takes it away again after a failure.
class TarOutput {
public:
  // Throws the file system's error when the file cannot be made.
  explicit TarOutput(QString path);
  ~TarOutput();
  TarOutput(const TarOutput&) = delete;
  TarOutput& operator=(const TarOutput&) = delete;

  int fd() const { return fd_; }
  void remove();

private:
  QString path_;
  int fd_ = -1;
};

// The bytes of an uncompressed tar's entries copied as they stand into the
// changed tar (header blocks, extended headers, data and padding), for the
// entries a change leaves alone: libarchive's writer would drop what it has
// no use for (access and change times, fractions of seconds, extended header
// fields it does not know). The edit walks the original with libarchive and
// writes the other entries through libarchive's writer on the same
// descriptor, unblocked, so that both kinds come out in order.
class TarRawCopy {
public:
  // Reads `source`; writes at the current offset of `output` (a descriptor
  // the caller owns). Throws the file system's error when `source` cannot be
  // opened.
  TarRawCopy(const QString& source, int output, QString outputPath);
  ~TarRawCopy();
  TarRawCopy(const TarRawCopy&) = delete;
  TarRawCopy& operator=(const TarRawCopy&) = delete;

  // The reader stands at a header that begins at `position` of the source
  // (or at the end of the entries): the entry kept before it, if any, is
  // copied now, up to there. Reads the Job's cancelled flag every 64 MiB.
  void reach(qint64 position, Job& job);
  // The entry whose header begins at `position` is copied as it stands.
  void keep(qint64 position);

private:
  int source_ = -1;
  int output_;
  QString sourcePath_;
  QString outputPath_;
  qint64 pending_ = -1;
};

}  // namespace tarnwell
