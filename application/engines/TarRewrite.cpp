/*
 * Makes the new tar's file and copies byte ranges of the old one into it. At each header the
 * caller calls reach with its position, which copies the entry kept before, and then keep if this
 * entry stays too; a second keep without a reach between replaces the first. A last reach at the
 * end of the entries copies the final kept one.
 */
#include "engines/TarRewrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cerrno>

#include "model/FileSystemError.h"

namespace tarnwell {

namespace {

constexpr qint64 piece = qint64(1) << 20;
constexpr qint64 cancelEvery = qint64(64) << 20;

}  // namespace

TarOutput::TarOutput(QString path) : path_(std::move(path)) {
  // O_EXCL makes an existing file or link at the path an error, so nothing is overwritten.
  fd_ = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
               0666);
  if (fd_ < 0) throw FileSystemError(path_, errno, QStringLiteral("create"));
}

TarOutput::~TarOutput() {
  ::close(fd_);
}

void TarOutput::remove() {
  ::unlink(QFile::encodeName(path_).constData());
}

TarRawCopy::TarRawCopy(const QString& source, int output, QString outputPath)
    : output_(output), sourcePath_(source), outputPath_(std::move(outputPath)) {
  source_ = ::open(QFile::encodeName(source).constData(), O_RDONLY | O_CLOEXEC);
  if (source_ < 0) throw FileSystemError(source, errno, QStringLiteral("open"));
}

TarRawCopy::~TarRawCopy() {
  if (source_ >= 0) ::close(source_);
}

void TarRawCopy::keep(qint64 position) {
  pending_ = position;
}

void TarRawCopy::reach(qint64 position, Job& job) {
  if (pending_ < 0) return;
  qint64 at = pending_;
  // Cleared first, so a kept entry is copied at most once. After keep(1024), reach(3584) copies
  // bytes 1024 to 3583, 2560 in all.
  pending_ = -1;
  if (position < at) return;
  QByteArray buffer;
  qint64 since = 0;
  while (at < position) {
    const qint64 want = std::min(piece, position - at);
    buffer.resize(qsizetype(want));
    const ssize_t n = ::pread(source_, buffer.data(), size_t(want), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    // Zero means the source ended before position, which is reported as EIO.
    if (n <= 0) throw FileSystemError(sourcePath_, n < 0 ? errno : EIO, QStringLiteral("read"));
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(output_, buffer.constData() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) throw FileSystemError(outputPath_, errno, QStringLiteral("write"));
      done += w;
    }
    at += n;
    since += n;
    if (since > cancelEvery) {
      job.checkCancelled();
      since = 0;
    }
  }
}

}  // namespace tarnwell
