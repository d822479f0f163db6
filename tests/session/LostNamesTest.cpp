// A command-line reader whose listing lost the bytes of names (replacement
// characters, two names become one row) is not trusted with the archive:
// the next reader lists it, the listing is marked as one that may be
// incomplete, and unpacking goes through the reader that kept the names.
#include <QDir>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/WholeListing.h"

namespace tarnwell::test {
namespace {

const QString lost = QString::fromUtf8("caf\uFFFD.txt");

class LostNames : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("a.zip"), "read by the fakes only");
    QDir().mkpath(dir.file("dest"));
    // Two names that are no UTF-8, as 7-Zip's listing would give them
    // were its bytes replaced.
    sevenZip.entries = fakeEntries({lost, lost, "plain.txt"});
    keeper.entries = fakeEntries({QString::fromUtf8("café.txt"), QString::fromUtf8("cafè.txt"), "plain.txt"});
    keeper.writes = {{QString::fromUtf8("café.txt"), "acute"}, {QString::fromUtf8("cafè.txt"), "grave"},
                     {"plain.txt", "plain"}};
    Prefs::shared().setReaders({{"zip", "7zz"}});
  }
  TempDir dir;
  WritingReader sevenZip{EngineID::sevenZip};
  WritingReader keeper{EngineID::libarchive};
  Job job;
};

TEST_F(LostNames, TheReaderThatKeptTheNamesListsAndUnpacks) {
  ArchiveSession s(dir.file("a.zip"), std::nullopt, Engines::EngineList{&keeper, &sevenZip});
  s.load(job);
  EXPECT_EQ(s.listedBy(), &keeper);
  EXPECT_EQ(listedPaths(s),
            (QStringList{QString::fromUtf8("cafè.txt"), QString::fromUtf8("café.txt"), "plain.txt"}));
  EXPECT_TRUE(s.listingIncomplete());
  EXPECT_EQ(s.readOnlyReason(), std::optional<QString>(ArchiveSession::incompleteReason()));

  s.extract(std::nullopt, dir.file("dest"), job);
  EXPECT_EQ(keeper.extractCalls, 1);
  EXPECT_EQ(sevenZip.extractCalls, 0);
  EXPECT_EQ(itemsBelow(dir.file("dest")),
            (QStringList{QString::fromUtf8("cafè.txt"), QString::fromUtf8("café.txt"), "plain.txt"}));
}

TEST_F(LostNames, WithNoOtherReaderTheListingOpensAsOneThatMayBeIncomplete) {
  ArchiveSession s(dir.file("a.zip"), std::nullopt, Engines::EngineList{&sevenZip});
  s.load(job);
  EXPECT_EQ(s.listedBy(), &sevenZip);
  EXPECT_TRUE(s.listingIncomplete());
  EXPECT_TRUE(s.readOnlyReason().has_value());
}

TEST(LostNamesRule, OnlyACommandLineReadersReplacementCharactersCount) {
  const WritingReader tool{EngineID::sevenZip};
  const WritingReader library{EngineID::libarchive};
  const struct {
    const Engine& reader;
    QStringList paths;
    bool lost;
  } cases[] = {
      {tool, {lost}, true},
      {tool, {"dir/" + lost + "/x"}, true},
      {tool, {QString::fromUtf8("café.txt"), "plain.txt"}, false},
      // libarchive keeps bytes; a replacement character it gives is one the
      // name holds.
      {library, {lost}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.paths.join('|').toStdString());
    EXPECT_EQ(WholeListing::namesLost(c.reader, fakeEntries(c.paths)), c.lost);
  }
  // A name the reader did not give as stored (lsar's guess) is lost too.
  std::vector<ArchiveEntry> guessed = fakeEntries({"plain.txt", QString::fromUtf8("\u043f.txt")});
  EXPECT_FALSE(WholeListing::namesLost(tool, guessed));
  guessed[1].nameNotAsStored = true;
  EXPECT_TRUE(WholeListing::namesLost(tool, guessed));
}

}  // namespace
}  // namespace tarnwell::test
