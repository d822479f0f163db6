#include "formats/zip/ZipRewrite.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <QHash>
#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>
#include <vector>

#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"
#include "model/FileDescriptor.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"

namespace tarnwell::ZipRewrite {

namespace {

constexpr quint32 all32 = 0xFFFFFFFFu;
constexpr qint64 copyPiece = qint64(8) << 20;
constexpr qint64 cancelEvery = qint64(64) << 20;
constexpr qint64 directoryMax = qint64(1) << 30;

quint16 le16(const char* p) {
  const auto* u = reinterpret_cast<const uchar*>(p);
  return quint16(u[0] | (u[1] << 8));
}
quint32 le32(const char* p) {
  const auto* u = reinterpret_cast<const uchar*>(p);
  return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}
quint64 le64(const char* p) {
  return quint64(le32(p)) | (quint64(le32(p + 4)) << 32);
}
void put16(QByteArray& b, qsizetype at, quint16 v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
void put32(QByteArray& b, qsizetype at, quint32 v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void put64(QByteArray& b, qsizetype at, quint64 v) {
  for (int i = 0; i < 8; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
void append16(QByteArray& b, quint16 v) {
  b.append(char(v & 0xFF)).append(char(v >> 8));
}
void append32(QByteArray& b, quint32 v) {
  for (int i = 0; i < 4; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}
void append64(QByteArray& b, quint64 v) {
  for (int i = 0; i < 8; ++i) b.append(char((v >> (8 * i)) & 0xFF));
}

using Fd = FileDescriptor;

// Exactly `length` bytes at `offset`; false when the file is shorter or
// cannot be read.
bool readExact(int fd, qint64 offset, qint64 length, QByteArray& out) {
  if (offset < 0 || length < 0) return false;
  out.resize(qsizetype(length));
  qint64 done = 0;
  while (done < length) {
    const ssize_t n = ::pread(fd, out.data() + done, size_t(length - done), off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// The extra field's blocks without the Info-ZIP Unicode path fields; bytes
// after the last whole block are kept as they are.
QByteArray withoutUnicodePaths(QByteArrayView extra) {
  QByteArray out;
  qsizetype at = 0;
  while (at + 4 <= extra.size()) {
    const qsizetype size = le16(extra.data() + at + 2);
    if (at + 4 + size > extra.size()) break;
    if (le16(extra.data() + at) != 0x7075) out.append(extra.data() + at, 4 + size);
    at += 4 + size;
  }
  out.append(extra.data() + at, extra.size() - at);
  return out;
}

// The values of a Zip64 extended information block for the fields that the
// fixed part marks as being there; false when the block is too short.
struct Zip64 {
  quint64 size = 0;
  quint64 packed = 0;
  quint64 offset = 0;
  // Where the offset's eight bytes stand in the extra field; -1 for none.
  qsizetype offsetAt = -1;
  // Where the block's data ends; -1 without a block.
  qsizetype blockEnd = -1;
  qsizetype blockStart = -1;
};

bool readZip64(QByteArrayView extra, bool wantSize, bool wantPacked, bool wantOffset, Zip64& z) {
  qsizetype at = 0;
  while (at + 4 <= extra.size()) {
    const quint16 id = le16(extra.data() + at);
    const qsizetype size = le16(extra.data() + at + 2);
    if (at + 4 + size > extra.size()) break;
    if (id == 0x0001) {
      z.blockStart = at;
      z.blockEnd = at + 4 + size;
      qsizetype d = at + 4;
      const auto take = [&](bool want, quint64& value, qsizetype* where) {
        if (!want) return true;
        if (d + 8 > z.blockEnd) return false;
        if (where) *where = d;
        value = le64(extra.data() + d);
        d += 8;
        return true;
      };
      if (!take(wantSize, z.size, nullptr) || !take(wantPacked, z.packed, nullptr) ||
          !take(wantOffset, z.offset, &z.offsetAt))
        return false;
      return true;
    }
    at += 4 + size;
  }
  return !wantSize && !wantPacked && !wantOffset;
}

// One entry to copy: its local header as it goes out, where its data and
// data descriptor lie in the source, and its directory header.
struct Piece {
  int source = 0;
  // The local header goes out as it stands at localAt (verbatim), or as
  // `local` holds it.
  bool verbatim = false;
  qint64 localAt = 0;
  QByteArray local;
  qint64 dataStart = 0;
  qint64 dataEnd = 0;
  QByteArray central;
  qint64 centralAt = 0;
  QString path;
};

// The entries of one source to copy, in the order of their data; none when
// the file is not one copied here.
std::optional<std::vector<Piece>> plan(int fd, int source, const ZipListing::Listing& listing,
                                       const Fate* fate) {
  if (listing.correction < 0) return std::nullopt;
  const qint64 dataLimit = listing.directoryStart;
  // The directory in one read (ZipListing has read it before: it is in
  // the cache); an unlikely size beyond this is left to the caller's way.
  const qint64 directoryLength = listing.directoryEnd - listing.directoryStart;
  if (directoryLength < 0 || directoryLength > directoryMax) return std::nullopt;
  QByteArray directory;
  if (!readExact(fd, listing.directoryStart, directoryLength, directory)) return std::nullopt;
  std::vector<Piece> pieces;
  pieces.reserve(listing.headers.size());
  qint64 previousEnd = 0;
  QByteArray local, descriptor;
  for (const ZipListing::Header& h : listing.headers) {
    // A header that leaves no entry path ("./", "/") names nothing a change
    // can ask for: it stays as it is.
    const ArchiveEntry* entry = h.entry < 0 ? nullptr : &listing.entries[size_t(h.entry)];
    std::optional<QString> newPath = entry ? entry->path : QString();
    if (fate && entry) newPath = (*fate)(entry->path);
    if (!newPath) continue;

    // The directory's header.
    if (h.central < listing.directoryStart || h.central + 46 > listing.directoryEnd) return std::nullopt;
    const qint64 at = h.central - listing.directoryStart;
    QByteArrayView central(directory.constData() + at, 46);
    if (le32(central.data()) != 0x02014B50) return std::nullopt;
    const quint16 flags = le16(central.data() + 8);
    const quint16 method = le16(central.data() + 10);
    const quint32 crc = le32(central.data() + 16);
    const quint32 packed32 = le32(central.data() + 20);
    const quint32 size32 = le32(central.data() + 24);
    const qint64 n = le16(central.data() + 28);
    const qint64 e = le16(central.data() + 30);
    const qint64 c = le16(central.data() + 32);
    const quint32 offset32 = le32(central.data() + 42);
    if (h.central + 46 + n + e + c > listing.directoryEnd) return std::nullopt;
    central = QByteArrayView(directory.constData() + at, 46 + n + e + c);
    const QByteArrayView centralName(central.data() + 46, n);
    const QByteArrayView centralExtra(central.data() + 46 + n, e);
    Zip64 z;
    if (!readZip64(centralExtra, size32 == all32, packed32 == all32, offset32 == all32, z))
      return std::nullopt;
    const quint64 size = size32 == all32 ? z.size : size32;
    const quint64 packed = packed32 == all32 ? z.packed : packed32;
    const quint64 offset = offset32 == all32 ? z.offset : offset32;
    if (offset > quint64(dataLimit) || qint64(offset) + listing.correction != h.local ||
        h.local < previousEnd)
      return std::nullopt;

    // The local header, which must say what the directory says.
    if (h.local > dataLimit - 30) return std::nullopt;
    // One read for the header, and for a small entry's descriptor too,
    // in the common case; a second where the guess was short.
    qint64 guess = 30 + n + e + 256;
    if ((flags & 0x0008) && packed < 16384) guess += qint64(packed) + 24;
    guess = std::min(guess, dataLimit - h.local);
    if (!readExact(fd, h.local, guess, local) || le32(local.constData()) != 0x04034B50) return std::nullopt;
    const qint64 ln = le16(local.constData() + 26);
    const qint64 le = le16(local.constData() + 28);
    if (h.local + 30 + ln + le > dataLimit) return std::nullopt;
    if (30 + ln + le > local.size() && !readExact(fd, h.local, 30 + ln + le, local)) return std::nullopt;
    if (le16(local.constData() + 6) != flags || le16(local.constData() + 8) != method) return std::nullopt;
    if (QByteArrayView(local.constData() + 30, ln) != centralName) return std::nullopt;
    const QByteArrayView localExtra(local.constData() + 30 + ln, le);
    const qint64 dataStart = h.local + 30 + ln + le;
    if (packed > quint64(dataLimit - dataStart)) return std::nullopt;
    qint64 dataEnd = dataStart + qint64(packed);
    const quint32 localPacked32 = le32(local.constData() + 18);
    const quint32 localSize32 = le32(local.constData() + 22);
    Zip64 lz;
    const bool localZip64 = readZip64(localExtra, true, true, false, lz) && lz.blockStart >= 0;
    if (flags & 0x0008) {
      // The data descriptor: with or without its signature, sizes of four
      // or (after a Zip64 local header) eight bytes; it must repeat the
      // directory's facts.
      bool found = false;
      const int widths[2] = {localZip64 ? 8 : 4, localZip64 ? 4 : 8};
      for (const int signature : {4, 0}) {
        for (const int width : widths) {
          const qint64 length = signature + 4 + 2 * width;
          if (found || length > dataLimit - dataEnd) continue;
          const char* d = nullptr;
          if (dataEnd - h.local + length <= local.size()) {
            d = local.constData() + (dataEnd - h.local);
          } else {
            if (!readExact(fd, dataEnd, length, descriptor)) continue;
            d = descriptor.constData();
          }
          if (signature && le32(d) != 0x08074B50) continue;
          d += signature;
          const quint64 dPacked = width == 8 ? le64(d + 4) : le32(d + 4);
          const quint64 dSize = width == 8 ? le64(d + 12) : le32(d + 8);
          if (le32(d) == crc && dPacked == packed && dSize == size) {
            found = true;
            dataEnd += length;
          }
        }
      }
      if (!found) return std::nullopt;
    } else {
      if (le32(local.constData() + 14) != crc) return std::nullopt;
      Zip64 sizes;
      if (!readZip64(localExtra, localSize32 == all32, localPacked32 == all32, false, sizes))
        return std::nullopt;
      const quint64 lSize = localSize32 == all32 ? sizes.size : localSize32;
      const quint64 lPacked = localPacked32 == all32 ? sizes.packed : localPacked32;
      if (lSize != size || lPacked != packed) return std::nullopt;
    }
    previousEnd = dataEnd;

    Piece piece;
    piece.source = source;
    piece.dataStart = dataStart;
    piece.dataEnd = dataEnd;
    piece.centralAt = h.central;
    piece.localAt = h.local;
    piece.path = *newPath;
    if (!entry || *newPath == entry->path) {
      piece.verbatim = true;
      piece.central = central.toByteArray();
    } else {
      // The new name's bytes; the UTF-8 flag only where they are UTF-8 (a
      // byte of a name stored in another code page stays itself).
      QByteArray name = NativeNames::encode(*newPath);
      if (entry->isDirectory) name += '/';
      bool ascii = true;
      for (const char ch : name) ascii = ascii && uchar(ch) < 0x80;
      const quint16 newFlags = ascii                                    ? flags
                               : NativeNames::hasForeignBytes(*newPath) ? quint16(flags & ~0x0800)
                                                                        : quint16(flags | 0x0800);
      const QByteArray newLocalExtra = withoutUnicodePaths(localExtra);
      const QByteArray newCentralExtra = withoutUnicodePaths(centralExtra);
      if (name.size() > 0xFFFF) return std::nullopt;
      piece.local = local.left(30) + name + newLocalExtra;
      put16(piece.local, 6, newFlags);
      put16(piece.local, 26, quint16(name.size()));
      put16(piece.local, 28, quint16(newLocalExtra.size()));
      piece.central = central.first(46).toByteArray() + name + newCentralExtra +
                      central.sliced(46 + n + e, c).toByteArray();
      put16(piece.central, 8, newFlags);
      put16(piece.central, 28, quint16(name.size()));
      put16(piece.central, 30, quint16(newCentralExtra.size()));
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

// The directory header with its local header's offset set to `offset`:
// in the Zip64 field when it is already there, else in the fixed part,
// else in a Zip64 field made for it. None when the extra field would grow
// too long.
std::optional<QByteArray> withOffset(QByteArray record, quint64 offset) {
  const qsizetype n = le16(record.constData() + 28);
  const qsizetype e = le16(record.constData() + 30);
  const bool size64 = le32(record.constData() + 24) == all32;
  const bool packed64 = le32(record.constData() + 20) == all32;
  const QByteArrayView extra(record.constData() + 46 + n, e);
  if (le32(record.constData() + 42) == all32) {
    Zip64 z;
    if (!readZip64(extra, size64, packed64, true, z)) return std::nullopt;
    put64(record, 46 + n + z.offsetAt, offset);
    return record;
  }
  if (offset < all32) {
    put32(record, 42, quint32(offset));
    return record;
  }
  if (e + 12 > 0xFFFF) return std::nullopt;
  Zip64 z;
  readZip64(extra, size64, packed64, false, z);
  QByteArray field(extra.data(), extra.size());
  if (z.blockStart >= 0) {
    // After the sizes the field holds, before a disk number.
    const qsizetype at = z.blockStart + 4 + (size64 ? 8 : 0) + (packed64 ? 8 : 0);
    QByteArray value;
    append64(value, offset);
    field.insert(at, value);
    put16(field, z.blockStart + 2, quint16(le16(field.constData() + z.blockStart + 2) + 8));
  } else {
    QByteArray block;
    append16(block, 0x0001);
    append16(block, 8);
    append64(block, offset);
    field.prepend(block);
  }
  put32(record, 42, all32);
  put16(record, 30, quint16(field.size()));
  // Zip64 fields need a reader of version 4.5.
  if (le16(record.constData() + 6) < 45) put16(record, 6, 45);
  return record.left(46 + n) + field + record.mid(46 + n + e);
}

// The output file, written at its end.
class Output {
public:
  Output(const QString& path, int fd) : path_(path), fd_(fd) {}

  qint64 position() const { return position_; }

  void write(QByteArrayView bytes) {
    qint64 done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(fd_, bytes.data() + done, size_t(bytes.size() - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw FileSystemError(path_, errno, QStringLiteral("write"));
      done += n;
    }
    position_ += bytes.size();
  }

  // Copies `length` bytes at `offset` of `from`, in the kernel where it can.
  void copy(int from, const QString& fromPath, qint64 offset, qint64 length, Job& job, qint64& sinceCheck) {
    while (length > 0) {
      const qint64 want = std::min(length, copyPiece);
      ssize_t n = -1;
      if (kernelCopy_) {
        loff_t in = loff_t(offset);
        n = ::copy_file_range(from, &in, fd_, nullptr, size_t(want), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
                      errno == EPERM || errno == ETXTBSY)) {
          kernelCopy_ = false;
          continue;
        }
        if (n < 0) throw FileSystemError(path_, errno, QStringLiteral("write"));
        if (n == 0) throw FileSystemError(fromPath, EIO, QStringLiteral("read"));
        position_ += n;
      } else {
        if (!readExact(from, offset, want, buffer_))
          throw FileSystemError(fromPath, errno ? errno : EIO, QStringLiteral("read"));
        write(buffer_);
        n = ssize_t(want);
      }
      offset += n;
      length -= n;
      sinceCheck += n;
      if (sinceCheck > cancelEvery) {
        job.checkCancelled();
        sinceCheck = 0;
      }
    }
  }

private:
  QString path_;
  int fd_;
  qint64 position_ = 0;
  bool kernelCopy_ = true;
  QByteArray buffer_;
};

// The end records: Zip64 ones in front when a number needs them.
QByteArray endRecords(quint64 count, quint64 directorySize, quint64 directoryOffset, QByteArrayView comment) {
  QByteArray out;
  const bool zip64 = count >= 0xFFFF || directorySize >= all32 || directoryOffset >= all32;
  if (zip64) {
    const quint64 recordAt = directoryOffset + directorySize;
    append32(out, 0x06064B50);
    append64(out, 44);
    append16(out, 45);
    append16(out, 45);
    append32(out, 0);
    append32(out, 0);
    append64(out, count);
    append64(out, count);
    append64(out, directorySize);
    append64(out, directoryOffset);
    append32(out, 0x07064B50);
    append32(out, 0);
    append64(out, recordAt);
    append32(out, 1);
  }
  append32(out, 0x06054B50);
  append16(out, 0);
  append16(out, 0);
  append16(out, quint16(std::min<quint64>(count, 0xFFFF)));
  append16(out, quint16(std::min<quint64>(count, 0xFFFF)));
  append32(out, quint32(std::min<quint64>(directorySize, all32)));
  append32(out, quint32(std::min<quint64>(directoryOffset, all32)));
  append16(out, quint16(comment.size()));
  out.append(comment.data(), comment.size());
  return out;
}

int openForReading(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
}

// A source of the pieces: its descriptor and its name for errors; with
// `release`, a file of ours whose space is given back as its pieces are
// copied, so that a ZIP joined from parts never needs room for both.
struct Source {
  int fd;
  QString path;
  bool release = false;
};

// Writes the ZIP onto `fd` (taken over and closed): first `prefix` bytes of
// the first source as they are (a self-extracting program), then the
// pieces' local records in their order, then their directory headers in
// `directoryOrder` and the end records with `comment`; every offset less
// `correction`. Sends "Copying " and the path of every piece that has one
// when `tell`; reads the Job's cancelled flag at every piece and every
// 64 MiB.
void writeZip(int fd, const QString& output, const std::vector<Piece>& pieces,
              const std::vector<size_t>& directoryOrder, const std::vector<Source>& sources, qint64 prefix,
              qint64 correction, QByteArrayView comment, bool tell, Job& job) {
  Fd out(fd);
  Output writer(output, out.get());
  std::vector<quint64> offsets(pieces.size());
  qint64 sinceCheck = 0;
  // Bytes that go out as they stand, one run of the source at a time, so
  // that entries next to each other are copied in one go.
  int runSource = -1;
  qint64 runStart = 0, runEnd = 0;
  const auto flush = [&] {
    if (runSource < 0) return;
    const Source& from = sources[size_t(runSource)];
    writer.copy(from.fd, from.path, runStart, runEnd - runStart, job, sinceCheck);
    if (from.release)
      ::fallocate(from.fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(runStart),
                  off_t(runEnd - runStart));
    runSource = -1;
  };
  const auto copy = [&](int source, qint64 start, qint64 end) {
    if (runSource == source && runEnd == start) {
      runEnd = end;
      return;
    }
    flush();
    runSource = source;
    runStart = start;
    runEnd = end;
  };
  if (prefix > 0) copy(0, 0, prefix);
  qint64 position = prefix;
  for (size_t i = 0; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    job.checkCancelled();
    if (tell && !p.path.isEmpty()) reportStatus(&job, QStringLiteral("Copying ") + p.path);
    offsets[i] = quint64(position - correction);
    if (p.verbatim) {
      copy(p.source, p.localAt, p.dataEnd);
      position += p.dataEnd - p.localAt;
    } else {
      flush();
      writer.write(p.local);
      copy(p.source, p.dataStart, p.dataEnd);
      position += p.local.size() + (p.dataEnd - p.dataStart);
    }
  }
  flush();

  const qint64 directoryAt = writer.position();
  QByteArray directory;
  for (const size_t i : directoryOrder) {
    std::optional<QByteArray> record = withOffset(pieces[i].central, offsets[i]);
    if (!record)
      throw ArchiveError::failed(
          QStringLiteral("The changed archive’s directory would not fit in the ZIP "
                         "format."));
    directory += *record;
    if (directory.size() >= copyPiece) {
      writer.write(directory);
      directory.clear();
    }
  }
  writer.write(directory);
  const quint64 directorySize = quint64(writer.position() - directoryAt);
  writer.write(endRecords(pieces.size(), directorySize, quint64(directoryAt - correction), comment));
  if (::close(out.release()) != 0) throw FileSystemError(output, errno, QStringLiteral("write"));
}

// The directory as ZipListing reads it; none where it does not, or where its
// limits refuse the archive (left to the caller's way). Its status texts
// are a listing's, not this change's: they are not sent.
std::optional<ZipListing::Listing> directoryOf(const QString& path, Job& job) {
  std::function<void(const QString&)> status = std::exchange(job.onStatus, {});
  struct Restore {
    Job& job;
    std::function<void(const QString&)>& status;
    ~Restore() { job.onStatus = std::move(status); }
  } restore{job, status};
  try {
    return ZipListing::read(path, job);
  } catch (const ArchiveError& e) {
    if (e.kind() == ArchiveError::Kind::cancelled) throw;
    return std::nullopt;
  }
}

// A ZIP's central directory as its end records give it, found from the end
// of the file: the last end record whose comment fits in the file, the
// Zip64 records where its locator stands in front of it, and offsets moved
// by what stands in front of the archive when no header is where they say.
struct Directory {
  QByteArray bytes;
  quint64 count = 0;
  qint64 at = 0;
  qint64 correction = 0;
  QByteArray comment;
};

std::optional<Directory> directoryIn(int fd, qint64 size) {
  const qint64 tail = std::min<qint64>(size, 0xFFFF + 22 + 20);
  QByteArray bytes;
  if (tail < 22 || !readExact(fd, size - tail, tail, bytes)) return std::nullopt;
  qint64 p = tail - 22;
  for (; p >= 0; --p)
    if (le32(bytes.constData() + p) == 0x06054B50 && p + 22 + le16(bytes.constData() + p + 20) <= tail) break;
  if (p < 0) return std::nullopt;
  const char* end = bytes.constData() + p;
  Directory d;
  d.comment = bytes.mid(p + 22, le16(end + 20));
  d.count = le16(end + 10);
  quint64 length = le32(end + 12);
  quint64 offset = le32(end + 16);
  qint64 directoryEnd = size - tail + p;
  if (p >= 20 && le32(end - 20) == 0x07064B50) {
    QByteArray record;
    const quint64 recordAt = le64(end - 20 + 8);
    if (recordAt < quint64(size) && readExact(fd, qint64(recordAt), 56, record) &&
        le32(record.constData()) == 0x06064B50) {
      d.count = le64(record.constData() + 32);
      length = le64(record.constData() + 40);
      offset = le64(record.constData() + 48);
      directoryEnd = qint64(recordAt);
    }
  }
  if (length > quint64(directoryMax) || length > quint64(directoryEnd)) return std::nullopt;
  d.at = qint64(offset);
  QByteArray four;
  if (offset > quint64(size) || !readExact(fd, d.at, 4, four) || le32(four.constData()) != 0x02014B50) {
    d.at = directoryEnd - qint64(length);
    d.correction = d.at - qint64(offset);
  }
  if (!readExact(fd, d.at, qint64(length), d.bytes)) return std::nullopt;
  return d;
}

// One directory header of `d` at `p`, when a whole one stands there.
struct Record {
  quint16 flags = 0;
  QByteArrayView name;
  qint64 length = 0;  // the whole header's
  qint64 local = 0;   // where its local header is
};

std::optional<Record> recordAt(const Directory& d, qint64 p) {
  if (p + 46 > d.bytes.size()) return std::nullopt;
  const char* h = d.bytes.constData() + p;
  if (le32(h) != 0x02014B50) return std::nullopt;
  const qint64 n = le16(h + 28), e = le16(h + 30), c = le16(h + 32);
  if (p + 46 + n + e + c > d.bytes.size()) return std::nullopt;
  Record r{le16(h + 8), QByteArrayView(h + 46, n), 46 + n + e + c, qint64(le32(h + 42))};
  Zip64 z;
  if (quint32(r.local) == all32 &&
      readZip64(QByteArrayView(h + 46 + n, e), le32(h + 24) == all32, le32(h + 20) == all32, true, z))
    r.local = qint64(z.offset);
  r.local += d.correction;
  return r;
}

bool isValidUtf8(QByteArrayView bytes) {
  return !NativeNames::hasForeignBytes(NativeNames::decode(bytes.data(), bytes.size()));
}

void writeAt(int fd, const QString& path, qint64 at, const QByteArray& bytes) {
  for (qsizetype done = 0; done < bytes.size();) {
    const ssize_t n = ::pwrite(fd, bytes.constData() + done, size_t(bytes.size() - done), off_t(at + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError(path, errno, QStringLiteral("write"));
    done += n;
  }
}

}  // namespace

void mendRewritten(const QString& archive, const QString& output, qint64 copied) {
  // What each entry of the original had, by its name's bytes.
  struct Had {
    quint16 flags = 0;
    QByteArray time;
    QByteArray comment;
  };
  QHash<QByteArray, Had> had;
  QByteArray archiveComment;
  {
    const Fd in(openForReading(archive));
    struct stat st {};
    if (in.get() >= 0 && ::fstat(in.get(), &st) == 0)
      if (const std::optional<Directory> d = directoryIn(in.get(), qint64(st.st_size))) {
        archiveComment = d->comment;
        qint64 p = 0;
        for (quint64 i = 0; i < d->count; ++i) {
          const std::optional<Record> r = recordAt(*d, p);
          if (!r) break;
          const char* h = d->bytes.constData() + p;
          had.insert(r->name.toByteArray(), Had{r->flags, QByteArray(h + 12, 4),
                                                QByteArray(h + r->length - le16(h + 32), le16(h + 32))});
          p += r->length;
        }
      }
  }

  const Fd out(::open(QFile::encodeName(output).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
  if (out.get() < 0) throw FileSystemError(output, errno, QStringLiteral("open"));
  struct stat st {};
  if (::fstat(out.get(), &st) != 0) throw FileSystemError(output, errno, QStringLiteral("read"));
  std::optional<Directory> d = directoryIn(out.get(), qint64(st.st_size));
  if (!d || d->correction != 0) return;
  QByteArray directory;
  qint64 p = 0;
  for (quint64 i = 0; i < d->count; ++i) {
    const std::optional<Record> r = recordAt(*d, p);
    if (!r) return;
    QByteArray record = d->bytes.mid(p, r->length);
    p += r->length;
    const auto found = qint64(i) < copied ? had.constFind(r->name.toByteArray()) : had.constEnd();
    // The UTF-8 flag as the entry had it; on a new name, only where its
    // bytes are UTF-8.
    quint16 flags = r->flags;
    if (found != had.constEnd())
      flags = quint16((flags & ~0x0800) | (found->flags & 0x0800));
    else if (!isValidUtf8(r->name))
      flags = quint16(flags & ~0x0800);
    // Its MS-DOS time as it was (libarchive's writer rounds the seconds its
    // own way), except where the time is the check of an encryption header.
    const bool sameTime = found == had.constEnd() || (flags & 0x0001);
    QByteArray local;
    if ((flags != r->flags || !sameTime) && readExact(out.get(), r->local, 30, local) &&
        le32(local.constData()) == 0x04034B50) {
      put16(local, 6, quint16((le16(local.constData() + 6) & ~0x0800) | (flags & 0x0800)));
      if (!sameTime) local.replace(10, 4, found->time);
      writeAt(out.get(), output, r->local, local);
    }
    put16(record, 8, flags);
    if (!sameTime) record.replace(12, 4, found->time);
    // Its comment, which only the directory holds.
    if (found != had.constEnd() && !found->comment.isEmpty() && le16(record.constData() + 32) == 0) {
      record += found->comment;
      put16(record, 32, quint16(found->comment.size()));
    }
    directory += record;
  }
  if (::ftruncate(out.get(), off_t(d->at)) != 0)
    throw FileSystemError(output, errno, QStringLiteral("write"));
  writeAt(out.get(), output, d->at,
          directory + endRecords(d->count, quint64(directory.size()), quint64(d->at), archiveComment));
}

bool edit(const QString& archive, const Fate& fate, const Pack& pack, const QString& output, Job& job) {
  const std::optional<ZipListing::Listing> listing = directoryOf(archive, job);
  if (!listing) return false;
  const Fd in(openForReading(archive));
  if (in.get() < 0) return false;
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;

  // The comment is kept as long as the end record says it is; bytes after
  // it are no part of the archive and are left out, as Info-ZIP's zip
  // leaves them out of any archive it changes. A comment cut short is not
  // one to vouch for.
  QByteArray end;
  if (!readExact(in.get(), listing->endRecord, 22, end)) return false;
  const qint64 commentLength = le16(end.constData() + 20);
  if (listing->endRecord + 22 + commentLength > qint64(st.st_size)) return false;
  QByteArray comment;
  if (!readExact(in.get(), listing->endRecord + 22, commentLength, comment)) return false;

  std::optional<std::vector<Piece>> pieces = plan(in.get(), 0, *listing, &fate);
  if (!pieces) return false;
  // What stands in front of the first entry (a self-extracting program)
  // goes out first, as it is. Every offset the records give stays relative
  // to where it was: to the start of the file when the program was counted
  // in (zip -A), to the start of the archive when it was not.
  qint64 prefix = listing->directoryStart;
  for (const ZipListing::Header& h : listing->headers) prefix = std::min(prefix, h.local);
  const qint64 correction = listing->correction;

  // The new entries, packed first: a side ZIP that cannot be copied leaves
  // the change to the caller's own way with nothing written.
  std::optional<SideFile> side;
  std::vector<Source> sources{{in.get(), archive}};
  if (pack) {
    side.emplace(output);
    pack(side->path());
    const std::optional<ZipListing::Listing> sideListing = directoryOf(side->path(), job);
    if (!sideListing) return false;
    const int added = side->open();
    std::optional<std::vector<Piece>> more = plan(added, 1, *sideListing, nullptr);
    if (!more) return false;
    pieces->insert(pieces->end(), std::make_move_iterator(more->begin()),
                   std::make_move_iterator(more->end()));
    sources.push_back({added, side->path()});
  }

  // The directory in the order of the original's, the new entries after.
  std::vector<size_t> order(pieces->size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Piece& x = (*pieces)[a];
    const Piece& y = (*pieces)[b];
    return x.source != y.source ? x.source < y.source : x.centralAt < y.centralAt;
  });
  const QByteArray outputName = QFile::encodeName(output);
  Fd out(::open(outputName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (out.get() < 0) throw FileSystemError(output, errno, QStringLiteral("create"));
  try {
    writeZip(out.release(), output, *pieces, order, sources, prefix, correction, comment, true, job);
  } catch (...) {
    ::unlink(outputName.constData());
    throw;
  }
  return true;
}

void join(const std::vector<QString>& parts, const std::vector<std::pair<int, qsizetype>>& order,
          const QString& output, Job& job) {
  const auto unreadable = [] {
    return ArchiveError::failed(
        QStringLiteral("A part of the new ZIP, written on several threads, could not be read back."));
  };
  std::vector<Fd> fds(parts.size());
  std::vector<Source> sources;
  std::vector<std::vector<Piece>> ofPart;
  for (size_t k = 0; k < parts.size(); ++k) {
    const std::optional<ZipListing::Listing> listing = directoryOf(parts[k], job);
    if (!listing) throw unreadable();
    fds[k].reset(::open(QFile::encodeName(parts[k]).constData(), O_RDWR | O_CLOEXEC));
    if (fds[k].get() < 0) throw FileSystemError(parts[k], errno, QStringLiteral("open"));
    std::optional<std::vector<Piece>> pieces = plan(fds[k].get(), int(k), *listing, nullptr);
    if (!pieces) throw unreadable();
    ofPart.push_back(std::move(*pieces));
    sources.push_back({fds[k].get(), parts[k], true});
  }
  std::vector<Piece> pieces;
  pieces.reserve(order.size());
  for (const auto& [part, index] : order) {
    if (part < 0 || size_t(part) >= ofPart.size() || index < 0 ||
        size_t(index) >= ofPart[size_t(part)].size())
      throw unreadable();
    pieces.push_back(std::move(ofPart[size_t(part)][size_t(index)]));
  }
  std::vector<size_t> inOrder(pieces.size());
  for (size_t i = 0; i < inOrder.size(); ++i) inOrder[i] = i;
  const QByteArray outputName = QFile::encodeName(output);
  Fd out(::open(outputName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (out.get() < 0) throw FileSystemError(output, errno, QStringLiteral("create"));
  try {
    writeZip(out.release(), output, pieces, inOrder, sources, 0, 0, {}, false, job);
  } catch (...) {
    ::unlink(outputName.constData());
    throw;
  }
}

SideFile::SideFile(const QString& beside) {
  const QString folder = beside.left(std::max<qsizetype>(beside.lastIndexOf('/'), 1));
  fd_ = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    path_ = QStringLiteral("/proc/self/fd/") + QString::number(fd_);
    return;
  }
  QByteArray made = QFile::encodeName(beside) + ".XXXXXX";
  if (!::mkdtemp(made.data())) throw FileSystemError(beside, errno, QStringLiteral("create"));
  folder_ = QFile::decodeName(made);
  path_ = folder_ + QStringLiteral("/added.zip");
}

SideFile::~SideFile() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_.isEmpty()) return;
  ::unlink(QFile::encodeName(path_).constData());
  ::rmdir(QFile::encodeName(folder_).constData());
}

int SideFile::open() {
  if (folder_.isEmpty()) return fd_;
  if (fd_ >= 0) ::close(fd_);
  fd_ = ::open(QFile::encodeName(path_).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd_ < 0) throw FileSystemError(path_, errno, QStringLiteral("open"));
  return fd_;
}

}  // namespace tarnwell::ZipRewrite
