#pragma once

#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace tarnwell::test {

// Archives with hostile or odd headers, made by python3's zipfile in the
// test (which writes names exactly as given) and then patched where a header
// must lie. Tests that need them skip when python3 is missing.
bool havePython();

// A ZIP of (name bytes, content) pairs, stored, in that order.
void makeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries);

// makeZip, then the compression method of the entry `name` set to `method`
// in its local and central headers.
void makeZipWithMethod(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries,
                       const QByteArray& name, int method);

// One item of a TAR made by python3's tarfile: its name's bytes as they are
// (a Latin-1 name stays Latin-1), its type ('0' file, '5' folder, '2'
// symbolic link), mode, owner and data or link target.
struct TarItem {
  QByteArray name;
  char type = '0';
  int mode = 0644;
  QByteArray data;
  QByteArray link;
  int uid = 0;
};
void makeTar(const QString& path, const std::vector<TarItem>& items);

// The bytes of a ZIP as MS-DOS would have written it: the host of every
// central header 0, with MS-DOS attributes (0x10 for a folder).
QByteArray madeOnDos(QByteArray zip);

// A ZIP holding "small.txt" and "big.bin", `mebibytes` MiB of deflated zeros
// whose headers (local and central) give `declared` as its size.
void makeLyingSizeZip(const QString& path, int mebibytes, quint32 declared);

}  // namespace tarnwell::test
