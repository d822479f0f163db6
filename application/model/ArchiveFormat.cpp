/*
 * Recognises an archive format by a file's name or by its content, and answers questions about a
 * format from one static table. byName() and baseName() measure extensions with the same function,
 * so the extension that decides the format is also the one cut off. byMagic() ignores the name and
 * sees only the outer layer: a compressed TAR is reported as plain gz, bz2 or xz, so telling the
 * two apart takes the name.
 */
#include "model/ArchiveFormat.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>

namespace tarnwell {

namespace {

struct FormatInfo {
  const char* rawValue;
  const char* displayName;
  const char* mimeType;
  QStringList extensions;
};

// Indexed by the format's value: a row out of step with the enumeration would give a format
// another one's name, extensions and MIME type. Built on the first call and shared from then on.
const std::array<FormatInfo, ArchiveFormat::count>& table() {
  static const std::array<FormatInfo, ArchiveFormat::count> t = {{
      {"zip", "ZIP", "application/zip", {"zip", "zipx", "jar"}},
      {"7z", "7z", "application/x-7z-compressed", {"7z"}},
      {"rar", "RAR", "application/vnd.rar", {"rar"}},
      {"tar", "TAR", "application/x-tar", {"tar"}},
      {"tgz", "TAR.GZ", "application/x-compressed-tar", {"tar.gz", "tgz"}},
      {"tbz2", "TAR.BZ2", "application/x-bzip-compressed-tar", {"tar.bz2", "tbz2", "tbz"}},
      {"txz", "TAR.XZ", "application/x-xz-compressed-tar", {"tar.xz", "txz"}},
      {"gz", "GZ (one file)", "application/gzip", {"gz"}},
      {"bz2", "BZ2 (one file)", "application/x-bzip", {"bz2"}},
      {"xz", "XZ (one file)", "application/x-xz", {"xz"}},
      {"iso", "ISO disk image", "application/x-cd-image", {"iso"}},
      {"cab", "CAB", "application/vnd.ms-cab-compressed", {"cab"}},
      {"cpio", "CPIO", "application/x-cpio", {"cpio"}},
      {"xar", "XAR", "application/x-xar", {"xar", "pkg"}},
      {"lha", "LHA / LZH", "application/x-lha", {"lzh", "lha"}},
      {"arj", "ARJ", "application/x-arj", {"arj"}},
  }};
  return t;
}

struct Magic {
  ArchiveFormat::Value format;
  const char* bytes;
  // Given explicitly because a signature may hold a zero byte, as the xz one does at its end,
  // where strlen() would stop short.
  int length;
  int offset;
};

// In the order they are tried; the first match decides.
const Magic magics[] = {
    {ArchiveFormat::zip, "PK\x03\x04", 4, 0},
    {ArchiveFormat::zip, "PK\x05\x06", 4, 0},
    {ArchiveFormat::zip, "PK\x07\x08", 4, 0},
    {ArchiveFormat::sevenZip, "7z\xBC\xAF\x27\x1C", 6, 0},
    {ArchiveFormat::rar, "Rar!\x1A\x07", 6, 0},
    {ArchiveFormat::tar, "ustar", 5, 257},
    {ArchiveFormat::gz, "\x1F\x8B", 2, 0},
    {ArchiveFormat::bz2, "BZh", 3, 0},
    {ArchiveFormat::xz,
     "\xFD"
     "7zXZ\x00",
     6, 0},
    {ArchiveFormat::cab, "MSCF", 4, 0},
    {ArchiveFormat::xar, "xar!", 4, 0},
    {ArchiveFormat::cpio, "070707", 6, 0},
    {ArchiveFormat::cpio, "070701", 6, 0},
    {ArchiveFormat::cpio, "070702", 6, 0},
    {ArchiveFormat::arj, "\x60\xEA", 2, 0},
    {ArchiveFormat::iso, "CD001", 5, 32769},
};

// Must cover the furthest signature: the ISO one ends at 32,769 + 5 = 32,774, within these 32,784
// bytes. One that ended beyond them would never match.
constexpr int magicReadSize = 32 * 1024 + 16;

// The longest of the format's extensions that ends the lowercased name, or -1.
int longestMatch(const FormatInfo& info, const QString& lower) {
  // An extension counts only after a dot: "a.tgz" matches "tgz", "atgz" does not. The size test
  // comes first and keeps the index of that dot from falling below 0.
  int best = -1;
  for (const QString& e : info.extensions) {
    if (lower.size() > e.size() && lower.endsWith(e) && lower.at(lower.size() - e.size() - 1) == '.' &&
        e.size() > best)
      best = int(e.size());
  }
  return best;
}

QString lastComponent(const QString& path) {
  const qsizetype slash = path.lastIndexOf('/');
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

const std::array<ArchiveFormat, ArchiveFormat::count>& ArchiveFormat::all() {
  static const std::array<ArchiveFormat, count> list = {zip, sevenZip, rar, tar, tgz,  tbz2, txz, gz,
                                                        bz2, xz,       iso, cab, cpio, xar,  lha, arj};
  return list;
}

QString ArchiveFormat::rawValue() const {
  return QString::fromLatin1(table()[value_].rawValue);
}

std::optional<ArchiveFormat> ArchiveFormat::fromRawValue(const QString& text) {
  for (ArchiveFormat f : all())
    if (f.rawValue() == text) return f;
  return std::nullopt;
}

QString ArchiveFormat::displayName() const {
  return QString::fromLatin1(table()[value_].displayName);
}
const QStringList& ArchiveFormat::extensions() const {
  return table()[value_].extensions;
}
QString ArchiveFormat::mimeType() const {
  return QString::fromLatin1(table()[value_].mimeType);
}
bool ArchiveFormat::isSingleFile() const {
  return value_ == gz || value_ == bz2 || value_ == xz;
}
bool ArchiveFormat::takesPassword() const {
  return value_ == zip || value_ == sevenZip || value_ == rar;
}

std::optional<ArchiveFormat> ArchiveFormat::byName(const QString& fileName) {
  const QString lower = fileName.toLower();
  std::optional<ArchiveFormat> found;
  int foundLength = -1;
  for (ArchiveFormat f : all()) {
    const int length = longestMatch(table()[f], lower);
    // "a.tar.gz" matches tgz with 6 characters and gz with 2, so tgz wins. A format without a
    // match gives -1 and is never taken; on a tie the earlier one in all() stays.
    if (length > foundLength) {
      found = f;
      foundLength = length;
    }
  }
  return found;
}

std::optional<ArchiveFormat> ArchiveFormat::byMagic(const QString& path) {
  // O_NONBLOCK so that opening a FIFO never waits for a writer; anything but
  // a regular file is refused before a byte is read.
  const QByteArray native = path.toUtf8();
  const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file judged here is the one read below
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  char buffer[magicReadSize];
  ssize_t got = 0;
  // One read in the common case; keep reading if the kernel hands out less.
  while (got < magicReadSize) {
    const ssize_t n = ::read(fd, buffer + got, size_t(magicReadSize - got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // A failed read drops what came before it: with 0 bytes no signature can match, and the
      // result is none.
      got = 0;
      break;
    }
    if (n == 0) break;
    got += n;
  }
  ::close(fd);

  for (const Magic& m : magics) {
    // The length test keeps the comparison within the bytes read, as the rest of `buffer` is
    // uninitialised. A file of 100 bytes is not tested for "ustar", which needs 257 + 5 = 262.
    if (got >= m.offset + m.length && std::memcmp(buffer + m.offset, m.bytes, size_t(m.length)) == 0)
      return ArchiveFormat(m.format);
  }
  // An LHA header has no fixed first bytes; its method, such as "-lh5-", stands at offsets 2 to 6,
  // hence the 7 bytes asked for.
  if (got >= 7 && std::memcmp(buffer + 2, "-lh", 3) == 0) return ArchiveFormat(lha);
  return std::nullopt;
}

QString ArchiveFormat::baseName(const QString& path) {
  const QString name = lastComponent(path);
  QString result;
  if (const auto format = byName(name)) {
    const int length = longestMatch(table()[*format], name.toLower());
    // "Backup.TAR.GZ" has 13 characters and a match of 6, so the first 6 remain: "Backup", in its
    // own case.
    result = name.left(name.size() - length - 1);
  } else {
    // A name that only begins with "." (".hidden") has no extension.
    const qsizetype dot = name.lastIndexOf('.');
    // "notes.txt" gives "notes", while "notes." stays whole, as nothing follows its dot.
    result = (dot > 0 && dot < name.size() - 1) ? name.left(dot) : name;
  }
  // Empty for ".zip", which is all extension, and for a path that ends in "/".
  return result.isEmpty() ? QStringLiteral("Archive") : result;
}

}  // namespace tarnwell
