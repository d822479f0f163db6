// A ZIP's central directory judged against itself and against a reader's
// listing: what is wrong is said, a sound directory of any writer is whole,
// and every reader here lists one entry per header of a sound ZIP.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtEndian>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/Engines.h"
#include "formats/zip/ZipWholeness.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

// Decodes four little-endian bytes, the byte order of ZIP records, whatever the machine's own.
// Nothing checks bounds, so `at` must leave at least four bytes in the array.
quint32 u32(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint16>(b.constData() + at);
}
// Finds the end record by its last signature, so appended or inserted bytes don't mislead it, but
// a signature inside an archive comment would. Without any signature the answer is -1, and offsets
// added to that mean nothing, so it is called on ZIPs that still have their end record.
qsizetype endOf(const QByteArray& zip) {
  return zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
}
// The directory's offset stands 16 bytes into the end record. It counts from the start of the ZIP,
// so it serves as an index into these bytes only while nothing has been put in front of them.
qsizetype directoryOf(const QByteArray& zip) {
  return qsizetype(u32(zip, endOf(zip) + 16));
}
// A central header is 46 fixed bytes followed by name, extra field and comment, whose lengths
// stand at 28, 30 and 32. With the name a.txt and neither of the others, the next header would
// begin 46 + 5 = 51 bytes on.
qsizetype secondHeader(const QByteArray& zip) {
  const qsizetype p = directoryOf(zip);
  return p + 46 + u16(zip, p + 28) + u16(zip, p + 30) + u16(zip, p + 32);
}

// Three files, as ZipBuilder writes them.
QByteArray sound() {
  return test::ZipBuilder().file("a.txt", "alpha").file("b.txt", "beta").file("c.txt", "gamma").bytes();
}

