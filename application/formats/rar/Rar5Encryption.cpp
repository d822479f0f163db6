/*
 * Walks the chain of headers that starts after the 8-byte signature, leaping over each block's
 * data by the size its header declares, so packed data is not read. ofFile wraps the open file in
 * a reading function and ofBytes does the walk through it. A Cursor that runs out of bytes throws
 * Damaged, which ofBytes catches to return the names gathered so far. Header CRCs are skipped, not
 * checked.
 */
#include "formats/rar/Rar5Encryption.h"

#include <QFile>
#include <algorithm>
#include <limits>

#include "formats/ByteCursor.h"

namespace tarnwell::Rar5Encryption {

namespace {

// Headers that make no sense: reading stops, what was found stands.
using Damaged = ByteCursor::Ended;
using Cursor = ByteCursor;

// Sizes carry 7 bits a byte, so the 3 bytes read for one hold at most 2097151, just under this
// 2097152.
constexpr quint64 kMostHeaderBytes = 2u << 20;
enum HeaderType : quint64 { kFile = 2, kArchiveEncryption = 4, kEnd = 5 };
enum HeaderFlags : quint64 { kHasExtra = 1, kHasData = 2 };
enum FileFlags : quint64 { kHasTime = 2, kHasCrc = 4 };
constexpr quint64 kEncryptionRecord = 1;

// The file header's extra area (its last `extraSize` bytes) holds a file
// encryption record.
bool hasEncryptionRecord(const QByteArray& header, quint64 extraSize) {
  if (extraSize > quint64(header.size())) throw Damaged{};
  const QByteArray extra = header.right(qsizetype(extraSize));
  Cursor c(extra);
  while (c.left() > 0) {
    const quint64 size = c.varint();
    const qsizetype start = c.position();
    if (size == 0 || size > quint64(c.left())) throw Damaged{};
    if (c.varint() == kEncryptionRecord) return true;
    // The size counts from the type field, so the bytes the type took are subtracted: size 10 with
    // a 1-byte type leaves 9 to skip.
    c.skip(size - quint64(c.position() - start));
  }
  return false;
}

}  // namespace

Found ofBytes(const QByteArray& head, qint64 fileSize,
              const std::function<QByteArray(qint64 offset, qint64 size)>& readAt) {
  Found found;
  if (!head.startsWith(QByteArray("Rar!\x1A\x07\x01\x00", 8))) return found;
  found.rar5 = true;
  qint64 at = 8;
  try {
    while (at < fileSize) {
      // The CRC, then the header's size: at most 3 bytes for any header
      // this reader takes.
      const QByteArray start = readAt(at, 4 + 3);
      Cursor s(start);
      s.skip(4);
      const quint64 headerSize = s.varint();
      if (headerSize == 0 || headerSize > kMostHeaderBytes) return found;
      const qint64 headerStart = at + s.position();
      const QByteArray header = readAt(headerStart, qint64(headerSize));
      if (header.size() != qsizetype(headerSize)) return found;
      Cursor h(header);
      const quint64 type = h.varint();
      const quint64 flags = h.varint();
      const quint64 extraSize = (flags & kHasExtra) ? h.varint() : 0;
      const quint64 dataSize = (flags & kHasData) ? h.varint() : 0;
      if (type == kArchiveEncryption) {
        found.headersEncrypted = true;
        return found;
      }
      if (type == kEnd) return found;
      if (type == kFile) {
        const quint64 fileFlags = h.varint();
        h.varint();  // unpacked size
        h.varint();  // attributes
        if (fileFlags & kHasTime) h.skip(4);
        if (fileFlags & kHasCrc) h.skip(4);
        h.varint();  // compression
        h.varint();  // host system
        const QByteArray name = h.take(h.varint());
        // The extra area must fit in what follows the name; otherwise taking it from the header's
        // end would read earlier fields as records.
        if (extraSize > quint64(h.left())) throw Damaged{};
        if (hasEncryptionRecord(header, extraSize)) found.encryptedFiles.insert(name);
      }
      // Half the range at most, so that the sum below does not overflow for any real file offset.
      if (dataSize > quint64(std::numeric_limits<qint64>::max() / 2)) return found;
      at = headerStart + qint64(headerSize) + qint64(dataSize);
    }
  } catch (const Damaged&) {
  }
  return found;
}

Found ofFile(const QString& file) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return {};
  const qint64 fileSize = f.size();
  const QByteArray head = f.read(8);
  return ofBytes(head, fileSize, [&](qint64 offset, qint64 size) -> QByteArray {
    if (offset < 0 || size < 0 || !f.seek(offset)) return {};
    // An offset at or past the end asks for 0 bytes, not a negative count.
    return f.read(std::min(size, std::max<qint64>(0, fileSize - offset)));
  });
}

}  // namespace tarnwell::Rar5Encryption
