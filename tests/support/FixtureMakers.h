#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

// Archives for tests, made on the spot with the real tools (or byte by byte
// with TarBuilder and ZipBuilder). Each maker answers false, after adding a
// test failure that shows the command and what it printed, when the tool
// failed; a missing tool is such a failure too, since scripts/install-deps
// installs every one of them.
namespace tarnwell::test {

// (relative name, content) pairs.
using Tree = std::vector<std::pair<QString, QByteArray>>;

// Writes each file of the tree below `folder`.
void writeTree(const QString& folder, const Tree& files);
// The relative names of the tree, in order.
QStringList namesOf(const Tree& files);

// Runs `tool` (an absolute path) in `workingDir` with `input` on its
// standard input (the tools below read passwords there).
bool runMaker(const QString& tool, const QStringList& args, const QString& workingDir = {},
              const QByteArray& input = {});

// The two lines with which rar and 7zz take a new password on standard input.
QByteArray passwordTwice(const QString& password);

// A ZIP whose files are encrypted with WinZip AES-256, written by 7-Zip.
bool makeWinZipAes(const QString& archive, const QString& folder, const QStringList& names,
                   const QString& password);
// A 7z with encrypted data, and with its names hidden too when `hideNames`.
bool makeEncrypted7z(const QString& archive, const QString& folder, const QStringList& names,
                     const QString& password, bool hideNames);
// A RAR 5 with encrypted data (-p), or names and data (-hp) when `hideNames`.
bool makeEncryptedRar(const QString& archive, const QString& folder, const QStringList& names,
                      const QString& password, bool hideNames);
// A RAR 5 of a.txt, b.txt, c.txt and d.txt (18 bytes each), in that order,
// of which b.txt and d.txt are encrypted under `password`.
bool makePartlyEncryptedRar(const QString& archive, const QString& password);
// A RAR volume set of parts of at most `volumeKiB`: `archive` is the name
// given to rar (x.rar), the parts are x.part1.rar, ... Answers the parts in
// order, none on failure.
QStringList makeRarVolumes(const QString& archive, const QString& folder, const QStringList& names,
                           int volumeKiB);
// Writers other than ours that keep a hard link as a link: `format` is
// "gnutar" (GNU tar), "newc" (bsdtar's cpio) or "rar" (rar -oh). The archive
// holds `first` with `content` and `second`, a hard link to it.
bool makeHardLinkArchive(const QString& archive, const QString& format, const QByteArray& content);
// A self-extracting archive: a small Linux program, then `archive`. For a
// ZIP the offsets are then mended with zip -A, as self-extractors are made.
bool makeSelfExtracting(const QString& archive, const QString& output);
// An ISO 9660 image of the folder, written by bsdtar.
bool makeIso(const QString& image, const QString& folder);
// A Microsoft cabinet of the files, written by gcab.
bool makeCab(const QString& cabinet, const QString& folder, const QStringList& names);

// A link that points out of the destination, then a file written through
// it ("dotdot" -> "..", then "dotdot/escaped.txt"), a link whose text climbs
// but stays inside ("traildot" -> "sub/.."), and a plain safe.txt: unpacked,
// nothing may land outside the destination. As ZIP or as tar bytes.
QByteArray linkThenFileThroughItZip();
QByteArray linkThenFileThroughItTar();

// One archive of each kind the real tools here write, into `folder`: ZIPs
// of several writers and features (Info-ZIP stored, deflated, streamed,
// Zip64, with a comment, links and Unicode names; 7-Zip; bsdtar; ZipCrypto
// and WinZip AES; Mac metadata; self-extracting), 7z (plain, encrypted,
// names hidden, self-extracting), RAR 5 (plain, encrypted, names hidden, a
// volume set, a hard link) when rar is installed, tar of GNU tar and
// bsdtar, cpio, ISO 9660, CAB, and damaged ones. Answers their paths; the
// ZIPs among them end in ".zip". Passwords are "password".
QStringList makeSampleSet(const QString& folder);

// At least `size` bytes of text, numbers from a generator seeded with
// `seed`: the same for the same seed, and it compresses as text does.
QByteArray numbersText(int seed, int size);

// Damage: the first half only, and `count` bytes from the middle scrambled.
QByteArray cutShort(const QByteArray& good);
QByteArray scrambledMiddle(const QByteArray& good, int count = 64);

}  // namespace tarnwell::test
