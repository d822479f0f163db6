#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "HeapCount.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/zip/ZipDirectory.h"
#include "model/ArchiveError.h"
#include "model/NativeNames.h"

namespace tarnwell {
namespace {

// ---- A small ZIP writer for hand-made directories ---------------------------

using test::put16;
using test::put32;
using test::put64;

struct Header {
  Header(QByteArray n) : name(std::move(n)) {}
  QByteArray name;
  int host = 3;
  quint16 flags = 0;
  quint16 time = 0;
  quint16 date = (44 << 9) | (1 << 5) | 1;  // 1 January 2024
  quint32 packed = 10;
  quint32 size = 20;
  quint32 external = quint32(0100644) << 16;
  QByteArray extra;
};

QByteArray centralHeader(const Header& h) {
  QByteArray b;
  put32(b, 0x02014B50);
  b.append(char(20));
  b.append(char(h.host));
  put16(b, 20);
  put16(b, h.flags);
  put16(b, 8);
  put16(b, h.time);
  put16(b, h.date);
  put32(b, 0);
  put32(b, h.packed);
  put32(b, h.size);
  put16(b, quint32(h.name.size()));
  put16(b, quint32(h.extra.size()));
  put16(b, 0);
  put16(b, 0);
  put16(b, 0);
  put32(b, h.external);
  put32(b, 0);
  b += h.name;
  b += h.extra;
  return b;
}

QByteArray zip64Block(std::optional<quint64> size, std::optional<quint64> packed) {
  QByteArray data;
  if (size) put64(data, *size);
  if (packed) put64(data, *packed);
  QByteArray b;
  put16(b, 0x0001);
  put16(b, quint32(data.size()));
  return b + data;
}

struct Layout {
  std::vector<Header> headers;
  QByteArray prefix;  // data in front of the archive (a program)
  QByteArray comment;
  std::optional<quint32> count;   // the end record's count, when not the real one
  std::optional<quint32> size32;  // the end record's directory size
  std::optional<quint32> offset32;
  bool zip64Record = false;        // write a Zip64 end record and locator
  std::optional<quint64> count64;  // the Zip64 end record's count, when not the real one
  bool locator = true;
};

QByteArray buildZip(const Layout& l) {
  QByteArray body = "PK\x03\x04 local data stands here";  // never read
  QByteArray directory;
  for (const Header& h : l.headers) directory += centralHeader(h);
  const quint64 dirOffset = quint64(body.size());
  QByteArray out = l.prefix + body + directory;
  if (l.zip64Record) {
    const quint64 recordOffset = quint64(body.size() + directory.size());
    QByteArray r;
    put32(r, 0x06064B50);
    put64(r, 44);
    put16(r, 45);
    put16(r, 45);
    put32(r, 0);
    put32(r, 0);
    put64(r, l.count64.value_or(l.headers.size()));
    put64(r, l.count64.value_or(l.headers.size()));
    put64(r, quint64(directory.size()));
    put64(r, dirOffset);
    out += r;
    if (l.locator) {
      QByteArray loc;
      put32(loc, 0x07064B50);
      put32(loc, 0);
      put64(loc, recordOffset);
      put32(loc, 1);
      out += loc;
    }
  }
  QByteArray end;
  put32(end, 0x06054B50);
  put16(end, 0);
  put16(end, 0);
  const quint32 n = l.count.value_or(quint32(l.headers.size()));
  put16(end, n);
  put16(end, n);
  put32(end, l.size32.value_or(quint32(directory.size())));
  put32(end, l.offset32.value_or(quint32(dirOffset)));
  put16(end, quint32(l.comment.size()));
  return out + end + l.comment;
}

class ZipDirectoryTest : public ::testing::Test {
protected:
  test::TempDir dir;
  QString write(const QByteArray& bytes, const QString& name = QStringLiteral("a.zip")) {
    const QString path = dir.file(name);
    test::writeFile(path, bytes);
    return path;
  }
  std::optional<std::vector<ArchiveEntry>> read(const Layout& l) {
    return ZipDirectory::entries(write(buildZip(l)));
  }
};

TEST_F(ZipDirectoryTest, TooShortOrEmpty) {
  EXPECT_FALSE(ZipDirectory::entries(write(QByteArray(21, 'x'))).has_value());
  const auto empty = read(Layout{});
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(buildZip(Layout{}).size() - 27, 22);  // body of 27 bytes + the end record
  EXPECT_FALSE(ZipDirectory::entries(dir.file("missing.zip")).has_value());
  EXPECT_FALSE(ZipDirectory::entries(write(QByteArray(5000, 'x'))).has_value());
}

TEST_F(ZipDirectoryTest, EndRecordFoundBehindALongComment) {
  Layout l;
  l.headers = {Header{"a.txt"}};
  l.comment = QByteArray(1000, 'c');
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), QStringList{"a.txt"});
}

