#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <map>
#include <vector>

namespace tarnwell::test {

// A TAR's plain bytes taken apart with libarchive, independently of the
// code under test: every field libarchive reads from each entry's headers
// (owner, mode, size, times to the nanosecond, access and change times,
// extended attributes, hard link, data), as text; each entry's bytes
// (header blocks, extended headers, data and padding, a pax global header
// in front of it left out); and the global headers in order.
struct TarParts {
  std::map<QString, QString> fields;
  std::map<QString, QByteArray> bytes;
  std::vector<QByteArray> globals;
};

TarParts tarPartsOf(const QByteArray& plainTar);

// The pax global headers at the start of `region`, taken off it.
std::vector<QByteArray> takeGlobalHeaders(QByteArray& region);

}  // namespace tarnwell::test
