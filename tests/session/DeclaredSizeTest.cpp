// An entry whose headers give a far smaller size than its data holds (a few
// hundred kilobytes that inflate to many megabytes, said to be 1,000 bytes):
// no reader holds more of it than it says, none passes it off as sound, and
// the session's memory stays bounded whichever way it reads.
#include <sys/resource.h>
#include <QDir>
#include <QFileInfo>

#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

constexpr int payloadMiB = 128;
constexpr quint32 declared = 1000;
// Well below the payload: what any path may take on top of what it had.
constexpr long boundKiB = 48 * 1024;

long peakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class DeclaredSize : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    makeLyingSizeZip(base.file("lying.zip"), payloadMiB, declared);
    QDir().mkpath(base.file("dest"));
    writeFile(base.file("dest/keep.txt"), "the user's");
    before = peakKiB();
  }
  void expectBounded() { EXPECT_LT(peakKiB() - before, boundKiB) << "memory grew with the hidden data"; }
  // The work must fail as a damaged entry (`ownWords`: in our words, not
  // only in a tool's that noticed it first).
  template <typename Work>
  void expectDamaged(Work work, bool ownWords = true) {
    try {
      work();
      ADD_FAILURE() << "the entry was read as if it were sound";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed) << e.description().toStdString();
      if (ownWords) EXPECT_TRUE(e.description().contains("damaged")) << e.description().toStdString();
    }
    expectBounded();
  }
  ArchiveEntry big(const ArchiveSession& s) {
    const ArchiveEntry* e = s.index()->entry("big.bin");
    EXPECT_TRUE(e);
    return e ? *e : ArchiveEntry("big.bin");
  }

  TempDir base;
  Job job;
  long before = 0;
};

TEST_F(DeclaredSize, EveryReaderStopsAtTheDeclaredSize) {
  ArchiveEntry entry("big.bin");
  entry.raw = "big.bin";
  entry.size = declared;
  const ArchiveRef ref{base.file("lying.zip"), ArchiveFormat::zip, {}, std::nullopt};
  for (EngineID id :
       {EngineID::libarchive, EngineID::bsdtar, EngineID::sevenZip, EngineID::unar, EngineID::infozip}) {
    if (!have(id)) continue;
    SCOPED_TRACE(id.rawValue().toStdString());
    Engine& engine = realEngine(id);
    // 7-Zip stops at the size itself, with its own "Data Error".
    expectDamaged([&] { engine.readEntry(ref, entry, job); }, id != EngineID::sevenZip);
  }
  // libarchive's own unpacking and check stop there as well.
  Engine& libarchive = realEngine(EngineID::libarchive);
  expectDamaged([&] { libarchive.extract(ref, std::nullopt, base.file("dest"), job); });
  expectDamaged([&] { libarchive.test(ref, job); });
  EXPECT_LE(QFileInfo(base.file("dest/big.bin")).size(), qint64(declared) + 1024 * 1024);
}

TEST_F(DeclaredSize, OpeningTheEntryIsRefusedAsDamaged) {
  ArchiveSession s(base.file("lying.zip"));
  s.load(job);
  ASSERT_EQ(big(s).size, std::optional<qint64>(declared));
  expectDamaged([&] { s.openEntry(big(s), job); });
  EXPECT_EQ(s.memoryBytes(), 0);
}

TEST_F(DeclaredSize, ExtractAllIsNeverReportedDone) {
  ArchiveSession s(base.file("lying.zip"));
  s.load(job);
  expectDamaged([&] { s.extract(std::nullopt, base.file("dest"), job); });
  EXPECT_EQ(itemsBelow(base.file("dest")), QStringList{"keep.txt"});
  EXPECT_EQ(readFile(base.file("dest/keep.txt")), QByteArray("the user's"));
}

TEST_F(DeclaredSize, WholeArchiveModeNeverHoldsTheHiddenData) {
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  ArchiveSession s(base.file("lying.zip"));
  expectDamaged([&] { s.load(job); });
  EXPECT_EQ(s.cachedData("big.bin"), std::nullopt);
  EXPECT_LE(s.memoryBytes(), qint64(declared) + 5);
}

}  // namespace
}  // namespace tarnwell::test