// A comment may hold the signature bytes, even a whole record; the record
// whose comment runs exactly to the end of the file is the real one.
TEST_F(ZipDirectoryTest, FakeSignatureInsideTheCommentIsNotTaken) {
  for (const bool wholeFakeRecord : {false, true}) {
    SCOPED_TRACE(wholeFakeRecord);
    Layout l;
    l.headers = {Header{"a.txt"}, Header{"b.txt"}};
    QByteArray fake;
    put32(fake, 0x06054B50);
    if (wholeFakeRecord) fake += QByteArray(18, '\0');  // 0 entries at offset 0
    l.comment = QByteArray(300, 'c') + fake + QByteArray(40, 'd');
    const auto e = read(l);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(test::pathsOf(*e), (QStringList{"a.txt", "b.txt"}));
  }
}

// Bytes after the archive that hold no record: the last whole record wins.
TEST_F(ZipDirectoryTest, TrailingSignatureWithoutRoomIsPassedOver) {
  Layout l;
  l.headers = {Header{"a.txt"}};
  QByteArray bytes = buildZip(l);
  put32(bytes, 0x06054B50);  // no 22 bytes fit after it
  bytes += "xyz";
  const auto e = ZipDirectory::entries(write(bytes));
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), QStringList{"a.txt"});
}

TEST_F(ZipDirectoryTest, Zip64RecordsWithAndWithoutLocator) {
  Layout l;
  l.headers = {Header{"a"}, Header{"b"}};
  l.zip64Record = true;
  l.count = 0xFFFF;
  l.offset32 = 0xFFFFFFFF;
  auto e = read(l);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), (QStringList{"a", "b"}));

  // Without the locator the 32-bit values stand: here the offset of
  // 0xFFFFFFFF lies outside the file.
  l.locator = false;
  EXPECT_FALSE(read(l).has_value());

  // N = 0xFFFF without a locator: the 32-bit count, size and offset are
  // used as they are; the walk ends at the end of the directory.
  Layout m;
  m.headers = {Header{"a"}, Header{"b"}};
  m.count = 0xFFFF;
  e = read(m);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), (QStringList{"a", "b"}));
}

TEST_F(ZipDirectoryTest, OnlyA32BitSizeOfAllOnesIsUnusable) {
  Layout l;
  l.headers = {Header{"a"}};
  l.zip64Record = true;  // present, but not consulted
  l.size32 = 0xFFFFFFFF;
  EXPECT_FALSE(read(l).has_value());
}

TEST_F(ZipDirectoryTest, DirectoryOverTheLimitIsUnusableEvenInALargeFile) {
  // A sparse file of 0x20000100 bytes, its end record claiming a directory of
  // 0x20000000 bytes at offset 0.
  const QString path = dir.file("big.zip");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  const qint64 length = 0x20000100;
  ASSERT_TRUE(f.resize(length - 22));
  f.seek(length - 22);
  QByteArray end;
  put32(end, 0x06054B50);
  put32(end, 0);
  put16(end, 1);
  put16(end, 1);
  put32(end, 0x20000000);
  put32(end, 0);
  put16(end, 0);
  f.write(end);
  f.close();
  EXPECT_FALSE(ZipDirectory::entries(path).has_value());
}

