#pragma once

#include <QFile>
#include <QHash>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "model/ArchiveEntry.h"

namespace tarnwell {

// The table of contents of a ZIP file read straight from its bytes: the end
// of central directory record, the Zip64 end records when they are needed,
// and the central directory's file headers. Never reads the entries' data.
// A pure function of the file: every problem answers none (the callers then
// list another way), nothing is thrown. Thread-safe.
//
// Names are as libarchive's reader gives them: the text of an Info-ZIP
// Unicode path field whose checksum is the stored name's in its place, else
// the stored bytes, UTF-8 where they are valid and every other byte kept as
// it is (NativeNames), with the UTF-8 flag or without it, so that every
// header is listed and two names never become one. A name without the flag
// whose bytes are no UTF-8 is in the DOS code page: its entry is marked
// codePage437 and shown as code page 437 reads it.
namespace ZipDirectory {

struct Info {
  // The entry's packed size; 0 for a folder.
  qint64 packed = 0;
  bool encrypted = false;
  // The name is no UTF-8 and has no UTF-8 flag: it is in the DOS code page.
  bool codePage437 = false;
  // The system that wrote the entry (the directory's "version made by"):
  // 0 MS-DOS, 3 Unix, and so on.
  quint8 host = 0;
  bool operator==(const Info&) const = default;
};

// The records at a ZIP's end, as found in its last 65,577 bytes: the end of
// central directory record (the one nearest the end, unless an earlier one
// has a comment that runs exactly to the end) and, when a Zip64 locator
// stands directly in front of it, what the locator gives and the Zip64 end
// record where it points.
struct EndRecords {
  qint64 fileSize = 0;
  // Where the end record stands, and its fields.
  qint64 endAt = 0;
  quint16 disk = 0;
  quint16 directoryDisk = 0;
  quint64 entries = 0;
  quint64 size = 0;
  quint64 offset = 0;
  // Where the locator stands (-1: none), the number of disks it gives, and
  // where it says the Zip64 end record is.
  qint64 locatorAt = -1;
  quint32 disks = 0;
  quint64 zip64At = 0;
  // The Zip64 end record's fields, when its signature stands there.
  struct Zip64 {
    quint64 recordSize = 0;  // of what follows its first 12 bytes
    quint16 versionNeeded = 0;
    quint32 disk = 0;
    quint32 directoryDisk = 0;
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
  };
  std::optional<Zip64> zip64;
};

// The end records of the open file; none when it has no end record there
// or cannot be read.
std::optional<EndRecords> findEnd(QFile& file);

// The entries in directory order; none when the file cannot be read, has no
// end record in its last 65,577 bytes, or its directory is unusable. A
// directory that holds no usable header gives an empty list. Data in front
// of the archive (a self-extracting program) is allowed for: when no header
// stands at the stored directory offset, the offset is taken from the end
// record's position instead.
std::optional<std::vector<ArchiveEntry>> entries(const QString& archivePath);

// How the files of a ZIP (entries with data) are stored: whether some are
// stored as they are and some compressed, and with which of the
// encryptions the encrypted ones are.
struct Methods {
  bool stored = false;
  bool compressed = false;
  bool zipCrypto = false;
  bool aes = false;
  bool strong = false;
  bool operator==(const Methods&) const = default;
};

// None when entries() gives none.
std::optional<Methods> methods(const QString& archivePath);

// How one file (an entry with data) is stored.
struct Storing {
  QString path;
  // The compression method (for WinZip AES, the one inside it).
  quint16 method = 0;
  bool aes = false;
  bool strong = false;
  bool operator==(const Storing&) const = default;
};

// Every file's storing, in directory order; none when entries() gives none.
std::optional<std::vector<Storing>> storings(const QString& archivePath);

// One element per entry path (a later entry of the same path wins); none
// when entries() gives none.
std::optional<QHash<QString, Info>> infoByPath(const QString& archivePath);

// The CRC-32 each file's data must have, by entry path, as the directory
// gives it: files that WinZip AES or PKWARE's strong encryption holds are
// left out (their headers need not carry it), and so is a path that two
// headers give different ones. None when entries() gives none.
std::optional<QHash<QString, quint32>> checksums(const QString& archivePath);

// The same facts, one element per entry in directory order (entries of the
// same path each kept), for callers that match libarchive's listing of
// hundreds of thousands of entries against it.
std::optional<std::vector<std::pair<QString, Info>>> infoInOrder(const QString& archivePath);

// Marks as codePage437 the entries of a listing of the ZIP (by any reader
// that keeps a name's bytes) whose path the directory gives to a name in the
// DOS code page. Only entries whose path holds bytes that are no UTF-8 are
// looked at: without any, the file is not read.
void markCodePage437(std::vector<ArchiveEntry>& entries, const QString& archivePath);

}  // namespace ZipDirectory

}  // namespace tarnwell
