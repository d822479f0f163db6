// The archives that the tests write byte by byte are what the real tools
// read: otherwise every test built on them would show nothing.
#include <gtest/gtest.h>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TarBuilder.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "model/Run.h"

namespace tarnwell {
namespace {

// Feeds `input` to the tool's standard input, which is how a password reaches 7zz in these tests
// without being an argument.
Run::Output runWith(const QString& tool, const QStringList& args, const QByteArray& input = {}) {
  return Run::run(tool, args, std::nullopt, Run::Sink::capture(), nullptr, input);
}

TEST(FixtureMakers, CrcIsTheStandardOne) {
  // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The empty input gives
  // 0, which is what an empty entry must carry.
  EXPECT_EQ(test::ZipBuilder::crc32("123456789"), 0xCBF43926u);
  EXPECT_EQ(test::ZipBuilder::crc32(""), 0u);
}

TEST(FixtureMakers, ZipsOfTheBuilderAreReadByTheRealTools) {
  test::TempDir dir;
  // 15 bytes repeated 200 times make 3000 bytes, repetitive enough for deflate to have real work.
  const QByteArray text = QByteArray("a line of text\n").repeated(200);
  struct Row {
    const char* name;
    bool deflate;
    bool encrypt;
  };
  // The four rows are all combinations of the two flags, so a fault in one shows up apart from the
  // other.
  for (const Row& r : {Row{"stored.zip", false, false}, Row{"deflated.zip", true, false},
                       Row{"zipcrypto-stored.zip", false, true}, Row{"zipcrypto.zip", true, true}}) {
    SCOPED_TRACE(r.name);
    test::ZipBuilder zip;
    zip.deflate(r.deflate);
    if (r.encrypt) zip.zipCrypto("s3cret");
    zip.folder("docs").file("docs/text.txt", text).file("empty.txt", "").symlink("link", "docs/text.txt");
    const QString archive = dir.file(r.name);
    zip.write(archive);
    // 7-Zip checks every CRC; the password goes on its standard input.
    const Run::Output tested = runWith("/usr/bin/7zz", {"t", archive}, r.encrypt ? "s3cret\n" : "");
    EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
    EXPECT_TRUE(tested.text().contains("Everything is Ok")) << tested.text().toStdString();
    const Run::Output listed = runWith("/usr/bin/bsdtar", {"-tvf", archive});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    // The arrow with its target shows that the entry was read as a link and not as a small file
    // holding the link text.
    EXPECT_TRUE(listed.text().contains("link -> docs/text.txt")) << listed.text().toStdString();
    EXPECT_TRUE(listed.text().contains("docs/text.txt\n")) << listed.text().toStdString();
    // bsdtar is given no password here, so content is compared for the unencrypted archives only.
    // For the others the 7zz test above has checked it.
    if (!r.encrypt) {
      EXPECT_EQ(runWith("/usr/bin/bsdtar", {"-xOf", archive, "docs/text.txt"}).out, text);
    }
  }
}

TEST(FixtureMakers, ZipCryptoRefusesTheWrongPasswordsAtItsCheckByte) {
  test::TempDir dir;
  const QString archive = dir.file("z.zip");
  test::ZipBuilder().zipCrypto("right").file("a.txt", "content a").file("b.txt", "content b").write(archive);
  // A wrong password slips past a one-byte check about once in 256 tries. These four stay refused
  // from run to run because the builder gives the same bytes for the same calls, which the end of
  // this test checks.
  for (const char* wrong : {"wrong", "nope", "bad", "x"}) {
    SCOPED_TRACE(wrong);
    const Run::Output out = runWith("/usr/bin/7zz", {"t", archive}, QByteArray(wrong) + '\n');
    EXPECT_NE(out.status, 0);
    // Refused at the check byte, not found out later by the CRC ("CRC Failed
    // in encrypted file. Wrong password?").
    const QString said = out.text() + out.err;
    EXPECT_TRUE(said.contains("ERROR: Wrong password : a.txt")) << said.toStdString();
    EXPECT_FALSE(said.contains("CRC Failed")) << said.toStdString();
  }
  // The right password must open the same archive, or the refusals above could come from a broken
  // file.
  EXPECT_EQ(runWith("/usr/bin/7zz", {"t", archive}, "right\n").status, 0);
  // The same calls give the same bytes.
  EXPECT_EQ(
      test::ZipBuilder().zipCrypto("right").file("a.txt", "content a").file("b.txt", "content b").bytes(),
      test::readFile(archive));
}

TEST(FixtureMakers, TarsOfTheBuilderAreReadByTheRealTools) {
  test::TempDir dir;
  const QString archive = dir.file("t.tar");
  // 30 times 5 bytes plus 8 make a name of 158 bytes, more than the 100 bytes of a tar header's
  // name field, so the builder has to store it in another way.
  const QByteArray longName = QByteArray("deep/").repeated(30) + "file.txt";
  test::TarBuilder()
      .folder("docs")
      .file("docs/a.txt", "aaa")
      .file(longName, QByteArray(1000, 'x'))
      .symlink("dotdot", "..")
      .file("dotdot/escaped.txt", "escaped")
      .hardLink("docs/b.txt", "docs/a.txt")
      .write(archive);
  // Two separate readers must agree on the listing. The archive is listed rather than unpacked, so
  // the entry placed behind the ".." link is not written to disk.
  for (const char* tool : {"/usr/bin/bsdtar", "/usr/bin/tar"}) {
    SCOPED_TRACE(tool);
    const Run::Output listed = runWith(tool, {"-tvf", archive});
    EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    const QString text = listed.text();
    EXPECT_TRUE(text.contains("dotdot -> ..")) << text.toStdString();
    EXPECT_TRUE(text.contains("dotdot/escaped.txt")) << text.toStdString();
    EXPECT_TRUE(text.contains("docs/b.txt link to docs/a.txt")) << text.toStdString();
    EXPECT_TRUE(text.contains(QString::fromLatin1(longName))) << text.toStdString();
  }
  // With -O the content goes to standard output, so no file is made here either.
  EXPECT_EQ(runWith("/usr/bin/bsdtar", {"-xOf", archive, "docs/a.txt"}).out, "aaa");
}

}  // namespace
}  // namespace tarnwell