TEST_F(ZipDirectoryTest, KindsOfEntriesByHost) {
  Layout l;
  Header photos{"photos/"};
  photos.external = 0;
  Header link{"link"};
  link.external = quint32(0120777) << 16;
  Header dosFolder{"DIR"};
  dosFolder.host = 0;
  dosFolder.external = 0x10;
  Header dosFile{"FILE.TXT"};
  dosFile.host = 0;
  dosFile.external = 0x20;
  Header unixFolder{"src"};
  unixFolder.external = quint32(040755) << 16;
  l.headers = {photos, link, dosFolder, dosFile, unixFolder};
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->size(), 5u);
  const ArchiveEntry& p = (*e)[0];
  EXPECT_EQ(p.path, "photos");
  EXPECT_EQ(p.raw, std::optional<QString>("photos/"));
  EXPECT_TRUE(p.isDirectory);
  EXPECT_FALSE(p.size.has_value());
  EXPECT_FALSE(p.packed.has_value());
  const ArchiveEntry& s = (*e)[1];
  EXPECT_TRUE(s.isSymlink);
  EXPECT_FALSE(s.isDirectory);
  EXPECT_EQ(s.size, std::optional<qint64>(20));
  EXPECT_EQ(s.packed, std::optional<qint64>(10));
  EXPECT_TRUE((*e)[2].isDirectory);
  EXPECT_FALSE((*e)[2].size.has_value());
  EXPECT_FALSE((*e)[3].isDirectory);
  EXPECT_EQ((*e)[3].size, std::optional<qint64>(20));
  EXPECT_TRUE((*e)[4].isDirectory);
}

TEST_F(ZipDirectoryTest, NamesKeepTheirBytesAndAreShownInCodePage437WithoutTheUtf8Flag) {
  Layout l;
  Header dos{QByteArray("\x84\x81", 2)};
  Header flagged{QByteArray("\x94\x99", 2)};
  flagged.flags = 0x0800;
  Header utf8{QByteArray("caf\xC3\xA9.txt")};  // valid UTF-8 without the flag
  Header mixed{QByteArray("\xC3\xA9\x84.txt")};  // valid UTF-8 and then a byte that is not
  l.headers = {dos, flagged, utf8, mixed};
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->size(), 4u);
  const struct {
    QByteArray stored;
    bool codePage437;
    QString shown;
  } expected[] = {
      {"\x84\x81", true, QString::fromUtf8("äü")},
      // The flag says UTF-8, the bytes are not: kept as they are, never
      // replaced (two such names would become one).
      {"\x94\x99", false, NativeNames::decode(QByteArray("\x94\x99"))},
      {"caf\xC3\xA9.txt", false, QString::fromUtf8("café.txt")},
      // The whole name is read in code page 437.
      {"\xC3\xA9\x84.txt", true, QString::fromUtf8("\u251C\u2310ä.txt")},
  };
  for (size_t i = 0; i < e->size(); ++i) {
    SCOPED_TRACE(i);
    const ArchiveEntry& entry = (*e)[i];
    EXPECT_EQ(NativeNames::encode(entry.path), expected[i].stored);
    EXPECT_EQ(entry.codePage437, expected[i].codePage437);
    EXPECT_EQ(entry.codePage437 ? NativeNames::asCodePage437(entry.path) : entry.path, expected[i].shown);
  }
  const auto info = ZipDirectory::infoInOrder(write(buildZip(l)));
  ASSERT_TRUE(info.has_value());
  ASSERT_EQ(info->size(), 4u);
  for (size_t i = 0; i < info->size(); ++i) EXPECT_EQ((*info)[i].second.codePage437, expected[i].codePage437);
}

TEST_F(ZipDirectoryTest, DosDatesInLocalTimeWithRollOver) {
  struct Row {
    int year, month, day, hour, minute, second;
    QDate date;
    QTime time;
  };
  const Row rows[] = {
      {2024, 1, 1, 12, 30, 20, QDate(2024, 1, 1), QTime(12, 30, 20)},
      {2024, 1, 1, 12, 30, 21, QDate(2024, 1, 1), QTime(12, 30, 20)},  // stored in units of two
      {2024, 0, 1, 0, 0, 0, QDate(2023, 12, 1), QTime(0, 0)},          // month 0
      {2024, 3, 0, 0, 0, 0, QDate(2024, 2, 29), QTime(0, 0)},          // day 0
      {2023, 2, 31, 0, 0, 0, QDate(2023, 3, 3), QTime(0, 0)},          // 31 February
      {2024, 13, 1, 0, 0, 0, QDate(2025, 1, 1), QTime(0, 0)},          // month 13
      {2024, 1, 1, 25, 0, 0, QDate(2024, 1, 2), QTime(1, 0)},          // hour 25
      {2024, 1, 1, 0, 61, 0, QDate(2024, 1, 1), QTime(1, 1)},          // minute 61
  };
  Layout l;
  for (const Row& r : rows) {
    Header h{QByteArray("f") + QByteArray::number(int(l.headers.size()))};
    h.date = quint16(((r.year - 1980) << 9) | (r.month << 5) | r.day);
    h.time = quint16((r.hour << 11) | (r.minute << 5) | (r.second / 2));
    l.headers.push_back(h);
  }
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE((*e)[i].modified.has_value());
    EXPECT_EQ(*(*e)[i].modified, QDateTime(rows[i].date, rows[i].time, Qt::LocalTime));
  }
}

