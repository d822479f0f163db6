#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "model/ArchiveEntry.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/Run.h"

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell::test {

// One entry of an archive written straight through libarchive, names as
// raw bytes (so that hostile names can be made).
struct RawEntry {
  enum Kind { file, folder, symlink, hardlink };
  RawEntry(QByteArray n, Kind k = file, QByteArray d = {}, QByteArray t = {}, int p = 0644,
           qint64 m = 1700000000)
      : name(std::move(n)), kind(k), data(std::move(d)), target(std::move(t)), perm(p), mtime(m) {}

  QByteArray name;
  Kind kind = file;
  QByteArray data;
  // symlink: the link text; hardlink: the earlier entry's name.
  QByteArray target;
  int perm = 0644;
  qint64 mtime = 1700000000;
};

// Writes the entries with libarchive's writer: `format` by name ("paxr",
// "zip", "cpio", "7zip", "newc"), `filter` by name or empty.
void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries);

ArchiveRef refTo(const QString& path, ArchiveFormat format, std::optional<QString> password = std::nullopt);

// Runs a real tool with captured output.
Run::Output runTool(const QString& tool, const QStringList& args,
                    const std::optional<QString>& workingDir = {});

QStringList pathsOf(const std::vector<ArchiveEntry>& entries);

// Every file below the folder (relative paths, sorted), links included.
QStringList filesBelow(const QString& folder);

}  // namespace tarnwell::test