// Each case builds its ZIP only when its turn comes, by patching the bytes of a sound one. The
// first cases and their empty texts guard against false alarms; the others change one thing each,
// so that the problem named can be traced to it.
TEST(ZipWholeness, WhatIsWrongWithADirectoryIsSaid) {
  const struct Case {
    const char* what;
    std::function<QByteArray()> make;
    // Empty: whole.
    const char* problem;
    // How many headers are read before the list ends or breaks off. It is checked for damaged
    // archives too, where it can be smaller than the count in the end record.
    qint64 headers;
  } cases[] = {
      {"three files", [] { return sound(); }, "", 3},
      {"an archive comment",
       [] { return test::ZipBuilder().file("a", "x").comment("PK\x05\x06 hm").bytes(); }, "", 1},
      {"no entries", [] { return test::ZipBuilder().bytes(); }, "", 0},
      {"a program in front, offsets as they were", [] { return QByteArray(5000, '\x7f') + sound(); }, "", 3},
      {"the directory zeroed",
       [] {
         // The zeros take up exactly the old directory's length, so the end record neither moves
         // nor changes. Its offset and size still fit the file, but no header signature stands
         // there, and 0 headers are read.
         QByteArray z = sound();
         const qsizetype d = directoryOf(z);
         z.replace(d, endOf(z) - d, QByteArray(endOf(z) - d, '\0'));
         return z;
       },
       "its list of contents is not where the archive says it is", 0},
      {"its size given short",
       [] {
         // Offset 12 of the end record holds the directory's size. Ten bytes less puts the limit
         // inside the third header, which is at least 46 bytes long, so two headers are read
         // whole.
         QByteArray z = sound();
         qToLittleEndian<quint32>(u32(z, endOf(z) + 12) - 10, z.data() + endOf(z) + 12);
         return z;
       },
       "its list of contents is longer than the size the archive gives it", 2},
      {"bytes before the end record",
       [] {
         // The insertion moves the end record 7 bytes on while its fields stay as they were. The
         // recorded offset still finds the first header, and all 3 are read before the gap.
         QByteArray z = sound();
         return z.insert(endOf(z), QByteArray(7, '\0'));
       },
       "7 bytes that belong to nothing stand between its list of contents and its end record", 3},
      {"one byte before the end record",
       [] {
         // A single byte needs the singular wording. The expected text runs to its full stop, so
         // the end of the sentence is checked as well.
         QByteArray z = sound();
         return z.insert(endOf(z), QByteArray(1, '\0'));
       },
       "1 byte that belongs to nothing stands between its list of contents and its end record.", 3},
      {"the second header's signature",
       [] {
         // Spoils the P of the second header's signature. The end record still counts 3 entries,
         // so the message can name both the 1 that was read and the 3 that were promised.
         QByteArray z = sound();
         z[secondHeader(z)] = 'Q';
         return z;
       },
       "its list of contents breaks off after 1 of its 3 entries", 1},
      {"a list longer than its one entry",
       [] {
         // The size grows by 46 and 46 zeros go in before the end record, so size and position
         // still agree and no gap shows. After the one real header there is room for another, but
         // no signature. The size must be patched before the insertion, because both use the end
         // record's old position.
         QByteArray z = test::ZipBuilder().file("a.txt", "alpha").bytes();
         qToLittleEndian<quint32>(u32(z, endOf(z) + 12) + 46, z.data() + endOf(z) + 12);
         return z.insert(endOf(z), QByteArray(46, '\0'));
       },
       "its list of contents breaks off after 1 entry.", 1},
      {"a count that is not the headers'",
       [] {
         // Offsets 8 and 10 hold the entries on this disk and the entries in all. Both become 4,
         // so they agree with each other and differ only from the 3 headers.
         QByteArray z = sound();
         qToLittleEndian<quint16>(4, z.data() + endOf(z) + 8);
         qToLittleEndian<quint16>(4, z.data() + endOf(z) + 10);
         return z;
       },
       "it counts 4 entries, but its list of contents holds 3", 3},
      {"a directory past the end of the file",
       [] {
         // 0x7fffffff is far beyond this small file, yet it is an ordinary offset. 0xffffffff
         // would instead say that the real one stands in a Zip64 record.
         QByteArray z = sound();
         qToLittleEndian<quint32>(0x7fffffff, z.data() + endOf(z) + 16);
         return z;
       },
       "its list of contents would lie past the end of the file", 0},
      {"the end cut off", [] { return sound().left(60); },
       "the record at its end is missing, so its list of contents cannot be found", 0},
      {"a UTF-8 flag on a name that is none",
       [] {
         // 0x84 and 0x81 are UTF-8 continuation bytes with no lead byte before them, so the name
         // cannot be UTF-8. Flag bit 11, 0x0800, claims that it is; it is added with an OR to keep
         // the other flags, and only in the central header.
         QByteArray z = test::ZipBuilder().file("\x84\x81.txt", "x").bytes();
         const qsizetype d = directoryOf(z);
         qToLittleEndian<quint16>(u16(z, d + 8) | 0x0800, z.data() + d + 8);
         return z;
       },
       "the name of 1 entry is marked as UTF-8 but is not, so not every program reads it.", 1},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.file("a.zip");
    test::writeFile(path, c.make());
    const std::optional<ZipWholeness::Directory> d = ZipWholeness::check(path);
    ASSERT_TRUE(d.has_value());
    // An empty text marks a whole archive, whose problem must be empty too. Otherwise the common
    // opening and the case's own words are looked for separately, so a case need not repeat the
    // whole message.
    if (*c.problem) {
      EXPECT_TRUE(d->problem.startsWith("The archive is damaged: ")) << d->problem.toStdString();
      EXPECT_TRUE(d->problem.contains(c.problem)) << d->problem.toStdString();
    } else {
      EXPECT_EQ(d->problem, QString());
    }
    EXPECT_EQ(d->headers, c.headers);
  }
}

// No value at all means that no judgement was made, which differs from a Directory with an empty
// problem, the sign of a whole archive. Callers must keep the two apart.
TEST(ZipWholeness, WhatItCannotJudgeIsLeftAlone) {
  test::TempDir dir;
  const struct Case {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"no ZIP at all", "just some text, no archive"},
      {"one disk of several", [] {
         // Offsets 4 and 6 name this disk and the one where the directory starts. Disks count from
         // 0, so 2 in both puts the file third in a set.
         QByteArray z = sound();
         qToLittleEndian<quint16>(2, z.data() + endOf(z) + 4);
         qToLittleEndian<quint16>(2, z.data() + endOf(z) + 6);
         return z;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("x.zip"), c.bytes);
    EXPECT_FALSE(ZipWholeness::check(dir.file("x.zip")).has_value());
  }
  EXPECT_FALSE(ZipWholeness::check(dir.file("missing.zip")).has_value());
  // A directory encrypted with PKWARE's strong encryption.
  if (test::haveOutsideSamples())
    EXPECT_FALSE(ZipWholeness::check(test::outsideSample("test_read_format_zip_encryption_header.zip")).has_value());
}

