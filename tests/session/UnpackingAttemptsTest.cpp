// How one unpacking goes through the readers: each reader starts in an
// empty folder, what a failing reader wrote is gone before the next one
// starts and never ends up in the user's folder, and the sizes the listing
// gives are summed without wrapping round.
#include <QDir>
#include <QFile>
#include <limits>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

class UnpackingAttempts : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("a.zip"), "read by the fakes only");
    QDir().mkpath(dir.file("dest"));
    for (WritingReader* r : {&first, &second}) {
      r->entries = fakeEntries({"a.txt", "b.txt"});
      for (ArchiveEntry& e : r->entries) e.size = 1;
    }
  }
  std::unique_ptr<ArchiveSession> session() {
    return std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt,
                                            Engines::EngineList{&first, &second});
  }
  TempDir dir;
  // Tools, whose output the session judges (libarchive judges itself).
  WritingReader first{EngineID::sevenZip};
  WritingReader second{EngineID::unar};
  Job job;
};

TEST_F(UnpackingAttempts, AFailedReadersPartIsNeverMergedWithTheNext) {
  first.writes = {{"a.txt", "a"}, {"partial.txt", "half"}};
  first.failure = ArchiveError::failed("broken halfway");
  second.writes = {{"a.txt", "a"}, {"b.txt", "b"}};
  auto s = session();
  s->load(job);
  const QStringList placed = s->extract(std::nullopt, dir.file("dest"), job);
  EXPECT_EQ(second.foundAtStart, std::vector<QStringList>{QStringList{}});
  EXPECT_EQ(itemsBelow(dir.file("dest")), (QStringList{"a.txt", "b.txt"}));
  EXPECT_EQ(placed.size(), 2);
}

TEST_F(UnpackingAttempts, WhenEveryReaderFailsNothingOfTheirsIsLeft) {
  first.writes = {{"a.txt", "a"}};
  first.failure = ArchiveError::failed("broken");
  second.writes = {{"b.txt", "b"}};
  second.failure = ArchiveError::failed("broken too");
  writeFile(dir.file("dest/keep.txt"), "the user's");
  auto s = session();
  s->load(job);
  EXPECT_THROW(s->extract(std::nullopt, dir.file("dest"), job), ArchiveError);
  EXPECT_EQ(itemsBelow(dir.file("dest")), QStringList{"keep.txt"});
  EXPECT_EQ(readFile(dir.file("dest/keep.txt")), QByteArray("the user's"));
}

TEST_F(UnpackingAttempts, AFileLargerThanListedIsNotPassedOff) {
  // The first reader notices nothing; the file it wrote is larger than the
  // listing says, so the next reader gets its chance, and fails the same way.
  first.writes = {{"a.txt", QByteArray(4096, 'x')}, {"b.txt", "b"}};
  second.writes = first.writes;
  auto s = session();
  s->load(job);
  try {
    s->extract(std::nullopt, dir.file("dest"), job);
    FAIL() << "a damaged entry was unpacked as sound";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.description().contains("damaged")) << e.description().toStdString();
  }
  EXPECT_EQ(itemsBelow(dir.file("dest")), QStringList{});
}

TEST_F(UnpackingAttempts, HugeListedSizesDoNotWrapRound) {
  // Three entries of 2^62 bytes: their sum does not fit in 64 bits.
  for (WritingReader* r : {&first, &second}) {
    r->entries = fakeEntries({"a.bin", "b.bin", "c.bin"});
    for (ArchiveEntry& e : r->entries) e.size = qint64(1) << 62;
  }
  auto s = session();
  s->load(job);
  EXPECT_EQ(s->index()->totalSize(), std::numeric_limits<qint64>::max());
  try {
    s->extract(std::nullopt, dir.file("dest"), job);
    FAIL() << "the free-space check passed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace);
  }
  EXPECT_TRUE(first.foundAtStart.empty());
}

}  // namespace
}  // namespace tarnwell::test
