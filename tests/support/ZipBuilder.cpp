/*
 * Collects entries in items_ and lays them out as a ZIP when bytes() is called. add() computes the
 * checksum and packs and encrypts the content at once, so deflate(), zipCrypto() and plain()
 * affect only entries added after them. bytes() writes each local header with its data while it
 * gathers the matching central records, then appends those and the end record. Header bytes for
 * encryption come from a counted seed, not from chance, which keeps the output repeatable.
 */
#include "ZipBuilder.h"

#include <gtest/gtest.h>

#include <array>

#include "TestSupport.h"

namespace tarnwell::test {
namespace {

// 1 January 2024, 12:00.
constexpr quint16 kDosTime = 12 << 11;
// The year counts from 1980 in the top seven bits, so 44 is 2024; the month starts at bit 5 and
// the day at bit 0.
constexpr quint16 kDosDate = (44 << 9) | (1 << 5) | 1;

// Entry n is byte n taken through eight steps of the reflected CRC-32, so that crcByte() needs one
// lookup per byte. The table is built on first use.
const std::array<quint32, 256>& crcTable() {
  static const std::array<quint32, 256> table = [] {
    std::array<quint32, 256> t{};
    for (quint32 n = 0; n < 256; ++n) {
      quint32 c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  return table;
}

quint32 crcByte(quint32 crc, quint8 byte) {
  // The bare step without inversion: crc32() inverts before and after its loop, while the cipher's
  // keys need the raw value.
  return crcTable()[(crc ^ byte) & 0xFF] ^ (crc >> 8);
}

// The traditional PKWARE cipher.
class ZipCryptoKeys {
public:
  explicit ZipCryptoKeys(const QByteArray& password) {
    for (const char c : password) update(quint8(c));
  }
  quint8 encrypt(quint8 plain) {
    const quint8 cipher = plain ^ stream();
    // Both directions feed the plain byte into the keys, which keeps them in step. The bytes must
    // therefore pass in order from the first header byte on.
    update(plain);
    return cipher;
  }
  quint8 decrypt(quint8 cipher) {
    const quint8 plain = cipher ^ stream();
    update(plain);
    return plain;
  }

private:
  quint8 stream() const {
    const quint32 t = (k2_ | 2) & 0xFFFF;
    // With t at most 65535 the product still fits in 32 bits.
    return quint8((t * (t ^ 1)) >> 8);
  }
  void update(quint8 c) {
    k0_ = crcByte(k0_, c);
    // Unsigned overflow is part of the cipher: the key is kept modulo 2^32.
    k1_ = (k1_ + (k0_ & 0xFF)) * 134775813u + 1;
    k2_ = crcByte(k2_, quint8(k1_ >> 24));
  }
  quint32 k0_ = 0x12345678u, k1_ = 0x23456789u, k2_ = 0x34567890u;
};

// The 12-byte encryption header and the data behind it, encrypted, with
// header bytes chosen so that every refused password fails the check byte.
QByteArray zipCryptoData(const QByteArray& password, const QByteArrayList& refused, quint32 crc,
                         const QByteArray& data) {
  // The last header byte repeats the top byte of the checksum: a CRC of 0xCBF43926 gives 0xCB.
  const quint8 check = quint8(crc >> 24);
  // A wrong password passes the check byte for about one header in 256, so with five of them about
  // one seed in fifty is passed over.
  for (quint32 seed = 1; seed < 10000; ++seed) {
    QByteArray header(12, '\0');
    quint32 state = seed * 2654435761u;
    for (int i = 0; i < 11; ++i) {
      state = state * 1103515245u + 12345u;
      header[i] = char(state >> 16);
    }
    header[11] = char(check);
    ZipCryptoKeys keys(password);
    QByteArray out;
    for (const char c : header) out.append(char(keys.encrypt(quint8(c))));
    bool allRefused = true;
    for (const QByteArray& wrong : refused) {
      // The right password always decrypts the check byte correctly, so if it were tried here no
      // seed would ever do.
      if (wrong == password) continue;
      ZipCryptoKeys trial(wrong);
      quint8 last = 0;
      for (const char c : out) last = trial.decrypt(quint8(c));
      if (last == check) allRefused = false;
    }
    if (!allRefused) continue;
    // The keys carry on from their state after the header, so the data must be encrypted with the
    // same object. The result is 12 bytes longer than the data.
    for (const char c : data) out.append(char(keys.encrypt(quint8(c))));
    return out;
  }
  ADD_FAILURE() << "no ZipCrypto header refuses every wrong password";
  return {};
}

}  // namespace

quint32 ZipBuilder::crc32(const QByteArray& data, quint32 crc) {
  // The inversions cancel between calls, so crc32(b, crc32(a)) equals the checksum of a followed
  // by b.
  crc = ~crc;
  for (const char c : data) crc = crcByte(crc, quint8(c));
  return ~crc;
}

ZipBuilder& ZipBuilder::deflate(bool on) {
  deflate_ = on;
  return *this;
}

ZipBuilder& ZipBuilder::zipCrypto(const QByteArray& password, const QByteArrayList& refused) {
  encrypt_ = true;
  password_ = password;
  refused_ = refused;
  return *this;
}

ZipBuilder& ZipBuilder::plain() {
  encrypt_ = false;
  return *this;
}

void ZipBuilder::add(Item item, const QByteArray& content) {
  // Checksum and size describe the content before packing and encryption, as ZIP readers check
  // them after unpacking.
  item.crc = crc32(content);
  item.size = quint32(content.size());
  QByteArray packed = content;
  // The file type sits in the mode's top bits, above bit 16 of `external`; only regular files are
  // packed, so folders and links stay stored.
  if (deflate_ && !content.isEmpty() && (item.external >> 16 & 0170000) == 0100000) {
    // qCompress gives a 4-byte length and a zlib stream; ZIP keeps the raw
    // deflate data between the stream's 2-byte header and 4-byte checksum.
    const QByteArray z = qCompress(content, 9);
    // A 50-byte result keeps the 40 bytes from offset 6 on.
    packed = z.mid(6, z.size() - 10);
    item.method = 8;
  }
  // Encryption comes after packing, since encrypted bytes hardly shrink. An empty file still gets
  // its 12 header bytes, and flag bit 0 marks the entry as encrypted.
  if (encrypt_ && (item.external >> 16 & 0170000) == 0100000) {
    packed = zipCryptoData(password_, refused_, item.crc, packed);
    item.flags |= 1;
  }
  item.data = packed;
  items_.push_back(std::move(item));
}

ZipBuilder& ZipBuilder::file(const QByteArray& name, const QByteArray& data, int mode) {
  Item item;
  item.name = name;
  // The Unix mode fills the upper 16 bits: 0644 becomes 0100644, stored as 0x81A40000.
  item.external = quint32(0100000 | (mode & 07777)) << 16;
  add(std::move(item), data);
  return *this;
}

ZipBuilder& ZipBuilder::folder(const QByteArray& name) {
  Item item;
  item.name = name.endsWith('/') ? name : name + '/';
  // 0x10 is the DOS folder attribute, for readers that ignore the Unix mode.
  item.external = (quint32(040755) << 16) | 0x10;
  add(std::move(item), {});
  return *this;
}

ZipBuilder& ZipBuilder::localName(const QByteArray& name) {
  if (!items_.empty()) items_.back().local = name;
  return *this;
}

ZipBuilder& ZipBuilder::symlink(const QByteArray& name, const QByteArray& target) {
  Item item;
  item.name = name;
  // A link's target is stored as the entry's content.
  item.external = quint32(0120777) << 16;
  add(std::move(item), target);
  return *this;
}

ZipBuilder& ZipBuilder::comment(const QByteArray& text) {
  comment_ = text;
  return *this;
}

QByteArray ZipBuilder::bytes() const {
  QByteArray out, central;
  for (const Item& item : items_) {
    // Taken before the local header is written, since the central record must point at its first
    // byte.
    const quint32 offset = quint32(out.size());
    const quint16 version = item.method == 8 ? 20 : 10;
    put32(out, 0x04034B50);
    put16(out, version);
    put16(out, item.flags);
    put16(out, item.method);
    put16(out, kDosTime);
    put16(out, kDosDate);
    put32(out, item.crc);
    // The stored size comes first, then the original one: 5 bytes stored and encrypted give 17 and
    // 5.
    put32(out, quint32(item.data.size()));
    put32(out, item.size);
    put16(out, quint32(item.localName().size()));
    put16(out, 0);
    out.append(item.localName());
    out.append(item.data);

    put32(central, 0x02014B50);
    put16(central, (3 << 8) | 30);  // made on Unix by ZIP 3.0
    put16(central, version);
    put16(central, item.flags);
    put16(central, item.method);
    put16(central, kDosTime);
    put16(central, kDosDate);
    put32(central, item.crc);
    put32(central, quint32(item.data.size()));
    put32(central, item.size);
    put16(central, quint32(item.name.size()));
    put16(central, 0);  // extra
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, item.external);
    put32(central, offset);
    central.append(item.name);
  }
  // Must be read before the central directory is appended, as the end record gives the place where
  // it starts.
  const quint32 directoryAt = quint32(out.size());
  out.append(central);
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  // The entry count appears twice: for this disk and for the whole archive.
  put16(out, quint32(items_.size()));
  put16(out, quint32(items_.size()));
  put32(out, quint32(central.size()));
  put32(out, directoryAt);
  put16(out, quint32(comment_.size()));
  out.append(comment_);
  return out;
}

void ZipBuilder::write(const QString& path) const {
  writeFile(path, bytes());
}

}  // namespace tarnwell::test
