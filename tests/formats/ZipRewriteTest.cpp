/*
 * Checks that changing or joining ZIP archives copies the kept entries byte for byte instead of
 * packing them anew. Archives written by several external tools go through the engine's edit, and
 * the results are compared record by record, read back through the engine and tested with unzip or
 * 7-Zip. Other tests call the rewriting code directly, to see it decline damaged archives, clean
 * up after a stop and join two archives while giving back their disk space. All of them work in
 * the fixture's temporary folder, with source files of known content that SetUp must write before
 * an archive is made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipParts.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/zip/ZipRewrite.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using Kind = ArchiveError::Kind;
using test::Parts;
using test::partsOf;
using test::u16;
using test::u32;

// The tools are run from fixed places. Python is the exception: it goes through env and is looked
// up on the PATH.
const QString zipTool = QStringLiteral("/usr/bin/zip");
const QString unzipTool = QStringLiteral("/usr/bin/unzip");
const QString sevenZip = QStringLiteral("/usr/bin/7zz");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");

// gtest builds a new fixture for each test, so archives and a cancelled job never reach the next
// one. Inside the tests the plain name ZipRewrite means this class, which is why the code under
// test is called as tarnwell::ZipRewrite.
class ZipRewrite : public ::testing::Test {
public:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  // Shared by all engine calls of one test; once cancelled, it stays with that test only.
  Job job;
  QString src;

  // The contents are repeated as literals in the tests' expectations, so a change here needs the
  // same change there. The 20000 equal bytes pack well and the 70000 random ones do not; the fixed
  // seed 7 lets a test build the same bytes again for comparison.
  void SetUp() override {
    src = dir.file("src");
    test::writeFile(src + "/hello.txt", "Hello, world\n");
    test::writeFile(src + "/docs/report.txt", QByteArray(20000, 'r'));
    test::writeFile(src + "/docs/notes.txt", "notes");
    test::writeFile(src + "/photo.bin", test::randomBytes(70000, 7));
    test::writeFile(src + "/readonly.txt", "do not touch");
    test::writeFile(dir.file("add/new.txt"), "added here");
  }

  // The script runs in the source folder, so it can open files by their entry names. Callers
  // splice the archive path between single quotes in the script, so that path must hold no quote
  // or backslash.
  bool python(const QString& script) {
    return test::runMaker("/usr/bin/env", {"python3", "-c", script}, src);
  }
};

// One way of making a ZIP from the source files, plus what a test needs to know to open and check
// the result.
struct Maker {
  const char* name;
  // Makes the ZIP at the given path from the files below the source folder.
  std::function<bool(ZipRewrite&, const QString&)> make;
  // Without a value the archive is plain, and the test that works without a password skips this
  // maker.
  std::optional<QString> password;
  // Its own entries are ones unzip tests (not AES).
  bool unzipCanTest = true;
};

// The list is built once and outlives the single fixtures, so the lambdas take the fixture as an
// argument and capture nothing. Tests pick entries 0 and 1 by position (deflated and stored) and
// use the position in output names, so new makers belong at the end.
const std::vector<Maker>& makers() {
  static const std::vector<Maker> list = {
      {"Info-ZIP deflated",
       [](ZipRewrite& t, const QString& zip) {
         return test::runMaker(zipTool, {"-q", "-r", zip, "hello.txt", "docs", "photo.bin", "readonly.txt"},
                               t.dir.file("src"));
       }},
      {"Info-ZIP stored",
       [](ZipRewrite& t, const QString& zip) {
         return test::runMaker(zipTool,
                               {"-q", "-0", "-r", zip, "hello.txt", "docs", "photo.bin", "readonly.txt"},
                               t.dir.file("src"));
       }},
      {"Info-ZIP Zip64",
       [](ZipRewrite& t, const QString& zip) {
         // -fz forces Zip64 fields on these small entries, so their extra data has to survive the
         // copy without any file of 4 GiB.
         return test::runMaker(zipTool,
                               {"-q", "-fz", "-r", zip, "hello.txt", "docs", "photo.bin", "readonly.txt"},
                               t.dir.file("src"));
       }},
      {"Info-ZIP ZipCrypto",
       [](ZipRewrite& t, const QString& zip) {
         return test::runMaker(
             zipTool, {"-q", "-P", "secret", "-r", zip, "hello.txt", "docs", "photo.bin", "readonly.txt"},
             t.dir.file("src"));
       },
       QStringLiteral("secret")},
      {"7-Zip AES",
       [](ZipRewrite& t, const QString& zip) {
         return test::makeWinZipAes(zip, t.dir.file("src"),
                                    {"hello.txt", "docs", "photo.bin", "readonly.txt"}, "secret");
       },
       QStringLiteral("secret"), false},
      {"bsdtar",
       [](ZipRewrite& t, const QString& zip) {
         return test::runMaker(
             bsdtar, {"--format", "zip", "-cf", zip, "hello.txt", "docs", "photo.bin", "readonly.txt"},
             t.dir.file("src"));
       }},
      {"Python, FAT host and a comment",
       [](ZipRewrite& t, const QString& zip) {
         // Everything the host would normally supply is set by hand: a fixed date, host system 0
         // and DOS attributes, where readonly.txt gets 0x21, the 0x20 of the other files plus the
         // read-only bit. Text entries are stored and photo.bin is deflated, so one archive mixes
         // both methods.
         return t.python(
             "import zipfile\n"
             "z = zipfile.ZipFile('" +
             zip +
             "', 'w', zipfile.ZIP_DEFLATED)\n"
             "for n in ['hello.txt', 'docs/', 'docs/report.txt', 'docs/notes.txt', 'photo.bin', "
             "'readonly.txt']:\n"
             "    i = zipfile.ZipInfo(n, (2001, 5, 6, 7, 8, 10))\n"
             "    i.create_system = 0\n"
             "    i.external_attr = 0x10 if n.endswith('/') else (0x21 if n == 'readonly.txt' else 0x20)\n"
             "    i.compress_type = zipfile.ZIP_STORED if n.endswith('.txt') else zipfile.ZIP_DEFLATED\n"
             "    z.writestr(i, b'' if n.endswith('/') else open(n, 'rb').read())\n"
             "z.comment = b'Made on a FAT disk, kept through changes'\n"
             "z.close()\n");
       }},
  };
  return list;
}

// One edit and what it should leave behind. Entries of the original that are not listed as touched
// must come out identical.
struct Change {
  const char* name;
  // All of these go into a single edit call, so "add" removes one entry and adds another in the
  // same pass.
  std::vector<EditOp> ops;
  // Entry names (as stored) the change touches: left out, renamed or new.
  QList<QByteArray> touched;
  // Entry path that must read back afterwards, and what it holds.
  QString readBack;
  QByteArray content;
};

// Runs each change on each maker's archive. The same source archive serves all changes of a maker,
// so it must not be altered by any of them.
TEST_F(ZipRewrite, UntouchedEntriesAndTheCommentStayByteForByte) {
  const std::vector<Change> changes = {
      {"delete", {EditOp::remove({"hello.txt"})}, {"hello.txt"}, "photo.bin", test::randomBytes(70000, 7)},
      {"rename",
       {EditOp::rename("docs/notes.txt", QString::fromUtf8("docs/nötes.txt"))},
       {"docs/notes.txt"},
       QString::fromUtf8("docs/nötes.txt"),
       "notes"},
      {"new folder", {EditOp::newFolder("fresh")}, {}, "hello.txt", "Hello, world\n"},
      {"add",
       {EditOp::remove({"readonly.txt"}), EditOp::add({dir.file("add/new.txt")}, "docs")},
       {"readonly.txt"},
       "docs/new.txt",
       "added here"},
  };
  for (const Maker& maker : makers()) {
    // Spaces become dashes and commas go, so "Python, FAT host and a comment" gives
    // Python-FAT-host-and-a-comment.zip.
    const QString zip = dir.file(QString("%1.zip").arg(maker.name).replace(' ', '-').replace(',', ""));
    ASSERT_TRUE(maker.make(*this, zip)) << maker.name;
    const QByteArray original = test::readFile(zip);
    const Parts before = partsOf(original);
    ASSERT_TRUE(before.ok) << maker.name;
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(maker.name) + ": " + change.name);
      // The pointer difference is the maker's index in the static list: the rename of the Zip64
      // archive is written to out-2-rename.zip.
      const QString output =
          dir.file(QString("out-%1-%2.zip").arg(&maker - makers().data()).arg(change.name));
      CreateOptions options = test::plainOptions();
      options.password = maker.password;
      // What is added is encrypted as the settings say; ZipCrypto here, so
      // that unzip can test the whole archive.
      if (maker.unzipCanTest) options.zipEncryption = Prefs::ZipEncryption::zipCrypto;
      ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip, maker.password), change.ops, output, options, job));
      EXPECT_EQ(test::readFile(zip), original);
      const Parts after = partsOf(test::readFile(output));
      ASSERT_TRUE(after.ok);
      EXPECT_EQ(after.comment, before.comment);
      for (const auto& [name, entry] : before.entries) {
        // Only names from the original are looked up here, so a touched name must be gone, while
        // an added or renamed entry is checked further down.
        if (change.touched.contains(name)) {
          EXPECT_EQ(after.entries.count(name), 0u) << name.toStdString();
          continue;
        }
        ASSERT_EQ(after.entries.count(name), 1u) << name.toStdString();
        // Comparing inside EXPECT_TRUE keeps a failure from printing whole entries, which can be
        // 70000 bytes long.
        EXPECT_TRUE(after.entries.at(name).local == entry.local) << name.toStdString() << " local part";
        EXPECT_TRUE(after.entries.at(name).central == entry.central) << name.toStdString() << " directory";
      }
      if (QString(change.name) == "rename") {
        // Everything but the name: host, versions, method, date, sizes,
        // attributes; the UTF-8 flag is set for the new name.
        const QByteArray newName = QString::fromUtf8("docs/nötes.txt").toUtf8();
        ASSERT_EQ(after.entries.count(newName), 1u);
        const QByteArray& was = before.entries.at("docs/notes.txt").centralAsIs;
        const QByteArray& now = after.entries.at(newName).centralAsIs;
        // Bytes 28 to 31 and 42 to 45 of the directory header are left out of these comparisons:
        // they hold the name and extra lengths and the local header's offset, which may change
        // with the name. The new name takes 15 bytes in UTF-8, the old one 14.
        EXPECT_EQ(now.mid(4, 4), was.mid(4, 4));
        // The OR makes this hold whether or not the maker had already set the flag.
        EXPECT_EQ(u16(now, 8), u16(was, 8) | 0x0800);
        EXPECT_EQ(now.mid(10, 18), was.mid(10, 18));
        EXPECT_EQ(now.mid(32, 10), was.mid(32, 10));
        const QByteArray& localWas = before.entries.at("docs/notes.txt").local;
        const QByteArray& localNow = after.entries.at(newName).local;
        EXPECT_EQ(localNow.mid(8, 18), localWas.mid(8, 18));
        // The data starts after the 30 fixed bytes, the name and the extra field. The start is
        // worked out for each side on its own, because the longer name shifts it.
        EXPECT_TRUE(localNow.mid(30 + u16(localNow, 26) + u16(localNow, 28)) ==
                    localWas.mid(30 + u16(localWas, 26) + u16(localWas, 28)))
            << "the data stays as it was";
      }
      if (QString(change.name) == "add") {
        ASSERT_EQ(after.entries.count("docs/new.txt"), 1u);
        // Bit 0 of the flags marks an encrypted entry.
        EXPECT_EQ(bool(u16(after.entries.at("docs/new.txt").centralAsIs, 8) & 1), maker.password.has_value())
            << "an added entry is encrypted when the archive is";
      }
      const auto ref = test::refTo(output, F::zip, maker.password);
      EXPECT_EQ(lib.readEntry(ref, ArchiveEntry(change.readBack), job), change.content);
      if (maker.unzipCanTest) {
        QStringList args = {"-tq"};
        if (maker.password) args << "-P" << *maker.password;
        const auto tested = test::runTool(unzipTool, args << output);
        EXPECT_EQ(tested.status, 0) << tested.text().toStdString() << tested.err.toStdString();
      } else {
        // Only the AES maker comes here, so the argument is -psecret.
        const auto tested = test::runTool(sevenZip, {"t", "-p" + maker.password.value_or(""), output});
        EXPECT_EQ(tested.status, 0) << tested.text().toStdString() << tested.err.toStdString();
      }
      EXPECT_NO_THROW(lib.test(ref, job));
    }
  }
}

// Leaving out or renaming an entry needs no decryption, since the names are readable and the
// packed data is copied as it is. The output must still ask for a password, and the old one must
// open both the kept and the renamed entries.
TEST_F(ZipRewrite, EncryptedEntriesAreLeftOutAndRenamedWithoutThePassword) {
  for (const Maker& maker : makers()) {
    if (!maker.password) continue;
    const QString zip = dir.file(QString("%1.zip").arg(maker.name).replace(' ', '-'));
    ASSERT_TRUE(maker.make(*this, zip)) << maker.name;
    const std::vector<std::pair<const char*, std::vector<EditOp>>> changes = {
        {"delete", {EditOp::remove({"hello.txt"})}},
        {"rename", {EditOp::rename("hello.txt", "greeting.txt")}},
    };
    for (const auto& [name, ops] : changes) {
      SCOPED_TRACE(std::string(maker.name) + ": " + name);
      const QString output = dir.file(QString("np-%1-%2.zip").arg(&maker - makers().data()).arg(name));
      // No password anywhere.
      ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip), ops, output, test::plainOptions(), job));
      const auto without = test::refTo(output, F::zip);
      EXPECT_EQ(test::errorKindOf([&] { lib.readEntry(without, ArchiveEntry("photo.bin"), job); }),
                Kind::needsPassword);
      const auto with = test::refTo(output, F::zip, *maker.password);
      EXPECT_EQ(lib.readEntry(with, ArchiveEntry("photo.bin"), job), test::randomBytes(70000, 7));
      EXPECT_EQ(lib.readEntry(with, ArchiveEntry("docs/report.txt"), job), QByteArray(20000, 'r'));
      if (QString(name) == "rename")
        EXPECT_EQ(lib.readEntry(with, ArchiveEntry("greeting.txt"), job), "Hello, world\n");
      // Unpacking the whole archive reaches the entries that are not read one by one above.
      const QString unpacked = dir.file(QString("u-%1-%2").arg(&maker - makers().data()).arg(name));
      QDir().mkpath(unpacked);
      lib.extract(with, std::nullopt, unpacked, job);
      EXPECT_EQ(test::readFile(unpacked + "/readonly.txt"), "do not touch");
    }
  }
}

// More entries than the plain end record counts: the changed archive's end
// records are in Zip64 form, and the tools read it.
TEST_F(ZipRewrite, ManyEntriesGetZip64EndRecords) {
  const QString zip = dir.file("many.zip");
  ASSERT_TRUE(
      python("import zipfile\n"
             "z = zipfile.ZipFile('" +
             zip +
             "', 'w')\n"
             "for i in range(66000):\n"
             "    z.writestr('e%05d' % i, b'x')\n"
             "z.close()\n"));
  const QString output = dir.file("many-out.zip");
  // One entry goes and one is renamed, so 65999 of 66000 remain, still above the 65535 that a
  // 16-bit count can hold.
  ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip),
                       {EditOp::remove({"e00007"}), EditOp::rename("e00008", "eight")}, output,
                       test::plainOptions(), job));
  const QByteArray bytes = test::readFile(output);
  // Guards the offsets below: 22 bytes of end record without a comment and 20 bytes of locator in
  // front of it.
  ASSERT_GE(bytes.size(), 42);
  EXPECT_EQ(u32(bytes, bytes.size() - 22 - 20), 0x07064B50u) << "a Zip64 locator in front of the end record";
  // The 16-bit total is filled with 0xFFFF, which sends readers to the Zip64 record for the real
  // count.
  EXPECT_EQ(u16(bytes, bytes.size() - 22 + 10), 0xFFFF);
  const Parts parts = partsOf(bytes);
  ASSERT_TRUE(parts.ok);
  EXPECT_EQ(parts.entries.size(), 65999u);
  EXPECT_EQ(parts.entries.count("e00007"), 0u);
  EXPECT_EQ(lib.readEntry(test::refTo(output, F::zip), ArchiveEntry("eight"), job), "x");
  const auto tested = test::runTool(unzipTool, {"-tq", output});
  EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
}

// Archives whose directory does not say where their entries are: nothing is
// written by the copy, and the change goes the entry-by-entry way.
TEST_F(ZipRewrite, ArchivesItCannotVouchForAreLeftToTheCopyThroughLibarchive) {
  // The stored archive begins with hello.txt, so its local header is at offset 0 and its name at
  // offset 30.
  ASSERT_TRUE(makers()[1].make(*this, dir.file("good.zip")));
  const QByteArray good = test::readFile(dir.file("good.zip"));
  const Parts parts = partsOf(good);
  const qint64 firstLocal = 0;
  // The first directory signature marks the start of the directory, provided the stored file data
  // does not contain these four bytes.
  const qint64 dirStart = good.indexOf(QByteArray("PK\1\2", 4));
  struct Row {
    const char* name;
    QByteArray bytes;
  };
  std::vector<Row> rows;
  {
    // The local header names another entry than the directory does.
    QByteArray b = good;
    // Turns hello.txt into Jello.txt in the local header only.
    b[firstLocal + 30] = 'J';
    rows.push_back({"local name differs", b});
  }
  {
    // A packed size that runs into the directory.
    QByteArray b = good;
    // The packed size is little-endian, and its top byte stays 0 for a 13-byte file. It becomes
    // 0x0FFFF0, or 1048560 bytes, far more than the whole archive of roughly 90 KB.
    b[dirStart + 20] = char(0xF0);
    b[dirStart + 21] = char(0xFF);
    b[dirStart + 22] = char(0x0F);
    rows.push_back({"size past the data", b});
  }
  {
    // Two directory headers of one local header.
    QByteArray b = good;
    // A directory header is 46 fixed bytes followed by name, extra field and comment, so adding
    // their lengths leads to the next one. Copying the four offset bytes at 42 then points both
    // headers at the first local header.
    const qint64 second =
        dirStart + 46 + u16(good, dirStart + 28) + u16(good, dirStart + 30) + u16(good, dirStart + 32);
    for (int k = 0; k < 4; ++k) b[second + 42 + k] = good[dirStart + 42 + k];
    rows.push_back({"overlapping entries", b});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString zip = dir.file(QString("bad-%1.zip").arg(&r - rows.data()));
    test::writeFile(zip, r.bytes);
    const QString output = dir.file(QString("bad-out-%1.zip").arg(&r - rows.data()));
    bool packed = false;
    // The first callback returns each path unchanged, so the refusal comes from the archive and
    // not from a requested change. Returning false must happen before the second callback runs and
    // before any file is created.
    EXPECT_FALSE(tarnwell::ZipRewrite::edit(
        zip, [](const QString& p) { return std::optional<QString>(p); },
        [&](const QString&) { packed = true; }, output, job));
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_FALSE(packed);
    // Hidden files are listed too, so a leftover beside the output is found when its name starts
    // with the output's.
    EXPECT_TRUE(QDir(dir.path()).entryList({"bad-out-*"}, QDir::AllEntries | QDir::Hidden).isEmpty());
  }
  (void)parts;
}

TEST_F(ZipRewrite, AStopRemovesTheOutputAndTheSideFile) {
  ASSERT_TRUE(makers()[0].make(*this, dir.file("s.zip")));
  const QString output = dir.file("stopped.zip");
  // The callback leaves a half-written side file and then throws through checkCancelled, so at
  // that moment there is something on disk to remove. The error must reach the caller, and the
  // cleanup must have happened by then.
  EXPECT_THROW(tarnwell::ZipRewrite::edit(
                   dir.file("s.zip"), [](const QString& p) { return std::optional<QString>(p); },
                   [&](const QString& side) {
                     test::writeFile(side, "half");
                     job.cancel();
                     job.checkCancelled();
                   },
                   output, job),
               ArchiveError);
  EXPECT_EQ(QDir(dir.path()).entryList({"stopped*"}, QDir::AllEntries | QDir::Hidden), QStringList());
}

// Eight entries of 1 MiB, each with its own seed, so no two hold the same data.
TEST_F(ZipRewrite, JoinedPartsGiveOneZipInTheOrderAskedAndTheirSpaceBack) {
  // Two parts of incompressible entries, joined with their entries crossed.
  std::vector<test::RawEntry> first, second;
  for (int i = 0; i < 4; ++i) {
    first.emplace_back("a" + QByteArray::number(i), test::RawEntry::file,
                       test::randomBytes(1 << 20, quint32(i)));
    second.emplace_back("b" + QByteArray::number(i), test::RawEntry::file,
                        test::randomBytes(1 << 20, quint32(10 + i)));
  }
  test::writeRawArchive(dir.file("one.zip"), "zip", "", first);
  test::writeRawArchive(dir.file("two.zip"), "zip", "", second);
  // Counts allocated blocks instead of the file length, because space released inside a file
  // lowers the former and can leave the latter as it was.
  const auto blocks = [](const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? qint64(st.st_blocks) : -1;
  };
  // Must be taken before the join, which gives up the parts' space as it works.
  const qint64 before = blocks(dir.file("one.zip")) + blocks(dir.file("two.zip"));
  // Each pair is a part and an entry within it: {1, 0} is b0 from two.zip and {0, 0} is a0 from
  // one.zip. The expected names below follow this list.
  const std::vector<std::pair<int, qsizetype>> order{{1, 0}, {0, 0}, {0, 1}, {1, 1},
                                                     {1, 2}, {0, 2}, {0, 3}, {1, 3}};
  tarnwell::ZipRewrite::join({dir.file("one.zip"), dir.file("two.zip")}, order, dir.file("joined.zip"), job);
  const Run::Output tested = test::runTool(unzipTool, {"-tq", dir.file("joined.zip")});
  EXPECT_EQ(tested.status, 0) << tested.out.toStdString();
  const QStringList names = test::pathsOf(
      test::defaultEngine<LibArchiveEngine>().list(test::refTo(dir.file("joined.zip"), F::zip), job));
  EXPECT_EQ(names, (QStringList{"b0", "a0", "a1", "b1", "b2", "a2", "a3", "b3"}));
  // Only the parts' directories are left of them.
  const qint64 after = blocks(dir.file("one.zip")) + blocks(dir.file("two.zip"));
  // The parts start at about 8 MiB together, so the limit is about 1 MiB, roughly the size of a
  // single entry.
  EXPECT_LT(after, before / 8) << after << " blocks of " << before;
}

}  // namespace
}  // namespace tarnwell
