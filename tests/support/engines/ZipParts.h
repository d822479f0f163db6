#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <map>

namespace tarnwell::test {

quint16 u16(const QByteArray& b, qint64 at);
quint32 u32(const QByteArray& b, qint64 at);
quint64 u64(const QByteArray& b, qint64 at);

// A ZIP taken apart by its own directory, independently of the code under
// test: for every entry name, its local part (local header, data and
// descriptor: everything up to the next local header or the directory) and
// its directory header with the offset of its local header blanked out.
// The end record is the last one whose comment fits in the file.
struct Parts {
  struct Entry {
    QByteArray local;
    QByteArray central;
    QByteArray centralAsIs;
  };
  std::map<QByteArray, Entry> entries;
  QByteArray comment;
  // What stands in front of the first entry, and after the end record's
  // comment.
  QByteArray stub;
  QByteArray trailing;
  // By how much the stored offsets fall short of where the headers are (a
  // program in front whose size they leave out).
  qint64 correction = 0;
  bool ok = false;
};

Parts partsOf(const QByteArray& zip);

}  // namespace tarnwell::test
