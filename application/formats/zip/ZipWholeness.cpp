#include "formats/zip/ZipWholeness.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <algorithm>
#include <limits>

#include "formats/zip/ZipDirectory.h"
#include "model/EntryPaths.h"
#include "model/NativeNames.h"

namespace tarnwell::ZipWholeness {

namespace {

constexpr quint32 headerSignature = 0x02014B50;
constexpr quint32 localSignature = 0x04034B50;
// The directory is read in pieces of this size (a header is at most
// 46 + 3 × 65,535 bytes, so one always fits).
constexpr qint64 pieceSize = qint64(4) << 20;

quint16 le16(const uchar* p) {
  return quint16(p[0] | (p[1] << 8));
}
quint32 le32(const uchar* p) {
  return quint32(le16(p)) | (quint32(le16(p + 2)) << 16);
}

// Reads the file forwards; a record never straddles what at() hands out.
class Reader {
public:
  explicit Reader(QFile& file) : file_(file) {}

  // The `length` bytes at `position`, or null when the file ends sooner or
  // cannot be read.
  const uchar* at(qint64 position, qint64 length) {
    if (position < start_ || position + length > start_ + buffer_.size()) {
      if (!file_.seek(position)) return nullptr;
      buffer_ = file_.read(std::max(length, pieceSize));
      start_ = position;
      if (buffer_.size() < length) return nullptr;
    }
    return reinterpret_cast<const uchar*>(buffer_.constData()) + (position - start_);
  }

private:
  QFile& file_;
  qint64 start_ = 0;
  QByteArray buffer_;
};

bool headerAt(Reader& reader, qint64 position) {
  const uchar* p = position >= 0 ? reader.at(position, 4) : nullptr;
  return p && le32(p) == headerSignature;
}

QString entries(quint64 n) {
  return QString::number(n) + (n == 1 ? QStringLiteral(" entry") : QStringLiteral(" entries"));
}

QString damaged(const QString& what) {
  return QStringLiteral("The archive is damaged: ") + what;
}

// "<n> bytes that belong to nothing stand between <where>", in the singular
// for one byte.
QString bytesOfNothing(quint64 n, const QString& where) {
  return QString::number(n) +
         (n == 1 ? QStringLiteral(" byte that belongs to nothing stands between ")
                 : QStringLiteral(" bytes that belong to nothing stand between ")) +
         where;
}

// Where a walk of the directory found no further header: after `headers`
// (the first is always there) of the `count` the archive gives, or after as
// many as it gives or more.
QString breaksOff(quint64 headers, quint64 count) {
  QString text = QStringLiteral("its list of contents breaks off after ");
  if (headers < count)
    return text + QString::number(headers) + QStringLiteral(" of its ") + entries(count) + '.';
  return text + entries(headers) + '.';
}

}  // namespace

std::optional<Directory> check(const QString& archivePath) {
  QFile file(archivePath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  Directory result;
  const std::optional<ZipDirectory::EndRecords> end = ZipDirectory::findEnd(file);
  if (!end) {
    // A file that begins as a ZIP does and has no end record was cut short
    // (or its end overwritten); any other is not judged here.
    Reader reader(file);
    const uchar* first = reader.at(0, 4);
    if (!first || le32(first) != localSignature) return std::nullopt;
    result.problem =
        damaged(QStringLiteral("the record at its end is missing, so its list of contents cannot be found."));
    return result;
  }
  quint64 count = end->entries;
  quint64 size = end->size;
  quint64 offset = end->offset;
  quint64 directoryEnd = quint64(end->endAt);
  bool zip64 = false;
  if (end->locatorAt >= 0) {
    if (end->disks > 1) return std::nullopt;
    if (!end->zip64) {
      result.problem = damaged(QStringLiteral("its Zip64 end record is not where the archive says it is."));
      return result;
    }
    const ZipDirectory::EndRecords::Zip64& z = *end->zip64;
    if (z.disk != 0 || z.directoryDisk != 0) return std::nullopt;
    // An encrypted directory (PKWARE's strong encryption, from version 6.2)
    // cannot be walked without its key.
    if ((z.versionNeeded & 0xFF) >= 62) return std::nullopt;
    // The end record's fields either leave the value to the Zip64 record or
    // give the same one (a count in its low 16 bits).
    if ((count != 0xFFFF && count != (z.entries & 0xFFFF)) || (size != 0xFFFFFFFF && size != z.size) ||
        (offset != 0xFFFFFFFF && offset != z.offset)) {
      result.problem = damaged(
          QStringLiteral("its end record and its Zip64 end record disagree about its list of contents."));
      return result;
    }
    // The record ends right where the locator begins.
    const quint64 locator = quint64(end->locatorAt);
    const quint64 recordEnd = z.recordSize <= quint64(end->fileSize) ? end->zip64At + 12 + z.recordSize : ~quint64(0);
    if (recordEnd > locator) {
      result.problem = damaged(QStringLiteral("its Zip64 end record runs into the records after it."));
      return result;
    }
    if (recordEnd < locator) {
      result.problem = damaged(
          bytesOfNothing(locator - recordEnd, QStringLiteral("its Zip64 end record and its end record.")));
      return result;
    }
    count = z.entries;
    size = z.size;
    offset = z.offset;
    directoryEnd = end->zip64At;
    zip64 = true;
  } else if (end->disk != 0 || end->directoryDisk != 0) {
    return std::nullopt;
  }
  result.counted = qint64(std::min<quint64>(count, quint64(std::numeric_limits<qint64>::max())));

  const quint64 length = quint64(end->fileSize);
  if (size > length || offset > length || directoryEnd > length) {
    result.problem = damaged(QStringLiteral("its list of contents would lie past the end of the file."));
    return result;
  }
  if (size == 0) {
    if (count != 0) result.problem = damaged(QStringLiteral("it counts ") + entries(count) +
                                             QStringLiteral(", but its list of contents is empty."));
    return result;
  }

  // Where the directory stands: where the records say, or (data in front of
  // the archive makes every offset short by as much) right before the record
  // that follows it.
  Reader reader(file);
  quint64 start = offset;
  if (!headerAt(reader, qint64(offset))) {
    if (directoryEnd < size || !headerAt(reader, qint64(directoryEnd - size))) {
      result.problem = damaged(QStringLiteral("its list of contents is not where the archive says it is."));
      return result;
    }
    start = directoryEnd - size;
  }

  quint64 walked = 0;
  quint64 headers = 0;
  quint64 falseUtf8 = 0;
  while (walked < size) {
    const quint64 at = start + walked;
    // The header's fixed part is read whole even where the size given ends
    // inside it: a header cut off by that size is told as such.
    const uchar* p = reader.at(qint64(at), 46);
    if (!p || le32(p) != headerSignature) {
      result.headers = qint64(headers);
      result.problem = damaged(breaksOff(headers, count));
      return result;
    }
    const quint16 flags = le16(p + 8);
    const quint64 nameLength = le16(p + 28);
    const quint64 record = 46 + nameLength + le16(p + 30) + le16(p + 32);
    if (record > size - walked) {
      result.headers = qint64(headers);
      result.problem = damaged(QStringLiteral("its list of contents is longer than the size the archive gives it."));
      return result;
    }
    if (const uchar* header = reader.at(qint64(at), qint64(46 + nameLength))) {
      const QByteArrayView name(header + 46, qsizetype(nameLength));
      if ((flags & 0x0800) && !name.isValidUtf8()) ++falseUtf8;
      if (name.startsWith("__MACOSX/") && name.endsWith('/')) ++result.macFolders;
      if (name.isEmpty()) ++result.emptyNames;
      if (!normalizeEntryPath(NativeNames::decode(name.data(), name.size()))) ++result.nameless;
    }
    walked += record;
    ++headers;
  }
  result.headers = qint64(headers);
  // Writers that know no Zip64 keep only the low 16 bits of a larger count.
  const bool countAgrees = headers == count || (!zip64 && headers > 0xFFFF && (headers & 0xFFFF) == count);
  if (!countAgrees) {
    result.problem = damaged(QStringLiteral("it counts ") + entries(count) +
                             QStringLiteral(", but its list of contents holds ") + QString::number(headers) +
                             QStringLiteral("."));
    return result;
  }
  if (start + size < directoryEnd) {
    result.problem = damaged(bytesOfNothing(directoryEnd - start - size,
                                            QStringLiteral("its list of contents and its end record.")));
    return result;
  }
  if (start + size > directoryEnd) {
    result.problem = damaged(QStringLiteral("its list of contents runs into the records after it."));
    return result;
  }
  if (falseUtf8 > 0)
    result.problem = damaged(
        falseUtf8 == 1
            ? QStringLiteral(
                  "the name of 1 entry is marked as UTF-8 but is not, so not every program reads it.")
            : QStringLiteral("the names of ") + entries(falseUtf8) +
                  QStringLiteral(" are marked as UTF-8 but are not, so not every program reads them."));
  return result;
}

QString listingProblem(const Directory& directory, qint64 listed, const QString& reader, bool foldsMacForks) {
  const qint64 read = directory.headers - directory.nameless;
  if (listed == read) return {};
  if (foldsMacForks && listed == read - directory.macFolders) return {};
  if (listed < read)
    return damaged(reader + QStringLiteral(" could read only ") + QString::number(listed) + QStringLiteral(" of the ") +
                   entries(quint64(read)) + QStringLiteral(" in its list of contents."));
  return damaged(reader + QStringLiteral(" found ") + entries(quint64(listed)) +
                 QStringLiteral(", but its list of contents holds ") + QString::number(read) +
                 QStringLiteral("."));
}

}  // namespace tarnwell::ZipWholeness
