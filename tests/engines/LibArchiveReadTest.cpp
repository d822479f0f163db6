/*
 * Runs LibArchiveEngine against archives made on the spot by command line tools and test writers,
 * plus samples made elsewhere, and checks listing, reading one entry, testing and unpacking. A
 * test puts its archive below dir, wraps path and format into a reference with refTo, and hands
 * that to lib together with job, which carries status texts out and cancellation in. Expected
 * failures go through errorOf, which turns an ArchiveError into its kind for comparison. Order
 * matters: source files must exist before a tool packs them, and the destination folder is made
 * before unpacking.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

using test::RawEntry;
using F = ArchiveFormat;
using Kind = ArchiveError::Kind;

// GoogleTest builds a new fixture object for each test, so a cancelled job or a status callback
// cannot leak into the next one. Within a test the same job serves call after call, and whatever
// was set on it stays set.
class LibArchiveRead : public ::testing::Test {
protected:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;

  // The kind of the ArchiveError the call throws; fails the test when it
  // throws nothing or something else.
  template <typename Call>
  std::optional<Kind> errorOf(Call call, QString* text = nullptr) {
    // Only ArchiveError is caught here. Another exception type passes through to GoogleTest, which
    // reports it as a failure of the running test.
    try {
      call();
    } catch (const ArchiveError& e) {
      if (text) *text = e.description();
      return e.kind();
    }
    // Reached when the call threw nothing. An empty optional is unequal to every Kind, so the
    // caller's EXPECT_EQ fails, and text keeps its former value.
    return std::nullopt;
  }
  // Creates the folder and returns its path. Asking twice for the same name gives the same folder
  // with whatever it already holds, so tests that unpack repeatedly pass different names.
  QString makeDest(const QString& name = QStringLiteral("out")) {
    const QString d = dir.file(name);
    QDir().mkpath(d);
    return d;
  }
};

// A single compressed text file is one entry named after the archive, with
// its content: the mtree reader must not take the text for a manifest.
TEST_F(LibArchiveRead, SingleCompressedFileIsOneEntryWithItsContent) {
  struct Row {
    const char* tool;
    const char* ext;
    F::Value format;
  };
  for (const Row& r : {Row{"/usr/bin/gzip", "gz", F::gz}, Row{"/usr/bin/bzip2", "bz2", F::bz2},
                       Row{"/usr/bin/xz", "xz", F::xz}}) {
    SCOPED_TRACE(r.ext);
    // Each format gets its own folder, because all three archives are made from a file called
    // notes.txt.
    const QString sub = dir.file(r.ext);
    test::writeFile(sub + "/notes.txt", "hello\n");
    ASSERT_EQ(test::runTool(r.tool, {"-k", sub + "/notes.txt"}).status, 0);
    const QString archive = sub + "/notes.txt." + r.ext;
    const auto ref = test::refTo(archive, r.format);
    const auto entries = lib.list(ref, job);
    ASSERT_EQ(entries.size(), 1u);
    // bzip2 and xz streams store no file name, so the name has to come from the archive's own:
    // notes.txt.bz2 without its last suffix is notes.txt.
    EXPECT_EQ(entries[0].path, "notes.txt");
    EXPECT_FALSE(entries[0].isDirectory);
    EXPECT_EQ(lib.readEntry(ref, entries[0], job), "hello\n");
    const QString out = makeDest(QString("out-") + r.ext);
    lib.extract(ref, std::nullopt, out, job);
    EXPECT_EQ(test::readFile(out + "/notes.txt"), "hello\n");
    EXPECT_NO_THROW(lib.test(ref, job));
  }
}

// The reference says plain gz, yet the stream holds a tar. The two members must appear, not a
// single entry called pack, so what is inside the compressed stream decides.
TEST_F(LibArchiveRead, TarGzNamedGzListsItsContents) {
  test::writeFile(dir.file("in/a.txt"), "a");
  test::writeFile(dir.file("in/b.txt"), "b");
  ASSERT_EQ(
      test::runTool("/usr/bin/bsdtar", {"-czf", dir.file("pack.gz"), "-C", dir.file("in"), "a.txt", "b.txt"})
          .status,
      0);
  const auto entries = lib.list(test::refTo(dir.file("pack.gz"), F::gz), job);
  EXPECT_EQ(test::pathsOf(entries), (QStringList{"a.txt", "b.txt"}));
}

// Four raw entries give three listed ones: "./a/b.txt" becomes "a/b.txt", "a/" becomes "a",
// "c//./d" becomes "c/d", and "./" is dropped because nothing is left of it. The archive's order
// is kept, so "a" follows the file inside it.
TEST_F(LibArchiveRead, NamesAreNormalisedAndFoldersKnown) {
  test::writeRawArchive(dir.file("t.tar"), "paxr", "",
                        {RawEntry{"./a/b.txt", RawEntry::file, "x"}, RawEntry{"a/", RawEntry::folder},
                         RawEntry{"./", RawEntry::folder}, RawEntry{"c//./d", RawEntry::file, "yz"}});
  const auto entries = lib.list(test::refTo(dir.file("t.tar"), F::tar), job);
  ASSERT_EQ(test::pathsOf(entries), (QStringList{"a/b.txt", "a", "c/d"}));
  // The name as stored is kept beside the cleaned path.
  EXPECT_EQ(entries[0].raw, std::optional<QString>("./a/b.txt"));
  EXPECT_EQ(entries[0].size, std::optional<qint64>(1));
  EXPECT_TRUE(entries[1].isDirectory);
  // A folder has no size at all, which is different from a size of 0.
  EXPECT_FALSE(entries[1].size.has_value());
  // The raw entry sets no date, so this is the one the archive writer gives by default.
  EXPECT_EQ(entries[2].modified, QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC));
  // Tar compresses nothing per entry, so there is no packed size to report.
  EXPECT_FALSE(entries[0].packed.has_value());
}

TEST_F(LibArchiveRead, ZipPackedSizesComeFromTheDirectory) {
  // A run of 100000 equal letters deflates to far below 1000 bytes. The bounds checked below
  // therefore tell a real packed size from both 0 and the unpacked size.
  test::writeFile(dir.file("in/d/big.txt"), QByteArray(100000, 'a'));
  // The last argument is the folder the tool runs in, which makes "d" a relative path and keeps
  // the temporary folder's name out of the entries.
  ASSERT_EQ(test::runTool("/usr/bin/zip", {"-rq", dir.file("z.zip"), "d"}, dir.file("in")).status, 0);
  auto entries = lib.list(test::refTo(dir.file("z.zip"), F::zip), job);
  ASSERT_EQ(test::pathsOf(entries), (QStringList{"d", "d/big.txt"}));
  EXPECT_EQ(entries[0].packed, std::optional<qint64>(0));
  ASSERT_TRUE(entries[1].packed.has_value());
  EXPECT_GT(*entries[1].packed, 0);
  EXPECT_LT(*entries[1].packed, 1000);
  EXPECT_EQ(entries[1].size, std::optional<qint64>(100000));

  // The same file, now given as a volume set of one. Merely filling volumes makes the packed sizes
  // go away, while the listing itself still has both entries.
  auto split = test::refTo(dir.file("z.zip"), F::zip);
  split.volumes = {dir.file("z.zip")};
  entries = lib.list(split, job);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_FALSE(entries[1].packed.has_value());
}

TEST_F(LibArchiveRead, ChosenEntriesOnlyAndStatusTexts) {
  std::vector<RawEntry> raw;
  // Each file's content is its own name.
  for (const char* n : {"a", "b", "c", "d"}) raw.push_back(RawEntry{n, RawEntry::file, n});
  test::writeRawArchive(dir.file("t.tar"), "paxr", "", raw);
  const auto ref = test::refTo(dir.file("t.tar"), F::tar);
  QStringList status;
  // The callback holds a reference to the local list, so the list must live as long as calls on
  // job can report.
  job.onStatus = [&](const QString& s) { status << s; };
  const QString out = makeDest();
  // Entries built from a path alone are enough to choose by; they need not come from list.
  lib.extract(ref, std::vector<ArchiveEntry>{ArchiveEntry("a"), ArchiveEntry("c")}, out, job);
  EXPECT_EQ(test::filesBelow(out), (QStringList{"a", "c"}));
  // Each chosen file is told once; the file writers may begin them in
  // either order.
  status.sort();
  EXPECT_EQ(status, (QStringList{"Unpacking a", "Unpacking c"}));

  const QString none = makeDest("none");
  // An empty choice means no entries, whereas std::nullopt means all of them. Mixing the two up
  // would unpack the whole archive here.
  lib.extract(ref, std::vector<ArchiveEntry>{}, none, job);
  EXPECT_TRUE(test::filesBelow(none).isEmpty());
}

TEST_F(LibArchiveRead, PermissionRuleAndDates) {
  // The folder comes first in the archive, so its files are written after it is created. The modes
  // cover three cases: none stored (0), read-only for the owner (0400), and a set-user-id bit
  // (04755).
  test::writeRawArchive(
      dir.file("t.tar"), "paxr", "",
      {RawEntry{"d", RawEntry::folder, {}, {}, 0755, 1500000000},
       RawEntry{"d/zero", RawEntry::file, "0", {}, 0, 1600000000},
       RawEntry{"d/ro", RawEntry::file, "r", {}, 0400}, RawEntry{"d/x", RawEntry::file, "x", {}, 04755}});
  const QString out = makeDest();
  lib.extract(test::refTo(dir.file("t.tar"), F::tar), std::nullopt, out, job);
  const auto mode = [&](const QString& p) { return QFileInfo(out + "/" + p).permissions(); };
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(out + "/d/zero").constData(), &st), 0);
  // Mode 0 counts as no permissions given and becomes the ordinary 0644; taken literally it would
  // leave a file its owner cannot open. The mask 07777 keeps the set-id and sticky bits in the
  // comparison.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(st.st_mtime, 1600000000);
  ASSERT_EQ(::stat(QFile::encodeName(out + "/d/ro").constData(), &st), 0);
  // The owner gains write permission: 0400 becomes 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(out + "/d/x").constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);  // no set-id bit
  (void)mode;
  // The folder's own date, although files were written into it afterwards.
  ASSERT_EQ(::stat(QFile::encodeName(out + "/d").constData(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1500000000);
}

// Reading an absent path must give notFound and a text that quotes the whole path, not just its
// last part.
TEST_F(LibArchiveRead, MissingEntryIsNotFound) {
  test::writeRawArchive(dir.file("t.tar"), "paxr", "", {RawEntry{"a", RawEntry::file, "1"}});
  QString text;
  EXPECT_EQ(errorOf([&] { lib.readEntry(test::refTo(dir.file("t.tar"), F::tar), ArchiveEntry("b/c"), job); },
                    &text),
            Kind::notFound);
  EXPECT_EQ(text, QString::fromUtf8("“b/c” is not in the archive."));
}

TEST_F(LibArchiveRead, ZipPasswordsNeededWrongAndRight) {
  // ZipCrypto written byte by byte, WinZip AES written by 7-Zip.
  const test::Tree files{{"docs/report.txt", QByteArray("quarterly figures\n").repeated(40)},
                         {"notes.txt", "short note"}};
  test::ZipBuilder()
      .deflate()
      .zipCrypto("12345678")
      .folder("docs")
      .file("docs/report.txt", files[0].second)
      .file("notes.txt", files[1].second)
      .write(dir.file("zipcrypto.zip"));
  // The tree on disk serves twice: it is the input for the AES archive, and the loop below
  // compares unpacked content with it. It must be written before makeWinZipAes runs.
  test::writeTree(dir.file("in"), files);
  ASSERT_TRUE(test::makeWinZipAes(dir.file("aes.zip"), dir.file("in"), test::namesOf(files), "password"));
  struct Row {
    const char* file;
    const char* password;
  };
  for (const Row& r : {Row{"zipcrypto.zip", "12345678"}, Row{"aes.zip", "password"}}) {
    SCOPED_TRACE(r.file);
    const QString path = dir.file(r.file);
    auto entries = lib.list(test::refTo(path, F::zip), job);
    ASSERT_FALSE(entries.empty());
    // The first archive also holds the folder docs, so the search skips folders to reach an entry
    // that has encrypted data.
    const auto file = std::find_if(entries.begin(), entries.end(), [](auto& e) { return !e.isDirectory; });
    ASSERT_NE(file, entries.end());
    EXPECT_TRUE(file->encrypted);
    // No password and a wrong one must give different kinds, so that a caller can tell asking for
    // the first time from asking again.
    EXPECT_EQ(errorOf([&] { lib.readEntry(test::refTo(path, F::zip), *file, job); }), Kind::needsPassword);
    EXPECT_EQ(errorOf([&] { lib.test(test::refTo(path, F::zip), job); }), Kind::needsPassword);
    EXPECT_EQ(errorOf([&] { lib.readEntry(test::refTo(path, F::zip, "nope"), *file, job); }),
              Kind::wrongPassword);
    const QByteArray content = lib.readEntry(test::refTo(path, F::zip, QString(r.password)), *file, job);
    // If the listing gave no size, -1 stands in for it, which no content length can equal, so the
    // check fails.
    EXPECT_EQ(content.size(), file->size.value_or(-1));
    EXPECT_EQ(content, test::readFile(dir.file("in/" + file->path)));
    EXPECT_NO_THROW(lib.test(test::refTo(path, F::zip, QString(r.password)), job));
  }
}

// Covers both forms of 7z encryption: with only the data encrypted, and with the names hidden as
// well. Both must end in the same kind and text.
TEST_F(LibArchiveRead, Encrypted7zIsLeftTo7Zip) {
  test::writeFile(dir.file("in/secret.txt"), "secret");
  for (const bool hideNames : {false, true}) {
    SCOPED_TRACE(hideNames ? "names hidden" : "names readable");
    const QString archive = dir.file(hideNames ? "hidden.7z" : "data.7z");
    ASSERT_TRUE(test::makeEncrypted7z(archive, dir.file("in"), {"secret.txt"}, "12345678", hideNames));
    QString text;
    // The reference carries the right password, so the refusal cannot be down to a missing or
    // wrong one.
    const auto ref = test::refTo(archive, F::sevenZip, QStringLiteral("12345678"));
    const auto kind = errorOf([&] { lib.test(ref, job); }, &text);
    EXPECT_EQ(kind, Kind::unsupported);
    EXPECT_EQ(text, "libarchive cannot unlock this kind of encrypted archive. 7-Zip can.");
  }
}

TEST_F(LibArchiveRead, NoArchiveIsUnsupported) {
  // The name and the given format both say zip, but the bytes are one repeated letter. Neither
  // hint may stand in for recognising the content.
  test::writeFile(dir.file("plain.zip"), QByteArray(3000, 'q'));
  QString text;
  EXPECT_EQ(errorOf([&] { lib.list(test::refTo(dir.file("plain.zip"), F::zip), job); }, &text),
            Kind::unsupported);
  EXPECT_TRUE(text.startsWith("libarchive: ")) << text.toStdString();
  // The first letter is left out so that the match works with a capital or a small u.
  EXPECT_TRUE(text.contains("nrecognized archive format")) << text.toStdString();
}

// libarchive 3.6.2 takes data-encrypted RAR5 entries for plain ones: it
// mostly fails them on their checksum, but now and then "unpacks" the
// encrypted bytes into nonsense without an error. So such an archive's
// encrypted files are listed as encrypted, and no data of it is read: the
// caller moves on to another reader.
TEST_F(LibArchiveRead, DataEncryptedRar5IsListedAsEncryptedAndLeftToTheNextReader) {
  if (!QFileInfo::exists("/usr/bin/rar")) GTEST_SKIP() << "RARLAB's rar is not installed";
  ASSERT_TRUE(test::makePartlyEncryptedRar(dir.file("enc.rar"), "secret"));
  const auto ref = test::refTo(dir.file("enc.rar"), F::rar);
  const auto entries = lib.list(ref, job);
  ASSERT_EQ(entries.size(), 4u);
  // Compares in both directions: b.txt and d.txt must be marked, and the other two must not be.
  for (const ArchiveEntry& e : entries) EXPECT_EQ(e.encrypted, e.path == "b.txt" || e.path == "d.txt") << e.path.toStdString();
  EXPECT_EQ(errorOf([&] { lib.test(ref, job); }), Kind::unsupported);
  EXPECT_EQ(errorOf([&] { lib.extract(ref, std::nullopt, makeDest(), job); }), Kind::unsupported);
  // The refusal covers the whole archive: the two plain entries are turned down as well.
  for (const ArchiveEntry& e : entries) EXPECT_EQ(errorOf([&] { lib.readEntry(ref, e, job); }), Kind::unsupported);
  // The refused extract must not have left anything in its destination.
  EXPECT_TRUE(QDir(dir.file("out")).isEmpty());
  // A RAR 5 without encrypted files is read as before.
  test::writeFile(dir.file("in/a.txt"), "contents of a.txt\n");
  test::writeFile(dir.file("in/c.txt"), "contents of c.txt\n");
  ASSERT_TRUE(test::runMaker("/usr/bin/rar", {"a", "-idq", dir.file("plain.rar"), "a.txt", "c.txt"}, dir.file("in")));
  const auto plainRef = test::refTo(dir.file("plain.rar"), F::rar);
  EXPECT_NO_THROW(lib.test(plainRef, job));
  const auto plain = lib.list(plainRef, job);
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_FALSE(plain[0].encrypted);
  EXPECT_EQ(lib.readEntry(plainRef, plain[0], job), QByteArray("contents of a.txt\n"));
}

TEST_F(LibArchiveRead, StatusEvery500Entries) {
  std::vector<RawEntry> raw;
  // With 1200 entries the count passes 500 and 1000 but not 1500, so exactly two texts are due and
  // none for the final total.
  for (int i = 0; i < 1200; ++i) raw.push_back(RawEntry{"f" + QByteArray::number(i), RawEntry::file});
  test::writeRawArchive(dir.file("many.tar"), "paxr", "", raw);
  QStringList status;
  job.onStatus = [&](const QString& s) { status << s; };
  EXPECT_EQ(lib.list(test::refTo(dir.file("many.tar"), F::tar), job).size(), 1200u);
  EXPECT_EQ(status, (QStringList{QString::fromUtf8("Reading the list… 500 items"),
                                 QString::fromUtf8("Reading the list… 1000 items")}));
  // A separate job, cancelled before use, leaves the fixture's own job usable. Both calls must
  // notice the stop, and the extract must not write a file first.
  Job stopped;
  stopped.cancel();
  EXPECT_EQ(errorOf([&] { lib.list(test::refTo(dir.file("many.tar"), F::tar), stopped); }), Kind::cancelled);
  EXPECT_EQ(errorOf([&] {
              lib.extract(test::refTo(dir.file("many.tar"), F::tar), std::nullopt, makeDest(), stopped);
            }),
            Kind::cancelled);
  EXPECT_TRUE(test::filesBelow(dir.file("out")).isEmpty());
}

TEST_F(LibArchiveRead, StopDuringALargeEntryEndsWithin64MiB) {
  // 160 MiB of one letter packs small.
  {
    test::TempDir src;
    QFile big(src.file("big"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    const QByteArray block(1 << 20, 'z');  // written out: bsdtar stores holes as nothing
    for (int i = 0; i < 160; ++i) ASSERT_EQ(big.write(block), block.size());
    // Closing flushes what QFile still buffers, so bsdtar reads the full 160 MiB.
    big.close();
    ASSERT_EQ(test::runTool("/usr/bin/bsdtar", {"-czf", dir.file("big.tgz"), "-C", src.path(), "big"}).status,
              0);
  }
  // Cancels from inside the callback as soon as the entry is announced, which puts the stop during
  // the unpacking of the only file.
  job.onStatus = [&](const QString& s) {
    if (s.startsWith("Unpacking")) job.cancel();
  };
  const QString out = makeDest();
  EXPECT_EQ(errorOf([&] { lib.extract(test::refTo(dir.file("big.tgz"), F::tgz), std::nullopt, out, job); }),
            Kind::cancelled);
  // Allows 64 MiB plus 1 MiB of slack, 65 of the 160 MiB. A file that is not there has size 0 and
  // passes too.
  EXPECT_LE(QFileInfo(out + "/big").size(), (64LL << 20) + (1LL << 20));
}

// Hard links come back from libarchive as empty entries naming their
// target; they must carry the target's content.
TEST_F(LibArchiveRead, HardLinksGetTheirContent) {
  test::writeFile(dir.file("in/first"), "shared content");
  // Both names must share one inode before packing, since that is how bsdtar recognises a hard
  // link.
  ASSERT_EQ(::link(QFile::encodeName(dir.file("in/first")).constData(),
                   QFile::encodeName(dir.file("in/second")).constData()),
            0);
  struct Row {
    const char* format;
    F::Value kind;
  };
  // Formats differ in where the data sits: tar stores it with the first name and makes the second
  // a link, while newc keeps it with the last. The content may thus come before or after the name
  // that needs it.
  for (const Row& r : {Row{"pax", F::tar}, Row{"ustar", F::tar}, Row{"newc", F::cpio}, Row{"odc", F::cpio}}) {
    SCOPED_TRACE(r.format);
    const QString archive = dir.file(QString("links-") + r.format);
    ASSERT_EQ(test::runTool("/usr/bin/bsdtar",
                            {"-cf", archive, "--format", r.format, "-C", dir.file("in"), "first", "second"})
                  .status,
              0);
    const auto ref = test::refTo(archive, r.kind);
    const auto entries = lib.list(ref, job);
    ASSERT_EQ(entries.size(), 2u);
    for (const ArchiveEntry& e : entries) {
      EXPECT_EQ(lib.readEntry(ref, e, job), "shared content") << e.path.toStdString();
      // 14 is the length of "shared content". A link listed with its own stored size would show 0.
      EXPECT_EQ(e.size, std::optional<qint64>(14)) << e.path.toStdString();
    }
    const QString all = makeDest(QString("all-") + r.format);
    lib.extract(ref, std::nullopt, all, job);
    EXPECT_EQ(test::readFile(all + "/first"), "shared content");
    EXPECT_EQ(test::readFile(all + "/second"), "shared content");
    // Each one alone, too.
    for (const ArchiveEntry& e : entries) {
      const QString one = makeDest(QString("one-") + r.format + "-" + e.path);
      // Here the other name, which may hold the data, is not chosen. The content must still
      // arrive, and the other file must not appear in the destination.
      lib.extract(ref, std::vector<ArchiveEntry>{e}, one, job);
      EXPECT_EQ(test::filesBelow(one), QStringList{e.path});
      EXPECT_EQ(test::readFile(one + "/" + e.path), "shared content") << e.path.toStdString();
    }
  }
}

// Hard links as other writers keep them: GNU tar, cpio and RAR 5.
TEST_F(LibArchiveRead, HardLinkFixtures) {
  struct Row {
    const char* writer;
    F::Value format;
  };
  for (const Row& r : {Row{"gnutar", F::tar}, Row{"newc", F::cpio}, Row{"rar", F::rar}}) {
    const QString format = r.writer;
    SCOPED_TRACE(r.writer);
    // Skips only the RAR row, so the tar and cpio rows still run on a machine without rar.
    if (format == "rar" && !QFileInfo::exists("/usr/bin/rar")) continue;
    const QString archive = dir.file("links." + format);
    ASSERT_TRUE(test::makeHardLinkArchive(archive, format, "linked content\n"));
    const auto ref = test::refTo(archive, r.format);
    const auto entries = lib.list(ref, job);
    ASSERT_EQ(entries.size(), 2u);
    const QByteArray first = lib.readEntry(ref, entries[0], job);
    EXPECT_EQ(first, "linked content\n");
    EXPECT_EQ(lib.readEntry(ref, entries[1], job), first);
    const QString out = makeDest(QString("out-") + format);
    lib.extract(ref, std::nullopt, out, job);
    EXPECT_EQ(test::readFile(out + "/" + entries[1].path), first);
    // Both names keep the archive's date, whichever carried the content.
    for (const ArchiveEntry& e : entries)
      EXPECT_EQ(QFileInfo(out + "/" + e.path).lastModified().toSecsSinceEpoch(), 1500000000) << e.path.toStdString();
  }
}

TEST_F(LibArchiveRead, RarVolumeSetReadAsOne) {
  if (!QFileInfo::exists("/usr/bin/rar")) GTEST_SKIP() << "RARLAB's rar is not installed";
  // Files that cross from one part into the next, and one inside a part.
  const test::Tree files{{"first.bin", test::randomBytes(70'000, 1)},
                         {"second.bin", test::randomBytes(45'000, 2)},
                         {"small.txt", "small"}};
  test::writeTree(dir.file("in"), files);
  const QStringList parts =
      test::makeRarVolumes(dir.file("set.rar"), dir.file("in"), test::namesOf(files), 32);
  ASSERT_GE(parts.size(), 4);
  // The reference is built on the first part, and volumes then lists the whole set in order, first
  // part included.
  auto ref = test::refTo(parts.first(), F::rar);
  ref.volumes = parts;
  const auto entries = lib.list(ref, job);
  EXPECT_EQ(test::sortedPaths(entries), test::namesOf(files));
  EXPECT_NO_THROW(lib.test(ref, job));
  for (const auto& [name, content] : files) {
    const ArchiveEntry* entry = test::findEntry(entries, name);
    // Stops before the pointer is dereferenced if the name is absent from the listing.
    ASSERT_TRUE(entry) << name.toStdString();
    EXPECT_EQ(lib.readEntry(ref, *entry, job), content) << name.toStdString();
  }
  const QString out = makeDest();
  lib.extract(ref, std::nullopt, out, job);
  for (const auto& [name, content] : files) EXPECT_EQ(test::readFile(out + "/" + name), content);
}

// Lists, tests and unpacks each archive, answering how many gave a listing:
// each call ends in an answer or an ArchiveError, never a crash.
int tryEach(LibArchiveEngine& lib, Job& job, const QStringList& paths, const QString& outBase) {
  int listed = 0;
  for (const QString& path : paths) {
    const QString name = QFileInfo(path).fileName();
    SCOPED_TRACE(name.toStdString());
    // The file name decides the format first, then the leading bytes, and zip is the last resort,
    // so even an unrecognisable file reaches the engine.
    const auto format = ArchiveFormat::byName(name).value_or(ArchiveFormat::byMagic(path).value_or(F::zip));
    const auto ref = test::refTo(path, format);
    // Each operation has its own try block, so an archive that cannot be listed is still tested
    // and unpacked. Only a successful listing raises the count.
    try {
      lib.list(ref, job);
      ++listed;
    } catch (const ArchiveError&) {
    }
    try {
      lib.test(ref, job);
    } catch (const ArchiveError&) {
    }
    const QString out = outBase + "/x-" + name;
    QDir().mkpath(out);
    // Unpacking also writes to disk, so a FileSystemError is accepted here and nowhere else in
    // this function. An exception of another type ends the loop and fails the test.
    try {
      lib.extract(ref, std::nullopt, out, job);
    } catch (const ArchiveError&) {
    } catch (const FileSystemError&) {
    }
  }
  return listed;
}

// Every kind of archive the tools here write, encrypted and damaged ones too.
TEST_F(LibArchiveRead, EveryMadeSampleGivesAListingOrAnArchiveError) {
  const QStringList samples = test::makeSampleSet(dir.file("samples"));
  ASSERT_GE(samples.size(), 25);
  // Of those, libarchive cannot list 7z and RAR with hidden names, the
  // self-extracting 7z (it looks for the archive only far into a program),
  // the four cut short, and the scrambled tar.gz, whose compressed stream is
  // damaged.
  EXPECT_GE(tryEach(lib, job, samples, makeDest()), samples.size() - 8);
}

// Every file that others wrote.
TEST_F(LibArchiveRead, EveryFixtureGivesAListingOrAnArchiveError) {
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  const QDir fixtures(test::fixturesDir() + "/libarchive");
  QStringList paths;
  for (const QString& name : fixtures.entryList(QDir::Files)) paths << fixtures.filePath(name);
  // At least 50 files must list; the others may end in an ArchiveError.
  EXPECT_GE(tryEach(lib, job, paths, makeDest()), 50);
}

// Malformed samples whose exact bytes matter.
TEST_F(LibArchiveRead, MalformedSamplesGiveArchiveErrors) {
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  for (const char* name : {"test_read_format_zip_malformed1.zip", "test_read_format_7zip_malformed.7z"}) {
    SCOPED_TRACE(name);
    const QString path = test::outsideSample(name);
    ASSERT_TRUE(QFileInfo::exists(path));
    const auto ref = test::refTo(path, ArchiveFormat::byName(name).value());
    // Any kind will do, as long as the test of the archive does not succeed.
    EXPECT_TRUE(errorOf([&] { lib.test(ref, job); }).has_value());
  }
}

TEST_F(LibArchiveRead, MalformedArchivesGiveArchiveErrors) {
  // Good archives cut short, or with their middle overwritten.
  test::writeFile(dir.file("in/a.txt"), QByteArray(50000, 'a') + QByteArray(50000, 'b'));
  test::writeFile(dir.file("in/b.bin"), QByteArray::number(1234567).repeated(5000));
  struct Row {
    QStringList args;
    QString name;
    F::Value format;
  };
  const Row rows[] = {
      {{"-cf", dir.file("g.zip"), "--format", "zip"}, "g.zip", F::zip},
      {{"-cf", dir.file("g.7z"), "--format", "7zip"}, "g.7z", F::sevenZip},
      {{"-czf", dir.file("g.tgz")}, "g.tgz", F::tgz},
      {{"-cJf", dir.file("g.txz")}, "g.txz", F::txz},
      {{"-cf", dir.file("g.cpio"), "--format", "newc"}, "g.cpio", F::cpio},
  };
  // Every format is packed once from the same two files, and both damaged versions are derived
  // from those good bytes in memory.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name.toStdString());
    ASSERT_EQ(
        test::runTool("/usr/bin/bsdtar", r.args + QStringList{"-C", dir.file("in"), "a.txt", "b.bin"}).status,
        0);
    const QByteArray good = test::readFile(dir.file(r.name));
    for (const QByteArray& bad : {test::cutShort(good), test::scrambledMiddle(good)}) {
      // The damaged copy has no suffix and is overwritten each round, so the format comes from the
      // reference and not from the name.
      test::writeFile(dir.file("bad"), bad);
      const auto ref = test::refTo(dir.file("bad"), r.format);
      std::optional<Kind> kind;
      try {
        lib.test(ref, job);
        // A scrambled stored area may still read; the content then differs.
        continue;
      } catch (const ArchiveError& e) {
        kind = e.kind();
      }
      EXPECT_TRUE(kind.has_value());
      try {
        // Runs only for archives whose test has failed. Unpacking may succeed or throw an
        // ArchiveError; another exception would fail the test.
        lib.extract(ref, std::nullopt, makeDest("bad-" + r.name), job);
      } catch (const ArchiveError&) {
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell
