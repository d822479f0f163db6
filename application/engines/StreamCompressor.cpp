/*
 * Writes one stream to an open descriptor, either unchanged or through a libarchive filter. start
 * picks the implementation; the caller then hands over the bytes in order with write and ends with
 * finish, which for the filtered kind flushes what the compressor still holds. Both kinds loop
 * until a whole piece is taken and throw on failure, and neither closes the descriptor.
 */
#include "engines/StreamCompressor.h"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>

#include <QStringList>
#include <algorithm>
#include <cerrno>

#include "engines/LibArchiveReading.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {

namespace {

// The bytes as they are.
class PlainWrites final : public StreamCompressor {
public:
  PlainWrites(int fd, QString path) : fd_(fd), path_(std::move(path)) {}

  void write(const char* data, qsizetype size) override {
    while (size > 0) {
      // A write may take fewer bytes than asked, so the loop moves on by what was taken; one
      // interrupted by a signal is repeated from the same place.
      const ssize_t n = ::write(fd_, data, size_t(size));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileSystemError(path_, errno, QStringLiteral("write"));
      data += n;
      size -= n;
    }
  }
  void finish() override {}

private:
  int fd_;
  QString path_;
};

// One stream through one of libarchive's write filters, as its raw format
// writes a single file.
class LibArchiveFilter final : public StreamCompressor {
public:
  LibArchiveFilter(Decompressor::Kind kind, int level, int fd, const QString& path) : path_(path) {
    writer_ = archive_write_new();
    if (!writer_) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    const int n = std::clamp(level, 0, 9);
    QString filter, option;
    switch (kind) {
      case Decompressor::Kind::gzip:
        filter = QStringLiteral("gzip");
        option = QStringLiteral("gzip:compression-level=") + QString::number(n);
        break;
      case Decompressor::Kind::bzip2:
        filter = QStringLiteral("bzip2");
        // bzip2 has no level 0, so 0 becomes 1.
        option = QStringLiteral("bzip2:compression-level=") + QString::number(std::max(n, 1));
        break;
      case Decompressor::Kind::xz:
        filter = QStringLiteral("xz");
        option = QStringLiteral("xz:compression-level=") + QString::number(n);
        break;
      case Decompressor::Kind::zstd:
        // zstd's own scale; its default where anything is asked for.
        filter = QStringLiteral("zstd");
        // Level 0 gives 1; levels 1 to 9 all give 3.
        option = QStringLiteral("zstd:compression-level=") + QString::number(n < 1 ? 1 : 3);
        break;
    }
    // The order matters: the option names its filter, so the filter must be added first, and the
    // settings must precede the open. Zero bytes per block turns off output blocking.
    if (archive_write_set_format_raw(writer_) != ARCHIVE_OK ||
        archive_write_add_filter_by_name(writer_, filter.toUtf8().constData()) != ARCHIVE_OK ||
        archive_write_set_options(writer_, option.toUtf8().constData()) != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(writer_, 0) != ARCHIVE_OK ||
        archive_write_open_fd(writer_, fd) != ARCHIVE_OK)
      fail();
    // libarchive takes data only after an entry header; the raw format wants a regular file and
    // puts neither this name nor the mode into the output.
    archive_entry* entry = archive_entry_new();
    if (!entry) throw ArchiveError::failed(QStringLiteral("libarchive could not start."));
    archive_entry_set_pathname(entry, "stream");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    const int result = archive_write_header(writer_, entry);
    archive_entry_free(entry);
    if (result < ARCHIVE_WARN) fail();
  }
  ~LibArchiveFilter() override { archive_write_free(writer_); }

  void write(const char* data, qsizetype size) override {
    while (size > 0) {
      const la_ssize_t n = archive_write_data(writer_, data, size_t(size));
      // Zero counts as a failure too, since the loop would otherwise never end.
      if (n <= 0) fail();
      data += n;
      size -= n;
    }
  }
  void finish() override {
    // Closing writes the filter's last bytes, so an error may first show here; the destructor
    // ignores the result of its own free.
    if (archive_write_close(writer_) != ARCHIVE_OK) fail();
  }

private:
  [[noreturn]] void fail() {
    const int error = archive_errno(writer_);
    if (error > 0 && error != ENOSPC && error != EDQUOT && archive_error_string(writer_) == nullptr)
      throw FileSystemError(path_, error, QStringLiteral("write"));
    throw reading::readError(writer_);
  }

  archive* writer_ = nullptr;
  QString path_;
};

}  // namespace

std::unique_ptr<StreamCompressor> StreamCompressor::start(std::optional<Decompressor::Kind> kind, int level,
                                                          int fd, const QString& path) {
  if (!kind) return std::make_unique<PlainWrites>(fd, path);
  return std::make_unique<LibArchiveFilter>(*kind, level, fd, path);
}

}  // namespace tarnwell
