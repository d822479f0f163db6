// File names are bytes; as text they come back byte for byte, whatever
// their encoding, and two different names never become one.
#include <gtest/gtest.h>

#include <QSet>

#include "model/NativeNames.h"

using namespace tarnwell;

TEST(NativeNames, EveryNameComesBackByteForByte) {
  const QByteArray names[] = {
      "plain.txt",
      "h\xc3\xa9llo w\xc3\xb6rld.txt",  // UTF-8
      "caf\xe9.txt",                    // Latin-1
      "caf\xe8.txt",
      "\xff\xfe",
      "mixed \xc3\xa9 and \xe9",
      "cut short \xc3",                // a sequence that ends too soon
      "overlong \xc0\xaf",             // "/" written in two bytes
      "surrogate \xed\xb3\xa9",        // U+DCE9 written as UTF-8
      "astral \xf0\x9f\x98\x80 \xe9",  // a character beyond U+FFFF, then a byte
      "beyond \xf4\x90\x80\x80",       // above U+10FFFF
  };
  QSet<QString> seen;
  for (const QByteArray& name : names) {
    SCOPED_TRACE(name.toHex().toStdString());
    const QString text = NativeNames::decode(name);
    EXPECT_EQ(NativeNames::encode(text), name);
    EXPECT_FALSE(seen.contains(text));
    seen.insert(text);
  }
}

TEST(NativeNames, ValidUtf8ReadsAsItsCharacters) {
  EXPECT_EQ(NativeNames::decode(QByteArray("h\xc3\xa9llo")), QStringLiteral("h\u00e9llo"));
  EXPECT_FALSE(NativeNames::hasForeignBytes(QStringLiteral("h\u00e9llo \U0001F600")));
  EXPECT_TRUE(NativeNames::hasForeignBytes(NativeNames::decode(QByteArray("caf\xe9"))));
  // Shown with the replacement character, for messages only.
  EXPECT_EQ(NativeNames::shown(NativeNames::decode(QByteArray("caf\xe9"))), QStringLiteral("caf\uFFFD"));
}

TEST(NativeNames, NamesInTheDosCodePageReadAsCodePage437) {
  const struct {
    QByteArray stored;
    QString shown;
  } cases[] = {
      {"\x84\x81.txt", QString::fromUtf8("äü.txt")},
      {"\x80\x81\x82.txt", QString::fromUtf8("Çüé.txt")},
      {"\x83\x85\x86.txt", QString::fromUtf8("âàå.txt")},
      {"box \xc9\xcd\xbb \xe1\xfb\xfc\xfd\xfe\xff", QString::fromUtf8("box ╔═╗ ß√ⁿ²■\u00a0")},
      // Valid UTF-8 and then a byte that is not: the whole name is read.
      {"\xc3\xa9\x84", QString::fromUtf8("├⌐ä")},
      // Valid UTF-8 alone was read as UTF-8 and stays so.
      {"caf\xc3\xa9.txt", QString::fromUtf8("café.txt")},
      {"plain.txt", QStringLiteral("plain.txt")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.toHex().toStdString());
    EXPECT_EQ(NativeNames::asCodePage437(NativeNames::decode(c.stored)), c.shown);
  }
}
