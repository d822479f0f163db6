/*
 * Checks how an archive's format is told from its stored id, its file name and its first bytes.
 * The table test pins the properties of each format in case order, and the name tests cover
 * extensions and the base name left once they are dropped. The content tests write small files
 * with a signature at a chosen offset, then turn to archives made by real programs, and end with
 * paths that are no readable regular file. Files are made afresh in a temporary folder, and most
 * answers are compared as text through one helper.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <future>

#include "FixtureMakers.h"
#include "TestSupport.h"
#include "model/ArchiveFormat.h"

using namespace tarnwell;

namespace {

// Turns an answer into text so that a failed comparison prints a readable id. "none" is no
// format's stored id, so it cannot be mistaken for a match.
std::string show(std::optional<ArchiveFormat> f) {
  return f ? f->rawValue().toStdString() : "none";
}

// Bytes of the given length, all 'x' except `magic` at `offset`.
QByteArray withMagic(const QByteArray& magic, int offset, int length) {
  // The result has exactly `length` bytes, as the signature replaces as many fillers as it has
  // bytes. If it would not fit whole it is left out altogether: 5 bytes at offset 257 need a
  // length of at least 262.
  QByteArray bytes(length, 'x');
  if (offset + magic.size() <= length) bytes.replace(offset, magic.size(), magic);
  return bytes;
}

// True only for a program that started, ended by itself within 60 seconds and returned 0. The kind
// of exit is tested before the code, which means nothing after a crash. The program's error output
// goes to the test's own, so a failure can be explained.
bool run(const QString& program, const QStringList& args, const QString& folder) {
  QProcess p;
  p.setWorkingDirectory(folder);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

}  // namespace

// ---- The table of formats ----------------------------------------------------

TEST(ArchiveFormat, EveryCaseHasItsStoredIdNameTypeAndExtensions) {
  struct Row {
    ArchiveFormat format;
    const char* raw;
    const char* display;
    const char* mime;
    QStringList extensions;
  };
  // The rows must stand in the order of ArchiveFormat::all(), because the loop pairs the two by
  // index. A format added there needs a row at the same place here.
  const Row rows[] = {
      {ArchiveFormat::zip, "zip", "ZIP", "application/zip", {"zip", "zipx", "jar"}},
      {ArchiveFormat::sevenZip, "7z", "7z", "application/x-7z-compressed", {"7z"}},
      {ArchiveFormat::rar, "rar", "RAR", "application/vnd.rar", {"rar"}},
      {ArchiveFormat::tar, "tar", "TAR", "application/x-tar", {"tar"}},
      {ArchiveFormat::tgz, "tgz", "TAR.GZ", "application/x-compressed-tar", {"tar.gz", "tgz"}},
      {ArchiveFormat::tbz2,
       "tbz2",
       "TAR.BZ2",
       "application/x-bzip-compressed-tar",
       {"tar.bz2", "tbz2", "tbz"}},
      {ArchiveFormat::txz, "txz", "TAR.XZ", "application/x-xz-compressed-tar", {"tar.xz", "txz"}},
      {ArchiveFormat::gz, "gz", "GZ (one file)", "application/gzip", {"gz"}},
      {ArchiveFormat::bz2, "bz2", "BZ2 (one file)", "application/x-bzip", {"bz2"}},
      {ArchiveFormat::xz, "xz", "XZ (one file)", "application/x-xz", {"xz"}},
      {ArchiveFormat::iso, "iso", "ISO disk image", "application/x-cd-image", {"iso"}},
      {ArchiveFormat::cab, "cab", "CAB", "application/vnd.ms-cab-compressed", {"cab"}},
      {ArchiveFormat::cpio, "cpio", "CPIO", "application/x-cpio", {"cpio"}},
      {ArchiveFormat::xar, "xar", "XAR", "application/x-xar", {"xar", "pkg"}},
      {ArchiveFormat::lha, "lha", "LHA / LZH", "application/x-lha", {"lzh", "lha"}},
      {ArchiveFormat::arj, "arj", "ARJ", "application/x-arj", {"arj"}},
  };
  // An assertion that ends the test, since with unequal lengths the loop could index past the end
  // of all().
  ASSERT_EQ(ArchiveFormat::all().size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.raw);
    EXPECT_EQ(ArchiveFormat::all()[i], r.format);  // case order
    EXPECT_EQ(r.format.rawValue(), r.raw);
    EXPECT_EQ(r.format.displayName(), QString::fromUtf8(r.display));
    EXPECT_EQ(r.format.mimeType(), r.mime);
    EXPECT_EQ(r.format.extensions(), r.extensions);
    // Expected values for the two yes-or-no properties are worked out here rather than kept in the
    // rows. A new format is thus expected to be neither a single file nor protected by a password
    // until it is named in these conditions.
    const bool single =
        r.format == ArchiveFormat::gz || r.format == ArchiveFormat::bz2 || r.format == ArchiveFormat::xz;
    EXPECT_EQ(r.format.isSingleFile(), single);
    const bool password = r.format == ArchiveFormat::zip || r.format == ArchiveFormat::sevenZip ||
                          r.format == ArchiveFormat::rar;
    EXPECT_EQ(r.format.takesPassword(), password);
    // Completes the round trip: the id a format gives out must lead back to that same format.
    EXPECT_EQ(ArchiveFormat::fromRawValue(r.raw), r.format);
  }
}

// Ids are looked up without trimming, folding of case or any help from extensions. "tar.gz", "lzh"
// and "jar" are extensions of known formats, and "sevenZip" is the name used in code, yet none of
// them is a stored id.
TEST(ArchiveFormat, StoredIdsMatchExactly) {
  for (const char* text : {"7Z", "sevenZip", "ZIP", "tar.gz", "", " zip", "zip ", "lzh", "jar"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(ArchiveFormat::fromRawValue(text));
  }
  EXPECT_EQ(ArchiveFormat::fromRawValue("7z"), ArchiveFormat::sevenZip);
}

// ---- Detection by name ---------------------------------------------------------

TEST(ArchiveFormat, ByNameTakesTheLongestMatchingExtensionAnyCase) {
  // a.tar.bz2 ends in both .bz2 and .tar.bz2, and the longer one must win, or a compressed tar
  // would pass for a single file. The dot is part of the match, so "zip" and "archive_zip" give
  // none, while ".zip" matches with nothing before its dot. An extension counts only at the very
  // end, which rules out x.tar.gz.part.
  const std::pair<const char*, std::optional<ArchiveFormat>> cases[] = {
      {"ARCHIVE.ZIP", ArchiveFormat::zip},
      {"archive.Zip", ArchiveFormat::zip},
      {"archive.zip", ArchiveFormat::zip},
      {"lib.jar", ArchiveFormat::zip},
      {"big.zipx", ArchiveFormat::zip},
      {"Photos.TAR.GZ", ArchiveFormat::tgz},
      {"x.tgz", ArchiveFormat::tgz},
      {"x.gz", ArchiveFormat::gz},
      {"a.tar.bz2", ArchiveFormat::tbz2},
      {"a.tbz", ArchiveFormat::tbz2},
      {"a.tbz2", ArchiveFormat::tbz2},
      {"a.bz2", ArchiveFormat::bz2},
      {"a.tar.xz", ArchiveFormat::txz},
      {"a.txz", ArchiveFormat::txz},
      {"a.xz", ArchiveFormat::xz},
      {"a.tar", ArchiveFormat::tar},
      {"Setup.pkg", ArchiveFormat::xar},
      {"a.xar", ArchiveFormat::xar},
      {"a.7z", ArchiveFormat::sevenZip},
      {"a.rar", ArchiveFormat::rar},
      {"disc.iso", ArchiveFormat::iso},
      {"a.cab", ArchiveFormat::cab},
      {"a.cpio", ArchiveFormat::cpio},
      {"old.LZH", ArchiveFormat::lha},
      {"old.lha", ArchiveFormat::lha},
      {"a.arj", ArchiveFormat::arj},
      {"a.b.c.zip", ArchiveFormat::zip},
      {"tar.gz", ArchiveFormat::gz},  // "tar" is the name, not an extension
      {".zip", ArchiveFormat::zip},
      {"notes.txt", std::nullopt},
      {"Movie.MP4", std::nullopt},
      {"zip", std::nullopt},
      {"ZIP", std::nullopt},
      {"archive_zip", std::nullopt},
      {"x.tar.gz.part", std::nullopt},
      {"a.zip.", std::nullopt},
      {"", std::nullopt},
      {".", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(show(ArchiveFormat::byName(QString::fromUtf8(name))), show(expected));
  }
}

TEST(ArchiveFormat, BaseNameDropsTheArchiveExtensionKeepingCase) {
  // The folder goes first, so dots in folder names play no part. Then an archive extension is
  // dropped whole, or else the last ordinary one, as in x.tar.gz.part, which keeps x.tar.gz. If an
  // archive extension was all there was, the name becomes "Archive"; a leading dot as in .hidden
  // and a trailing one as in "name." take nothing away.
  const std::pair<const char*, const char*> cases[] = {
      {"Photos.tar.gz", "Photos"},
      {"Photos.TGZ", "Photos"},
      {"Photos.TAR.GZ", "Photos"},
      {"a.b.zip", "a.b"},
      {"report.txt", "report"},
      {"README", "README"},
      {".zip", "Archive"},
      {".tar.gz", "Archive"},
      {"x.tar.gz.part", "x.tar.gz"},
      {"Backup.TaR.Bz2", "Backup"},
      {"lib.jar", "lib"},
      {"Setup.pkg", "Setup"},
      {"/some/folder/Data.tar.xz", "Data"},
      {"/some/folder.zip/inner.7z", "inner"},
      {"/some/folder.d/README", "README"},
      {"name.", "name."},
      {".hidden", ".hidden"},
      {"Ünïcödé.tar.gz", "Ünïcödé"},
  };
  for (const auto& [path, expected] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(ArchiveFormat::baseName(QString::fromUtf8(path)), QString::fromUtf8(expected));
  }
}

// ---- Detection by content --------------------------------------------------------

TEST(ArchiveFormat, ByMagicMatchesEachSignatureAtItsOffset) {
  struct Case {
    const char* name;
    QByteArray magic;
    int offset;
    ArchiveFormat expected;
  };
  // Signatures with unprintable bytes are given with their lengths, which matters for xz: its
  // sixth byte is zero, and without the length the array would stop at five. Its literal is also
  // split after \xFD, because the 7 that follows would otherwise be read as part of the hex
  // number.
  const Case cases[] = {
      {"zip local", QByteArray("PK\x03\x04", 4), 0, ArchiveFormat::zip},
      {"zip end", QByteArray("PK\x05\x06", 4), 0, ArchiveFormat::zip},
      {"zip spanned", QByteArray("PK\x07\x08", 4), 0, ArchiveFormat::zip},
      {"7z", QByteArray("7z\xBC\xAF\x27\x1C", 6), 0, ArchiveFormat::sevenZip},
      {"rar", QByteArray("Rar!\x1A\x07", 6), 0, ArchiveFormat::rar},
      {"tar", QByteArray("ustar"), 257, ArchiveFormat::tar},
      {"gz", QByteArray("\x1F\x8B", 2), 0, ArchiveFormat::gz},
      {"bz2", QByteArray("BZh"), 0, ArchiveFormat::bz2},
      {"xz",
       QByteArray("\xFD"
                  "7zXZ\x00",
                  6),
       0, ArchiveFormat::xz},
      {"cab", QByteArray("MSCF"), 0, ArchiveFormat::cab},
      {"xar", QByteArray("xar!"), 0, ArchiveFormat::xar},
      {"cpio odc", QByteArray("070707"), 0, ArchiveFormat::cpio},
      {"cpio newc", QByteArray("070701"), 0, ArchiveFormat::cpio},
      {"cpio crc", QByteArray("070702"), 0, ArchiveFormat::cpio},
      {"arj", QByteArray("\x60\xEA", 2), 0, ArchiveFormat::arj},
      {"iso", QByteArray("CD001"), 32769, ArchiveFormat::iso},
      {"lha", QByteArray("-lh"), 2, ArchiveFormat::lha},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The end of the signature is the least a file must hold: 257 + 5 = 262 bytes for tar, 32769 +
    // 5 = 32774 for ISO. For LHA this gives 2 + 3 = 5, which is not enough, hence the exception
    // below.
    const int needed = c.offset + int(c.magic.size());
    // Exactly long enough (LHA needs 7 bytes), and a big file.
    const int shortest = c.expected == ArchiveFormat::lha ? 7 : needed;
    const QString exact = dir.file("exact.bin");
    test::writeFile(exact, withMagic(c.magic, c.offset, shortest));
    EXPECT_EQ(show(ArchiveFormat::byMagic(exact)), show(c.expected));
    const QString big = dir.file("big.bin");
    // A file much longer than the signature needs must give the same answer, so trailing data
    // plays no part.
    test::writeFile(big, withMagic(c.magic, c.offset, 100000));
    EXPECT_EQ(show(ArchiveFormat::byMagic(big)), show(c.expected));
    // One byte short of the signature (or of 7 bytes for LHA) is no match.
    const QString cut = dir.file("cut.bin");
    // Cutting the finished bytes leaves the beginning of the signature in the file, so a partial
    // match is really tried. For LHA the six bytes left still hold all of "-lh", and the length
    // alone must refuse them.
    test::writeFile(cut, withMagic(c.magic, c.offset, shortest).left(shortest - 1));
    EXPECT_EQ(show(ArchiveFormat::byMagic(cut)), "none");
  }
}

TEST(ArchiveFormat, ByMagicReadsEnoughForIsoAndLhaAndNoMore) {
  test::TempDir dir;
  const QString iso = dir.file("iso.bin");
  // The ISO signature takes up offsets 32769 to 32773, so 32774 bytes are the shortest file that
  // can hold it.
  test::writeFile(iso, withMagic("CD001", 32769, 32774));
  EXPECT_EQ(show(ArchiveFormat::byMagic(iso)), "iso");
  test::writeFile(iso, withMagic("CD001", 32769, 32773));
  EXPECT_EQ(show(ArchiveFormat::byMagic(iso)), "none");

  const QString lha = dir.file("lha.bin");
  // The explicit lengths are needed because the bytes begin with zeros, where a plain C string
  // would end at once. Six bytes hold "-lh5" without its closing dash; the seventh completes it.
  test::writeFile(lha, QByteArray("\x00\x00-lh5", 6));
  EXPECT_EQ(show(ArchiveFormat::byMagic(lha)), "none");
  test::writeFile(lha, QByteArray("\x00\x00-lh5-", 7));
  EXPECT_EQ(show(ArchiveFormat::byMagic(lha)), "lha");

  // Signatures beyond the 32,784 bytes read are never seen.
  const QString far = dir.file("far.bin");
  test::writeFile(far, withMagic("CD001", 32784, 40000));
  EXPECT_EQ(show(ArchiveFormat::byMagic(far)), "none");
}

// Each file here carries two or more signatures at offsets that don't overlap, so only the order
// of the tests decides. The order is pinned for these pairs: ZIP before tar and ISO, tar before
// gzip, bzip2 before ISO, and ARJ before LHA. Moving a test past its partner changes an answer
// here.
TEST(ArchiveFormat, ByMagicTakesTheFirstTestThatMatches) {
  test::TempDir dir;
  const QString f = dir.file("both.bin");
  // A ZIP signature wins over a tar header and an ISO descriptor.
  QByteArray bytes = withMagic("CD001", 32769, 40000);
  // The replacements have the same length as what they cover, so the ISO signature stays at 32769
  // and all three are present at once.
  bytes.replace(0, 4, QByteArray("PK\x03\x04", 4));
  bytes.replace(257, 5, "ustar");
  test::writeFile(f, bytes);
  EXPECT_EQ(show(ArchiveFormat::byMagic(f)), "zip");
  // A tar header wins over gzip's two bytes at the start.
  bytes = withMagic("ustar", 257, 1024);
  bytes.replace(0, 2, QByteArray("\x1F\x8B", 2));
  test::writeFile(f, bytes);
  EXPECT_EQ(show(ArchiveFormat::byMagic(f)), "tar");
  // bzip2 wins over an ISO descriptor; LHA is tried last.
  bytes = withMagic("CD001", 32769, 33000);
  bytes.replace(0, 3, "BZh");
  test::writeFile(f, bytes);
  EXPECT_EQ(show(ArchiveFormat::byMagic(f)), "bz2");
  // ARJ's two bytes fill exactly the two that precede LHA's "-lh" at offset 2. With 11 bytes the
  // file is also long enough for LHA, so it would match if it were tried first.
  test::writeFile(f, QByteArray("\x60\xEA-lh5-xxxx", 11));
  EXPECT_EQ(show(ArchiveFormat::byMagic(f)), "arj");
}

// Real archives test the signatures together with whatever the writers put around them. bsdtar
// must be on the PATH, since a run that fails ends the test.
TEST(ArchiveFormat, ByMagicKnowsArchivesMadeByTheTools) {
  test::TempDir dir;
  test::writeFile(dir.file("in/a.txt"), "hello\n");
  test::writeFile(dir.file("in/sub/b.txt"), QByteArray(5000, 'b'));
  struct Case {
    const char* output;
    QStringList args;
    const char* expected;
  };
  // Each list ends with an option that takes the output file, so the path must be the next
  // argument. Compressed tars are expected as gz, bz2 and xz, not tgz, tbz2 and txz: the first
  // bytes show the compression, and the tar header inside it is not visible without unpacking.
  const Case cases[] = {
      {"plain.tar", {"--format", "ustar", "-cf"}, "tar"},
      {"pax.tar", {"--format", "pax", "-cf"}, "tar"},
      {"data.bin", {"-czf"}, "gz"},  // a gzip-compressed tar by content
      {"data.tbz", {"-cjf"}, "bz2"},
      {"data.txz", {"-cJf"}, "xz"},
      {"a.zip", {"--format", "zip", "-cf"}, "zip"},
      {"a.7z", {"--format", "7zip", "-cf"}, "7z"},
      {"odc.cpio", {"--format", "odc", "-cf"}, "cpio"},
      {"newc.cpio", {"--format", "newc", "-cf"}, "cpio"},
      {"a.iso", {"--format", "iso9660", "-cf"}, "iso"},
      {"a.xar", {"--format", "xar", "-cf"}, "xar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    // The -C option makes bsdtar pack the contents of "in" from within that folder, while the
    // archive itself is written outside it and so cannot end up packing itself.
    ASSERT_TRUE(
        run("bsdtar", c.args + QStringList{dir.file(c.output), "-C", dir.file("in"), "."}, dir.path()));
    EXPECT_EQ(show(ArchiveFormat::byMagic(dir.file(c.output))), c.expected);
  }

  // An empty ZIP is only its end record.
  test::writeFile(dir.file("empty.zip"), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
  // This file has 4 + 18 = 22 bytes, the size of an end record without a comment. It has no local
  // header, so the match must come from the end record's own signature.
  EXPECT_EQ(show(ArchiveFormat::byMagic(dir.file("empty.zip"))), "zip");
  // A single gzip'd file.
  test::writeFile(dir.file("one.txt"), "one\n");
  // gzip's -k keeps one.txt and writes one.txt.gz beside it.
  ASSERT_TRUE(run("gzip", {"-k", "one.txt"}, dir.path()));
  EXPECT_EQ(show(ArchiveFormat::byMagic(dir.file("one.txt.gz"))), "gz");
}

TEST(ArchiveFormat, ByMagicKnowsArchivesMadeByOtherPrograms) {
  test::TempDir dir;
  test::writeFile(dir.file("in/a.txt"), "a");
  ASSERT_TRUE(test::makeCab(dir.file("made.cab"), dir.file("in"), {"a.txt"}));
  ASSERT_TRUE(test::makeIso(dir.file("made.iso"), dir.file("in")));
  std::vector<std::pair<QString, const char*>> files = {{"made.cab", "cab"}, {"made.iso", "iso"}};
  // rar is not installed everywhere, so its case is added when the program is found. The CAB and
  // ISO cases are required.
  if (QFile::exists("/usr/bin/rar")) {
    ASSERT_TRUE(test::makePartlyEncryptedRar(dir.file("made.rar"), "pw"));
    files.push_back({"made.rar", "rar"});
  }
  // The new names, such as unnamed-cab, contain no dot and therefore no extension. Renaming is
  // asserted, because a missing file would also answer "none" and hide the real cause.
  for (const auto& [name, expected] : files) {
    SCOPED_TRACE(name.toStdString());
    // Named so that only the content can tell.
    ASSERT_TRUE(QFile::rename(dir.file(name), dir.file("unnamed-" + QString(expected))));
    EXPECT_EQ(show(ArchiveFormat::byMagic(dir.file("unnamed-" + QString(expected)))), expected);
  }
}

// Formats that no tool here writes any more: RAR 4 and LHA.
TEST(ArchiveFormat, ByMagicKnowsArchivesOfOlderWriters) {
  SKIP_WITHOUT_OUTSIDE_SAMPLES();
  const std::pair<const char*, const char*> files[] = {
      {"test_read_format_rar.rar", "rar"},
      {"test_read_format_lha_lh6.lzh", "lha"},
  };
  for (const auto& [name, expected] : files) {
    SCOPED_TRACE(name);
    const QString path = test::outsideSample(name);
    // byMagic gives the same answer for a missing file as for an unknown one, so the sample's
    // presence is settled first.
    ASSERT_TRUE(QFile::exists(path));
    EXPECT_EQ(show(ArchiveFormat::byMagic(path)), expected);
  }
}

// None of these may throw or hang: a missing path, a folder, two devices, an empty path and an
// empty file all simply give no format. /dev/zero can be opened and read without ever reaching an
// end.
TEST(ArchiveFormat, ByMagicAnswersNoneForWhatIsNoReadableRegularFile) {
  test::TempDir dir;
  EXPECT_FALSE(ArchiveFormat::byMagic(dir.file("missing.zip")));
  EXPECT_FALSE(ArchiveFormat::byMagic(dir.path()));
  EXPECT_FALSE(ArchiveFormat::byMagic("/dev/zero"));
  EXPECT_FALSE(ArchiveFormat::byMagic("/dev/null"));
  EXPECT_FALSE(ArchiveFormat::byMagic(""));
  test::writeFile(dir.file("empty"), "");
  EXPECT_FALSE(ArchiveFormat::byMagic(dir.file("empty")));

  // A link to a ZIP is read through; a dangling link is none.
  test::writeFile(dir.file("real.zip"), QByteArray("PK\x03\x04", 4) + QByteArray(40, '\0'));
  // The link has a target with a ZIP signature followed by zeros, which is enough, as only the
  // signature is looked at and not the rest of the header.
  ASSERT_TRUE(QFile::link(dir.file("real.zip"), dir.file("link.zip")));
  EXPECT_EQ(show(ArchiveFormat::byMagic(dir.file("link.zip"))), "zip");
  // A symbolic link may be made to a target that does not exist, so creating it succeeds and only
  // reading through it fails.
  ASSERT_TRUE(QFile::link(dir.file("gone.zip"), dir.file("dangling.zip")));
  EXPECT_FALSE(ArchiveFormat::byMagic(dir.file("dangling.zip")));
}

// Opening a FIFO for reading normally waits until someone opens it for writing, which here nobody
// does. The answer must come without such a wait, both for the FIFO itself and for a link that
// leads to it.
TEST(ArchiveFormat, ByMagicOfAFifoAnswersAtOnceWithoutWaitingForAWriter) {
  test::TempDir dir;
  const QString fifo = dir.file("pipe.zip");
  // Mode 0600 lets this user read the FIFO, so "none" cannot come merely from a refused open.
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  ASSERT_TRUE(QFile::link(fifo, dir.file("link-to-pipe")));
  for (const QString& path : {fifo, dir.file("link-to-pipe")}) {
    SCOPED_TRACE(path.toStdString());
    // The call runs on a thread of its own so that the test can notice when it hangs.
    // std::launch::async is needed: a deferred call would not start until get(), and wait_for
    // would report it as not ready. The path is copied into the lambda, so the thread does not
    // depend on the loop's variable.
    auto answer = std::async(std::launch::async, [path] { return ArchiveFormat::byMagic(path); });
    // Not a measure of speed: a blocked open would never return at all.
    if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // Records the failure without leaving the test, since the blocked thread must still be
      // released. The future's destructor waits for that thread, so returning at this point would
      // hang as well.
      ADD_FAILURE() << "byMagic blocked on a FIFO";
      // Unblock it with a writer so the test can end.
      QFile writer(fifo);
      (void)writer.open(QIODevice::WriteOnly);
    }
    // get() waits for the thread to finish, so no call is still running when the next path is
    // tried or the temporary folder goes away.
    EXPECT_FALSE(answer.get());
  }
}
