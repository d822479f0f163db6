// The details of failed checks: the list form of strings, plain string
// order and error texts on one line.
#include <gtest/gtest.h>

#include "selftest/SelfTestReport.h"

using namespace tarnwell;

// Checks the text helpers of the self-test report on fixed inputs, then the reporter that writes
// the result lines. listForm, plainSorted, plainLess and oneLine are compared directly with
// expected values. The reporter writes to a temporary stream, which is read back and compared as a
// whole, so that blanks, line order and the closing counts all matter.
TEST(SelfTestListForm, QuotesAndEscapesEachString) {
  const struct {
    QStringList strings;
    QString expected;
  } cases[] = {
      {{}, QStringLiteral("[]")},
      {{QStringLiteral("Docs/readme.txt")}, QStringLiteral("[\"Docs/readme.txt\"]")},
      {{QStringLiteral("a"), QStringLiteral("b")}, QStringLiteral("[\"a\", \"b\"]")},
      {{QStringLiteral("say \"hi\"")}, QStringLiteral("[\"say \\\"hi\\\"\"]")},
      {{QStringLiteral("back\\slash")}, QStringLiteral("[\"back\\\\slash\"]")},
      {{QStringLiteral("two\nlines")}, QStringLiteral("[\"two\\nlines\"]")},
      {{QStringLiteral("tab\there")}, QStringLiteral("[\"tab\\there\"]")},
      {{QStringLiteral("bell\x07")}, QStringLiteral("[\"bell\\u{7}\"]")},
      {{QStringLiteral("h\u00E9llo w\u00F6rld [1].txt")},
       QStringLiteral("[\"h\u00E9llo w\u00F6rld [1].txt\"]")},
      {{QStringLiteral("it's")}, QStringLiteral("[\"it's\"]")},
      {{QString()}, QStringLiteral("[\"\"]")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.toStdString());
    EXPECT_EQ(listForm(c.strings), c.expected);
  }
}

TEST(SelfTestListForm, PlainOrderComparesScalarsCaseSensitively) {
  const QString beyondBmp = QString::fromUcs4(U"\U0001F600");  // a surrogate pair in UTF-16
  // U+E000 tells the two orders apart: the pair for U+1F600 starts with the unit D83D, which is
  // below E000, yet as a scalar 1F600 is the greater. Comparing UTF-16 units would swap the last
  // two expected strings.
  const QString privateUse = QStringLiteral("\uE000");
  const QStringList sorted =
      plainSorted({QStringLiteral("b"), QStringLiteral("B"), beyondBmp, privateUse, QStringLiteral("a"),
                   QStringLiteral("ab"), QStringLiteral("\u00E9"), QStringLiteral("Z")});
  const QStringList expected{
      QStringLiteral("B"), QStringLiteral("Z"),      QStringLiteral("a"), QStringLiteral("ab"),
      QStringLiteral("b"), QStringLiteral("\u00E9"), privateUse,          beyondBmp};
  EXPECT_EQ(sorted, expected);
  // A string is not less than itself, as sorting requires of its comparison.
  EXPECT_FALSE(plainLess(QStringLiteral("a"), QStringLiteral("a")));
  EXPECT_TRUE(plainLess(QString(), QStringLiteral("a")));
}

TEST(SelfTestListForm, ErrorTextsGoOnOneLine) {
  EXPECT_EQ(oneLine(QStringLiteral("The new archive did not pass its check.\nbsdtar: bad")),
            QStringLiteral("The new archive did not pass its check. | bsdtar: bad"));
  // Each newline becomes " | " by itself, so an empty line between two others leaves two blanks
  // between the bars.
  EXPECT_EQ(oneLine(QStringLiteral("a\n\nb")), QStringLiteral("a |  | b"));
}

TEST(SelfTestListForm, FailureLineKeepsTwoBlanksBeforeAnEmptyDetail) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // The inner block ends the reporter's life before the stream is read and closed.
    SelfTestReporter report(out);
    report.reportCheck(QStringLiteral("open zip via libarchive"), false);
    // The detail of a passed check is dropped, as the expected PASS line shows.
    report.reportCheck(QStringLiteral("add zip via libarchive"), true, QStringLiteral("not shown"));
    // reportCheck keeps a newline in its detail, whereas reportError below joins the lines of the
    // exception's text with " | ".
    report.reportCheck(QStringLiteral("rename folder zip via libarchive"), false, QStringLiteral("a\nb"));
    report.reportError(QStringLiteral("edit zip via libarchive"),
                       std::make_exception_ptr(std::runtime_error("first\nsecond")));
    report.skip(QStringLiteral("real RAR tests: rar is not installed"));
    report.summary();
    EXPECT_EQ(report.passedCount(), 1);
    // Two failed checks and the error make three; the skipped item is in neither count.
    EXPECT_EQ(report.failedCount(), 3);
  }
  // A stream that was written must be repositioned or flushed before it is read.
  std::rewind(out);
  QByteArray text;
  // The buffer is not null-terminated, so each piece is appended by the count fread returned; a
  // count of zero ends the loop.
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, out)) text.append(buffer, qsizetype(n));
  std::fclose(out);
  EXPECT_EQ(QString::fromUtf8(text), QStringLiteral("FAIL  open zip via libarchive  \n"
                                                    "PASS  add zip via libarchive\n"
                                                    "FAIL  rename folder zip via libarchive  a\nb\n"
                                                    "FAIL  edit zip via libarchive  first | second\n"
                                                    "SKIP  real RAR tests: rar is not installed\n"
                                                    "\n"
                                                    "SELFTEST DONE: 1 passed, 3 failed\n"));
}
