// The ZIP listing read from the central directory is the libarchive walk's
// listing, field for field and in the same order: on hand-made directories
// of every kind of entry, name, date and layout, on the ZIPs the tools here
// write, on the outside samples, and in several time zones. Where the
// directory is one the walk reads otherwise, there is no listing and the
// engine walks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdlib>
#include <ctime>
#include <functional>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "HeapCount.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"
#include "model/ListingLimits.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

// ---- Hand-made ZIPs: local headers, central headers, end records --------------

using test::put16;
using test::put32;
using test::put64;

// The year counts from 1980 in the top seven bits, then four bits of month and five of day, so
// 1980 to 2107 fit. 2024-01-01 gives 44 << 9 | 1 << 5 | 1 = 22561. Out-of-range values are not
// masked and would spill into the neighbouring field.
constexpr quint16 dosDate(int y, int m, int d) {
  return quint16(((y - 1980) << 9) | (m << 5) | d);
}
// Seconds are kept in steps of two, so an odd second is rounded down and 58 is the last one of a
// minute. 12:30:20 gives 12 << 11 | 30 << 5 | 10 = 25546.
constexpr quint16 dosTime(int h, int m, int s) {
  return quint16((h << 11) | (m << 5) | (s / 2));
}

// One entry as Craft::bytes() writes it, into a local and a central header. The defaults make a
// stored Unix file with mode 0644, so a test sets just what it is about; the setters return the
// item for chaining.
struct Item {
  Item(QByteArray n, QByteArray d = "data") : name(std::move(n)), data(std::move(d)) {}
  QByteArray name;
  QByteArray data;
  int host = 3;
  // With a Unix host the mode stands in the upper 16 bits of the external attributes, file type
  // included: 0100000 is a regular file.
  quint32 external = quint32(0100644) << 16;
  quint16 flags = 0;
  quint16 date = dosDate(2024, 1, 1);
  quint16 time = dosTime(12, 30, 20);
  // The two headers carry their extra fields separately, so a test can give them different ones,
  // or a field in one header and not in the other.
  QByteArray localExtra;
  QByteArray centralExtra;
  // Sizes and offset as 0xFFFFFFFF with a Zip64 field holding them.
  bool zip64 = false;

  // Keeps the host as it is and clears the low 16 bits, so no MS-DOS attribute is left beside the
  // mode.
  Item& mode(quint32 m) {
    external = m << 16;
    return *this;
  }
  // Replaces the whole attribute word, so the default Unix mode goes too and the kind of entry can
  // come only from the MS-DOS bits, such as 0x10 for a folder.
  Item& dos(quint32 attributes) {
    host = 0;
    external = attributes;
    return *this;
  }
  Item& extras(const QByteArray& both) {
    localExtra = centralExtra = both;
    return *this;
  }
  Item& at(quint16 d, quint16 t) {
    date = d;
    time = t;
    return *this;
  }
};

// Writes a ZIP byte by byte, so that a test decides each field, including combinations an ordinary
// ZIP writer would not make. Local headers with their data come first, then the central directory,
// then the end records. bytes() changes nothing in the Craft and may be called again.
struct Craft {
  std::vector<Item> items;
  QByteArray front;        // data in front (offsets not mended)
  // Indexes into items. An index given twice writes two central headers that point at the same
  // local header.
  std::vector<int> order;  // directory order; empty: as added
  QByteArray comment;
  bool zip64End = false;  // a Zip64 end record and locator

  Craft& add(Item item) {
    items.push_back(std::move(item));
    return *this;
  }

