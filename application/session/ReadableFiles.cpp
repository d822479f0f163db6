#include "session/ReadableFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>

#include "model/NativeNames.h"
#include "session/WrittenNames.h"

namespace tarnwell {

namespace {

// The CRC-32 of a regular file's data, never through a link; none when it
// cannot be read.
std::optional<quint32> checksumOf(const QString& path) {
  const int fd = ::open(NativeNames::encode(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  constexpr size_t piece = size_t(1) << 20;
  const std::unique_ptr<char[]> buffer(new char[piece]);
  uLong crc = ::crc32(0L, Z_NULL, 0);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), piece);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    crc = ::crc32(crc, reinterpret_cast<const Bytef*>(buffer.get()), uInt(n));
  }
  ::close(fd);
  return quint32(crc);
}

}  // namespace

ReadableFiles ReadableFiles::judge(const QString& folder, const std::vector<ArchiveEntry>& listed,
                                   const QStringList& named, const Checks& checks) {
  const QSet<QString> namedSet(named.begin(), named.end());
  ReadableFiles result;
  QSet<QString> seen;
  for (const ArchiveEntry& entry : listed) {
    if (entry.isDirectory || entry.isSymlink || entry.synthesized) continue;
    if (seen.contains(entry.path)) continue;
    seen.insert(entry.path);
    const QString onDisk = folder + '/' + (checks.names ? checks.names->pathOf(entry) : entry.path);
    bool whole = false;
    if (!namedSet.contains(entry.path) && !(entry.raw && namedSet.contains(*entry.raw)) && entry.size) {
      struct stat st {};
      // Never through a link: the item itself is judged.
      if (::lstat(NativeNames::encode(onDisk).constData(), &st) == 0)
        whole = S_ISREG(st.st_mode) && qint64(st.st_size) == *entry.size;
      if (whole && checks.checksums) {
        const auto it = checks.checksums->constFind(entry.path);
        if (it != checks.checksums->constEnd()) whole = checksumOf(onDisk) == it.value();
      }
    }
    if (whole) {
      result.whole_.append(entry.path);
    } else {
      result.unreadable_.append(entry.path);
      result.unreadableOnDisk_.append(onDisk.mid(folder.size() + 1));
    }
  }
  for (const QString& name : named)
    if (result.unreadable_.contains(name)) {
      result.first_ = name;
      break;
    }
  if (result.first_.isEmpty() && !result.unreadable_.isEmpty()) result.first_ = result.unreadable_.first();
  return result;
}

}  // namespace tarnwell
