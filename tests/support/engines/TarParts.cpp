/*
 * Takes a TAR apart with libarchive's own reader, so that a test can compare archives field by
 * field and byte by byte. tarPartsOf walks the entries once, writes the metadata and data of each
 * into one text, and cuts its raw bytes out of the input by the header positions the reader
 * reports. takeGlobalHeaders then peels the pax global headers off the front of each cut, so that
 * they land in a list of their own.
 */
#include "TarParts.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

namespace tarnwell::test {

std::vector<QByteArray> takeGlobalHeaders(QByteArray& region) {
  std::vector<QByteArray> out;
  // A header block is 512 bytes with the type flag at byte 156; the size is checked first, so a
  // shorter rest is not indexed.
  while (region.size() >= 512 && region[156] == 'g') {
    const qint64 size = region.mid(124, 12).trimmed().toLongLong(nullptr, 8);
    // One header block plus the data rounded up to whole blocks: a size of 52 gives 512 + 563 /
    // 512 * 512 = 1024.
    const qint64 length = 512 + (size + 511) / 512 * 512;
    out.push_back(region.left(length));
    region.remove(0, length);
  }
  return out;
}

TarParts tarPartsOf(const QByteArray& whole) {
  TarParts out;
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_memory(a, whole.constData(), size_t(whole.size())), ARCHIVE_OK);
  archive_entry* e = nullptr;
  QString previous;
  qint64 previousAt = -1;
  for (;;) {
    const int r = archive_read_next_header(a, &e);
    const qint64 at = archive_read_header_position(a);
    if (previousAt >= 0) {
      QByteArray region = whole.mid(previousAt, at - previousAt);
      for (QByteArray& g : takeGlobalHeaders(region)) out.globals.push_back(std::move(g));
      out.bytes[previous] = region;
    }
    // Checked only after the cut, because the last entry's bytes end where the read that finds no
    // further header began.
    if (r != ARCHIVE_OK) break;
    const QString name = QString::fromUtf8(archive_entry_pathname(e));
    QString f;
    const auto add = [&](const char* key, const QString& value) { f += QString(key) + "=" + value + ";"; };
    add("uname", QString::fromUtf8(archive_entry_uname(e)));
    add("gname", QString::fromUtf8(archive_entry_gname(e)));
    add("uid", QString::number(archive_entry_uid(e)));
    add("gid", QString::number(archive_entry_gid(e)));
    add("mode", QString::number(archive_entry_mode(e), 8));
    add("size", QString::number(archive_entry_size(e)));
    add("mtime", QString("%1.%2").arg(archive_entry_mtime(e)).arg(archive_entry_mtime_nsec(e)));
    if (archive_entry_atime_is_set(e))
      add("atime", QString("%1.%2").arg(archive_entry_atime(e)).arg(archive_entry_atime_nsec(e)));
    if (archive_entry_ctime_is_set(e))
      add("ctime", QString("%1.%2").arg(archive_entry_ctime(e)).arg(archive_entry_ctime_nsec(e)));
    if (const char* link = archive_entry_hardlink(e)) add("hardlink", QString::fromUtf8(link));
    archive_entry_xattr_reset(e);
    const char* key = nullptr;
    const void* value = nullptr;
    size_t size = 0;
    while (archive_entry_xattr_next(e, &key, &value, &size) == ARCHIVE_OK)
      add(key, QString::fromLatin1(QByteArray(static_cast<const char*>(value), qsizetype(size)).toHex()));
    QByteArray data;
    char buffer[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    add("data", QString::fromLatin1(data.toHex()));
    out.fields[name] = f;
    previous = name;
    previousAt = at;
  }
  archive_read_free(a);
  return out;
}

}  // namespace tarnwell::test