  QByteArray bytes() const {
    QByteArray out = front;
    std::vector<quint32> offsets;
    for (const Item& it : items) {
      // Offsets count from the end of front, not from the start of the file. With 5000 bytes in
      // front the first header is recorded at 0 but lies at 5000, and a reader has to find that
      // shift by itself.
      offsets.push_back(quint32(out.size() - front.size()));
      const quint32 crc = test::ZipBuilder::crc32(it.data);
      QByteArray extra = it.localExtra;
      // A local Zip64 field holds the two sizes, 16 bytes. A local header has no offset to widen,
      // which is why the central field below is 8 bytes longer.
      if (it.zip64) {
        QByteArray z;
        put16(z, 0x0001);
        put16(z, 16);
        put64(z, quint64(it.data.size()));
        put64(z, quint64(it.data.size()));
        extra = z + extra;
      }
      put32(out, 0x04034B50);
      put16(out, it.zip64 ? 45 : 20);
      put16(out, it.flags);
      // Method 0, stored: the data is written as it is, so the packed and the unpacked size are
      // the same number below.
      put16(out, 0);
      put16(out, it.time);
      put16(out, it.date);
      put32(out, crc);
      put32(out, it.zip64 ? 0xFFFFFFFF : quint32(it.data.size()));
      put32(out, it.zip64 ? 0xFFFFFFFF : quint32(it.data.size()));
      put16(out, quint32(it.name.size()));
      put16(out, quint32(extra.size()));
      out += it.name + extra + it.data;
    }
    const qint64 directoryStart = out.size() - front.size();
    // Built apart from the file, because the end records need its length in bytes.
    QByteArray directory;
    std::vector<int> sequence = order;
    if (sequence.empty())
      for (int i = 0; i < int(items.size()); ++i) sequence.push_back(i);
    for (const int i : sequence) {
      const Item& it = items[size_t(i)];
      QByteArray extra = it.centralExtra;
      // The order inside the field is fixed: size, packed size, offset. Behind the 4 bytes of id
      // and length they start at 4, 12 and 20, and the tests that patch Zip64 values count on
      // these places.
      if (it.zip64) {
        QByteArray z;
        put16(z, 0x0001);
        put16(z, 24);
        put64(z, quint64(it.data.size()));
        put64(z, quint64(it.data.size()));
        put64(z, offsets[size_t(i)]);
        // The Zip64 field goes in front of the item's own extra fields, so it starts right behind
        // the name; zip64FieldOf() finds it there.
        extra = z + extra;
      }
      put32(directory, 0x02014B50);
      // The low byte is the ZIP version the writer follows, 3.0, and the next one is the host,
      // which tells a reader how to take the external attributes.
      directory.append(char(30));
      directory.append(char(it.host));
      put16(directory, it.zip64 ? 45 : 20);
      put16(directory, it.flags);
      put16(directory, 0);
      put16(directory, it.time);
      put16(directory, it.date);
      put32(directory, test::ZipBuilder::crc32(it.data));
      put32(directory, it.zip64 ? 0xFFFFFFFF : quint32(it.data.size()));
      put32(directory, it.zip64 ? 0xFFFFFFFF : quint32(it.data.size()));
      put16(directory, quint32(it.name.size()));
      put16(directory, quint32(extra.size()));
      // The comment length, the disk number and the internal attributes, all zero.
      put16(directory, 0);
      put16(directory, 0);
      put16(directory, 0);
      put32(directory, it.external);
      put32(directory, it.zip64 ? 0xFFFFFFFF : offsets[size_t(i)]);
      directory += it.name + extra;
    }
    out += directory;
    if (zip64End) {
      // Counted from the end of front like the other offsets, so the locator is off by the same
      // shift as the rest.
      const qint64 recordAt = out.size() - front.size();
      put32(out, 0x06064B50);
      // The record's length without its signature and this field: two 2-byte versions, two 4-byte
      // disk numbers and four 8-byte values make 4 + 8 + 32 = 44.
      put64(out, 44);
      put16(out, 45);
      put16(out, 45);
      put32(out, 0);
      put32(out, 0);
      // The entries on this disk and in total, at bytes 24 and 32 of the record. The directory's
      // size follows at 40 and its offset at 48; tests overwrite the counts and the offset there.
      put64(out, items.size());
      put64(out, items.size());
      put64(out, quint64(directory.size()));
      put64(out, quint64(directoryStart));
      // The locator has a fixed size and stands right before the ordinary end record, which is how
      // a reader gets back to the Zip64 record.
      put32(out, 0x07064B50);
      put32(out, 0);
      put64(out, quint64(recordAt));
      put32(out, 1);
    }
    put32(out, 0x06054B50);
    put16(out, 0);
    put16(out, 0);
    // Values of all ones say that the real number is in the Zip64 record.
    put16(out, zip64End ? 0xFFFF : quint32(items.size()));
    put16(out, zip64End ? 0xFFFF : quint32(items.size()));
    put32(out, zip64End ? 0xFFFFFFFF : quint32(directory.size()));
    put32(out, zip64End ? 0xFFFFFFFF : quint32(directoryStart));
    put16(out, quint32(comment.size()));
    out += comment;
    return out;
  }
};

// An extra field: id, length, data. With empty data it is four bytes long and claims a length of
// zero, which one of the tests below needs.
QByteArray block(quint16 id, const QByteArray& data) {
  QByteArray b;
  put16(b, id);
  put16(b, quint32(data.size()));
  return b + data;
}
// Info-ZIP's extended time: flags, then the times the flags name.
QByteArray extendedTime(qint32 mtime, std::optional<qint32> atime = std::nullopt) {
  // Bit 0 of the flags stands for the modification time and bit 1 for the access time, so both
  // together are 3. The times must follow in that order.
  QByteArray d(1, char(atime ? 3 : 1));
  put32(d, quint32(mtime));
  if (atime) put32(d, quint32(*atime));
  return block(0x5455, d);
}
// The field counts for a header only while its checksum matches the name in that header. Passing
// another name as nameForChecksum makes a field left over from before a renaming.
QByteArray unicodePath(const QByteArray& utf8, const QByteArray& nameForChecksum) {
  QByteArray d(1, char(1));
  put32(d, test::ZipBuilder::crc32(nameForChecksum));
  return block(0x7075, d + utf8);
}
// This field has no flags, and the access time comes first, the other way round from
// extendedTime().
QByteArray oldUnixTimes(qint32 atime, qint32 mtime) {
  QByteArray d;
  put32(d, quint32(atime));
  put32(d, quint32(mtime));
  return block(0x5855, d);
}
// NTFS counts 100-nanosecond ticks from 1601, which is 11644473600 seconds before 1970. For
// 1300000000 that is 12944473600 seconds, or 129444736000000000 ticks. Four reserved bytes come
// first, then attribute 1 with its 24 bytes: three times, here equal.
QByteArray ntfsTimes(qint64 unixTime) {
  QByteArray d;
  put32(d, 0);
  put16(d, 1);
  put16(d, 24);
  const quint64 ticks = quint64(unixTime + 11644473600LL) * 10000000ULL;
  put64(d, ticks);
  put64(d, ticks);
  put64(d, ticks);
  return block(0x000A, d);
}

// ---- Comparing ------------------------------------------------------------------

std::string describe(const ArchiveEntry& e) {
  // A missing value prints as a dash, so that it can be told from a zero when two entries differ.
  const auto opt = [](const std::optional<qint64>& v) { return v ? std::to_string(*v) : std::string("-"); };
  return "path=" + e.path.toStdString() + " raw=" + (e.raw ? e.raw->toStdString() : "-") +
         " dir=" + std::to_string(e.isDirectory) + " link=" + std::to_string(e.isSymlink) +
         " size=" + opt(e.size) + " packed=" + opt(e.packed) +
         " modified=" + (e.modified ? e.modified->toString(Qt::ISODate).toStdString() : "-") +
         " timeSpec=" + (e.modified ? std::to_string(int(e.modified->timeSpec())) : "-") +
         " encrypted=" + std::to_string(e.encrypted) +
         " index=" + (e.index ? std::to_string(*e.index) : "-") +
         " synthesized=" + std::to_string(e.synthesized);
}

