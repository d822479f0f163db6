#pragma once

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <functional>

namespace tarnwell::Rar5Encryption {

// Which files of a RAR 5 archive have their data encrypted, read from the
// archive's own file headers: each file header whose extra area holds a
// file encryption record. libarchive reads RAR 5 without knowing about
// encryption: it lists such a file as plain and "unpacks" its encrypted
// bytes as if they were packed data, which now and then decodes without
// an error into a file of nonsense. Its readers ask this first.
//
// Only headers are read, one at a time, and what is kept is the names it
// returns. Reading stops at the end record, at headers that make no sense
// (what was found until then stands), and at an archive encryption header:
// the names are hidden then, and libarchive cannot list the archive anyway.
struct Found {
  // The file starts with the RAR 5 signature.
  bool rar5 = false;
  // The headers themselves are encrypted.
  bool headersEncrypted = false;
  // The names, as stored (UTF-8, '/' between folders), of the files whose
  // data is encrypted.
  QSet<QByteArray> encryptedFiles;

  bool anyEncrypted() const { return headersEncrypted || !encryptedFiles.isEmpty(); }
};

// Of the archive whose first bytes are `head`, with `readAt` reading `size`
// bytes at `offset` of the same file (fewer at its end).
Found ofBytes(const QByteArray& head, qint64 fileSize,
              const std::function<QByteArray(qint64 offset, qint64 size)>& readAt);
// Of the archive at `file` (nothing found when it cannot be read).
Found ofFile(const QString& file);

}  // namespace tarnwell::Rar5Encryption
