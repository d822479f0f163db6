// Testing reads an archive the way unpacking does, and so as fast: a ZIP by
// several readers side by side, a compressed TAR through its decompressor;
// damage is found there just as one reader in order finds it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>
#include <set>
#include <thread>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"

namespace tarnwell::test {
namespace {

using F = ArchiveFormat;

// Makes 20 files to a folder. Every fifth one is a large block from randomBytes, the others are
// their own number repeated: file 12 is d0/f12.bin with "12" 512 times, so 1024 bytes. The archive
// thus mixes long and short entries.
std::vector<RawEntry> someFiles(int files) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < files; ++i) {
    const QByteArray data =
        i % 5 == 0 ? randomBytes(200000 + i, quint32(i)) : QByteArray::number(i).repeated(500 + i);
    entries.emplace_back("d" + QByteArray::number(i / 20) + "/f" + QByteArray::number(i) + ".bin",
                         RawEntry::file, data);
  }
  return entries;
}

// `bytes` with 64 bytes at `fraction` of its length overwritten.
QByteArray damagedAt(QByteArray bytes, double fraction) {
  // The position is rounded down: 1000 bytes and 0.5 overwrite bytes 500 to 563. The length stays
  // the same as long as 64 bytes are left from there on.
  const qsizetype at = qsizetype(double(bytes.size()) * fraction);
  bytes.replace(at, 64, QByteArray(64, '\x55'));
  return bytes;
}

// As constructed it means "passed": no text and both flags false.
struct Outcome {
  QString text;
  bool damage = false;
  bool failed = false;
};

// Runs the callable and turns an ArchiveError into a value, so that two runs can be compared. Any
// other exception goes through and fails the test. Inside this template F is the callable's type
// and hides the alias for ArchiveFormat.
template <class F>
Outcome outcomeOf(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return {e.description(), e.isDamage(), true};
  }
  return {};
}

class TestLikeUnpacking : public ::testing::Test {
protected:
  // The places are static and outlive the fixture, so a test that sets them would otherwise change
  // the tests after it.
  void TearDown() override { DecompressorTools::setPlaces(std::nullopt); }

  TempDir dir;
  // Takes the decompressors that are current when the fixture is built, before the test body runs.
  // A test that sets other places has to build its own engine afterwards.
  const LibArchiveInProcess engine{ToolInfo{}, DecompressorTools::current()};
};

TEST_F(TestLikeUnpacking, AZipIsTestedOnSeveralThreads) {
  writeRawArchive(dir.file("many.zip"), "zip", "", someFiles(300));
  std::mutex lock;
  std::set<std::thread::id> threads;
  QStringList checked;
  Job job;
  // Called from the reading threads, possibly at once, so the lock covers both the set and the
  // list.
  job.onStatus = [&](const QString& text) {
    std::lock_guard guard(lock);
    threads.insert(std::this_thread::get_id());
    checked << text;
  };
  engine.test(refTo(dir.file("many.zip"), F::zip), job, 4);
  // Two are enough to show shared work. Asking for all four would depend on timing, since quick
  // threads can finish the entries before another one starts.
  EXPECT_GE(threads.size(), 2u);
  // One status text per entry, so none is skipped or checked twice. The last file, 299, lies in
  // folder 299 / 20 = 14.
  EXPECT_EQ(checked.size(), 300);
  EXPECT_TRUE(checked.contains(QStringLiteral("Checking d14/f299.bin")));
}

TEST_F(TestLikeUnpacking, DamageInAZipIsFoundAsOneReaderAndUnpackingFindIt) {
  writeRawArchive(dir.file("many.zip"), "zip", "", someFiles(300));
  const QByteArray whole = readFile(dir.file("many.zip"));
  for (const double where : {0.05, 0.5, 0.9}) {
    SCOPED_TRACE(where);
    const QString zip = dir.file(QStringLiteral("damaged-%1.zip").arg(where));
    writeFile(zip, damagedAt(whole, where));
    Job job;
    // One reader in order sets the expected outcome for the eight readers and for unpacking.
    const Outcome one = outcomeOf([&] { engine.test(refTo(zip, F::zip), job, 1); });
    const Outcome many = outcomeOf([&] { engine.test(refTo(zip, F::zip), job, 8); });
    const QString out = dir.file(QStringLiteral("out-%1").arg(where));
    QDir().mkpath(out);
    const Outcome unpacked =
        outcomeOf([&] { engine.extract(refTo(zip, F::zip), std::nullopt, out, job, 8); });
    EXPECT_TRUE(one.failed);
    // The same words are wanted whichever thread meets the damage first.
    EXPECT_EQ(many.text, one.text);
    EXPECT_EQ(many.damage, one.damage);
    EXPECT_EQ(many.text, unpacked.text);
  }
  Job job;
  // The undamaged archive has to pass with eight readers too. An error would leave the test body
  // here and fail it, so the failures above come from the damage.
  engine.test(refTo(dir.file("many.zip"), F::zip), job, 8);
}

