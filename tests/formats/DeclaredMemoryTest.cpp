// The memory an archive's headers declare for reading it, read from archives
// the real tools make, against what the tools themselves report, and the
// ceiling of a reading run made from it.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "BadArchives.h"
#include "EngineTestSupport.h"
#include "HeapCount.h"
#include "TestSupport.h"
#include "formats/memory/DeclaredMemory.h"

namespace tarnwell::test {
namespace {

// 64-bit, so that products such as 8 * GiB do not overflow an int.
constexpr qint64 KiB = qint64(1) << 10;
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

bool haveTool(const char* path) {
  return QFileInfo(QString::fromLatin1(path)).isExecutable();
}

// Text that packs well, a little over a mebibyte.
QByteArray text() {
  QByteArray bytes;
  // Gives 1,088,890 digits and 200,000 newlines, 1,288,890 bytes in all, the same on each call.
  for (int i = 0; i < 200000; ++i) bytes += QByteArray::number(i) + '\n';
  return bytes;
}

// "24" → 2^24, "1536m" → 1536 MiB, "64k" → 64 KiB: a size as 7-Zip and RAR
// print it.
qint64 printedSize(const QString& s) {
  // The last character decides: a letter is a unit, a digit means that the whole text is a power
  // of two. So "24" gives 16 MiB but "24m" gives 24 MiB. The text must not be empty.
  const QChar unit = s.back().toLower();
  if (unit == 'k') return s.chopped(1).toLongLong() * KiB;
  if (unit == 'm') return s.chopped(1).toLongLong() * MiB;
  if (unit == 'g') return s.chopped(1).toLongLong() * GiB;
  if (unit == 'b') return s.chopped(1).toLongLong();
  return qint64(1) << s.toInt();
}

// The largest dictionary 7zz reports for the archive's methods
// ("Method = LZMA2:17 BCJ", "LZMA:1536m", "PPMD:o6:mem24").
qint64 reportedBy7zz(const QString& archive) {
  // Goes through each method line of the listing, splits it into coders at spaces and each coder
  // into parts at colons, and keeps the largest size. Gives 0 when no LZMA, LZMA2 or PPMD size is
  // found, which the caller must rule out before comparing.
  const Run::Output out =
      runTool(QStringLiteral("/usr/bin/7zz"), {QStringLiteral("l"), QStringLiteral("-slt"), archive});
  qint64 largest = 0;
  // With the multiline option ^ and $ match at each line of the output and not only at its two
  // ends.
  static const QRegularExpression method(QStringLiteral("^Method = (.*)$"),
                                         QRegularExpression::MultilineOption);
  for (auto m = method.globalMatch(out.text()); m.hasNext();) {
    // "LZMA2:17 BCJ" gives the coders "LZMA2:17" and "BCJ": the first counts as 2^17 bytes, 128
    // KiB, and the second has no size and is passed over.
    for (const QString& coder : m.next().captured(1).split(' ', Qt::SkipEmptyParts)) {
      const QStringList parts = coder.split(':');
      if ((parts[0] == QLatin1String("LZMA") || parts[0] == QLatin1String("LZMA2")) && parts.size() > 1)
        largest = std::max(largest, printedSize(parts[1]));
      // PPMD names its memory in a part of its own: in "PPMD:o6:mem24" the "o6" is skipped and
      // "mem24" loses its first three letters, leaving 24, which is 16 MiB.
      for (const QString& p : parts)
        if (parts[0] == QLatin1String("PPMD") && p.startsWith(QLatin1String("mem")))
          largest = std::max(largest, printedSize(p.mid(3)));
    }
  }
  return largest;
}

TEST(DeclaredMemory, SevenZipCodersAsSevenZipReportsThem) {
  if (!haveTool("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  writeFile(dir.file("in/t.txt"), text());
  const struct {
    const char* name;
    // Only steer what 7zz makes. The expected size is read back from its listing, so a case holds
    // even if 7zz settles on another dictionary than the one asked for.
    QStringList switches;
  } cases[] = {
      {"lzma2", {"-m0=lzma2", "-md=64m"}},
      {"lzma2-plain-header", {"-m0=lzma2", "-mhc=off"}},
      {"lzma", {"-m0=lzma", "-md=3m"}},
      {"ppmd", {"-m0=ppmd", "-mmem=24"}},
      {"bcj-and-lzma2", {"-mf=BCJ", "-m0=lzma2:d=2m"}},
      {"solid-max", {"-mx=9"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = dir.file(QString::fromLatin1(c.name) + ".7z");
    runTool(QStringLiteral("/usr/bin/7zz"), QStringList{QStringLiteral("a"), QStringLiteral("-bd"), archive} +
                                                c.switches + QStringList{dir.file("in/t.txt")});
    const qint64 reported = reportedBy7zz(archive);
    // Without this a failed run of 7zz or a listing in another form would show up only as a
    // puzzling difference below.
    ASSERT_GT(reported, 0);
    const DeclaredMemory::Declared d = DeclaredMemory::ofFile(archive);
    EXPECT_FALSE(d.unknown);
    EXPECT_EQ(d.dictionaryBytes, std::optional<qint64>(reported));
  }
}

// With -mhe=on the list of coders is encrypted too, so the dictionary cannot be read without the
// password. That is told as unknown, for which readingCeiling() gives the full standard, and not
// as nothing declared, which would give the lower ceiling.
TEST(DeclaredMemory, ASevenZipArchiveWithEncryptedNamesIsUnknown) {
  if (!haveTool("/usr/bin/7zz")) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  writeFile(dir.file("t.txt"), text());
  const QString archive = dir.file("hidden.7z");
  runTool(QStringLiteral("/usr/bin/7zz"),
          {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mhe=on"), QStringLiteral("-psecret"),
           archive, dir.file("t.txt")});
  EXPECT_TRUE(DeclaredMemory::ofFile(archive).unknown);
}

TEST(DeclaredMemory, XzDictionaryAsXzReportsIt) {
  if (!haveTool("/usr/bin/xz")) GTEST_SKIP() << "xz is not installed";
  TempDir dir;
  writeFile(dir.file("t.txt"), text());
  const struct {
    const char* level;
    // The dictionary of the xz preset. It is declared in full even when the input is smaller: the
    // text is about 1.2 MiB, yet "-9e" must give 64 MiB.
    qint64 dictionary;
  } cases[] = {{"-1", 1 * MiB}, {"-6", 8 * MiB}, {"-9e", 64 * MiB}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const QString packed = dir.file(QStringLiteral("t%1.xz").arg(c.level));
    // With -c xz writes to standard output and leaves t.txt in place for the next level.
    const Run::Output out = runTool(QStringLiteral("/usr/bin/xz"),
                                    {QString::fromLatin1(c.level), QStringLiteral("-c"), dir.file("t.txt")});
    writeFile(packed, out.out);
    EXPECT_EQ(DeclaredMemory::ofFile(packed).dictionaryBytes, std::optional<qint64>(c.dictionary));
  }
}

TEST(DeclaredMemory, RarWindowAsRarReportsIt) {
  if (!haveTool("/usr/bin/rar")) GTEST_SKIP() << "rar is not installed";
  TempDir dir;
  QByteArray big;
  // Eight copies make 10,311,120 bytes, more than the two smaller windows and far less than the 1
  // GiB one.
  for (int i = 0; i < 8; ++i) big += text();
  writeFile(dir.file("in/t.txt"), big);
  for (const char* window : {"-md256k", "-md4m", "-md1g"}) {
    SCOPED_TRACE(window);
    const QString archive = dir.file(QStringLiteral("t%1.rar").arg(window));
    // Runs inside "in", so that the file can be given by its bare name.
    runTool(QStringLiteral("/usr/bin/rar"),
            {QStringLiteral("a"), QStringLiteral("-idq"), QString::fromLatin1(window), archive,
             QStringLiteral("t.txt")},
            dir.file("in"));
    const Run::Output listed = runTool(QStringLiteral("/usr/bin/rar"), {QStringLiteral("lt"), archive});
    // The expected window comes from rar's own listing and not from the switch: "-md=4m" captures
    // "4m", which printedSize() turns into 4 MiB.
    static const QRegularExpression md(QStringLiteral("-md=(\\S+)"));
    const auto m = md.match(listed.text());
    ASSERT_TRUE(m.hasMatch()) << listed.text().toStdString();
    EXPECT_EQ(DeclaredMemory::ofFile(archive).dictionaryBytes,
              std::optional<qint64>(printedSize(m.captured(1))));
  }
}

TEST(DeclaredMemory, HeadersThatLieDeclareNothingAndCostNothing) {
  TempDir dir;
  const struct {
    const char* name;
    // Samples with zero bytes in them are given with their length, as the text constructor would
    // stop at the first one. "\xFD" is a literal of its own because the escape would otherwise
    // take the 7 after it as another hex digit.
    QByteArray bytes;
  } cases[] = {
      {"many.7z", BadArchives::sevenZipClaiming(1ULL << 31)},
      {"cut.7z", BadArchives::sevenZipClaiming(3).left(40)},
      {"short.xz", QByteArray("\xFD"
                              "7zXZ\0\0\x01",
                              8)},
      {"short.rar", QByteArray("Rar!\x1A\x07\x01\x00\x01\x02", 10)},
      {"empty", QByteArray()},
      {"text", QByteArray("hello")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file(c.name), c.bytes);
    const DeclaredMemory::Declared d = DeclaredMemory::ofFile(dir.file(c.name));
    // A broken or foreign header counts as declaring nothing, not as unknown. The reading then
    // gets the 1 GiB ceiling, where unknown would have allowed the whole 8 GiB.
    EXPECT_FALSE(d.unknown);
    EXPECT_EQ(DeclaredMemory::readingCeiling(d, 8 * GiB), 1 * GiB);
  }
}

TEST(DeclaredMemory, AHeaderOfMillionsOfFoldersCostsWhatOneFolderCosts) {
  // A 7z of a few KB whose packed header unpacks to megabytes of folders:
  // the reader keeps the running maximum and a piece of the header at a
  // time, and looks at no more than 8 MiB of it, whatever the header's
  // coder claims as its dictionary.
  TempDir dir;
  const struct {
    const char* name;
    quint64 folders;
    // What the packed header's own coder claims. The largest value, 1536u << 20, is 1,610,612,736
    // and still fits in 32 bits.
    quint32 headerDictionary;
    qint64 mostFileBytes;
    // False where the folders take more than the 8 MiB that the reader looks at, so it must stop
    // before the last one.
    bool readWhole;
  } cases[] = {
      {"a thousand folders", 1000, 1u << 20, 4 * KiB, true},
      {"a million folders", 1000000, 1u << 20, 4 * KiB, true},
      {"5.5 million folders", 5500000, 1u << 20, 4 * KiB, false},
      {"5.5 million folders, a 1.5 GiB header dictionary", 5500000, 1536u << 20, 4 * KiB, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QByteArray bytes = BadArchives::sevenZipFolders(c.folders, c.headerDictionary);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_LT(bytes.size(), c.mostFileBytes);
    writeFile(dir.file("folders.7z"), bytes);
    DeclaredMemory::Work work;
    // Starts after the archive has been built and written, right before the call that is measured.
    const HeapCount heap;
    const DeclaredMemory::Declared d = DeclaredMemory::ofFile(dir.file("folders.7z"), &work);
    EXPECT_LT(heap.mostHeld(), 64 * KiB);
    EXPECT_FALSE(d.unknown);
    // Holds for the 1.5 GiB claim as well: the dictionary of the header's coder is not counted as
    // the archive's, so the ceiling below stays at 1 GiB.
    EXPECT_EQ(d.dictionaryBytes, std::nullopt);  // Copy coders declare nothing
    EXPECT_EQ(DeclaredMemory::readingCeiling(d, 8 * GiB), 1 * GiB);
    // Every folder, and the one that packs the header.
    EXPECT_EQ(work.foldersRead == qint64(c.folders) + 1, c.readWhole) << work.foldersRead;
    // The header, and the few bytes that say how it is packed.
    EXPECT_LE(work.headerBytes, 8 * MiB + KiB);
    EXPECT_LE(work.mostPieceBytes, 64 * KiB);
    // Shows that the header really was unpacked; otherwise the upper limit on the next line would
    // hold for a reader that did nothing.
    EXPECT_GT(work.mostUnpackerBytes, 0);
    EXPECT_LE(work.mostUnpackerBytes, 5 * MiB);
    // One coder at most, however many folders there are: the maximum is carried along and no list
    // is built.
    EXPECT_LE(work.codersKept, 1);
  }
}

// The rows fit one rule: the dictionary, a quarter of it and 256 MiB, but at least 1 GiB and at
// most the standard. For 1536 MiB that is 1536 + 384 + 256 = 2176 MiB. For 64 MiB it is only 336
// MiB, so 1 GiB holds; for 4 GiB it is 5376 MiB, so the standard of 4096 MiB holds.
TEST(DeclaredMemory, ReadingCeilingFollowsTheDeclaredDictionary) {
  using D = DeclaredMemory::Declared;
  const struct {
    const char* name;
    D declared;
    // The ceiling that applies without any knowledge of the archive. It wins over the 1 GiB
    // minimum, as the 512 MiB row shows, and 0 stands for no ceiling and is passed on as 0.
    qint64 standard;
    qint64 ceiling;
  } cases[] = {
      {"nothing declared", D{}, 8 * GiB, 1 * GiB},
      {"small dictionary", D{64 * MiB, false}, 8 * GiB, 1 * GiB},
      {"1 GiB window", D{1 * GiB, false}, 8 * GiB, 1 * GiB + 256 * MiB + 256 * MiB},
      {"1536 MiB dictionary", D{1536 * MiB, false}, 8 * GiB, 1536 * MiB + 384 * MiB + 256 * MiB},
      {"never above the standard", D{4 * GiB, false}, 4 * GiB, 4 * GiB},
      {"small machine", D{}, 512 * MiB, 512 * MiB},
      {"unknown", D{std::nullopt, true}, 8 * GiB, 8 * GiB},
      {"no ceiling at all", D{64 * MiB, false}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeclaredMemory::readingCeiling(c.declared, c.standard), c.ceiling);
  }
}

}  // namespace
}  // namespace tarnwell::test
