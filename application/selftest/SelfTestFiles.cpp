/*
 * Wraps the disk work that the self-test's checks need, so that a check can state its outcome in
 * one call. Making a folder and writing a file throw FileSystemError, the quiet variants swallow
 * whatever is thrown, and the looking functions turn failure into none, false or an empty list.
 * Both content comparisons go through read, so an unreadable file does not count as a match.
 */
#include "selftest/SelfTestFiles.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <filesystem>

#include "model/FileMoves.h"
#include "model/FileSystemError.h"

namespace tarnwell::selftestFiles {

void makeFolder(const QString& path) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
  if (ec) throw FileSystemError(path, ec.value(), QStringLiteral("create the folder"));
  // Looked at apart from ec, because callers rely on a real folder being at the path once this
  // returns.
  if (!QFileInfo(path).isDir()) throw FileSystemError(path, ENOTDIR, QStringLiteral("create the folder"));
}

void makeFolderQuietly(const QString& path) {
  try {
    makeFolder(path);
  } catch (...) {
  }
}

void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

void writeAtomically(const QString& path, const QByteArray& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
  // A short write counts as failure too. Leaving before commit makes QSaveFile drop its temporary
  // file, so a file already at the path keeps its old bytes.
  if (file.write(bytes) != bytes.size()) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
  if (!file.commit()) throw FileSystemError::fromErrno(path, QStringLiteral("write"));
}

std::optional<QByteArray> read(const QString& path) {
  QFile file(path);
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

bool sameContents(const QString& a, const QString& b) {
  const auto x = read(a);
  const auto y = read(b);
  return x && y && *x == *y;
}

bool holds(const QString& path, const QByteArray& bytes) {
  const auto x = read(path);
  return x && *x == bytes;
}

bool exists(const QString& path) {
  struct stat st {};
  // lstat does not follow links, so a dangling symbolic link exists too.
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

QStringList names(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                QDir::Unsorted);
}

QString fileName(const QString& path) {
  const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
  // "a/b.txt" gives "b.txt"; a path ending in a slash gives an empty string.
  return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace tarnwell::selftestFiles
