#include "formats/zip/ZipDirectory.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <limits>

#include "model/EntryPaths.h"
#include "model/ListingLimits.h"
#include "model/NativeNames.h"

namespace tarnwell::ZipDirectory {

namespace {

constexpr quint32 endSignature = 0x06054B50;
constexpr quint32 locatorSignature = 0x07064B50;
constexpr quint32 zip64EndSignature = 0x06064B50;
constexpr quint32 headerSignature = 0x02014B50;
constexpr qint64 tailMax = 65535 + 22 + 20;
constexpr quint64 directoryMax = 0x1FFFFFFF;

// Little-endian readers over a byte block; bytes past the end count as zero.
struct Bytes {
  const uchar* data;
  qint64 size;

  quint64 get(qint64 at, int width) const {
    quint64 v = 0;
    for (int i = width - 1; i >= 0; --i) {
      const qint64 p = at + i;
      v = (v << 8) | ((p >= 0 && p < size) ? data[p] : 0);
    }
    return v;
  }
  quint16 u16(qint64 at) const { return quint16(get(at, 2)); }
  quint32 u32(qint64 at) const { return quint32(get(at, 4)); }
  quint64 u64(qint64 at) const { return get(at, 8); }
};

quint32 nameChecksum(const char* bytes, qsizetype length) {
  quint32 c = 0xFFFFFFFFu;
  for (qsizetype i = 0; i < length; ++i) {
    c ^= uchar(bytes[i]);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

// A header's name: the stored bytes, or the text of an Info-ZIP Unicode path
// field in their place when the field's checksum is that of the stored name
// (as libarchive and unzip read it). Bytes that are no UTF-8 are kept as
// they are (NativeNames), with the UTF-8 flag as without it: such a name is
// listed, never passed over or merged with another.
struct Name {
  QString text;
  // No UTF-8 flag (nor a Unicode path field), and bytes that are no UTF-8:
  // the name is in the DOS code page.
  bool codePage437 = false;
};

Name headerName(const Bytes& dir, qint64 nameAt, qint64 length, qint64 extraAt, qint64 extraLength,
                bool utf8Flag) {
  const char* name = reinterpret_cast<const char*>(dir.data + nameAt);
  qsizetype nameLength = qsizetype(length);
  for (qint64 q = 0; q + 4 <= extraLength;) {
    const quint16 id = dir.u16(extraAt + q);
    const qint64 size = dir.u16(extraAt + q + 2);
    if (q + 4 + size > extraLength) break;
    if (id == 0x7075 && size >= 5 && dir.u32(extraAt + q + 5) == nameChecksum(name, nameLength)) {
      name = reinterpret_cast<const char*>(dir.data + extraAt + q + 9);
      nameLength = qsizetype(size - 5);
      utf8Flag = true;
    }
    q += 4 + size;
  }
  const QByteArrayView view(name, nameLength);
  bool ascii = true;
  for (const char c : view)
    if (uchar(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) return {QString::fromLatin1(view), false};
  Name result{NativeNames::decode(name, nameLength), false};
  result.codePage437 = !utf8Flag && NativeNames::hasForeignBytes(result.text);
  return result;
}

// The MS-DOS date and time in the local time zone; out-of-range fields roll
// over into the neighbouring unit, as a calendar does.
std::optional<QDateTime> dosDate(quint16 date, quint16 time) {
  const int year = (date >> 9) + 1980;
  const int month = (date >> 5) & 0x0F;
  const int day = date & 0x1F;
  const int hour = time >> 11;
  const int minute = (time >> 5) & 0x3F;
  const int second = (time & 0x1F) * 2;
  QDate d = QDate(year, 1, 1).addMonths(month - 1).addDays(day - 1);
  const qint64 seconds = qint64(hour) * 3600 + minute * 60 + second;
  d = d.addDays(seconds / 86400);
  if (!d.isValid()) return std::nullopt;
  const QDateTime result(d, QTime::fromMSecsSinceStartOfDay(int(seconds % 86400) * 1000), Qt::LocalTime);
  if (!result.isValid()) return std::nullopt;
  return result;
}

bool readAt(QFile& file, qint64 offset, qint64 length, QByteArray& out) {
  file.seek(offset);  // a failed seek shows up as a short or failed read
  out = file.read(length);
  return !(out.isNull() && file.error() != QFileDevice::NoError);
}

bool signatureAt(QFile& file, qint64 offset, quint32 signature) {
  QByteArray four;
  if (offset < 0 || !readAt(file, offset, 4, four) || four.size() < 4) return false;
  return Bytes{reinterpret_cast<const uchar*>(four.constData()), 4}.u32(0) == signature;
}

}  // namespace

std::optional<EndRecords> findEnd(QFile& file) {
  const qint64 length = file.size();
  if (length <= 21) return std::nullopt;
  const qint64 tailLength = std::min(length, tailMax);
  QByteArray tailBytes;
  if (!readAt(file, length - tailLength, tailLength, tailBytes) || tailBytes.size() < 22) return std::nullopt;
  const Bytes tail{reinterpret_cast<const uchar*>(tailBytes.constData()), tailBytes.size()};
  const qint64 tailStart = length - tailBytes.size();

  // The record nearest the end of the file, unless an earlier one is the
  // record whose comment runs exactly to the end: an archive comment may hold
  // the signature bytes (even a whole fake record) and must not be taken
  // for the end record.
  qint64 end = -1;
  for (qint64 p = tail.size - 22; p >= 0; --p) {
    if (tail.u32(p) != endSignature) continue;
    if (end < 0) end = p;
    if (p + 22 + tail.u16(p + 20) == tail.size) {
      end = p;
      break;
    }
  }
  if (end < 0) return std::nullopt;

  EndRecords records;
  records.fileSize = length;
  records.endAt = tailStart + end;
  records.disk = tail.u16(end + 4);
  records.directoryDisk = tail.u16(end + 6);
  records.entries = tail.u16(end + 10);
  records.size = tail.u32(end + 12);
  records.offset = tail.u32(end + 16);
  if (end >= 20 && tail.u32(end - 20) == locatorSignature) {
    records.locatorAt = records.endAt - 20;
    records.zip64At = tail.u64(end - 20 + 8);
    records.disks = tail.u32(end - 20 + 16);
    QByteArray record;
    if (records.zip64At <= quint64(std::numeric_limits<qint64>::max()) &&
        readAt(file, qint64(records.zip64At), 56, record) && record.size() >= 4) {
      const Bytes r{reinterpret_cast<const uchar*>(record.constData()), record.size()};
      if (r.u32(0) == zip64EndSignature)
        records.zip64 =
            EndRecords::Zip64{r.u64(4), r.u16(14), r.u32(16), r.u32(20), r.u64(32), r.u64(40), r.u64(48)};
    }
  }
  return records;
}

namespace {

// What a directory header says of how its entry is stored.
struct Storage {
  // The compression method (for WinZip AES, the one inside it).
  quint16 method = 0;
  bool aes = false;
  // Encrypted by PKWARE's strong encryption.
  bool strong = false;
  // The CRC-32 of the data as the header gives it.
  quint32 crc = 0;
};

// The walk of entries(); without dates for callers that do not show them
// (turning local dates into points in time is the costly part).
// Hands each entry, its host and how it is stored to `take`; false when the
// directory is not usable.
// `expect` hears the number of entries the directory announces first.
template <typename Expect, typename Take>
bool read(const QString& archivePath, bool withDates, Expect&& expect, Take&& take) {
  QFile file(archivePath);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const qint64 length = file.size();
  const std::optional<EndRecords> found = findEnd(file);
  if (!found) return false;
  quint64 count = found->entries;
  quint64 dirSize = found->size;
  quint64 dirOffset = found->offset;
  // Where the directory ends when nothing stands in front of the archive.
  quint64 dirEnd = quint64(found->endAt);
  if ((count == 0xFFFF || dirOffset == 0xFFFFFFFF) && found->zip64) {
    count = found->zip64->entries;
    dirSize = found->zip64->size;
    dirOffset = found->zip64->offset;
    dirEnd = found->zip64At;
  }

  if (dirSize > directoryMax) return false;
  if (dirOffset > quint64(length) || dirSize > quint64(length) - dirOffset) return false;

  // A program in front of the archive (a self-extracting ZIP) makes the
  // stored offset short by its size: the directory then ends where the end
  // record begins. Without a header at either place the directory is not
  // usable; an empty list is only ever the answer for an empty directory.
  if (dirSize > 0 && !signatureAt(file, qint64(dirOffset), headerSignature)) {
    if (dirEnd < dirSize) return false;
    const quint64 corrected = dirEnd - dirSize;
    if (corrected == dirOffset || !signatureAt(file, qint64(corrected), headerSignature)) return false;
    dirOffset = corrected;
  }

  QByteArray dirBytes;
  if (!readAt(file, qint64(dirOffset), qint64(dirSize), dirBytes)) return false;
  const Bytes dir{reinterpret_cast<const uchar*>(dirBytes.constData()), dirBytes.size()};

  quint64 taken = 0;
  // The count the end record claims is a hint only: no more is reserved
  // than the directory's bytes hold (a header takes at least 46 of them).
  expect(qsizetype(std::min<quint64>({count, dirSize / 46, 1u << 20})));
  // A directory of more entries than any archive holds, or with a longer
  // name than any file has, is not used.
  const ListingLimits limits = ListingLimits::current();
  const quint64 most = quint64(std::max<qint64>(0, limits.maxEntries));
  qint64 p = 0;
  while (taken < count && dir.size - p >= 46 && dir.u32(p) == headerSignature) {
    if (taken >= most) return false;
    const int host = dir.data[p + 5];
    const quint16 flags = dir.u16(p + 8);
    Storage storage{dir.u16(p + 10), false, bool(flags & 0x0040), dir.u32(p + 16)};
    const quint16 dosTime = dir.u16(p + 12);
    const quint16 dosDay = dir.u16(p + 14);
    const quint32 packed32 = dir.u32(p + 20);
    const quint32 size32 = dir.u32(p + 24);
    const qint64 n = dir.u16(p + 28);
    const qint64 e = dir.u16(p + 30);
    const qint64 c = dir.u16(p + 32);
    const quint32 external = dir.u32(p + 38);
    if (p + 46 + n + e > dir.size) break;
    if (n > limits.maxNameBytes) return false;

    const Name stored = headerName(dir, p + 46, n, p + 46 + n, e, flags & 0x0800);
    const QString& name = stored.text;

    quint64 size = size32;
    quint64 packed = packed32;
    if (size32 == 0xFFFFFFFF || packed32 == 0xFFFFFFFF) {
      const qint64 extraStart = p + 46 + n;
      qint64 q = 0;
      while (q + 4 <= e) {
        const quint16 blockID = dir.u16(extraStart + q);
        const qint64 blockSize = dir.u16(extraStart + q + 2);
        if (blockID != 0x0001) {
          q += 4 + blockSize;
          continue;
        }
        qint64 cursor = 0;
        if (size32 == 0xFFFFFFFF && blockSize >= 8) {
          size = dir.u64(extraStart + q + 4);
          cursor = 8;
        }
        if (packed32 == 0xFFFFFFFF && blockSize >= cursor + 8) packed = dir.u64(extraStart + q + 4 + cursor);
        break;
      }
    }
    // Sizes beyond what a signed 64-bit field holds make the directory
    // unusable rather than wrong.
    constexpr quint64 signedMax = quint64(std::numeric_limits<qint64>::max());
    if (size > signedMax || packed > signedMax) return false;

    if (storage.method == 99) {
      // The WinZip AES field names the method it wraps.
      storage.aes = true;
      for (qint64 q = 0; q + 4 <= e;) {
        const qint64 at = p + 46 + n + q;
        const qint64 blockSize = dir.u16(at + 2);
        if (dir.u16(at) == 0x9901 && blockSize >= 7) storage.method = dir.u16(at + 9);
        q += 4 + blockSize;
      }
    }
    p += 46 + n + e + c;

    const auto path = normalizeEntryPath(name);
    if (!path) continue;

    ArchiveEntry entry(*path);
    entry.raw = name;
    const quint32 mode = host == 3 ? (external >> 16) & 0xF000 : 0;
    if (name.endsWith('/') || mode == 0x4000) {
      entry.isDirectory = true;
      entry.isSymlink = mode == 0xA000;
    } else if (host == 0) {
      entry.isDirectory = external & 0x10;
      if (!entry.isDirectory) {
        entry.size = qint64(size);
        entry.packed = qint64(packed);
      }
    } else {
      entry.isSymlink = mode == 0xA000;
      entry.size = qint64(size);
      entry.packed = qint64(packed);
    }
    entry.encrypted = flags & 0x0001;
    entry.codePage437 = stored.codePage437;
    if (withDates) entry.modified = dosDate(dosDay, dosTime);
    take(std::move(entry), host, storage);
    ++taken;
  }
  return true;
}

}  // namespace

std::optional<std::vector<ArchiveEntry>> entries(const QString& archivePath) {
  std::vector<ArchiveEntry> result;
  if (!read(
          archivePath, true, [&](qsizetype n) { result.reserve(size_t(n)); },
          [&](ArchiveEntry&& e, int, const Storage&) { result.push_back(std::move(e)); }))
    return std::nullopt;
  return result;
}

namespace {

std::optional<std::vector<std::pair<QString, Info>>> facts(const QString& archivePath) {
  std::vector<std::pair<QString, Info>> list;
  const bool usable = read(
      archivePath, false, [&](qsizetype n) { list.reserve(size_t(n)); },
      [&](ArchiveEntry&& e, int host, const Storage&) {
        list.emplace_back(std::move(e.path),
                          Info{e.packed.value_or(0), e.encrypted, e.codePage437, quint8(host)});
      });
  if (!usable) return std::nullopt;
  return list;
}

}  // namespace

std::optional<Methods> methods(const QString& archivePath) {
  Methods found;
  if (!read(
          archivePath, false, [](qsizetype) {},
          [&](ArchiveEntry&& e, int, const Storage& storage) {
            if (e.isDirectory || e.isSymlink || e.size.value_or(0) == 0) return;
            if (storage.method == 0)
              found.stored = true;
            else
              found.compressed = true;
            if (!e.encrypted) return;
            if (storage.aes)
              found.aes = true;
            else if (storage.strong)
              found.strong = true;
            else
              found.zipCrypto = true;
          }))
    return std::nullopt;
  return found;
}

std::optional<std::vector<Storing>> storings(const QString& archivePath) {
  std::vector<Storing> found;
  if (!read(
          archivePath, false, [](qsizetype) {},
          [&](ArchiveEntry&& e, int, const Storage& storage) {
            if (e.isDirectory || e.isSymlink || e.size.value_or(0) == 0) return;
            found.push_back({e.path, storage.method, e.encrypted && storage.aes,
                             e.encrypted && !storage.aes && storage.strong});
          }))
    return std::nullopt;
  return found;
}

std::optional<QHash<QString, quint32>> checksums(const QString& archivePath) {
  QHash<QString, quint32> sums;
  QSet<QString> twice;
  if (!read(
          archivePath, false, [](qsizetype) {},
          [&](ArchiveEntry&& e, int, const Storage& storage) {
            // WinZip AES leaves the CRC-32 out (0) in its second version.
            if (e.isDirectory || e.isSymlink || !e.size || storage.aes || storage.strong) return;
            const auto it = sums.constFind(e.path);
            if (it != sums.constEnd() && it.value() != storage.crc) twice.insert(e.path);
            sums.insert(e.path, storage.crc);
          }))
    return std::nullopt;
  for (const QString& path : twice) sums.remove(path);
  return sums;
}

std::optional<std::vector<std::pair<QString, Info>>> infoInOrder(const QString& archivePath) {
  return facts(archivePath);
}

std::optional<QHash<QString, Info>> infoByPath(const QString& archivePath) {
  const auto list = facts(archivePath);
  if (!list) return std::nullopt;
  QHash<QString, Info> map;
  map.reserve(qsizetype(list->size()));
  for (const auto& [path, info] : *list) map.insert(path, info);
  return map;
}

void markCodePage437(std::vector<ArchiveEntry>& entries, const QString& archivePath) {
  const auto foreign = [](const ArchiveEntry& e) { return NativeNames::hasForeignBytes(e.path); };
  if (std::none_of(entries.begin(), entries.end(), foreign)) return;
  const auto list = facts(archivePath);
  if (!list) return;
  QHash<QString, bool> dos;
  for (const auto& [path, info] : *list)
    if (NativeNames::hasForeignBytes(path)) dos.insert(path, info.codePage437);
  for (ArchiveEntry& e : entries)
    if (foreign(e)) e.codePage437 = dos.value(e.path, false);
}

}  // namespace tarnwell::ZipDirectory
