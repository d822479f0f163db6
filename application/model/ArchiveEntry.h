#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace tarnwell {

// One item of an archive's listing, whichever engine produced it. `path` is
// in the normal form of normalizeEntryPath; `raw` is the name exactly as the
// engine's listing gave it (tools are given this name to address the entry).
//
// A listing may hold millions of these: the members are in an order that
// leaves no padding between them, and `raw` shares `path`'s characters when
// the two are equal.
struct ArchiveEntry {
  QString path;
  std::optional<QString> raw;
  std::optional<qint64> size;
  std::optional<qint64> packed;
  std::optional<QDateTime> modified;
  std::optional<int> index;
  // The CRC-32 of the entry's data where the listing gives one (ZIP's
  // directory, 7-Zip's listing).
  std::optional<quint32> crc;
  bool isDirectory = false;
  bool isSymlink = false;
  bool encrypted = false;
  // A folder the listing did not hold; the folder index adds it because a
  // deeper path implies it. Never named to a tool.
  bool synthesized = false;
  // The stored name is no UTF-8 and its archive says it is in the DOS code
  // page (a ZIP name without the UTF-8 flag): `path` keeps its bytes, and it
  // is shown as code page 437 reads them (NativeNames::asCodePage437).
  bool codePage437 = false;
  // The reader gave the name in a form of its own, not as stored (it guessed
  // the encoding of bytes that are no UTF-8, or wrote them as "%84"): the
  // name may not be what the archive holds.
  bool nameNotAsStored = false;

  ArchiveEntry() = default;
  explicit ArchiveEntry(QString p) : path(std::move(p)) {}

  // The last non-empty "/"-separated component; the path itself when none.
  QString name() const;
  // The text before the last "/", or "" for a top-level entry.
  QString parentPath() const;
  // The path and the name as the listing reads them: a name in the DOS code
  // page decoded (codePage437: each component with bytes that are no UTF-8
  // read as code page 437), every other name as it is. The window shows
  // these (bytes that are no UTF-8 made visible there), and unpacking writes
  // the entry under them.
  QString decodedPath() const;
  QString decodedName() const;

  bool operator==(const ArchiveEntry&) const = default;
};

}  // namespace tarnwell
