/*
 * Checks the parsing of long tool listings, which are cut into pieces at block separators. The
 * number reader and the cutting are tested alone first; then captured bsdtar and 7zz listings are
 * repeated until they are long enough to be cut, and the entries are compared with those of a
 * single copy. The pieces must join to the input without loss, and the entries must keep the order
 * of the text.
 */
#include <gtest/gtest.h>

#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/BsdtarEngine.h"
#include "engines/SevenZipEngine.h"
#include "engines/commandline/LongListings.h"

namespace tarnwell {
namespace {

QString dataDir() {
  return QStringLiteral(TARNWELL_TESTS_DIR "/engines/data");
}

TEST(LongListings, SizeFieldsAreDecimalDigitsOnly) {
  // Eighteen digits are the most that is accepted: 1000000000000000000 has nineteen and gives no
  // value, although a qint64 could hold it. Signs, blanks and trailing letters are refused too.
  const std::pair<const char*, std::optional<qint64>> cases[] = {
      {"0", 0},
      {"123", 123},
      {"999999999999999999", Q_INT64_C(999999999999999999)},
      {"1000000000000000000", std::nullopt},
      {"", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LongListings::decimal64(text), expected);
  }
}

TEST(LongListings, PiecesEndAtSeparatorsAndMakeTheWhole) {
  QByteArray text;
  // About 16.7 MB of text: from item100000 on, each block has 28 bytes.
  for (int i = 0; i < 600000; ++i) text += "Path = item" + QByteArray::number(i) + "\nSize = 1\n\n";
  const int pieces = LongListings::piecesFor(text);
  EXPECT_GT(pieces, 1);
  const auto split = LongListings::split(text, "\n\n", pieces);
  EXPECT_EQ(int(split.size()), pieces);
  QByteArray joined;
  for (const QByteArrayView piece : split) {
    EXPECT_TRUE(piece.endsWith("\n\n"));
    joined += piece.toByteArray();
  }
  EXPECT_EQ(joined, text);
  EXPECT_EQ(LongListings::piecesFor("short"), 1);
  // With no separator there is nowhere to cut, so asking for three pieces still gives one.
  EXPECT_EQ(LongListings::split("no separator", "\n\n", 3).size(), 1u);
}

// A listing long enough to be parsed in pieces gives the entries of its
// lines in their order, as a short one does.
TEST(LongListings, ALongListingKeepsItsOrder) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-19T12:00:00"), Qt::ISODate);
  const struct {
    const char* fixture;
    bool sevenZip;
  } cases[] = {{"bsdtar/tar-escapes.txt", false}, {"7zz/7z-solid.txt", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    QByteArray one = test::readFile(dataDir() + '/' + c.fixture);
    // Without a blank line at its end, the last block of one copy would run into the first block
    // of the next.
    if (c.sevenZip && !one.endsWith("\n\n")) one += '\n';
    auto parse = [&](const QByteArray& text) {
      return c.sevenZip ? SevenZipEngine::parseListing(text, ArchiveFormat::sevenZip, QStringLiteral("/x.7z"))
                        : BsdtarEngine::parseListing(text, now);
    };
    const auto single = parse(one);
    ASSERT_FALSE(single.empty());
    QByteArray many;
    // The division rounds down, so the one added takes the text past 20 MiB: a fixture of 1000
    // bytes gives 20972 copies.
    const int copies = int((20 << 20) / one.size()) + 1;
    for (int i = 0; i < copies; ++i) many += one;
    ASSERT_GT(LongListings::piecesFor(many), 1);
    const auto entries = parse(many);
    ASSERT_EQ(entries.size(), single.size() * size_t(copies));
    for (size_t i = 0; i < entries.size(); ++i) {
      // Entry i must equal the entry at the same place within one copy. The loop stops at the
      // first difference, since one shift would make thousands of entries differ.
      if (!(entries[i] == single[i % single.size()])) {
        ADD_FAILURE() << "entry " << i << " differs: " << entries[i].path.toStdString();
        break;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell
