/*
 * Rewrites a new-style cpio in place as the dialect with checksums, and tells whether a file
 * already begins with that magic. The walk goes header by header: it reads the fixed header and
 * the name, sums a regular file's content, writes the header back and steps to the next one. Only
 * headers are written and their length stays the same, so no offset in the archive moves. Once the
 * first header is rewritten, a second run over the same file is refused there.
 */
#include "formats/cpio/CpioChecksums.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell {

namespace {

constexpr qint64 headerSize = 110;
constexpr qint64 pieceSize = 1 << 20;

struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Rounds up to a multiple of four: 114 becomes 116, and 116 stays as it is.
qint64 alignedTo4(qint64 at) {
  return (at + 3) & ~qint64(3);
}

// The field of eight hex digits at `at` of the header.
std::optional<quint32> hexField(const char* header, int at) {
  bool ok = false;
  const quint32 value = QByteArray(header + at, 8).toUInt(&ok, 16);
  if (!ok) return std::nullopt;
  return value;
}

// One pread may return less than was asked, so this loops until `length` bytes are in; 0 means the
// file ended first.
void readAll(int fd, char* into, qint64 length, qint64 at, const QString& path) {
  while (length > 0) {
    const ssize_t n = ::pread(fd, into, size_t(length), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(path, QStringLiteral("read"));
    if (n == 0) throw ArchiveError::failed(QStringLiteral("The cpio archive written ends early."));
    into += n;
    length -= n;
    at += n;
  }
}

void writeAll(int fd, const char* from, qint64 length, qint64 at, const QString& path) {
  while (length > 0) {
    const ssize_t n = ::pwrite(fd, from, size_t(length), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
    from += n;
    length -= n;
    at += n;
  }
}

ArchiveError notNewStyle() {
  return ArchiveError::failed(
      QStringLiteral("libarchive wrote no new-style cpio, so its checksums could not be added."));
}

}  // namespace

bool CpioChecksums::carriedBy(const QString& path) {
  const Descriptor file{::open(NativeNames::encode(path).constData(), O_RDONLY | O_CLOEXEC)};
  char magic[6] = {};
  return file.fd >= 0 && ::read(file.fd, magic, sizeof magic) == ssize_t(sizeof magic) &&
         QByteArray(magic, sizeof magic) == "070702";
}

void CpioChecksums::addTo(const QString& path, Job& job) {
  const Descriptor file{::open(NativeNames::encode(path).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW)};
  if (file.fd < 0) throw FileSystemError::fromErrno(path, QStringLiteral("open"));
  std::unique_ptr<char[]> piece(new char[pieceSize]);
  qint64 at = 0;
  for (;;) {
    job.checkCancelled();
    char header[headerSize];
    readAll(file.fd, header, headerSize, at, path);
    if (QByteArray(header, 6) != "070701") throw notNewStyle();
    const std::optional<quint32> mode = hexField(header, 14);
    const std::optional<quint32> size = hexField(header, 54);
    const std::optional<quint32> nameSize = hexField(header, 94);
    // The name size counts the closing NUL, so it is at least 1, which chopped(1) below relies on.
    if (!mode || !size || !nameSize || *nameSize == 0) throw notNewStyle();
    QByteArray name(qsizetype(*nameSize), '\0');
    readAll(file.fd, name.data(), *nameSize, at + headerSize, path);
    // With `at` 0 and a name size of 4, 110 + 4 = 114 puts the content at 116; 5 bytes of it end
    // at 121, and the next header is at 124.
    const qint64 data = alignedTo4(at + headerSize + *nameSize);
    // The sum of the bytes of a regular file's content, as cpio -H crc
    // gives it.
    quint32 sum = 0;
    if ((*mode & 0170000) == 0100000) {
      for (qint64 done = 0; done < *size;) {
        const qint64 n = std::min<qint64>(pieceSize, *size - done);
        readAll(file.fd, piece.get(), n, data + done, path);
        // Through uchar a byte 0xFF adds 255, not -1; the sum wraps at 32 bits, so it fits eight
        // hex digits.
        for (qint64 i = 0; i < n; ++i) sum += quint32(uchar(piece[i]));
        done += n;
      }
    }
    const QByteArray check = QByteArray::number(sum, 16).toUpper().rightJustified(8, '0');
    std::memcpy(header, "070702", 6);
    std::memcpy(header + 102, check.constData(), 8);
    writeAll(file.fd, header, headerSize, at, path);
    // Checked after the write, so that the trailer's header gets the new magic too.
    if (name.chopped(1) == "TRAILER!!!") break;
    at = alignedTo4(data + *size);
  }
  // A delayed write error can still be reported here, whereas Descriptor drops the result of
  // close.
  if (::fsync(file.fd) != 0) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
}

}  // namespace tarnwell
