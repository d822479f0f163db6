// Every reader refuses a listing larger than any archive honestly holds: too
// many items or too long a name fail as ArchiveError::failed naming the
// reader (so that the session tries the next one). The limits are made
// small here so that small archives reach them.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/ListingLimits.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using E = EngineID;

class BoundedListings : public ::testing::Test {
protected:
  void SetUp() override {
    // A ZIP of 150 items, one of them with a name of 300 bytes.
    std::vector<test::RawEntry> entries;
    for (int i = 0; i < 149; ++i)
      entries.emplace_back("f" + QByteArray::number(i), test::RawEntry::file, "x");
    entries.emplace_back(QByteArray(300, 'n'), test::RawEntry::file, "x");
    test::writeRawArchive(dir.file("many.zip"), "zip", "", entries);
  }
  void TearDown() override { ListingLimits::set(ListingLimits{}); }

  // The failure of each available reader of ZIP, by engine.
  std::vector<std::pair<E, QString>> failures() {
    std::vector<std::pair<E, QString>> found;
    for (E id : {E::libarchive, E::bsdtar, E::infozip, E::sevenZip, E::unar}) {
      const Engine& engine = Engines::engine(id);
      if (!engine.isAvailable()) continue;
      Job job;
      try {
        const auto listed = engine.list(test::refTo(dir.file("many.zip"), F::zip), job);
        found.emplace_back(id, QStringLiteral("listed %1").arg(listed.size()));
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::failed) << e.description().toStdString();
        found.emplace_back(id, e.description());
      }
    }
    return found;
  }

  test::TempDir dir;
};

QString readerName(E id) {
  switch (id) {
    case E::libarchive:
      return QStringLiteral("libarchive");
    case E::bsdtar:
      return QStringLiteral("bsdtar");
    case E::infozip:
      return QStringLiteral("unzip");
    case E::sevenZip:
      return QStringLiteral("7-Zip");
    default:
      return QStringLiteral("lsar");
  }
}

TEST_F(BoundedListings, TooManyItemsAreRefusedByEveryReader) {
  ListingLimits limits;
  limits.maxEntries = 100;
  ListingLimits::set(limits);
  const auto results = failures();
  ASSERT_FALSE(results.empty());
  for (const auto& [id, text] : results) {
    SCOPED_TRACE(id.rawValue().toStdString());
    EXPECT_EQ(text, readerName(id) +
                        QStringLiteral(" listed more than 100 items, more than any archive really holds."));
  }
}

TEST_F(BoundedListings, TooLongANameIsRefusedByEveryReader) {
  ListingLimits limits;
  limits.maxNameBytes = 200;
  ListingLimits::set(limits);
  const auto results = failures();
  ASSERT_FALSE(results.empty());
  for (const auto& [id, text] : results) {
    SCOPED_TRACE(id.rawValue().toStdString());
    EXPECT_EQ(text,
              readerName(id) + QStringLiteral(" listed a name longer than 200 bytes, longer than any real "
                                              "file name."));
  }
}

TEST_F(BoundedListings, ListingsWithinTheLimitsAreWhole) {
  ListingLimits limits;
  limits.maxEntries = 150;
  limits.maxNameBytes = 300;
  ListingLimits::set(limits);
  for (const auto& [id, text] : failures()) {
    SCOPED_TRACE(id.rawValue().toStdString());
    EXPECT_EQ(text, QStringLiteral("listed 150"));
  }
}

}  // namespace
}  // namespace tarnwell
