#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tarnwell::test {

// Small archives that readers published as test cases for themselves: each
// asks a reader for something no honest archive asks (to inflate for ever,
// to loop, to allocate gigabytes). Made byte by byte, each a few hundred
// bytes (the zero bomb a few megabytes).
namespace BadArchives {

// A gzip file that inflates to an exact copy of itself, header, trailer and
// checksum included.
QByteArray gzipQuine();

// Writes a ZIP of one deflated entry "zeros.bin" that inflates to
// `inflatedBytes` zero bytes (sizes in Zip64 fields; about a thousandth of
// that on disk). Returns the size the entry declares.
qint64 writeZeroBomb(const QString& path, qint64 inflatedBytes);

// A 7z archive whose header announces `files` files and holds none.
QByteArray sevenZipClaiming(quint64 files);

// A 7z archive whose LZMA-packed header declares `folders` folders of one
// Copy coder each (three bytes apiece unpacked) and ends after them: 5.5
// million make a file of about 2.5 KB whose header unpacks to 16.5 MB. The
// header's coder declares a dictionary of `headerDictionary` bytes.
QByteArray sevenZipFolders(quint64 folders, quint32 headerDictionary = 1u << 20);

// A XAR archive whose table of contents makes one file a hard link twice
// over, and a second one a link to it twice over.
QByteArray xarLinkingTwice();

// A ZIP of one small stored file whose end records announce `entries`
// entries in its central directory.
QByteArray zipClaiming(quint64 entries);

// A tar whose only header declares a file of `size` bytes and holds none.
QByteArray tarDeclaring(qint64 size);

// A new-style cpio whose only header declares a name of `nameLength` bytes.
QByteArray cpioNameLength(quint32 nameLength);

}  // namespace BadArchives
}  // namespace tarnwell::test
