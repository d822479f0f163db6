#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <optional>
#include <vector>

namespace tarnwell::test {

// Little-endian numbers, as ZIP headers hold them, appended to `b`.
inline void put16(QByteArray& b, quint32 v) {
  b.append(char(v & 0xFF));
  b.append(char((v >> 8) & 0xFF));
}
inline void put32(QByteArray& b, quint32 v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put64(QByteArray& b, quint64 v) {
  put32(b, quint32(v));
  put32(b, quint32(v >> 32));
}

// Writes a ZIP byte by byte: local headers, data, central directory and end
// record, entries exactly as given (hostile names and links included), made
// on a Unix host so that modes and links carry over. Data is stored or
// deflated; files can be encrypted with ZipCrypto. The same calls always give
// the same bytes.
class ZipBuilder {
public:
  // Files added from here on are deflated (or stored).
  ZipBuilder& deflate(bool on = true);
  // Files added from here on are encrypted with ZipCrypto under `password`.
  // ZipCrypto's one check byte lets about one wrong password in 256 through
  // (to fail later on the checksum); each password in `refused` is made to
  // fail at that check byte, so that tests see it refused outright.
  ZipBuilder& zipCrypto(const QByteArray& password,
                        const QByteArrayList& refused = {"", "wrong", "nope", "bad", "x"});
  // Files added from here on are plain again.
  ZipBuilder& plain();

  ZipBuilder& file(const QByteArray& name, const QByteArray& data, int mode = 0644);
  ZipBuilder& folder(const QByteArray& name);
  ZipBuilder& symlink(const QByteArray& name, const QByteArray& target);
  // The last entry's local header names it `name`, whatever the directory
  // says (hostile: readers that trust one or the other disagree).
  ZipBuilder& localName(const QByteArray& name);
  // The archive comment.
  ZipBuilder& comment(const QByteArray& text);

  QByteArray bytes() const;
  // Writes bytes() to the file; fails the test on error.
  void write(const QString& path) const;

  // The CRC-32 of ZIP, gzip and PNG.
  static quint32 crc32(const QByteArray& data, quint32 crc = 0);

private:
  struct Item {
    QByteArray name;
    std::optional<QByteArray> local;  // the local header's name, when not `name`
    QByteArray data;                  // as stored: packed, encrypted
    quint32 crc = 0;
    quint32 size = 0;
    quint16 method = 0;
    quint16 flags = 0;
    quint32 external = 0;
    const QByteArray& localName() const { return local ? *local : name; }
  };
  void add(Item item, const QByteArray& content);

  std::vector<Item> items_;
  QByteArray comment_;
  bool deflate_ = false;
  bool encrypt_ = false;
  QByteArray password_;
  QByteArrayList refused_;
};

}  // namespace tarnwell::test