TEST_F(TestLikeUnpacking, ACompressedTarIsReadThroughItsDecompressorAndItsDamageFound) {
  const auto lbzip2 = Run::findTool({QStringLiteral("lbzip2")}, std::nullopt, false,
                                    Run::ToolPlaces{{}, {QStringLiteral("/usr/bin")}});
  if (!lbzip2) GTEST_SKIP() << "lbzip2 is not installed";
  // A stand-in that says it ran, then is lbzip2.
  const QString marker = dir.file("ran");
  // The script leaves the marker file and then replaces itself with the real tool, handing on its
  // arguments, so the output is that of lbzip2 itself.
  writeFile(dir.file("tools/lbzip2"),
            "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\nexec " + lbzip2->toUtf8() + " \"$@\"\n");
  ::chmod(QFile::encodeName(dir.file("tools/lbzip2")).constData(), 0755);
  // Must come before the next line, because the engine is given the tools that are current when it
  // is built.
  DecompressorTools::setPlaces(Run::ToolPlaces{{}, {dir.file("tools")}});
  const LibArchiveInProcess through{ToolInfo{}, DecompressorTools::current()};
  writeRawArchive(dir.file("a.tar.bz2"), "paxr", "bzip2", someFiles(100));
  Job job;
  through.test(refTo(dir.file("a.tar.bz2"), F::tbz2), job);
  EXPECT_TRUE(QFileInfo::exists(marker));
  const QByteArray whole = readFile(dir.file("a.tar.bz2"));
  // Two kinds of damage: overwritten bytes in a stream of full length, and a stream that ends
  // early, at 6000 of 9000 bytes for example.
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {{"damaged", damagedAt(whole, 0.5)}, {"cut short", whole.left(whole.size() * 2 / 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    writeFile(dir.file("bad.tar.bz2"), c.bytes);
    // Without this the marker of the run before would satisfy the check below even if the
    // decompressor had not been started.
    QFile::remove(marker);
    const Outcome tested = outcomeOf([&] { through.test(refTo(dir.file("bad.tar.bz2"), F::tbz2), job); });
    EXPECT_TRUE(tested.failed);
    EXPECT_TRUE(QFileInfo::exists(marker));
    const QString out = dir.file(QStringLiteral("out-%1").arg(c.what));
    QDir().mkpath(out);
    const Outcome unpacked =
        outcomeOf([&] { through.extract(refTo(dir.file("bad.tar.bz2"), F::tbz2), std::nullopt, out, job); });
    EXPECT_EQ(tested.text, unpacked.text);
    EXPECT_EQ(tested.damage, unpacked.damage);
  }
}

TEST_F(TestLikeUnpacking, ALargeTarGzIsInflatedOnSeveralThreadsAndItsDamageFound) {
  // Past the size from which gzip is inflated on several threads.
  std::vector<RawEntry> entries;
  // Each file is 1 MiB of random bytes as base64, 1398104 characters, taken twice. Base64 carries
  // 6 bits in 8, so gzip shrinks it only to about three quarters, and the repeat lies far beyond
  // the 32 KiB window of deflate. Twelve files make about 33.5 million bytes, some 25 million
  // compressed, which clears the 16 MiB asserted below.
  for (int i = 0; i < 12; ++i)
    entries.emplace_back("big/f" + QByteArray::number(i), RawEntry::file,
                         randomBytes(1 << 20, quint32(i)).toBase64().repeated(2));
  writeRawArchive(dir.file("big.tar.gz"), "paxr", "gzip", entries);
  ASSERT_GT(QFileInfo(dir.file("big.tar.gz")).size(), qint64(16) << 20);
  // Set before the engine below takes the current tools; TearDown undoes it.
  DecompressorTools::setPlaces(Run::ToolPlaces{}, true);
  const LibArchiveInProcess here{ToolInfo{}, DecompressorTools::current()};
  Job job;
  here.test(refTo(dir.file("big.tar.gz"), F::tgz), job);
  const QByteArray whole = readFile(dir.file("big.tar.gz"));
  for (const double where : {0.3, 0.8}) {
    SCOPED_TRACE(where);
    writeFile(dir.file("bad.tar.gz"), damagedAt(whole, where));
    const Outcome tested = outcomeOf([&] { here.test(refTo(dir.file("bad.tar.gz"), F::tgz), job); });
    EXPECT_TRUE(tested.failed);
    const QString out = dir.file(QStringLiteral("out-%1").arg(where));
    QDir().mkpath(out);
    const Outcome unpacked =
        outcomeOf([&] { here.extract(refTo(dir.file("bad.tar.gz"), F::tgz), std::nullopt, out, job); });
    EXPECT_EQ(tested.text, unpacked.text);
  }
}

TEST_F(TestLikeUnpacking, TheHelperTestsAsTheWorkItself) {
  writeRawArchive(dir.file("many.zip"), "zip", "", someFiles(120));
  writeFile(dir.file("bad.zip"), damagedAt(readFile(dir.file("many.zip")), 0.5));
  const LibArchiveEngine helper{ToolInfo{}};
  Job job;
  helper.test(refTo(dir.file("many.zip"), F::zip), job);
  const Outcome viaHelper = outcomeOf([&] { helper.test(refTo(dir.file("bad.zip"), F::zip), job); });
  const Outcome here = outcomeOf([&] { engine.test(refTo(dir.file("bad.zip"), F::zip), job); });
  // Needed beside the comparison of texts, as two runs that both passed would have equal, empty
  // texts.
  EXPECT_TRUE(viaHelper.failed);
  EXPECT_EQ(viaHelper.text, here.text);
}

TEST_F(TestLikeUnpacking, TestingAndListingInOneReadGivesWhatEachGivesAlone) {
  // The format and filter go to writeRawArchive, with an empty filter where nothing is compressed
  // around the archive. The kind is what the engine is told and has to match them.
  const struct {
    const char* name;
    const char* format;
    const char* filter;
    F kind;
  } kinds[] = {{"a.tar.gz", "paxr", "gzip", F::tgz}, {"a.tar.bz2", "paxr", "bzip2", F::tbz2},
               {"a.tar.xz", "paxr", "xz", F::txz},   {"a.tar", "paxr", "", F::tar},
               {"a.cpio", "newc", "", F::cpio},      {"a.zip", "zip", "", F::zip},
               {"a.7z", "7zip", "", F::sevenZip}};
  const std::vector<RawEntry> entries = someFiles(60);
  const LibArchiveEngine helper{ToolInfo{}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.name);
    const QString archive = dir.file(k.name);
    writeRawArchive(archive, k.format, k.filter, entries);
    Job job;
    // The plain listing of the whole archive is the yardstick for both engines below.
    const std::vector<ArchiveEntry> listed = engine.list(refTo(archive, k.kind), job);
    EXPECT_TRUE(engine.testAndList(refTo(archive, k.kind), job) == listed);
    EXPECT_TRUE(helper.testAndList(refTo(archive, k.kind), job) == listed);
    // Damaged, it passes or fails as the test does.
    const QString bad = dir.file(QStringLiteral("bad-") + k.name);
    writeFile(bad, damagedAt(readFile(archive), 0.5));
    const Outcome tested = outcomeOf([&] { engine.test(refTo(bad, k.kind), job); });
    const Outcome both = outcomeOf([&] { helper.testAndList(refTo(bad, k.kind), job); });
    // Compares instead of demanding a failure, since a plain tar or newc cpio has no checksum over
    // file data, and damage there can go unseen. When both pass, both texts are empty.
    EXPECT_EQ(both.failed, tested.failed);
    EXPECT_EQ(both.text, tested.text);
  }
}

}  // namespace
}  // namespace tarnwell::test