// Order counts: entries are compared pairwise by position. The size check has to be a fatal one,
// since the loop indexes both lists by the first one's length; it leaves this function, not the
// calling test.
void expectSameListing(const std::vector<ArchiveEntry>& walk, const std::vector<ArchiveEntry>& read) {
  ASSERT_EQ(walk.size(), read.size());
  for (size_t i = 0; i < walk.size(); ++i)
    EXPECT_TRUE(walk[i] == read[i]) << "entry " << i << "\n walk: " << describe(walk[i])
                                    << "\n read: " << describe(read[i]);
}

// The walk through libarchive, in this process (the helper runs the same
// code), or the error it fails with.
std::optional<std::vector<ArchiveEntry>> walk(const QString& path, QString* error = nullptr) {
  const LibArchiveInProcess engine{ToolInfo{}};
  Job job;
  try {
    return engine.list(test::refTo(path, F::zip), job);
  } catch (const ArchiveError& e) {
    // Filled on failure only. Any exception other than an ArchiveError passes through and fails
    // the test.
    if (error) *error = e.description();
    return std::nullopt;
  }
}

// An empty result means the directory is left to the walk. An ArchiveError is not caught here and
// reaches the test.
std::optional<std::vector<ArchiveEntry>> fromDirectory(const QString& path) {
  Job job;
  return ZipListing::entries(path, job);
}

// The outcome for one file: read from the directory and equal to the walk
// (true), or not read from the directory (false).
bool compare(const QString& path) {
  SCOPED_TRACE(path.toStdString());
  const auto read = fromDirectory(path);
  // The walk runs before the result of the reading is looked at, so both happen for each file,
  // listed or not.
  QString error;
  const auto walked = walk(path, &error);
  // Not a failure by itself: the caller decides whether a file may be left to the walk.
  if (!read) return false;
  EXPECT_TRUE(walked.has_value()) << "the walk failed: " << error.toStdString();
  if (walked) expectSameListing(*walked, *read);
  return true;
}

// GoogleTest makes a new fixture for each test, so each test gets a folder of its own.
class ZipListingTest : public ::testing::Test {
protected:
  // Cases that keep the default name write to the same path one after another, so a file has to be
  // used before the next case is written.
  QString write(const Craft& craft, const QString& name = "craft.zip") {
    const QString path = dir.file(name);
    test::writeFile(path, craft.bytes());
    return path;
  }
  test::TempDir dir;
};

// ---- Hand-made directories ---------------------------------------------------------

