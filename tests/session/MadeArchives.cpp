/*
 * Makes test archives by building a short Python program as text and handing it to python3, one
 * run for each archive. Paths, entry names and contents go into the program as hex digits, so
 * quotes or line breaks in them cannot break the script. Where a header must lie, the same program
 * reopens the closed archive and patches it in place. madeOnDos needs no Python: it edits the
 * bytes of a ZIP in memory.
 */
#include "MadeArchives.h"

#include <QFile>
#include <QtEndian>
#include <QStringList>

#include "SessionTestSupport.h"

namespace tarnwell::test {

namespace {

const QString python = QStringLiteral("/usr/bin/python3");

// Finds the local and central headers of `name` and sets a 16- or 32-bit
// field in each: patch(data, name, localOffset, centralOffset, width, value).
const char* const patcher = R"(
import struct
def patch(data, name, local_at, central_at, width, value):
    fmt = '<H' if width == 2 else '<I'
    for sig, name_len_at, name_at, field in ((b'PK\x03\x04', 26, 30, local_at), (b'PK\x01\x02', 28, 46, central_at)):
        i = 0
        while True:
            i = data.find(sig, i)
            if i < 0: break
            n = struct.unpack_from('<H', data, i + name_len_at)[0]
            if data[i + name_at:i + name_at + n] == name: struct.pack_into(fmt, data, i + field, value)
            i += 4
)";

// The result holds nothing but 0-9 and a-f, so it needs no quoting in Python and brings no %
// marker that a later arg() would replace.
QString hexOf(const QByteArray& bytes) {
  return QString::fromLatin1(bytes.toHex());
}

// The whole script travels as one command-line argument, which Linux limits to 128 KiB. Hex
// doubles the contents, so large data has to be generated in Python, as makeLyingSizeZip does.
void runPython(const QString& script) {
  runOK(python, {QStringLiteral("-c"), script}, QStringLiteral("/"));
}

QString zipScript(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
  QString script = QStringLiteral("import zipfile\nz = zipfile.ZipFile(bytes.fromhex('%1').decode(), 'w')\n")
                       .arg(hexOf(QFile::encodeName(path)));
  for (const auto& [name, data] : entries)
    // A ZipInfo keeps the name's bytes as they are (surrogateescape for
    // those that are no UTF-8).
    script += QStringLiteral(
                  "z.writestr(zipfile.ZipInfo(bytes.fromhex('%1').decode('utf-8', 'surrogateescape')), "
                  "bytes.fromhex('%2'))\n")
                  .arg(hexOf(name), hexOf(data));
  // Closing writes the central directory. makeZipWithMethod appends code that looks for headers
  // there, so this must come before it.
  script += QStringLiteral("z.close()\n");
  return script;
}

}  // namespace

QByteArray madeOnDos(QByteArray zip) {
  // The end record gives the size of the central directory at 12 and its start at 16. The search
  // runs from the back because entry data may hold the same four bytes.
  const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  const qsizetype size = qFromLittleEndian<quint32>(zip.constData() + end + 12);
  qsizetype p = qFromLittleEndian<quint32>(zip.constData() + end + 16);
  for (const qsizetype stop = p + size; p < stop;) {
    const quint16 n = qFromLittleEndian<quint16>(zip.constData() + p + 28);
    zip[p + 5] = 0;
    // Writing all 32 bits also clears the Unix mode in the upper half. For the name "b/" n is 2,
    // so the byte at p + 47 is the slash and the entry gets 0x10.
    qToLittleEndian<quint32>(zip[p + 46 + n - 1] == '/' ? 0x10 : 0x20, zip.data() + p + 38);
    p += 46 + n + qFromLittleEndian<quint16>(zip.constData() + p + 30) +
         qFromLittleEndian<quint16>(zip.constData() + p + 32);
  }
  return zip;
}

bool havePython() {
  return QFile::exists(python);
}

void makeZip(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries) {
  runPython(zipScript(path, entries));
}

// The contents stay stored as they were: the patch touches headers alone, in each entry of that
// exact name.
void makeZipWithMethod(const QString& path, const std::vector<std::pair<QByteArray, QByteArray>>& entries,
                       const QByteArray& name, int method) {
  QString script = zipScript(path, entries) + QString::fromLatin1(patcher);
  script += QStringLiteral(
                "p = bytes.fromhex('%1').decode()\n"
                "data = bytearray(open(p, 'rb').read())\n"
                "patch(data, bytes.fromhex('%2'), 8, 10, 2, %3)\n"
                "open(p, 'wb').write(data)\n")
                .arg(hexOf(QFile::encodeName(path)), hexOf(name))
                .arg(method);
  runPython(script);
}

// The mode is printed in decimal, 0644 as 420, which is the same number to Python. uid serves as
// the group too, and data counts for type '0' alone.
void makeTar(const QString& path, const std::vector<TarItem>& items) {
  QString script = QStringLiteral(
                       "import io, tarfile\n"
                       "t = tarfile.open(bytes.fromhex('%1').decode(), 'w', format=tarfile.GNU_FORMAT, "
                       "encoding='utf-8', errors='surrogateescape')\n"
                       "def item(name, kind, mode, data, link, uid):\n"
                       "    i = tarfile.TarInfo(name.decode('utf-8', 'surrogateescape'))\n"
                       "    i.type = kind; i.mode = mode; i.uid = uid; i.gid = uid; i.mtime = 1700000000\n"
                       "    i.linkname = link.decode('utf-8', 'surrogateescape')\n"
                       "    i.size = len(data) if kind == b'0' else 0\n"
                       "    t.addfile(i, io.BytesIO(data) if kind == b'0' else None)\n")
                       .arg(hexOf(QFile::encodeName(path)));
  for (const TarItem& i : items)
    script +=
        QStringLiteral("item(bytes.fromhex('%1'), b'%2', %3, bytes.fromhex('%4'), bytes.fromhex('%5'), %6)\n")
            .arg(hexOf(i.name))
            .arg(QLatin1Char(i.type))
            .arg(i.mode)
            .arg(hexOf(i.data), hexOf(i.link))
            .arg(i.uid);
  script += QStringLiteral("t.close()\n");
  runPython(script);
}

void makeLyingSizeZip(const QString& path, int mebibytes, quint32 declared) {
  QString script = QString::fromLatin1(patcher);
  script += QStringLiteral(
                "import zipfile\n"
                "p = bytes.fromhex('%1').decode()\n"
                "with zipfile.ZipFile(p, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                "    z.writestr('small.txt', b'small')\n"
                "    with z.open('big.bin', 'w', force_zip64=False) as f:\n"
                "        chunk = bytes(1 << 20)\n"
                "        for _ in range(%2): f.write(chunk)\n"
                "data = bytearray(open(p, 'rb').read())\n"
                "patch(data, b'big.bin', 22, 24, 4, %3)\n"
                "open(p, 'wb').write(data)\n")
                .arg(hexOf(QFile::encodeName(path)))
                .arg(mebibytes)
                .arg(declared);
  runPython(script);
}

}  // namespace tarnwell::test