// The -fz option makes zip write Zip64 records even for two tiny files. They stand in the order
// Zip64 end record, locator, end record, and the cases disturb one link of that chain at a time.
TEST(ZipWholeness, AZip64EndRecordEndsWhereItsLocatorBegins) {
  test::TempDir dir;
  test::writeFile(dir.file("in/a.txt"), "alpha");
  test::writeFile(dir.file("in/b.txt"), "beta");
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-q", "-fz", dir.file("z64.zip"), "a.txt", "b.txt"}, dir.file("in")));
  const QByteArray good = test::readFile(dir.file("z64.zip"));
  // Stops here if zip wrote no Zip64 record, since the positions searched for below would then be
  // -1 and the cases would patch the wrong bytes.
  ASSERT_GE(good.indexOf(QByteArray("PK\x06\x06", 4)), 0);
  const qsizetype locator = good.lastIndexOf(QByteArray("PK\x06\x07", 4));
  const qsizetype record = good.lastIndexOf(QByteArray("PK\x06\x06", 4));
  const struct Case {
    const char* what;
    QByteArray bytes;
    const char* problem;
  } cases[] = {
      {"as zip wrote it", good, ""},
      {"bytes after the Zip64 end record", QByteArray(good).insert(locator, QByteArray(64, '\0')),
       "64 bytes that belong to nothing stand between its Zip64 end record and its end record"},
      {"the Zip64 end record gone", QByteArray(good).replace(record, 4, "PK\x09\x09"),
       "its Zip64 end record is not where the archive says it is"},
      {"a count that disagrees", [&] {
         // The end record now says 5 while the Zip64 record still says 2. A count of 0xffff would
         // defer to the Zip64 record, but 5 is a value of its own and so must match.
         QByteArray z = good;
         qToLittleEndian<quint16>(5, z.data() + endOf(z) + 8);
         qToLittleEndian<quint16>(5, z.data() + endOf(z) + 10);
         return z;
       }(),
       "its end record and its Zip64 end record disagree"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::writeFile(dir.file("x.zip"), c.bytes);
    const auto d = ZipWholeness::check(dir.file("x.zip"));
    ASSERT_TRUE(d.has_value());
    if (*c.problem)
      EXPECT_TRUE(d->problem.contains(c.problem)) << d->problem.toStdString();
    else
      EXPECT_EQ(d->problem, QString());
  }
}

// The Directory is filled in by hand, so only the arithmetic is tested. With 7 headers, one of
// them a Mac resource folder, 6 entries suffice for a reader said to fold such headers into their
// files (true), but not for one that doesn't (false).
TEST(ZipWholeness, AListingOfOtherThanTheHeadersIsNotWhole) {
  ZipWholeness::Directory d;
  d.headers = 7;
  d.counted = 7;
  d.macFolders = 1;
  EXPECT_EQ(ZipWholeness::listingProblem(d, 6, "unar", true), QString());
  EXPECT_NE(ZipWholeness::listingProblem(d, 6, "7-Zip", false), QString());
  EXPECT_EQ(ZipWholeness::listingProblem(d, 7, "libarchive"), QString());
  EXPECT_EQ(ZipWholeness::listingProblem(d, 5, "libarchive"),
            "The archive is damaged: libarchive could read only 5 of the 7 entries in its list of contents.");
  EXPECT_EQ(ZipWholeness::listingProblem(d, 8, "7-Zip"),
            "The archive is damaged: 7-Zip found 8 entries, but its list of contents holds 7.");
}

// A header whose name leaves no path (bsdtar's "./" of the folder it packed,
// a name left empty) is read though no reader lists it.
TEST(ZipWholeness, HeadersOfNoPathAreReadWithoutBeingListed) {
  // In these cases `listed` is `headers` less `nameless`: 3 headers with 2 nameless leave 1. Empty
  // names are counted among the nameless as well as on their own, so `emptyNames` is never larger
  // than `nameless`.
  const struct {
    const char* what;
    test::ZipBuilder zip;
    qint64 headers, nameless, emptyNames, listed;
  } cases[] = {
      {"\"./\" first", test::ZipBuilder().folder("./").file("./a.txt", "alpha"), 2, 1, 0, 1},
      {"\".\" and \"//\"", test::ZipBuilder().folder(".").folder("//").file("a.txt", "alpha"), 3, 2, 0, 1},
      {"one empty name", test::ZipBuilder().file("", ""), 1, 1, 1, 0},
      {"two empty names", test::ZipBuilder().file("", "").file("", ""), 2, 2, 2, 0},
      {"an empty name among files", test::ZipBuilder().file("a.txt", "a").file("", "xyz").file("b.txt", "b"), 3, 1,
       1, 2},
  };
  test::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.zip.write(dir.file("z.zip"));
    const auto d = ZipWholeness::check(dir.file("z.zip"));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->problem, QString());
    EXPECT_EQ(d->headers, c.headers);
    EXPECT_EQ(d->nameless, c.nameless);
    EXPECT_EQ(d->emptyNames, c.emptyNames);
    EXPECT_EQ(ZipWholeness::listingProblem(*d, c.listed, "libarchive"), QString());
    // One more or one fewer is still told.
    EXPECT_NE(ZipWholeness::listingProblem(*d, c.listed + 1, "libarchive"), QString());
    // With nothing listed, one fewer would be -1, which no reader can return.
    if (c.listed > 0) EXPECT_NE(ZipWholeness::listingProblem(*d, c.listed - 1, "libarchive"), QString());
  }
}

