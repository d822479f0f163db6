#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace tarnwell {

// Reads the bytes of an archive's header from the front, every read checked
// against the end: a read past it throws ByteCursor::Ended, so that a parser
// of untrusted headers stops where they stop making sense. The bytes are
// not copied; they must outlive the cursor.
class ByteCursor {
public:
  struct Ended {};

  explicit ByteCursor(const QByteArray& bytes) : bytes_(bytes) {}
  qsizetype position() const { return at_; }
  qsizetype left() const { return bytes_.size() - at_; }
  quint8 byte() {
    if (at_ >= bytes_.size()) throw Ended{};
    return quint8(bytes_[at_++]);
  }
  void skip(quint64 n) {
    if (n > quint64(left())) throw Ended{};
    at_ += qsizetype(n);
  }
  QByteArray take(quint64 n) {
    if (n > quint64(left())) throw Ended{};
    const QByteArray part = bytes_.mid(at_, qsizetype(n));
    at_ += qsizetype(n);
    return part;
  }
  quint32 le32() {
    quint32 v = 0;
    for (int i = 0; i < 4; ++i) v |= quint32(byte()) << (8 * i);
    return v;
  }
  quint64 le64() {
    quint64 v = 0;
    for (int i = 0; i < 8; ++i) v |= quint64(byte()) << (8 * i);
    return v;
  }
  // xz's and RAR 5's numbers: seven bits a byte, lowest first.
  quint64 varint() {
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const quint8 b = byte();
      value |= quint64(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return value;
    }
    throw Ended{};
  }

private:
  const QByteArray& bytes_;
  qsizetype at_ = 0;
};

}  // namespace tarnwell
