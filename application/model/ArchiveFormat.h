#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace tarnwell {

// The closed set of archive formats. A value class around a plain enum, so
// that `ArchiveFormat::zip` reads like a case and the format carries its own
// properties. The case order is the order of every list of all formats and
// decides ties in detection by name.
class ArchiveFormat {
public:
  enum Value : int { zip, sevenZip, rar, tar, tgz, tbz2, txz, gz, bz2, xz, iso, cab, cpio, xar, lha, arj };
  static constexpr int count = 16;

  constexpr ArchiveFormat(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  static const std::array<ArchiveFormat, count>& all();

  // Stored id, e.g. "7z"; fromRawValue matches it exactly, case included.
  QString rawValue() const;
  static std::optional<ArchiveFormat> fromRawValue(const QString& text);

  QString displayName() const;
  // Lowercase, no leading "."; the first one is given to new archives.
  const QStringList& extensions() const;
  // The file type on this desktop: a MIME type.
  QString mimeType() const;
  // gz, bz2 and xz hold exactly one file and no names of their own.
  bool isSingleFile() const;
  // zip, 7z and rar can carry a password.
  bool takesPassword() const;

  // Detection by a file name (its last path component); no file access.
  static std::optional<ArchiveFormat> byName(const QString& fileName);
  // Detection by the file's first bytes. Opens regular files only and never
  // blocks: a FIFO or a device answers none at once.
  static std::optional<ArchiveFormat> byMagic(const QString& path);
  // The archive's name without its archive extension; never empty.
  static QString baseName(const QString& path);

private:
  Value value_;
};

}  // namespace tarnwell
