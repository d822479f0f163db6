/*
 * Reads a ZIP from its end: partsOf finds the end record, follows it to the directory, and learns
 * from each directory header where the entry's local part begins. The local parts are then cut by
 * sorting those offsets, so that each runs up to the next one or to the directory. The number
 * readers are little-endian and leave it to the caller to keep the offset within the bytes; ok
 * turns true only once the whole directory has been read.
 */
#include "ZipParts.h"

#include <algorithm>
#include <vector>

namespace tarnwell::test {

quint16 u16(const QByteArray& b, qint64 at) {
  return quint16(uchar(b[at]) | (uchar(b[at + 1]) << 8));
}
quint32 u32(const QByteArray& b, qint64 at) {
  return quint32(u16(b, at)) | (quint32(u16(b, at + 2)) << 16);
}
quint64 u64(const QByteArray& b, qint64 at) {
  return quint64(u32(b, at)) | (quint64(u32(b, at + 4)) << 32);
}

Parts partsOf(const QByteArray& zip) {
  Parts parts;
  qint64 end = zip.size() - 22;
  while (end >= 0 && !(u32(zip, end) == 0x06054B50 && end + 22 + u16(zip, end + 20) <= zip.size())) --end;
  if (end < 0) return parts;
  parts.comment = zip.mid(end + 22, u16(zip, end + 20));
  parts.trailing = zip.mid(end + 22 + u16(zip, end + 20));
  quint64 count = u16(zip, end + 10);
  quint64 dirSize = u32(zip, end + 12);
  quint64 dirOffset = u32(zip, end + 16);
  // The Zip64 locator is the 20 bytes in front of the end record. It points to the Zip64 end
  // record, whose 64-bit values replace the short ones.
  if (end >= 20 && u32(zip, end - 20) == 0x07064B50) {
    const qint64 record = qint64(u64(zip, end - 12));
    count = u64(zip, record + 32);
    dirSize = u64(zip, record + 40);
    dirOffset = u64(zip, record + 48);
  }
  // Offsets that leave out a program in front of the archive.
  qint64 correction = 0;
  // With 1000 bytes in front, a stored offset of 500, a directory of 100 bytes and the end record
  // at 1600, this gives 1600 - 100 - 500 = 1000.
  if (u32(zip, qint64(dirOffset)) != 0x02014B50 && count > 0)
    correction = end - qint64(dirSize) - qint64(dirOffset);
  dirOffset += quint64(correction);
  struct Raw {
    QByteArray name;
    qint64 offset;
    QByteArray central;
  };
  std::vector<Raw> raws;
  qint64 p = qint64(dirOffset);
  for (quint64 i = 0; i < count; ++i) {
    if (u32(zip, p) != 0x02014B50) return parts;
    const qint64 n = u16(zip, p + 28), e = u16(zip, p + 30), c = u16(zip, p + 32);
    QByteArray record = zip.mid(p, 46 + n + e + c);
    qint64 offset = u32(zip, p + 42);
    QByteArray blank = record;
    for (int k = 0; k < 4; ++k) blank[42 + k] = 0;
    if (offset == 0xFFFFFFFF) {
      // The offset in the Zip64 field, after the sizes it holds.
      for (qint64 q = 46 + n; q + 4 <= 46 + n + e;) {
        const qint64 size = u16(record, q + 2);
        // Only sizes that are 0xFFFFFFFF in the header stand in this field, 8 bytes each, so with
        // both there the offset begins at q + 20.
        if (u16(record, q) == 1) {
          qint64 at =
              q + 4 + (u32(record, 24) == 0xFFFFFFFF ? 8 : 0) + (u32(record, 20) == 0xFFFFFFFF ? 8 : 0);
          offset = qint64(u64(record, at));
          for (int k = 0; k < 8; ++k) blank[at + k] = 0;
        }
        q += 4 + size;
      }
    }
    offset += correction;
    raws.push_back({record.mid(46, n), offset, blank});
    raws.back().central = blank;
    parts.entries[record.mid(46, n)].centralAsIs = record;
    p += 46 + n + e + c;
  }
  std::vector<qint64> starts;
  for (const Raw& r : raws) starts.push_back(r.offset);
  // The directory's start closes the last local part.
  starts.push_back(qint64(dirOffset));
  std::sort(starts.begin(), starts.end());
  parts.stub = zip.left(starts.front());
  parts.correction = correction;
  for (const Raw& r : raws) {
    const qint64 next = *std::upper_bound(starts.begin(), starts.end(), r.offset);
    parts.entries[r.name].local = zip.mid(r.offset, next - r.offset);
    parts.entries[r.name].central = r.central;
  }
  parts.ok = true;
  return parts;
}

}  // namespace tarnwell::test
