#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <functional>
#include <optional>

namespace tarnwell {

// What an archive's own headers say its reading needs in memory: the largest
// dictionary or window its coders declare (LZMA and LZMA2 dictionaries and
// PPMd models in 7z, the LZMA2 dictionary of xz, the window of RAR 5).
// Readers stream through everything else, so this decides the ceiling of a
// reading run (readingCeiling). Only the first bytes and the headers are
// read, and nothing of what they claim is allocated: a 7z header is read a
// piece at a time as it is unpacked, keeping only the largest dictionary seen
// so far, and at most 8 MiB of it are looked at. This runs in the
// application itself, so what it holds stays under a few MiB for any file.
namespace DeclaredMemory {

struct Declared {
  // The largest size declared; none when the headers declare none (formats
  // without dictionaries, or headers that cannot be read).
  std::optional<qint64> dictionaryBytes;
  // The headers are encrypted (a 7z or RAR archive that hides its names), or
  // lie beyond the file (a part of a split set): what they declare cannot be
  // known without reading the archive.
  bool unknown = false;
};

// What reading a 7z header took, counted as it goes (for the tests that
// bound it).
struct Work {
  // Header bytes looked at, unpacked.
  qint64 headerBytes = 0;
  // The largest piece of the header held at once.
  qint64 mostPieceBytes = 0;
  // The most the unpacker of an encoded header held at once: its
  // dictionary and tables (as liblzma counts them) and its two pieces.
  qint64 mostUnpackerBytes = 0;
  // Folders read, and the most coders kept at once.
  qint64 foldersRead = 0;
  qint64 codersKept = 0;

  void unpacking(qint64 bytes) { mostUnpackerBytes = std::max(mostUnpackerBytes, bytes); }
};

// Of the archive at `file`; `work`, when given, hears what it took.
Declared ofFile(const QString& file, Work* work = nullptr);
// Of the archive whose bytes are `head` (the file's first bytes), with
// `readAt` reading `size` bytes at `offset` of the same file (fewer at its
// end).
Declared ofBytes(const QByteArray& head, qint64 fileSize,
                 const std::function<QByteArray(qint64 offset, qint64 size)>& readAt, Work* work = nullptr);

// The data ceiling of a run that reads the archive at `file`: at least
// 1 GiB, raised to what its headers declare with room for the reader's own
// work, and never above `standardCeiling` (the ceiling of every run). When
// the declared size cannot be known, `standardCeiling`.
qint64 readingCeiling(const QString& file, qint64 standardCeiling);
qint64 readingCeiling(const Declared& declared, qint64 standardCeiling);

}  // namespace DeclaredMemory
}  // namespace tarnwell
