#pragma once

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
namespace ZipDirectory {

struct Info {
  // The entry's packed size; 0 for a folder.
  qint64 packed = 0;
  bool encrypted = false;
  bool operator==(const Info&) const = default;
};

// The entries in directory order; none when the file cannot be read, has no
// end record in its last 65,577 bytes, or its directory is unusable. A
// directory that holds no usable header gives an empty list. Data in front
// of the archive (a self-extracting program) is allowed for: when no header
// stands at the stored directory offset, the offset is taken from the end
// record's position instead.
std::optional<std::vector<ArchiveEntry>> entries(const QString& archivePath);

// One element per entry path (a later entry of the same path wins); none
// when entries() gives none.
std::optional<QHash<QString, Info>> infoByPath(const QString& archivePath);

// The same facts, one element per entry in directory order (entries of the
// same path each kept), for callers that match libarchive's listing of
// hundreds of thousands of entries against it: the paths are those of the
// names as libarchive's reader gives them (UTF-8 with the flag, else the
// stored bytes kept as they are; an Info-ZIP Unicode path field whose
// checksum is the name's in its place).
std::optional<std::vector<std::pair<QString, Info>>> infoInOrder(const QString& archivePath);

}  // namespace ZipDirectory

}  // namespace tarnwell
