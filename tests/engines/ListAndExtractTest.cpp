// Listing and unpacking in one read gives the listing list() gives and the
// files extract() of everything writes; with a budget, nothing is written
// once the sizes listed pass it, and the listing is whole all the same.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using test::RawEntry;

// Describes a folder as text with links, file dates and contents, so one comparison of two results
// also catches a wrong date or link target.
QString treeOf(const QString& folder) {
  return test::treeOf(folder, {.links = true, .fileDates = true, .content = test::TreeLines::Content::text});
}

// The order matters: the folder comes before its files and the hard link after its target. File
// sizes add up to 100, 200, 1200 and 1210, and the budget test relies on these sums.
std::vector<RawEntry> sample() {
  return {
      RawEntry("docs/", RawEntry::folder, {}, {}, 0755, 1500000000),
      RawEntry("docs/a.txt", RawEntry::file, QByteArray(100, 'a'), {}, 0644, 1400000000),
      RawEntry("docs/b.txt", RawEntry::file, QByteArray(100, 'b'), {}, 0600, 1400000100),
      RawEntry("docs/link", RawEntry::symlink, {}, "a.txt"),
      RawEntry("big.bin", RawEntry::file, QByteArray(1000, 'c'), {}, 0755, 1400000200),
      RawEntry("hard", RawEntry::hardlink, {}, "docs/a.txt"),
      RawEntry("last.txt", RawEntry::file, QByteArray(10, 'd'), {}, 0644, 1400000300),
  };
}

class ListAndExtract : public ::testing::Test {
protected:
  test::TempDir dir;
  const LibArchiveInProcess engine{ToolInfo{}};
};

// Compares three ways to the same result: list() followed by extract(), one combined read in this
// process, and one combined read through the helper.
TEST_F(ListAndExtract, TheListingAndTheFilesOfListingThenUnpacking) {
  const struct {
    const char* name;
    const char* format;
    // Null means that makeHardLinkArchive builds the archive with contents of its own; any text,
    // even an empty one, sends sample() to writeRawArchive.
    const char* filter;
    F kind;
  } archives[] = {{"a.tar.gz", "paxr", "gzip", F::tgz},
                  {"a.tar.xz", "paxr", "xz", F::txz},
                  {"a.tar", "gnutar", "", F::tar},
                  // Hard links of other writers: the content comes with the
                  // last link (new-style cpio) or with the first (GNU tar).
                  {"links.cpio", "newc", nullptr, F::cpio},
                  {"links.tar", "gnutar", nullptr, F::tar}};
  for (const auto& a : archives) {
    SCOPED_TRACE(a.name);
    const QString archive = dir.file(a.name);
    if (a.filter)
      test::writeRawArchive(archive, a.format, a.filter, sample());
    else
      ASSERT_TRUE(test::makeHardLinkArchive(archive, a.format, "shared content"));
    const ArchiveRef ref = test::refTo(archive, a.kind);
    Job job;
    const std::vector<ArchiveEntry> listed = engine.list(ref, job);
    const QString twice = dir.file(QStringLiteral("twice-") + a.name),
                  once = dir.file(QStringLiteral("once-") + a.name);
    QDir().mkpath(twice);
    QDir().mkpath(once);
    engine.extract(ref, std::nullopt, twice, job);
    const LibArchiveInProcess::ListedUnpacking read = engine.listAndExtract(ref, once, std::nullopt, job);
    // No budget was given, so nothing may hold back the unpacking.
    EXPECT_TRUE(read.unpacked);
    EXPECT_TRUE(read.entries == listed);
    EXPECT_EQ(treeOf(once), treeOf(twice));
    // Through the helper, as the session does it.
    const QString helped = dir.file(QStringLiteral("helper-") + a.name);
    QDir().mkpath(helped);
    const LibArchiveEngine lib{ToolInfo{}};
    const auto fromHelper = lib.listAndExtract(ref, helped, std::nullopt, job);
    EXPECT_TRUE(fromHelper.unpacked);
    EXPECT_TRUE(fromHelper.entries == listed);
    EXPECT_EQ(treeOf(helped), treeOf(twice));
  }
}

TEST_F(ListAndExtract, NothingIsWrittenPastTheBudgetAndTheListingIsWhole) {
  const QString archive = dir.file("a.tar.gz");
  test::writeRawArchive(archive, "paxr", "gzip", sample());
  const ArchiveRef ref = test::refTo(archive, F::tgz);
  Job job;
  const std::vector<ArchiveEntry> listed = engine.list(ref, job);
  // The sizes are added up as entries are read. With 250, a.txt and b.txt make 200 and big.bin
  // brings it to 1200, so writing ends there and even the 10 bytes of last.txt stay out. With 0
  // the folder still fits, while -1 is passed before anything is written.
  const struct {
    qint64 budget;
    QStringList written;
  } cases[] = {
      {-1, {}},
      {0, {"docs"}},
      {250, {"docs", "docs/a.txt", "docs/b.txt", "docs/link"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.budget);
    const QString out = dir.file("budget" + QString::number(c.budget));
    QDir().mkpath(out);
    for (const bool helper : {false, true}) {
      SCOPED_TRACE(helper ? "through the helper" : "in this process");
      // Both runs use the same folder, so it is emptied first; files left by the first run would
      // otherwise count for the second.
      QDir(out).removeRecursively();
      QDir().mkpath(out);
      const LibArchiveEngine lib{ToolInfo{}};
      const LibArchiveInProcess::ListedUnpacking read = helper
                                                            ? lib.listAndExtract(ref, out, c.budget, job)
                                                            : engine.listAndExtract(ref, out, c.budget, job);
      EXPECT_FALSE(read.unpacked);
      EXPECT_TRUE(read.entries == listed);
      // What was written before the budget ran out stays in place, so a caller that gets unpacked
      // == false has to deal with a partly filled folder.
      EXPECT_EQ(test::filesBelow(out), c.written);
    }
  }
}

TEST_F(ListAndExtract, AnEntryThatLeadsOutFailsAsUnpackingDoes) {
  const QString archive = dir.file("up.tar.gz");
  test::writeRawArchive(
      archive, "paxr", "gzip",
      {RawEntry("a.txt", RawEntry::file, "a"), RawEntry("../up.txt", RawEntry::file, "up")});
  // The folder lies one level down, so "../up.txt" would land in dest/, still inside the test's
  // own directory, where the last check looks for it.
  const QString out = dir.file("dest/out");
  QDir().mkpath(out);
  Job job;
  // a.txt comes first and is harmless, so the bad path is met in the middle of the read and must
  // still end it with an error.
  EXPECT_EQ(
      test::errorKindOf([&] { engine.listAndExtract(test::refTo(archive, F::tgz), out, std::nullopt, job); }),
      ArchiveError::Kind::unsafePath);
  EXPECT_FALSE(QFileInfo::exists(dir.file("dest/up.txt")));
}

}  // namespace
}  // namespace tarnwell