// The sound ZIPs of every writer here, and of other programs: whole, and
// every reader lists one entry per header (a reader that cannot read one
// at all, an encrypted one without its password, is left out).
QStringList soundZips(const QString& folder) {
  QStringList zips = test::makeSampleSet(folder).filter(QRegularExpression("\\.zip$"));
  zips.removeIf([](const QString& p) {
    const QString name = QFileInfo(p).fileName();
    return name.startsWith("cut-") || name.startsWith("scrambled-") || name.startsWith("damaged");
  });
  // The outside samples are optional, so without them the list is just the generated set. The
  // self-extracting sample is added by name because it lacks the .zip ending that the filter asks
  // for.
  if (test::haveOutsideSamples()) {
    const QDir fixtures(test::fixturesDir() + "/libarchive");
    for (const QString& name : fixtures.entryList({"*.zip"}, QDir::Files))
      if (name != "test_read_format_zip_malformed1.zip" && name != "test_read_format_zip_encryption_header.zip")
        zips << fixtures.filePath(name);
    zips << fixtures.filePath("test_read_format_zip_sfx");
  }
  return zips;
}

TEST(ZipWholeness, SoundZipsOfEveryWriterAreWholeToEveryReader) {
  test::TempDir dir;
  const QStringList zips = soundZips(dir.path());
  ASSERT_GE(zips.size(), 12);
  int compared = 0;
  for (const QString& zip : zips) {
    SCOPED_TRACE(QFileInfo(zip).fileName().toStdString());
    const auto d = ZipWholeness::check(zip);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->problem, QString());
    // Ties the headers actually read to the number in the end record, for archives that should
    // have no quarrel between them.
    EXPECT_EQ(d->headers, d->counted);
    for (Engine* reader : Engines::all()) {
      if (!reader->isAvailable() || !reader->canRead(ArchiveFormat::zip)) continue;
      SCOPED_TRACE(reader->info().name.toStdString());
      Job job;
      std::vector<ArchiveEntry> listed;
      try {
        listed = reader->list(test::refTo(zip, ArchiveFormat::zip), job);
      } catch (const ArchiveError&) {
        continue;
      }
      // unar lists a Mac's resource forks with their files.
      EXPECT_EQ(ZipWholeness::listingProblem(*d, qint64(listed.size()), reader->info().name,
                                             reader->id() == EngineID::unar),
                QString());
      ++compared;
    }
  }
  // Readers that fail are skipped above, so without this total the test could pass having compared
  // nothing. It asks for one comparison per ZIP on average, not for one from each ZIP.
  EXPECT_GE(compared, zips.size());
}

}  // namespace
}  // namespace tarnwell