TEST_F(ZipDirectoryTest, Zip64SizesFromTheExtraBlock) {
  Layout l;
  Header both{"both"};
  both.size = both.packed = 0xFFFFFFFF;
  both.extra =
      QByteArray("\x55\x54\x05\x00\x01\x00\x00\x00\x00", 9) + zip64Block(6000000000ULL, 5000000000ULL);
  Header onlySize{"onlySize"};
  onlySize.size = onlySize.packed = 0xFFFFFFFF;
  onlySize.extra = zip64Block(6000000000ULL, std::nullopt);
  Header bigFile{"bigFile"};
  bigFile.size = 0xFFFFFFFF;
  bigFile.packed = 1234;
  bigFile.extra = zip64Block(7000000000ULL, std::nullopt);
  Header noBlock{"noBlock"};
  noBlock.size = 0xFFFFFFFF;
  l.headers = {both, onlySize, bigFile, noBlock};
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  ASSERT_EQ(e->size(), 4u);
  EXPECT_EQ((*e)[0].size, std::optional<qint64>(6000000000LL));
  EXPECT_EQ((*e)[0].packed, std::optional<qint64>(5000000000LL));
  EXPECT_EQ((*e)[1].size, std::optional<qint64>(6000000000LL));
  EXPECT_EQ((*e)[1].packed, std::optional<qint64>(4294967295LL));
  EXPECT_EQ((*e)[2].size, std::optional<qint64>(7000000000LL));
  EXPECT_EQ((*e)[2].packed, std::optional<qint64>(1234));
  EXPECT_EQ((*e)[3].size, std::optional<qint64>(4294967295LL));
}

TEST_F(ZipDirectoryTest, SizeBeyondSigned64BitsIsUnusableNotACrash) {
  Layout l;
  Header h{"huge"};
  h.size = 0xFFFFFFFF;
  h.extra = zip64Block(0x8000000000000000ULL, std::nullopt);
  l.headers = {h};
  EXPECT_FALSE(read(l).has_value());
}

TEST_F(ZipDirectoryTest, CountLimitsTheWalkAndEmptyNamesDoNotCount) {
  Layout l;
  l.headers = {Header{"./"}, Header{"a"}, Header{"b"}, Header{"c"}};
  l.count = 2;
  const auto e = read(l);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), (QStringList{"a", "b"}));
}

