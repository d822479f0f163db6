#include "formats/zip/ZipListing.h"

#include <archive.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <numeric>
#include <unordered_map>

#include "model/EntryPaths.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"

namespace tarnwell::ZipListing {

namespace {

const QString readerName = QStringLiteral("libarchive");

constexpr quint32 fileType = 0170000;
constexpr quint32 folderType = 0040000;
constexpr quint32 fileRegular = 0100000;
constexpr quint32 linkType = 0120000;
constexpr quint32 fifoType = 0010000;

// libarchive looks for the end record in the last 16 KiB only.
constexpr qint64 tailLength = 16 * 1024;
// The directory is read in pieces of this size.
constexpr qint64 windowSize = qint64(8) << 20;

quint16 le16(const uchar* p) {
  return quint16(p[0] | (p[1] << 8));
}
quint32 le32(const uchar* p) {
  return quint32(p[0]) | (quint32(p[1]) << 8) | (quint32(p[2]) << 16) | (quint32(p[3]) << 24);
}
quint64 le64(const uchar* p) {
  return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}
bool signatureIs(const uchar* p, char a, char b) {
  return p[0] == 'P' && p[1] == 'K' && p[2] == uchar(a) && p[3] == uchar(b);
}

quint32 crc32(QByteArrayView bytes) {
  static const auto table = [] {
    std::array<quint32, 256> t{};
    for (quint32 i = 0; i < 256; ++i) {
      quint32 c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  quint32 c = 0xFFFFFFFFu;
  for (const char b : bytes) c = table[(c ^ uchar(b)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

bool isAscii(QByteArrayView bytes) {
  for (const char c : bytes)
    if (uchar(c) >= 0x80) return false;
  return true;
}

bool isValidUtf8(QByteArrayView bytes) {
  // Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
  const auto* p = reinterpret_cast<const uchar*>(bytes.data());
  const qsizetype n = bytes.size();
  const auto tail = [&](qsizetype i) { return i < n && (p[i] & 0xC0) == 0x80; };
  for (qsizetype i = 0; i < n;) {
    const uchar c = p[i];
    if (c < 0x80) {
      ++i;
    } else if (c >= 0xC2 && c <= 0xDF) {
      if (!tail(i + 1)) return false;
      i += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!tail(i + 1) || !tail(i + 2)) return false;
      if ((c == 0xE0 && p[i + 1] < 0xA0) || (c == 0xED && p[i + 1] > 0x9F)) return false;
      i += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) return false;
      if ((c == 0xF0 && p[i + 1] < 0x90) || (c == 0xF4 && p[i + 1] > 0x8F)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

// The name as the walk hands it on: ASCII as it is, anything else by the
// native names' rule (UTF-8 where valid, each other byte kept).
QString nameText(QByteArrayView bytes) {
  if (isAscii(bytes)) return QString::fromLatin1(bytes);
  return NativeNames::decode(bytes.data(), bytes.size());
}

// ---- Dates --------------------------------------------------------------------

qint64 floorDiv(qint64 a, qint64 b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Days from 1 January 1970 to the given day of the proleptic Gregorian
// calendar (month 1 to 12).
qint64 daysFromCivil(qint64 y, qint64 m, qint64 d) {
  y -= m <= 2;
  const qint64 era = floorDiv(y, 400);
  const qint64 yoe = y - era * 400;
  const qint64 doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civilFromDays(qint64 z, int& year, int& month, int& day) {
  z += 719468;
  const qint64 era = floorDiv(z, 146097);
  const qint64 doe = z - era * 146097;
  const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const qint64 mp = (5 * doy + 2) / 153;
  day = int(doy - (153 * mp + 2) / 5 + 1);
  month = int(mp < 10 ? mp + 3 : mp - 9);
  year = int(yoe + era * 400 + (month <= 2));
}

// MS-DOS dates and times as points in time, read as the local time of this
// process, exactly as mktime() reads them (fields out of range roll over).
// The offset from UTC is looked up once per day: a day whose offset is the
// same at its start, its middle and its end has no change of offset in it;
// the few days with a change (or a jump at midnight) ask mktime() for every
// time on them.
class LocalTimes {
public:
  qint64 fromDos(quint16 date, quint16 time) {
    struct tm fields {};
    fields.tm_year = ((date >> 9) & 0x7F) + 80;
    fields.tm_mon = ((date >> 5) & 0x0F) - 1;
    fields.tm_mday = date & 0x1F;
    fields.tm_hour = (time >> 11) & 0x1F;
    fields.tm_min = (time >> 5) & 0x3F;
    fields.tm_sec = (time << 1) & 0x3E;
    fields.tm_isdst = -1;
    const qint64 year = 1900 + fields.tm_year + floorDiv(fields.tm_mon, 12);
    const qint64 month = fields.tm_mon - floorDiv(fields.tm_mon, 12) * 12 + 1;
    const qint64 day = daysFromCivil(year, month, 1) + fields.tm_mday - 1;
    const qint64 local = day * 86400 + fields.tm_hour * 3600 + fields.tm_min * 60 + fields.tm_sec;
    const qint64 localDay = floorDiv(local, 86400);
    const std::optional<qint64> offset = offsetOn(localDay);
    if (!offset) return qint64(std::mktime(&fields));
    return local - *offset;
  }

private:
  // Local civil seconds minus the point in time, at `second` of day `day`.
  static qint64 offsetAt(qint64 day, int second) {
    struct tm fields {};
    int y = 0, m = 0, d = 0;
    civilFromDays(day, y, m, d);
    fields.tm_year = y - 1900;
    fields.tm_mon = m - 1;
    fields.tm_mday = d;
    fields.tm_hour = second / 3600;
    fields.tm_min = (second / 60) % 60;
    fields.tm_sec = second % 60;
    fields.tm_isdst = -1;
    return day * 86400 + second - qint64(std::mktime(&fields));
  }

  std::optional<qint64> offsetOn(qint64 day) {
    if (day == lastDay_) return lastOffset_;
    auto it = days_.find(day);
    if (it == days_.end()) {
      const qint64 start = offsetAt(day, 0);
      const bool steady = offsetAt(day, 43200) == start && offsetAt(day, 86399) == start;
      it = days_.emplace(day, steady ? std::optional<qint64>(start) : std::nullopt).first;
    }
    lastDay_ = day;
    lastOffset_ = it->second;
    return lastOffset_;
  }

  std::unordered_map<qint64, std::optional<qint64>> days_;
  qint64 lastDay_ = std::numeric_limits<qint64>::min();
  std::optional<qint64> lastOffset_;
};

// ---- The file -------------------------------------------------------------------

class File {
public:
  explicit File(const QString& path) {
    fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = qint64(st.st_size);
  }
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // -1 when the file cannot be read.
  qint64 size() const { return size_; }

  // Up to `length` bytes at `offset`; false on a read error.
  bool readAt(qint64 offset, qint64 length, QByteArray& out) const {
    out.resize(qsizetype(length));
    qint64 done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out.data() + done, size_t(length - done), off_t(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return false;
      if (n == 0) break;
      done += n;
    }
    out.resize(qsizetype(done));
    return true;
  }

private:
  int fd_ = -1;
  qint64 size_ = -1;
};

// Reads the directory forwards in large pieces; a record never straddles
// what at() hands out.
class Window {
public:
  Window(const File& file, qint64 start) : file_(file), start_(start) {}

  // The `length` bytes at `position` (never before an earlier call's
  // position), or null when the file ends sooner or cannot be read.
  const uchar* at(qint64 position, qint64 length) {
    if (position < start_ || position + length > start_ + buffer_.size()) {
      if (position < start_) return nullptr;
      QByteArray next;
      if (!file_.readAt(position, std::max(length, windowSize), next)) return nullptr;
      buffer_ = std::move(next);
      start_ = position;
      if (length > buffer_.size()) return nullptr;
    }
    return reinterpret_cast<const uchar*>(buffer_.constData()) + (position - start_);
  }

private:
  const File& file_;
  qint64 start_;
  QByteArray buffer_;
};

// Where libarchive's ZIP reader finds the directory: the end record nearest
// the end of the last 16 KiB, checked as its bidder checks it, the Zip64
// records when their locator stands in front of it.
struct Location {
  qint64 recordedOffset = 0;  // as the records give it
  qint64 start = 0;           // where the directory stands
  qint64 expected = 0;        // the end record's count, a hint only
  qint64 endRecord = 0;       // where the end record stands
};

std::optional<Location> locate(const File& file) {
  const qint64 length = file.size();
  if (length < 22) return std::nullopt;
  const qint64 tail = std::min(tailLength, length);
  QByteArray bytes;
  if (!file.readAt(length - tail, tail, bytes) || bytes.size() != tail) return std::nullopt;
  const auto* h = reinterpret_cast<const uchar*>(bytes.constData());
  qint64 i = tail - 22;
  while (i >= 0 && !signatureIs(h + i, 5, 6)) --i;
  if (i < 0) return std::nullopt;
  const uchar* p = h + i;
  const qint64 endAt = length - tail + i;

  std::optional<Location> found;
  const quint16 disk = le16(p + 4);
  const quint32 size32 = le32(p + 12);
  const quint32 offset32 = le32(p + 16);
  if (disk == 0 && le16(p + 6) == disk && le16(p + 10) == le16(p + 8) &&
      qint64(offset32) + qint64(size32) <= endAt)
    found = Location{qint64(offset32), endAt - qint64(size32), le16(p + 10), endAt};

  if (i >= 20 && signatureIs(p - 20, 6, 7)) {
    const uchar* q = p - 20;
    if (le32(q + 4) == 0 && le32(q + 16) == 1) {
      const quint64 at = le64(q + 8);
      QByteArray record;
      if (at <= quint64(length) && file.readAt(qint64(at), 56, record) && record.size() == 56) {
        const quint64 rest = le64(reinterpret_cast<const uchar*>(record.constData()) + 4);
        if (rest >= 44 && rest <= 16384 - 12) {
          const qint64 size = qint64(rest) + 12;
          if (file.readAt(qint64(at), size, record) && record.size() == size) {
            const auto* r = reinterpret_cast<const uchar*>(record.constData());
            if (le32(r + 16) == 0 && le32(r + 20) == 0 && le64(r + 24) == le64(r + 32)) {
              const quint64 offset = le64(r + 48);
              // Past the end of the file: nothing to read there (and no
              // arithmetic on it that could overflow).
              if (offset > quint64(length)) return std::nullopt;
              const quint64 count = le64(r + 32);
              found = Location{qint64(offset), qint64(offset),
                               qint64(std::min<quint64>(count, quint64(1) << 24)), endAt};
            }
          }
        }
      }
    }
  }
  return found;
}

// What the directory's extra field says, as the walk reads the same field.
struct Extra {
  std::optional<qint64> mtime;
  // Info-ZIP Unicode path fields in their order: checksum, name.
  std::vector<std::pair<quint32, QByteArrayView>> unicodePaths;
};

// The sizes and the offset as the Zip64 field makes them, and the other
// fields; false where the walk would fail or read the entry otherwise.
bool readExtra(const uchar* p, qint64 length, quint64& size, quint64& packed, quint64& offset, Extra& out) {
  if (length == 0) return true;
  if (length < 4) {
    for (qint64 i = 0; i < length; ++i)
      if (p[i] != 0) return false;
    return true;
  }
  constexpr quint64 all32 = 0xFFFFFFFFu;
  constexpr quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
  qint64 at = 0;
  while (at <= length - 4) {
    const quint16 id = le16(p + at);
    qint64 data = le16(p + at + 2);
    at += 4;
    if (at + data > length) return false;
    const uchar* d = p + at;
    switch (id) {
      case 0x0001: {
        const auto take = [&](quint64& value) {
          if (value != all32) return true;
          if (data < 8 || le64(d) > signedMax) return false;
          value = le64(d);
          d += 8;
          data -= 8;
          at += 8;
          return true;
        };
        if (!take(size) || !take(packed) || !take(offset)) return false;
        break;
      }
      case 0x5455: {
        if (data == 0) return false;
        const uchar flags = d[0];
        // This libarchive reads the times as unsigned.
        if ((flags & 0x01) && data - 1 >= 4) out.mtime = qint64(le32(d + 1));
        break;
      }
      case 0x5855:
        if (data >= 8) out.mtime = qint64(le32(d + 4));
        break;
      case 0x6C78:
        // Carries its own host and attributes: left to the walk.
        return false;
      case 0x7075:
        if (data >= 5) out.unicodePaths.emplace_back(le32(d + 1), QByteArrayView(d + 5, data - 5));
        break;
      case 0x9901:
        if (data < 6) return false;
        break;
      default:
        break;
    }
    at += data;
  }
  return true;
}

}  // namespace

bool matchesThisLibrary() {
  return archive_version_number() / 1000 == 3006;
}

std::optional<Listing> read(const QString& archivePath, Job& job) {
  if (!matchesThisLibrary()) return std::nullopt;
  const File file(archivePath);
  if (file.size() < 0) return std::nullopt;
  const std::optional<Location> where = locate(file);
  if (!where) return std::nullopt;

  const ListingLimits limits = ListingLimits::current();
  // Data in front of the archive moves every local header by as much.
  const qint64 correction = where->start - where->recordedOffset;
  Window window(file, where->start);
  const uchar* first = window.at(where->start, 4);
  if (!first || !(signatureIs(first, 1, 2) || signatureIs(first, 5, 6) || signatureIs(first, 6, 6)))
    return std::nullopt;

  Listing out;
  // The count the end record claims is a hint only: no more is reserved
  // than the limits allow and the directory's bytes can hold (a header takes
  // at least 46 of them).
  const qint64 room = (file.size() - where->start) / 46;
  const size_t hint =
      size_t(std::max<qint64>(0, std::min({where->expected, std::max<qint64>(limits.maxEntries, 0), room})));
  // With room for the folders a folder index adds.
  out.entries.reserve(hint + hint / 8 + 1);
  out.headers.reserve(hint);
  // Where each header's local header is, in directory order.
  std::vector<quint64> offsets;
  offsets.reserve(hint);

  LocalTimes times;
  qint64 nameBytes = 0;
  bool ascending = true;
  qint64 position = where->start;
  out.directoryStart = where->start;
  out.endRecord = where->endRecord;
  out.correction = correction;
  for (;;) {
    const uchar* sig = window.at(position, 4);
    if (!sig) return std::nullopt;
    if (signatureIs(sig, 6, 6) || signatureIs(sig, 5, 6)) {
      out.directoryEnd = position;
      break;
    }
    if (!signatureIs(sig, 1, 2)) return std::nullopt;
    // Headers the walk passes over count against the limit too.
    if (qint64(offsets.size() - out.entries.size()) >= limits.maxEntries) return std::nullopt;
    const uchar* p = window.at(position, 46);
    if (!p) return std::nullopt;
    const qint64 headerAt = position;
    const int host = p[5];
    const quint16 flags = le16(p + 8);
    const quint16 dosTime = le16(p + 12);
    const quint16 dosDate = le16(p + 14);
    const quint32 checksum = le32(p + 16);
    quint64 packed = le32(p + 20);
    quint64 size = le32(p + 24);
    const qint64 n = le16(p + 28);
    const qint64 e = le16(p + 30);
    const qint64 c = le16(p + 32);
    const quint32 external = le32(p + 38);
    quint64 offset = le32(p + 42);
    p = window.at(position, 46 + n + e);
    if (!p) return std::nullopt;
    const QByteArrayView centralName(p + 46, n);
    Extra extra;
    if (!readExtra(p + 46 + n, e, size, packed, offset, extra)) return std::nullopt;
    position += 46 + n + e + c;
    // Strong encryption of the directory itself: the walk fails on it.
    if ((flags & 0x2000) && (flags & 0x0001) && (flags & 0x0040)) return std::nullopt;

    // The facts the walk takes from the local header. The directory repeats
    // them, except where a Unicode path field's checksum is that of the
    // local name (which may differ): those few are read there.
    QByteArrayView stored = centralName;
    quint16 nameFlags = flags;
    quint16 date = dosDate, time = dosTime;
    quint64 walkSize = size;
    const quint64 centralPacked = packed;
    QByteArray local;
    if (!extra.unicodePaths.empty()) {
      if (offset > quint64(file.size())) return std::nullopt;
      const qint64 at = qint64(offset) + correction;
      if (at < 0 || !file.readAt(at, 30, local) || local.size() != 30) return std::nullopt;
      const auto* h = reinterpret_cast<const uchar*>(local.constData());
      if (!signatureIs(h, 3, 4)) return std::nullopt;
      nameFlags = le16(h + 6);
      time = le16(h + 10);
      date = le16(h + 12);
      quint64 localPacked = le32(h + 18);
      quint64 localSize = le32(h + 22);
      const qint64 ln = le16(h + 26);
      const qint64 le = le16(h + 28);
      if (!file.readAt(at + 30, ln + le, local) || local.size() != ln + le) return std::nullopt;
      h = reinterpret_cast<const uchar*>(local.constData());
      quint64 unused = 0;
      extra = Extra{};
      if (!readExtra(h + ln, le, localSize, localPacked, unused, extra)) return std::nullopt;
      stored = QByteArrayView(h, ln);
      if (localSize != 0 && localSize != 0xFFFFFFFFu) walkSize = localSize;
      if (localPacked != 0 && localPacked != 0xFFFFFFFFu) packed = localPacked;
      if ((nameFlags & 0x2000) && (nameFlags & 0x0001) && (nameFlags & 0x0040)) return std::nullopt;
    }

    if (stored.contains('\0')) return std::nullopt;
    if ((nameFlags & 0x0800) && !isValidUtf8(stored)) return std::nullopt;
    QByteArrayView name = stored;
    for (const auto& [checksum, text] : extra.unicodePaths) {
      if (crc32(name) != checksum) continue;
      if (text.isEmpty() || text.contains('\0') || !isValidUtf8(text)) return std::nullopt;
      name = text;
    }
    // Windows' "\" is turned into "/" by the walk only under conditions the
    // local header holds.
    if (name.contains('\\') && !name.contains('/')) return std::nullopt;

    quint32 mode = 0;
    if (host == 3) {
      mode = external >> 16;
    } else if (host == 0) {
      mode = (external & 0x10) ? (folderType | 0775) : (fileRegular | 0664);
      if (external & 0x01) mode &= 0555;
    }
    if ((mode & fileType) == fifoType) mode = (mode & ~fileType) | fileRegular;
    if (mode == 0) mode = 0664;
    const bool slash = name.endsWith('/');
    quint32 type = mode & fileType;
    if (type != folderType) {
      if (slash)
        type = folderType;
      else if (type == 0)
        type = fileRegular;
    }
    if (type == linkType && packed > 64 * 1024) return std::nullopt;

    // The packed size the engine adds from the directory, 0 for what the
    // directory itself takes for a folder.
    const bool factFolder = centralName.endsWith('/') ||
                            (host == 3 && ((external >> 16) & 0xF000) == 0x4000) ||
                            (host == 0 && (external & 0x10));

    if (!offsets.empty() && offset <= offsets.back()) ascending = false;
    offsets.push_back(offset);

    Header header;
    header.packed = qint64(packed);
    header.local = qint64(offset) + correction;
    header.central = headerAt;
    QString text = nameText(name);
    if (type == folderType && !slash) text += QLatin1Char('/');
    std::optional<QString> path = normalizeEntryPath(text);
    if (path) {
      limits.checkEntry(qint64(out.entries.size()), text, readerName);
      nameBytes += n;
      if (nameBytes > limits.maxTextBytes) limits.textTooLarge(readerName);
      ArchiveEntry entry(std::move(*path));
      entry.raw = std::move(text);
      entry.isDirectory = type == folderType;
      entry.isSymlink = type == linkType;
      if (!entry.isDirectory) entry.size = type == linkType ? 0 : qint64(walkSize);
      if (type == fileRegular) entry.crc = checksum;
      const qint64 seconds = extra.mtime ? *extra.mtime : times.fromDos(date, time);
      entry.modified = QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
      entry.packed = factFolder ? 0 : qint64(centralPacked);
      entry.encrypted = (nameFlags & (0x0001 | 0x0040)) || (flags & 0x0001);
      header.entry = qint64(out.entries.size());
      out.entries.push_back(std::move(entry));
      if (out.entries.size() % 500 == 0) {
        job.checkCancelled();
        reportStatus(&job, QStringLiteral("Reading the list… ") + QString::number(out.entries.size()) +
                               QStringLiteral(" items"));
      }
    }
    out.headers.push_back(header);
  }

  // The walk goes in the order of the local headers in the file.
  if (!ascending) {
    std::vector<qint64> order(offsets.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](qint64 a, qint64 b) { return offsets[size_t(a)] < offsets[size_t(b)]; });
    for (size_t i = 1; i < order.size(); ++i)
      if (offsets[size_t(order[i])] == offsets[size_t(order[i - 1])]) return std::nullopt;
    Listing sorted;
    sorted.directoryStart = out.directoryStart;
    sorted.directoryEnd = out.directoryEnd;
    sorted.endRecord = out.endRecord;
    sorted.correction = out.correction;
    sorted.entries.reserve(out.entries.size());
    sorted.headers.reserve(out.headers.size());
    for (const qint64 h : order) {
      Header header = out.headers[size_t(h)];
      if (header.entry >= 0) {
        sorted.entries.push_back(std::move(out.entries[size_t(header.entry)]));
        header.entry = qint64(sorted.entries.size() - 1);
      }
      sorted.headers.push_back(header);
    }
    return sorted;
  }
  return out;
}

std::optional<std::vector<ArchiveEntry>> entries(const QString& archivePath, Job& job) {
  std::optional<Listing> listing = read(archivePath, job);
  if (!listing) return std::nullopt;
  return std::move(listing->entries);
}

}  // namespace tarnwell::ZipListing
