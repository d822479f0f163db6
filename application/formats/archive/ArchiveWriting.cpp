#include "formats/archive/ArchiveWriting.h"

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