TEST_F(ZipDirectoryTest, ACountTheDirectoryCannotHoldCostsNothing) {
  // The end records' count is a claim: what the reader holds follows the
  // directory's bytes, never the count.
  const struct {
    const char* name;
    std::optional<quint32> count;
    std::optional<quint64> count64;
  } cases[] = {
      {"the end record claims 65,534", 65534, std::nullopt},
      {"the Zip64 record claims 2^40", 0xFFFF, quint64(1) << 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    l.headers = {Header{"a.txt"}};
    l.count = c.count;
    l.count64 = c.count64;
    l.zip64Record = c.count64.has_value();
    const QString path = write(buildZip(l));
    const test::HeapCount heap;
    const auto e = ZipDirectory::entries(path);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(test::pathsOf(*e), QStringList{"a.txt"});
    EXPECT_LT(heap.mostHeld(), 64 * 1024);
  }
}

TEST_F(ZipDirectoryTest, InfoByPathKeepsTheLaterDuplicate) {
  Layout l;
  Header first{"a.txt"};
  first.packed = 5;
  Header second{"a.txt"};
  second.packed = 7;
  second.flags = 1;
  Header folder{"d/"};
  folder.external = 0;
  l.headers = {first, second, folder};
  const auto info = ZipDirectory::infoByPath(write(buildZip(l)));
  ASSERT_TRUE(info.has_value());
  // Written on a Unix host (3).
  EXPECT_EQ(info->value("a.txt"), (ZipDirectory::Info{7, true, false, 3}));
  EXPECT_EQ(info->value("d"), (ZipDirectory::Info{0, false, false, 3}));
  EXPECT_FALSE(ZipDirectory::infoByPath(dir.file("missing")).has_value());
}

// A program in front of the archive: the stored offset is short by its size.
TEST_F(ZipDirectoryTest, DataInFrontOfTheArchiveIsAllowedFor) {
  Layout l;
  l.headers = {Header{"a"}, Header{"b"}};
  l.prefix = QByteArray(4096, '\x7f');
  auto e = read(l);
  ASSERT_TRUE(e.has_value());
  EXPECT_EQ(test::pathsOf(*e), (QStringList{"a", "b"}));

  // An offset that is simply wrong, with no header at either place: none,
  // never an empty list.
  Layout bad;
  bad.headers = {Header{"a"}};
  bad.offset32 = 3;
  QByteArray bytes = buildZip(bad);
  const qsizetype dirAt = bytes.indexOf("PK\x01\x02");
  bytes[dirAt + 3] = 'X';  // no header where the end record says, either
  EXPECT_FALSE(ZipDirectory::entries(write(bytes)).has_value());
}

// Compares the directory's paths with the ones libarchive lists, for each
// ZIP but those that are unreadable on purpose; answers how many were
// compared.
int compareWithLibarchive(const QStringList& paths, const QStringList& unreadable) {
  LibArchiveEngine lib{ToolInfo{}};
  int compared = 0;
  for (const QString& path : paths) {
    const QString name = QFileInfo(path).fileName();
    SCOPED_TRACE(name.toStdString());
    const auto entries = ZipDirectory::entries(path);  // never a crash
    if (unreadable.contains(name)) continue;
    EXPECT_TRUE(entries.has_value());
    if (!entries) continue;
    Job job;
    ArchiveRef ref;
    ref.url = path;
    ref.format = ArchiveFormat::zip;
    std::vector<ArchiveEntry> listed;
    try {
      listed = lib.list(ref, job);
    } catch (const ArchiveError&) {
      continue;  // encrypted without the password
    }
    QStringList ours = test::pathsOf(*entries), theirs = test::pathsOf(listed);
    ours.sort();
    theirs.sort();
    if (name.contains("cp866") || name.contains("cp932") || name.contains("7075")) {
      // libarchive guesses other code pages for names without the UTF-8
      // flag and takes the Unicode path extra field; the directory reads
      // the stored names. The count is what must agree.
      EXPECT_EQ(ours.size(), theirs.size());
    } else {
      EXPECT_EQ(ours.join('|').toStdString(), theirs.join('|').toStdString());
    }
    ++compared;
  }
  return compared;
}

// ZIPs of the writers here (Info-ZIP, 7-Zip, bsdtar, byte by byte), with
// their features: the directory's paths are the ones libarchive lists.
TEST(ZipDirectoryFixtures, AgreeWithLibarchiveOnRealZips) {
  test::TempDir dir;
  QStringList zips = test::makeSampleSet(dir.path()).filter(QRegularExpression("\\.zip$"));
  // One cut short has no directory left to compare.
  zips.removeIf([](const QString& p) { return QFileInfo(p).fileName().startsWith("cut-"); });
  ASSERT_GE(zips.size(), 12);
  EXPECT_EQ(compareWithLibarchive(zips, {}), zips.size());
}

// The ZIPs written by other programs.
TEST(ZipDirectoryFixtures, AgreeWithLibarchiveOnOtherWritersZips) {
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  const QDir fixtures(test::fixturesDir() + "/libarchive");
  QStringList paths;
  for (const QString& name : fixtures.entryList({"*.zip", "*.jar"}, QDir::Files))
    paths << fixtures.filePath(name);
  paths << fixtures.filePath("test_read_format_zip_sfx");
  EXPECT_GE(compareWithLibarchive(
                paths, {"test_read_format_zip_encryption_header.zip", "test_read_format_zip_malformed1.zip"}),
            15);
}

// A program in front of the archive, its offsets mended by zip -A.
TEST(ZipDirectoryFixtures, SelfExtractingZipListsItsEntries) {
  test::TempDir dir;
  test::writeFile(dir.file("in/file0"), "");
  test::writeFile(dir.file("in/build.sh"), "#!/bin/sh\necho built\n");
  ASSERT_TRUE(
      test::runMaker("/usr/bin/zip", {"-q", dir.file("plain.zip"), "file0", "build.sh"}, dir.file("in")));
  ASSERT_TRUE(test::makeSelfExtracting(dir.file("plain.zip"), dir.file("installer")));
  const auto entries = ZipDirectory::entries(dir.file("installer"));
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(test::sortedPaths(*entries), (QStringList{"build.sh", "file0"}));
}

}  // namespace
}  // namespace tarnwell
