/*
 * Builds a ustar archive in memory: every entry call appends a 512-byte header to out_, and file()
 * adds the data padded to a whole block. The calls return the builder so that they chain, and the
 * entries lie in the archive in call order. bytes() puts the two closing blocks on a copy, so more
 * entries can still follow it. Owner and date are fixed, so the same calls give the same archive.
 */
#include "TarBuilder.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace tarnwell::test {
namespace {

constexpr qint64 kBlock = 512;
constexpr qint64 kMtime = 1700000000;

// An octal number filling `width` bytes at `at`, NUL-terminated.
void putOctal(QByteArray& block, int at, int width, qint64 value) {
  // A width of 8 holds seven digits and a NUL, so mode 0644 becomes "0000644". A number with too
  // many digits loses its leading ones.
  const QByteArray digits = QByteArray::number(value, 8).rightJustified(width - 1, '0');
  block.replace(at, width - 1, digits.right(width - 1));
  block[at + width - 1] = '\0';
}

void putText(QByteArray& block, int at, int width, const QByteArray& text) {
  // Replaces as many bytes as it writes, so the block stays 512 bytes long. Shorter text keeps the
  // NULs behind it; text that fills the field has no NUL.
  block.replace(at, qMin<qsizetype>(text.size(), width), text.left(width));
}

}  // namespace

void TarBuilder::header(const QByteArray& name, char type, int mode, qint64 size, const QByteArray& link) {
  QByteArray block(kBlock, '\0');
  // Names longer than the 100-byte field go partly into the prefix, split at
  // a slash.
  QByteArray shortName = name, prefix;
  if (name.size() > 100) {
    // Searching back from index 155 keeps the prefix within its 155 bytes. A 120-byte name with
    // its last slash at 60 gives a 60-byte prefix and a 59-byte name.
    const qsizetype slash = name.lastIndexOf('/', 155);
    if (slash > 0 && name.size() - slash - 1 <= 100) {
      prefix = name.left(slash);
      shortName = name.mid(slash + 1);
    }
  }
  EXPECT_LE(shortName.size(), 100) << "name too long for ustar: " << name.constData();
  EXPECT_LE(link.size(), 100) << "link text too long for ustar: " << link.constData();
  putText(block, 0, 100, shortName);
  putOctal(block, 100, 8, mode & 07777);
  putOctal(block, 108, 8, 0);
  putOctal(block, 116, 8, 0);
  putOctal(block, 124, 12, size);
  putOctal(block, 136, 12, kMtime);
  block[156] = type;
  putText(block, 157, 100, link);
  putText(block, 257, 6, QByteArray("ustar\0", 6));
  putText(block, 263, 2, "00");
  putText(block, 265, 32, "root");
  putText(block, 297, 32, "root");
  putText(block, 345, 155, prefix);
  // The checksum counts its own field as spaces.
  block.replace(148, 8, "        ");
  qint64 sum = 0;
  for (const char c : block) sum += static_cast<unsigned char>(c);
  // Six digits and a NUL fill bytes 148 to 154, and a space takes the eighth byte.
  putOctal(block, 148, 7, sum);
  block[155] = ' ';
  out_.append(block);
}

TarBuilder& TarBuilder::file(const QByteArray& name, const QByteArray& data, int mode) {
  header(name, '0', mode, data.size(), {});
  out_.append(data);
  // 700 bytes leave 188 in the last block, so 324 zeros follow. The outer remainder makes the
  // padding 0, not 512, when the data ends on a block boundary.
  out_.append(QByteArray((kBlock - data.size() % kBlock) % kBlock, '\0'));
  return *this;
}

TarBuilder& TarBuilder::folder(const QByteArray& name, int mode) {
  header(name.endsWith('/') ? name : name + '/', '5', mode, 0, {});
  return *this;
}

TarBuilder& TarBuilder::symlink(const QByteArray& name, const QByteArray& target) {
  header(name, '2', 0777, 0, target);
  return *this;
}

TarBuilder& TarBuilder::hardLink(const QByteArray& name, const QByteArray& target) {
  header(name, '1', 0644, 0, target);
  return *this;
}

QByteArray TarBuilder::bytes() const {
  return out_ + QByteArray(2 * kBlock, '\0');
}

void TarBuilder::write(const QString& path) const {
  writeFile(path, bytes());
}

}  // namespace tarnwell::test
