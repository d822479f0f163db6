/*
 * Checks the limits on what a listing tool may report: the number of items, the length of one name
 * in UTF-8 bytes and the size of the whole text. The tests call the checks directly, catch the
 * ArchiveError and compare its message, first with the standard limits and then with smaller ones.
 */
#include <gtest/gtest.h>

#include "model/ArchiveError.h"
#include "model/ListingLimits.h"

using namespace tarnwell;

namespace {

// Turns the outcome into a value a table can hold: the message if the entry is refused, nullopt if
// it passes. An exception of another type is not caught and fails the test.
std::optional<QString> refusal(const ListingLimits& limits, qint64 count, const QString& name) {
  try {
    limits.checkEntry(count, name, QStringLiteral("bsdtar"));
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    return e.description();
  }
  return std::nullopt;
}

TEST(ListingLimits, AreTenMillionItemsNamesOf64KiBAndTwoGiBOfText) {
  const ListingLimits standard;
  EXPECT_EQ(standard.maxEntries, 10'000'000);
  EXPECT_EQ(standard.maxNameBytes, 65536);
  EXPECT_EQ(standard.maxTextBytes, qint64(2) << 30);
  EXPECT_EQ(ListingLimits::current().maxEntries, standard.maxEntries);
}

TEST(ListingLimits, RefuseTheItemPastTheCountAndNamesPastTheLengthInUtf8) {
  const ListingLimits limits;
  const QString tooMany =
      QStringLiteral("bsdtar listed more than 10,000,000 items, more than any archive really holds.");
  const QString tooLong =
      QStringLiteral("bsdtar listed a name longer than 64 KB, longer than any real file name.");
  // The count is that of the items before this one, so 9,999,999 passes and 10,000,000 is refused.
  // Lengths are in UTF-8 bytes: 32768 × 2 = 65536 just fits, while 21846 × 3 = 65538 and 16385 × 4
  // = 65540 do not, though both strings have fewer than 65536 UTF-16 units.
  const struct {
    const char* what;
    qint64 count;
    QString name;
    std::optional<QString> refused;
  } cases[] = {
      {"the last item allowed", 9'999'999, QStringLiteral("a"), std::nullopt},
      {"one more", 10'000'000, QStringLiteral("a"), tooMany},
      {"a name of 64 KiB", 0, QString(65536, QLatin1Char('a')), std::nullopt},
      {"one byte more", 0, QString(65537, QLatin1Char('a')), tooLong},
      {"two-byte characters up to the limit", 0, QString(32768, QChar(0xE9)), std::nullopt},
      {"three-byte characters past it", 0, QString(21846, QChar(0x20AC)), tooLong},
      {"four-byte characters past it", 0, QString::fromUcs4(std::u32string(16385, U'\U0001F600').c_str()),
       tooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(limits, c.count, c.name), c.refused);
  }
}

TEST(ListingLimits, TheTextsFollowTheLimitsInForce) {
  ListingLimits small;
  small.maxEntries = 1000;
  small.maxNameBytes = 100;
  small.maxTextBytes = 3 << 20;
  EXPECT_EQ(refusal(small, 1000, QStringLiteral("a")),
            QStringLiteral("bsdtar listed more than 1,000 items, more than any archive really holds."));
  EXPECT_EQ(refusal(small, 0, QString(101, QLatin1Char('a'))),
            QStringLiteral("bsdtar listed a name longer than 100 bytes, longer than any real file name."));
  try {
    small.textTooLarge(QStringLiteral("7-Zip"));
    // Reached only if textTooLarge() returns instead of throwing.
    ADD_FAILURE();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(),
              QStringLiteral("7-Zip gave a listing larger than 3 MB, larger than any archive "
                             "really needs."));
  }
  ListingLimits::set(small);
  EXPECT_EQ(ListingLimits::current().maxEntries, 1000);
  // The limits in force are shared by the whole program, so the standard ones are put back for the
  // tests that run later.
  ListingLimits::set(ListingLimits{});
  EXPECT_EQ(ListingLimits::current().maxEntries, 10'000'000);
}

}  // namespace
