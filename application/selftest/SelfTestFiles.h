#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace tarnwell {

// Small file helpers of the self-test's checks.
namespace selftestFiles {

// Makes the folder with its parents; throws FileSystemError.
void makeFolder(const QString& path);
// The same, failure ignored.
void makeFolderQuietly(const QString& path);
// Removes the item if it is there; failure ignored.
void removeQuietly(const QString& path);
// Writes the bytes in one atomic step; throws FileSystemError.
void writeAtomically(const QString& path, const QByteArray& bytes);
// The file's bytes, or none when it cannot be read.
std::optional<QByteArray> read(const QString& path);
// Both files can be read and hold the same bytes.
bool sameContents(const QString& a, const QString& b);
// The file can be read and holds these bytes.
bool holds(const QString& path, const QByteArray& bytes);
bool exists(const QString& path);
// The names in a folder as the file system lists them (hidden ones
// included); empty when it cannot be listed.
QStringList names(const QString& folder);
// The last path component.
QString fileName(const QString& path);

}  // namespace selftestFiles
}  // namespace tarnwell
