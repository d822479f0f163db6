/*
 * Tells cpio dialects apart by the first six bytes of the file, reading no further. A file that
 * cannot be opened, one shorter than the magic and an unknown magic all end as `other`, without an
 * error.
 */
#include "formats/cpio/CpioDialect.h"

#include <fcntl.h>
#include <unistd.h>

#include <QByteArrayView>

#include "model/NativeNames.h"

namespace tarnwell {

CpioDialect cpioDialectOf(const QString& path) {
  const int fd = ::open(NativeNames::encode(path).constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return CpioDialect::other;
  char magic[6] = {};
  const bool read = ::read(fd, magic, sizeof magic) == ssize_t(sizeof magic);
  ::close(fd);
  if (!read) return CpioDialect::other;
  const QByteArrayView seen(magic, sizeof magic);
  if (seen == "070707") return CpioDialect::odc;
  if (seen == "070701") return CpioDialect::newc;
  if (seen == "070702") return CpioDialect::crc;
  return CpioDialect::other;
}

}  // namespace tarnwell