TEST_F(ZipListingTest, EveryKindOfEntryNameDateAndLayoutReadsAsTheWalk) {
  const QByteArray cp437 = "caf\x82 na\xefve.txt";  // "café naïve" in code page 437
  const QByteArray utf8 = QStringLiteral("café naïve.txt").toUtf8();
  const struct Case {
    const char* what;
    std::function<Craft()> make;
  } cases[] = {
      {"plain files and folders",
       [] {
         return Craft()
             .add(Item("top.txt"))
             .add(Item("folder/", "").mode(040755))
             .add(Item("folder/inner.txt", "inner"))
             .add(Item("implied/deeper/file.txt"));
       }},
      {"names: UTF-8 flag, UTF-8 without it, code page 437, Unicode path field",
       [&] {
         Item flagged(utf8);
         // Bit 11 of the flags declares the name to be UTF-8. The next item has the same bytes
         // without it, and its encoding has to be told some other way.
         flagged.flags = 0x0800;
         Item withPath(cp437);
         withPath.extras(unicodePath(QStringLiteral("ünïcode.txt").toUtf8(), cp437));
         // The field's checksum is that of "old name.txt" while the header says "renamed.txt", so
         // the two do not match.
         Item stalePath("renamed.txt");
         stalePath.extras(unicodePath("old name.txt", "old name.txt"));
         Item localOnlyLater("x/" + cp437);
         return Craft()
             .add(flagged)
             .add(Item("plain " + utf8))
             .add(Item(cp437))
             .add(withPath)
             .add(stalePath)
             .add(localOnlyLater);
       }},
      {"kinds from the external attributes",
       [] {
         // The type bits decide: 0120000 is a link, 040000 a folder, 010000 a fifo, 0140000 a
         // socket and 020000 a character device. Some names contradict their mode on purpose, with
         // a slash on a file or none on a folder.
         return Craft()
             .add(Item("link", "target/file").mode(0120777))
             .add(Item("folder without slash", "").mode(040755))
             .add(Item("slash but file mode/", "").mode(0100644))
             .add(Item("fifo", "").mode(010644))
             .add(Item("socket", "").mode(0140644))
             .add(Item("device", "").mode(020644))
             .add(Item("no mode").mode(0))
             .add(Item("DOSDIR", "").dos(0x10))
             .add(Item("READONLY.TXT").dos(0x01))
             .add(Item("READONLY DIR", "").dos(0x11))
             .add(Item("ARCHIVE.TXT").dos(0x20))
             .add([] {
               // dos() would set host 0, so the host is written by hand here, with the same folder
               // bit 0x10.
               Item ntfs("ntfs host", "x");
               ntfs.host = 11;
               ntfs.external = 0x10;
               return ntfs;
             }());
       }},
      {"dates: MS-DOS fields, rolled over, extended and old Unix times, NTFS times",
       [] {
         // The local field holds two times, the central one just the modification time, so the two
         // headers carry fields of different length for one entry.
         Item extended("extended.txt");
         extended.localExtra = extendedTime(1000000000, 1100000000);
         extended.centralExtra = extendedTime(1000000000);
         // The field's seconds are signed: -300000000 falls in 1960. Read as unsigned it would
         // come out after 2090.
         Item beforeEpoch("1960.txt");
         beforeEpoch.extras(extendedTime(-300000000));
         Item old("old unix.txt");
         old.extras(oldUnixTimes(5, 1200000000));
         Item oldNegative("old unix 1960.txt");
         oldNegative.extras(oldUnixTimes(5, -300000000));
         Item ntfs("ntfs.txt");
         ntfs.centralExtra = ntfsTimes(1300000000);
         return Craft()
             .add(Item("zero fields").at(0, 0))
             .add(Item("rolled over").at(quint16(((2000 - 1980) << 9) | (13 << 5) | 31), quint16(0xFFFF)))
             .add(Item("leap day").at(dosDate(2024, 2, 29), dosTime(23, 59, 58)))
             .add(Item("far future").at(dosDate(2107, 12, 31), dosTime(23, 59, 58)))
             .add(extended)
             .add(beforeEpoch)
             .add(old)
             .add(oldNegative)
             .add(ntfs);
       }},
      {"encrypted entries",
       [] {
         // The data is plain filler. Just the flags say that it is encrypted, which is enough for
         // a listing, since no data is decrypted for it.
         Item traditional("zipcrypto.bin", QByteArray(24, 'e'));
         traditional.flags = 0x0001;
         Item strong("strong.bin", QByteArray(24, 's'));
         // Bit 0 says encrypted and bit 6 adds strong encryption.
         strong.flags = 0x0041;
         Item folder("locked folder/", "");
         folder.flags = 0x0001;
         return Craft().add(traditional).add(strong).add(folder).add(Item("open.txt"));
       }},
      {"directory order differs from the data's",
       [] {
         Craft c;
         c.add(Item("first")).add(Item("second")).add(Item("third")).add(Item("fourth"));
         // The directory names third, first, fourth, second, while the data lies in the order of
         // adding. A listing in the wrong one of the two orders fails the comparison.
         c.order = {2, 0, 3, 1};
         return c;
       }},
      {"data in front, offsets not mended",
       [] {
         Craft c;
         c.front = QByteArray(5000, '#');
         c.add(Item("a.txt")).add(Item("b/c.txt"));
         return c;
       }},
      {"Zip64 fields and end records",
       [] {
         Craft c;
         // One entry with Zip64 sizes and one without, so both forms have to work within one
         // directory.
         Item big("zip64 sizes.bin", QByteArray(100, 'z'));
         big.zip64 = true;
         c.add(big).add(Item("small.txt"));
         c.zip64End = true;
         return c;
       }},
      {"an archive comment",
       [] {
         Craft c;
         c.add(Item("a.txt"));
         // The comment contains the signature of an end record. A search from the end of the file
         // meets this one first and must not take it for the real record.
         c.comment = QByteArray(3000, 'c') + "PK\x05\x06 inside";
         return c;
       }},
      {"the same path twice, names that leave no path",
       [] {
         return Craft()
             .add(Item("twice.txt", "first"))
             .add(Item("./twice.txt", "second, longer"))
             .add(Item("./", ""))
             .add(Item("/", ""))
             .add(Item("../up.txt"))
             .add(Item("/abs/file.txt"));
       }},
      {"nothing at all", [] { return Craft(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = write(c.make());
    // A listing is demanded here: falling back to the walk would still give users the right
    // entries, but would hide that the directory was not read.
    EXPECT_TRUE(compare(path)) << "not read from the directory";
  }
}

// Checks only that the directory reading declines. The walk's own result for such a file is the
// subject of the engine test further down.
TEST_F(ZipListingTest, DirectoriesTheWalkReadsOtherwiseAreLeftToIt) {
  const struct Case {
    const char* what;
    std::function<Craft()> make;
  } cases[] = {
      {"a UTF-8 flag on bytes that are no UTF-8",
       [] {
         // The bytes 0xFF and 0xFE occur nowhere in valid UTF-8.
         Item bad("bad\xff\xfe.txt");
         bad.flags = 0x0800;
         return Craft().add(bad);
       }},
      {"a Unicode path field that is no UTF-8",
       [] {
         Item bad("plain.txt");
         bad.extras(unicodePath("bad\xff", "plain.txt"));
         return Craft().add(bad);
       }},
      {"a NUL in a name", [] { return Craft().add(Item(QByteArray("a\0b", 3))); }},
      {"a Windows name with \\ and no /", [] { return Craft().add(Item("dir\\file.txt").dos(0x20)); }},
      {"an extended time field without data",
       [] {
         Item bad("a.txt");
         // The field claims a length of zero, so even its flags byte is missing.
         bad.extras(block(0x5455, {}));
         return Craft().add(bad);
       }},
      {"an extra field that runs past its end",
       [] {
         Item bad("a.txt");
         // The field's length says 9 bytes, but a single one follows.
         bad.extras(QByteArray("\x55\x54\x09\x00\x01", 5));
         return Craft().add(bad);
       }},
      {"an end record behind a comment longer than 16 KiB",
       [] {
         Craft c;
         c.add(Item("a.txt"));
         c.comment = QByteArray(20000, 'c');
         return c;
       }},
      {"two headers of one local header",
       [] {
         Craft c;
         c.add(Item("a")).add(Item("b"));
         c.order = {0, 1, 0};
         return c;
       }},
      {"a strongly encrypted directory",
       [] {
         Item locked("locked");
         // Bit 13, added to the two encryption bits of 0x0041, says that the directory itself is
         // encrypted.
         locked.flags = 0x2041;
         return Craft().add(locked);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = write(c.make());
    EXPECT_FALSE(fromDirectory(path).has_value());
  }
  // Nor is anything that is no ZIP at all.
  test::writeFile(dir.file("short"), "PK");
  EXPECT_FALSE(fromDirectory(dir.file("short")).has_value());
  test::writeFile(dir.file("text"), QByteArray(100, 't'));
  EXPECT_FALSE(fromDirectory(dir.file("text")).has_value());
  EXPECT_FALSE(fromDirectory(dir.file("missing")).has_value());
}

// ---- The engine's listing ----------------------------------------------------

TEST_F(ZipListingTest, TheEngineListsZipsFromTheDirectoryAndTheRestThroughItsHelper) {
  test::ZipBuilder().file("a.txt", "alpha").folder("f/").file("f/b.txt", "beta").write(dir.file("a.zip"));
  const LibArchiveEngine engine{ToolInfo{}};
  Job job;
  std::vector<QString> statuses;
  job.onStatus = [&](const QString& s) { statuses.push_back(s); };
  const auto listed = engine.list(test::refTo(dir.file("a.zip"), F::zip), job);
  expectSameListing(*walk(dir.file("a.zip")), listed);
  // A directory left to the walk still lists, through the helper.
  Item odd("dir\\file.txt");
  // With an MS-DOS host the backslash is a separator for the walk, so the path expected below has
  // a slash. The directory reading declines such a name, which sends the engine to its helper.
  odd.dos(0x20);
  const QString left = write(Craft().add(odd), "left.zip");
  const auto walked = engine.list(test::refTo(left, F::zip), job);
  ASSERT_EQ(walked.size(), 1u);
  EXPECT_EQ(walked.front().path, QStringLiteral("dir/file.txt"));
}

TEST_F(ZipListingTest, StatusEvery500EntriesStopAndTheListingLimits) {
  Craft c;
  for (int i = 0; i < 1200; ++i) c.add(Item("f" + QByteArray::number(i)));
  // Entry number 1201, there for the name limit at the end of this test. Its 300 bytes pass under
  // the default limits.
  c.add(Item(QByteArray(300, 'n')));
  const QString path = write(c);
  {
    Job job;
    QStringList statuses;
    job.onStatus = [&](const QString& s) { statuses << s; };
    ASSERT_TRUE(ZipListing::entries(path, job).has_value());
    // One status at each full 500; the remaining 201 entries get none of their own.
    EXPECT_EQ(statuses, (QStringList{"Reading the list… 500 items", "Reading the list… 1000 items"}));
  }
  {
    Job job;
    // Cancelled before the reading starts, so the reading itself has to look at the job and throw.
    job.cancel();
    EXPECT_EQ(test::errorKindOf([&] { ZipListing::entries(path, job); }), ArchiveError::Kind::cancelled);
  }
  ListingLimits limits;
  // Below the 1201 entries of the file. The text has to be the walk's own, so it speaks of
  // libarchive although the directory was read.
  limits.maxEntries = 1000;
  ListingLimits::set(limits);
  Job job;
  EXPECT_EQ(test::errorTextOf([&] { ZipListing::entries(path, job); }),
            QStringLiteral("libarchive listed more than 1,000 items, more than any archive really holds."));
  // Starts again from the defaults, so that the entry limit of 1000 cannot be the one that trips.
  limits = ListingLimits{};
  limits.maxNameBytes = 200;
  ListingLimits::set(limits);
  EXPECT_EQ(
      test::errorTextOf([&] { ZipListing::entries(path, job); }),
      QStringLiteral("libarchive listed a name longer than 200 bytes, longer than any real file name."));
  // The limits are not part of the job, so without this line they would stay in force for tests
  // that run later in this process.
  ListingLimits::set(ListingLimits{});
}

// ---- Time zones ----------------------------------------------------------------

// Sets TZ for the test's time, and back.
class TimeZone {
public:
  explicit TimeZone(const char* zone) {
    // Copied, because the text getenv() points to may change once TZ is set.
    if (const char* old = std::getenv("TZ")) saved_ = QByteArray(old);
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TimeZone() {
    if (saved_)
      ::setenv("TZ", saved_->constData(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

private:
  // Empty if TZ was not set before. The destructor then removes the variable, since a TZ set to an
  // empty text is not the same as none.
  std::optional<QByteArray> saved_;
};

TEST_F(ZipListingTest, DatesAreTheWalksInEveryTimeZoneAcrossChangesOfOffset) {
  // Every half hour of the days on which the clocks change in 2024 in these
  // zones, midnight and noon of every tenth day over five years, and the
  // last seconds of years.
  Craft c;
  int n = 0;
  // The running number gives each date a name of its own.
  const auto add = [&](quint16 d, quint16 t) { c.add(Item("t" + QByteArray::number(n++)).at(d, t)); };
  const int changeDays[][3] = {{2024, 3, 10},  {2024, 3, 31}, {2024, 4, 7},   {2024, 10, 6},
                               {2024, 10, 27}, {2024, 11, 3}, {1996, 10, 27}, {2011, 3, 27}};
  // Half hour 5 is 2:30, which New York skips on 10 March 2024, and half hour 3 is 1:30, which
  // comes twice there on 3 November. Both readers must settle such times alike.
  for (const auto& d : changeDays)
    for (int half = 0; half < 48; ++half)
      add(dosDate(d[0], d[1], d[2]), dosTime(half / 2, (half % 2) * 30, 0));
  for (int day = 0; day < 5 * 365; day += 10) {
    const QDate date = QDate(2015, 1, 1).addDays(day);
    add(dosDate(date.year(), date.month(), date.day()), dosTime(0, 0, 0));
    add(dosDate(date.year(), date.month(), date.day()), dosTime(12, 0, 0));
  }
  // From 1980 to 2106, which also reaches past 2038, where signed 32-bit seconds end.
  for (int year = 1980; year < 2108; year += 7) add(dosDate(year, 12, 31), dosTime(23, 59, 58));
  // One file serves all the zones, since MS-DOS dates are local times without a zone; only their
  // reading changes.
  const QString path = write(c);
  // Lord Howe moves its clocks by half an hour, Chatham is 45 minutes off the full hour, and the
  // last one is a rule written out instead of a zone's name.
  for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Tehran",
                           "America/Santiago", "Pacific/Chatham", "EST5EDT,M3.2.0,M11.1.0"}) {
    SCOPED_TRACE(zone);
    // Has to live across the comparison, as both readings turn local times into moments in time;
    // the old zone is back before the next one is set.
    const TimeZone tz(zone);
    EXPECT_TRUE(compare(path));
  }
}

// ---- ZIPs of the tools here and of other programs ---------------------------------

TEST_F(ZipListingTest, ZipsOfTheToolsHereReadAsTheWalk) {
  QStringList zips = test::makeSampleSet(dir.file("samples")).filter(QRegularExpression("\\.zip$"));
  zips.removeIf([](const QString& p) { return QFileInfo(p).fileName().startsWith("cut-"); });
  // More than 65,535 entries: Zip64 end records from libarchive's writer.
  std::vector<test::RawEntry> many;
  // The names run from d0/f0 to d65/f65999. The 66 folders have no entries of their own and exist
  // only through their files.
  for (int i = 0; i < 66000; ++i)
    many.emplace_back("d" + QByteArray::number(i / 1000) + "/f" + QByteArray::number(i));
  test::writeRawArchive(dir.file("many.zip"), "zip", "", many);
  zips << dir.file("many.zip");
  // Info-ZIP's own extra fields, links kept as links, a folder of its own.
  test::writeTree(dir.file("tree"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deeper/c", ""}});
  test::makeLink("a.txt", dir.file("tree/link"));
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qry", dir.file("infozip.zip"), "."}, dir.file("tree")));
  zips << dir.file("infozip.zip");
  // Without a lower bound the loop below would also pass on a list that the filters had emptied.
  ASSERT_GE(zips.size(), 14);
  // Every one of them is read from its directory.
  for (const QString& zip : zips) EXPECT_TRUE(compare(zip)) << zip.toStdString() << " was walked";
}

// A directory damaged anywhere, one byte at a time, gives a listing, none
// (the walk then reads the archive) or an archive error: never a read past
// what the file holds, never a name that climbs out or starts at the root.
TEST_F(ZipListingTest, ADamagedDirectoryIsReadSafelyOrLeftToTheWalk) {
  test::writeTree(dir.file("tree"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}});
  test::makeLink("a.txt", dir.file("tree/link"));
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qry", dir.file("infozip.zip"), "."}, dir.file("tree")));
  Item big("big.bin");
  big.zip64 = true;
  Craft wide;
  wide.add(big).add(Item("z/c.txt"));
  wide.zip64End = true;
  // One directory as Info-ZIP writes it, and one with a Zip64 field, Zip64 end record and locator,
  // so that those bytes are damaged too.
  const QByteArray originals[] = {test::readFile(dir.file("infozip.zip")), wide.bytes()};
  for (const QByteArray& original : originals) {
    // The directory and the end records are the file's last part.
    const qsizetype from = original.indexOf(QByteArray("PK\x01\x02", 4));
    // indexOf() gives -1 when the signature is not found, and the loop below would then start in
    // front of the data.
    ASSERT_GT(from, 0);
    int read = 0;
    for (qsizetype at = from; at < original.size(); ++at) {
      const char b = original[at];
      // All bits clear, all bits set, the lowest bit flipped and the highest bit flipped: small
      // and large jumps in whatever field the byte belongs to.
      for (const char value : {char(0), char(0xFF), char(b ^ 0x01), char(b ^ 0x80)}) {
        // The file would be undamaged.
        if (value == b) continue;
        QByteArray damaged = original;
        damaged[at] = value;
        test::writeFile(dir.file("damaged.zip"), damaged);
        Job job;
        try {
          const auto entries = ZipListing::entries(dir.file("damaged.zip"), job);
          if (!entries) continue;
          ++read;
          for (const ArchiveEntry& e : *entries) {
            EXPECT_FALSE(e.path.startsWith('/')) << at;
            EXPECT_FALSE(e.path.split('/').contains("..")) << at;
          }
        } catch (const ArchiveError&) {
        }
      }
    }
    // If every damaged file were declined, the checks on the paths above would never have run.
    EXPECT_GT(read, 0);
  }
}

// Whole fields of the directory and end records set to their largest
// values, signed and unsigned, at every place: counts, sizes, offsets and
// lengths that point far past the file are read safely or left to the walk.
TEST_F(ZipListingTest, FieldsAtTheirLargestValuesAreReadSafelyOrLeftToTheWalk) {
  Item big("big.bin", QByteArray(300, 'b'));
  big.zip64 = true;
  Item named("caf\x82.txt");
  // The checksum matches the header's name, and a second field follows, so the overwritten places
  // include the ids and lengths of a chain of extra fields.
  named.centralExtra = unicodePath("caf\xc3\xa9.txt", "caf\x82.txt") + extendedTime(1700000000);
  Craft wide;
  // Makes the recorded offsets differ from the real ones, so the shift is added to the damaged
  // offsets as well.
  wide.front = QByteArray(64, 'f');
  wide.add(big).add(named).add(Item("z/c.txt"));
  wide.zip64End = true;
  const QByteArray original = wide.bytes();
  const qsizetype from = original.indexOf(QByteArray("PK\x01\x02", 4));
  ASSERT_GT(from, 0);
  // Low bytes come first, so three or seven 0xFF followed by 0x7F are the largest signed 32-bit
  // and 64-bit numbers; the plain runs of 0xFF are the largest unsigned ones, or -1 if read as
  // signed.
  const QByteArray values[] = {QByteArray(2, '\xFF'), QByteArray(4, '\xFF'), QByteArray(8, '\xFF'),
                               QByteArray(3, '\xFF') + '\x7F', QByteArray(7, '\xFF') + '\x7F'};
  for (qsizetype at = from; at < original.size(); ++at) {
    for (const QByteArray& value : values) {
      // replace() would make the file longer instead of overwriting its last bytes.
      if (at + value.size() > original.size()) continue;
      QByteArray damaged = original;
      damaged.replace(at, value.size(), value);
      test::writeFile(dir.file("largest.zip"), damaged);
      Job job;
      try {
        const auto listing = ZipListing::read(dir.file("largest.zip"), job);
        if (!listing) continue;
        EXPECT_LE(listing->entries.size(), listing->headers.size()) << at;
        // The file holds three entries. A large capacity would mean that memory was reserved by a
        // damaged count.
        EXPECT_LT(listing->entries.capacity(), 100u) << at;
        for (const ArchiveEntry& e : listing->entries) {
          EXPECT_FALSE(e.path.startsWith('/')) << at;
          // Sizes are signed here, so an unsigned value above the signed range would show up as a
          // negative one. An unknown size passes.
          EXPECT_GE(e.size.value_or(0), 0) << at;
          EXPECT_GE(e.packed.value_or(0), 0) << at;
        }
      } catch (const ArchiveError&) {
      }
    }
  }
}

// The listing comes from the directory, the unpacking from the local
// headers: where a local header names its entry otherwise, the unpacking
// fails rather than write another name than the one listed, or pass a
// chosen entry over and report success. With one worker or several.
TEST_F(ZipListingTest, WhatIsUnpackedIsWhatTheDirectoryLists) {
  const LibArchiveInProcess engine{ToolInfo{}};
  const struct Case {
    const char* what;
    QByteArray listed;
    QByteArray local;
  } cases[] = {
      {"another name", "dir/shown.txt", "dir/written.txt"},
      {"a name that leads out", "dir/keep.txt", "dir/../../keep.txt"},
      {"a folder only by the directory's name", "dir/inner/", "dir/inner"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ZipBuilder zip;
    zip.folder("dir");
    // Twenty files before the renamed entry and twenty behind it, so it is neither the first nor
    // the last and several workers have something to share.
    for (int i = 0; i < 20; ++i) zip.file("dir/f" + QByteArray::number(i), QByteArray(5000, char('a' + i)));
    // The central header keeps the listed name; the local header gets the other one.
    zip.file(c.listed, "listed").localName(c.local);
    for (int i = 20; i < 40; ++i)
      zip.file("dir/f" + QByteArray::number(i), QByteArray(5000, char('a' + i % 26)));
    const QString path = dir.file(QStringLiteral("renamed%1.zip").arg(++n));
    zip.write(path);
    Job job;
    const std::optional<std::vector<ArchiveEntry>> listed = ZipListing::entries(path, job);
    ASSERT_TRUE(listed.has_value());
    std::vector<ArchiveEntry> chosen;
    // Listed paths have no closing slash, so it is cut from the name before comparing:
    // "dir/inner/" is looked for as "dir/inner". The folder and the renamed entry make the two
    // chosen ones checked next.
    for (const ArchiveEntry& e : *listed)
      if (e.path == "dir" || e.path == QString::fromUtf8(c.listed).chopped(c.listed.endsWith('/')))
        chosen.push_back(e);
    ASSERT_EQ(chosen.size(), 2u);
    for (const int workers : {1, 8})
      for (const bool all : {true, false}) {
        SCOPED_TRACE(std::to_string(workers) + (all ? " all" : " chosen"));
        // A folder of its own for each run, so that nothing left by one run can change the outcome
        // of the next.
        const QString out = dir.file(QStringLiteral("out%1-%2-%3").arg(n).arg(workers).arg(all));
        QDir().mkpath(out);
        EXPECT_ANY_THROW(engine.extract(test::refTo(path, F::zip), all ? std::nullopt : std::optional(chosen),
                                        out, job, workers));
        // Unpacked by its local name, the entry would go to out/dir/../../keep.txt, which is the
        // fixture's own folder, right beside the output folder.
        EXPECT_FALSE(QFileInfo::exists(dir.file("keep.txt")));
      }
  }
}

// The 64-bit value at `at` of `bytes` set to `value`.
void set64(QByteArray& bytes, qsizetype at, quint64 value) {
  // Lowest byte first, as ZIP stores its numbers. Eight bytes from the given place must exist.
  for (int i = 0; i < 8; ++i) bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

// Where the central header of the entry named `name` keeps its Zip64 field.
qsizetype zip64FieldOf(const QByteArray& bytes, const QByteArray& name) {
  const qsizetype at = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  // Goes from signature to signature and compares names. The name's length is at byte 28 of a
  // central header and the name itself at byte 46, behind the fixed part.
  for (qsizetype h = at; h >= 0; h = bytes.indexOf(QByteArray("PK\x01\x02", 4), h + 4)) {
    const int n = uchar(bytes[h + 28]) | (uchar(bytes[h + 29]) << 8);
    // The place of the field's id, right for entries written by Craft with zip64 set, which puts
    // that field first. For other entries it is merely the end of the name.
    if (bytes.mid(h + 46, n) == name) return h + 46 + n;
  }
  return -1;
}

// An end record may claim any count of entries: no more is held for them
// than the directory's bytes can hold.
TEST_F(ZipListingTest, AClaimedCountReservesNoMoreThanTheDirectoryHolds) {
  Craft c;
  c.zip64End = true;
  c.add(Item("only.txt"));
  QByteArray bytes = c.bytes();
  const qsizetype record = bytes.lastIndexOf(QByteArray("PK\x06\x06", 4));
  ASSERT_GT(record, 0);
  // Both counts of the Zip64 record, now 4294967296 each for a directory with a single header.
  set64(bytes, record + 24, quint64(1) << 32);
  set64(bytes, record + 32, quint64(1) << 32);
  const QString path = dir.file("claims.zip");
  test::writeFile(path, bytes);
  Job job;
  // Started after the file is written and the job is made, so that the measure covers the reading
  // and not the preparation.
  const test::HeapCount heap;
  const std::optional<ZipListing::Listing> listing = ZipListing::read(path, job);
  // What the whole reading held at once, counted, not the file's claim.
  EXPECT_LT(heap.mostHeld(), 256 * 1024);
  ASSERT_TRUE(listing.has_value());
  // The wrong count does not cost the listing: the one real header is still read.
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_LT(listing->entries.capacity(), 100u);
  EXPECT_LT(listing->headers.capacity(), 100u);
}

// Offsets and sizes near the largest 64-bit numbers: no listing where
// nothing can be read there, and no arithmetic on them that overflows
// (which the sanitizers' build shows), in the listing or in sharing out the
// unpacking.
TEST_F(ZipListingTest, OffsetsAndSizesNearTheLargestNumbersAreReadWithoutOverflow) {
  // 2^63 - 16, so adding 16 or more overflows a signed 64-bit number.
  constexpr quint64 huge = 0x7FFFFFFFFFFFFFF0ULL;
  Job job;
  {
    SCOPED_TRACE("the directory far past the end");
    Craft c;
    c.zip64End = true;
    c.add(Item("a.txt"));
    QByteArray bytes = c.bytes();
    // Byte 48 of the Zip64 record holds the directory's offset.
    set64(bytes, bytes.lastIndexOf(QByteArray("PK\x06\x06", 4)) + 48, huge);
    test::writeFile(dir.file("far.zip"), bytes);
    EXPECT_FALSE(ZipListing::read(dir.file("far.zip"), job).has_value());
  }
  {
    SCOPED_TRACE("a local header far past the end, behind data in front");
    Craft c;
    // The shift of 100 bytes would carry the offset past the signed range, so the check has to
    // come before the sum.
    c.front = QByteArray(100, 'x');
    Item named("caf\x82.txt");
    named.zip64 = true;
    named.centralExtra = unicodePath("caf\xc3\xa9.txt", "caf\x82.txt");
    c.add(named);
    QByteArray bytes = c.bytes();
    const qsizetype field = zip64FieldOf(bytes, "caf\x82.txt");
    ASSERT_GT(field, 0);
    // Behind the 4 bytes of id and length and the two 8-byte sizes stands the local header's
    // offset.
    set64(bytes, field + 20, huge);
    test::writeFile(dir.file("local.zip"), bytes);
    EXPECT_FALSE(ZipListing::read(dir.file("local.zip"), job).has_value());
  }
  {
    SCOPED_TRACE("packed sizes that add up past the largest number");
    Craft c;
    for (int i = 0; i < 16; ++i) {
      Item item("f" + QByteArray::number(i), QByteArray(100, char('a' + i)));
      item.zip64 = true;
      c.add(item);
    }
    QByteArray bytes = c.bytes();
    // Byte 12 of the field is the packed size; the unpacked size stays 100. A quarter of huge is
    // 2^61 - 4, so four entries still add up to 2^63 - 16 and the fifth takes the sum past the
    // signed range.
    for (int i = 0; i < 16; ++i)
      set64(bytes, zip64FieldOf(bytes, "f" + QByteArray::number(i)) + 12, huge / 4);
    const QString path = dir.file("packed.zip");
    test::writeFile(path, bytes);
    // Each size fits by itself, so the listing must succeed; the sum matters only in the unpacking
    // below.
    ASSERT_TRUE(ZipListing::read(path, job).has_value());
    const LibArchiveInProcess engine{ToolInfo{}};
    QDir().mkpath(dir.file("packed"));
    // Whether the unpacking fails is left open. With four workers it has to divide the entries
    // among them, and that arithmetic is what is tried here.
    try {
      engine.extract(test::refTo(path, F::zip), std::nullopt, dir.file("packed"), job, 4);
    } catch (const ArchiveError&) {
    }
  }
}

TEST(ZipListingFixtures, OtherProgramsZipsReadAsTheWalk) {
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  const QDir fixtures(test::fixturesDir() + "/libarchive");
  QStringList paths;
  for (const QString& name : fixtures.entryList({"*.zip", "*.jar"}, QDir::Files))
    paths << fixtures.filePath(name);
  // Added by hand, because its name has no ending that the filter above would match.
  paths << fixtures.filePath("test_read_format_zip_sfx");
  // All but the one with an encrypted directory and the damaged one, which
  // are walked.
  QStringList walked;
  // Only files without a listing are gathered here. A listing that differs from the walk's has
  // already failed inside compare().
  for (const QString& path : paths)
    if (!compare(path)) walked << QFileInfo(path).fileName();
  // An exact list, so the test fails when another file is declined and also when one of these two
  // starts to be read. entryList() sorts by name, which keeps the order steady.
  EXPECT_EQ(walked, (QStringList{"test_read_format_zip_encryption_header.zip",
                                 "test_read_format_zip_malformed1.zip"}));
}

}  // namespace
}  // namespace tarnwell
