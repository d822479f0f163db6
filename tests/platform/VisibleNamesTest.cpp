// Names as they are shown: characters that change how the text is drawn are
// written out, everything else stays.
#include <gtest/gtest.h>

#include "platform/VisibleNames.h"

namespace tarnwell {
namespace {

TEST(VisibleNames, BidiControlsAndControlCharactersAreWrittenOut) {
  struct Case {
    QString stored;
    QString name;  // visibleName
    QString text;  // visibleText
  };
  const Case cases[] = {
      {"plain name.txt", "plain name.txt", "plain name.txt"},
      {QString::fromUtf8("Ünïcode 名前 שלום.txt"), QString::fromUtf8("Ünïcode 名前 שלום.txt"),
       QString::fromUtf8("Ünïcode 名前 שלום.txt")},
      {QString::fromUtf8("rtl\u202Etxt.exe"), "rtl\\u202Etxt.exe", "rtl\\u202Etxt.exe"},
      {QString::fromUtf8("a\u202Ab\u202Bc\u202Cd\u202De"), "a\\u202Ab\\u202Bc\\u202Cd\\u202De",
       "a\\u202Ab\\u202Bc\\u202Cd\\u202De"},
      {QString::fromUtf8("\u2066x\u2067y\u2068z\u2069"), "\\u2066x\\u2067y\\u2068z\\u2069",
       "\\u2066x\\u2067y\\u2068z\\u2069"},
      {QString::fromUtf8("m\u200Em\u200Fm\u061C"), "m\\u200Em\\u200Fm\\u061C", "m\\u200Em\\u200Fm\\u061C"},
      {QString("line\nbreak\ttab\r\x1b[31m"), "line\\u000Abreak\\u0009tab\\u000D\\u001B[31m",
       "line\nbreak\ttab\\u000D\\u001B[31m"},
      {QString::fromUtf8("del\x7f c1\u0085 sep\u2028"), "del\\u007F c1\\u0085 sep\\u2028",
       "del\\u007F c1\\u0085 sep\\u2028"},
      // Bytes of a name that is no UTF-8, kept as lone surrogates: each
      // byte shows, so that two such names never look alike.
      {QString::fromUtf16(u"\xDC84\xDC81.txt"), "\\x84\\x81.txt", "\\x84\\x81.txt"},
      {QString::fromUtf16(u"\xDC94\xDC99.txt"), "\\x94\\x99.txt", "\\x94\\x99.txt"},
      {QString::fromUtf16(u"caf\xDCE9\nline"), "caf\\xE9\\u000Aline", "caf\\xE9\nline"},
      // A character beyond U+FFFF is a pair, and shows as itself; a half of
      // a pair alone is written out.
      {QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600"), QString::fromUtf8("\U0001F600")},
      {QString::fromUtf16(u"a\xD83D" u"b"), "a\\uD83Db", "a\\uD83Db"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name.toStdString());
    EXPECT_EQ(visibleName(k.stored), k.name);
    EXPECT_EQ(visibleText(k.stored), k.text);
  }
}

}  // namespace
}  // namespace tarnwell
