#include "formats/archive/ArchiveWriting.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "formats/archive/ArchiveReading.h"
#include "model/ArchiveError.h"

namespace tarnwell::writing {

using reading::isValidUtf8;
using reading::readError;

void throwWriterError(archive* w) {
  const std::exception_ptr failure = CompressedOutput::failureOf(w);
  ArchiveError error = failure ? ArchiveError::failed({}) : readError(w);
  // libarchive's own writes to its file say only "Write error" or "fwrite
  // function failed": the system's reason ("File too large") goes with it.
  const int number = archive_errno(w);
  if (!failure && number > 0 && error.kind() == ArchiveError::Kind::failed) {
    const QString reason = QString::fromLocal8Bit(std::strerror(number));
    if (!error.description().contains(reason))
      error = ArchiveError::failed(error.description() + QStringLiteral(": ") + reason);
  }
  archive_write_fail(w);
  if (failure) std::rethrow_exception(failure);
  throw error;
}

namespace {

struct FileOutput {
  int fd = -1;
  bool owned = false;

  static int opened(archive* a, void* self) {
    auto* out = static_cast<FileOutput*>(self);
    struct stat st {};
    if (::fstat(out->fd, &st) != 0) {
      archive_set_error(a, errno, "Couldn't stat the output");
      return ARCHIVE_FATAL;
    }
    // The archive is never packed into itself.
    if (S_ISREG(st.st_mode)) archive_write_set_skip_file(a, st.st_dev, st.st_ino);
    if (archive_write_get_bytes_in_last_block(a) < 0)
      archive_write_set_bytes_in_last_block(a, S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ||
                                                       S_ISFIFO(st.st_mode) || out->fd == 1
                                                   ? 0
                                                   : 1);
    return ARCHIVE_OK;
  }
  static la_ssize_t written(archive* a, void* self, const void* bytes, size_t size) {
    auto* out = static_cast<FileOutput*>(self);
    for (;;) {
      const ssize_t n = ::write(out->fd, bytes, size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        archive_set_error(a, n < 0 ? errno : EIO, "Write error");
        return -1;
      }
      return la_ssize_t(n);
    }
  }
  static int closed(archive* a, void* self) {
    auto* out = static_cast<FileOutput*>(self);
    if (!out->owned || out->fd < 0) return ARCHIVE_OK;
    const int fd = out->fd;
    out->fd = -1;
    if (::close(fd) != 0 && errno != EINTR) {
      archive_set_error(a, errno, "Write error");
      return ARCHIVE_FATAL;
    }
    return ARCHIVE_OK;
  }
  // Called whether the writer was closed or abandoned.
  static int freed(archive*, void* self) {
    auto* out = static_cast<FileOutput*>(self);
    if (out->owned && out->fd >= 0) ::close(out->fd);
    delete out;
    return ARCHIVE_OK;
  }
};

}  // namespace

int openOnDescriptor(archive* w, int fd, bool owned) {
  auto* out = new FileOutput{fd, owned};
  // The freeing callback has the state from here on, opened or not.
  return archive_write_open2(w, out, FileOutput::opened, FileOutput::written, FileOutput::closed,
                             FileOutput::freed);
}

void writeHeader(archive* w, archive_entry* e, const QString& shownName) {
  const int result = archive_write_header(w, e);
  if (result < ARCHIVE_WARN) throwWriterError(w);
  if (result == ARCHIVE_WARN) {
    const char* text = archive_error_string(w);
    const QString message = text ? QString::fromUtf8(text) : QString();
    // A TAR or cpio keeps a name that is no UTF-8 byte for byte (pax marks
    // it as binary); only the Unicode formats would garble it, and those
    // refuse such names before the header.
    const int format = archive_format(w) & ARCHIVE_FORMAT_BASE_MASK;
    const bool keepsBytes = format == ARCHIVE_FORMAT_TAR || format == ARCHIVE_FORMAT_CPIO;
    if (keepsBytes && message.contains(QLatin1String("Can't translate"))) return;
    if (message.contains(QLatin1String("name"), Qt::CaseInsensitive))
      throw ArchiveError::failed(
          QStringLiteral("“") + shownName +
          QStringLiteral("” cannot be stored in this archive under its name: libarchive: ") + message);
  }
}

void setEntryName(archive_entry* e, const QByteArray& name) {
  if (isValidUtf8(name)) archive_entry_set_pathname_utf8(e, name.constData());
  archive_entry_copy_pathname(e, name.constData());
}

}  // namespace tarnwell::writing
