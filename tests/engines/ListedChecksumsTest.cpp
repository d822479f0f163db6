// The CRC-32 a listing gives of each file (the check of a changed archive
// compares them): ZIP's directory and 7-Zip's listing have one, folders and
// links none.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QFileInfo>
#include <QProcess>
#include <map>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/SevenZipEngine.h"
#include "formats/zip/ZipListing.h"
#include "model/Job.h"

namespace tarnwell::test {
namespace {

// zlib's crc32 carries on from the value it is given; 0 starts afresh, so one call covers the
// whole of data.
quint32 crcOf(const QByteArray& data) {
  return quint32(::crc32(0, reinterpret_cast<const Bytef*>(data.constData()), uInt(data.size())));
}

TEST(ListedChecksums, ZipsDirectoryGivesEachFilesChecksum) {
  if (!QFileInfo(QStringLiteral("/usr/bin/zip")).isExecutable()) GTEST_SKIP() << "Info-ZIP's zip is not here";
  TempDir dir;
  // The expected checksum is taken over the 70000 unpacked bytes, so a checksum of what zip packs
  // them to would not match.
  const QByteArray big(70000, 'z');
  writeFile(dir.file("src/a.txt"), "alpha");
  writeFile(dir.file("src/d/big.bin"), big);
  QProcess zip;
  zip.setWorkingDirectory(dir.file("src"));
  zip.start(QStringLiteral("/usr/bin/zip"), {"-qry", dir.file("a.zip"), "a.txt", "d"});
  ASSERT_TRUE(zip.waitForFinished(60000));
  ASSERT_EQ(zip.exitCode(), 0);
  Job job;
  const auto entries = ZipListing::entries(dir.file("a.zip"), job);
  ASSERT_TRUE(entries.has_value());
  // Keyed by path, the entries compare without regard to their order in the directory. A folder
  // must have no value at all, which is not the same as a checksum of 0.
  std::map<QString, std::optional<quint32>> crcs;
  for (const ArchiveEntry& e : *entries) crcs[e.path] = e.crc;
  const std::map<QString, std::optional<quint32>> expected = {
      {"a.txt", crcOf("alpha")}, {"d", std::nullopt}, {"d/big.bin", crcOf(big)}};
  EXPECT_EQ(crcs, expected);
}

TEST(ListedChecksums, SevenZipsListingGivesEachFilesChecksum) {
  const QByteArray out =
      "Path = f.txt\nSize = 5\nCRC = 3610A686\n\n"
      "Path = d\nFolder = +\nCRC = \n\n"
      "Path = empty\nSize = 0\nCRC = \n\n"
      "Path = odd\nSize = 1\nCRC = XYZ\n\n";
  const auto entries = SevenZipEngine::parseListing(out, ArchiveFormat::sevenZip, QStringLiteral("/x/a.7z"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].crc, std::optional<quint32>(0x3610A686u));
  // Ties the hexadecimal text to real content: "hello" has the five bytes the block's Size gives,
  // and its CRC-32 is 3610A686.
  EXPECT_EQ(entries[0].crc, std::optional<quint32>(crcOf("hello")));
  // A folder, an empty file with nothing after the colon and text that is not hexadecimal each
  // leave the value unset, and none of them drops its entry.
  EXPECT_FALSE(entries[1].crc);
  EXPECT_FALSE(entries[2].crc);
  EXPECT_FALSE(entries[3].crc);
}

}  // namespace
}  // namespace tarnwell::test
