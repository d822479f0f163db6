// A change writes as the archive is compressed and encrypted: the method's
// default level where it is compressed, stored where every file is stored,
// the ZIP encryption its entries have; never the level or the encryption
// last chosen for a new archive.
#include <QFileInfo>

#include "SessionTestSupport.h"
#include "formats/zip/ZipDirectory.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/ChangeOptions.h"

namespace tarnwell::test {
namespace {

using F = ArchiveFormat;
using Enc = Prefs::ZipEncryption;
using ChangeOptions::Stored;

// Runs forChange on made-up settings and needs no archive on disk. The result takes its level from
// the format and from whether the archive is compressed: a tgz with 0 or 9 in the settings gets 6
// both times, a tbz2 gets 9, and an uncompressed 7z gets 0 although the settings say 9.
TEST(ChangeOptionsRules, TheArchivesCompressionAndEncryptionWin) {
  const struct {
    F format;
    // First whether the archive is compressed, then its ZIP encryption. With {} the setting
    // decides: the zip row set to zipCrypto keeps zipCrypto, while a row whose archive has aes256
    // gets aes256 over the same setting.
    Stored stored;
    int level;  // in the settings
    Enc setting;
    int wantLevel;
    Enc wantEncryption;
  } rows[] = {
      {F::tgz, {true, {}}, 0, Enc::aes256, 6, Enc::aes256},
      {F::tgz, {true, {}}, 9, Enc::aes256, 6, Enc::aes256},
      {F::tbz2, {true, {}}, 0, Enc::aes256, 9, Enc::aes256},
      {F::txz, {true, {}}, 1, Enc::aes256, 6, Enc::aes256},
      {F::sevenZip, {true, {}}, 0, Enc::aes256, 6, Enc::aes256},
      {F::sevenZip, {false, {}}, 9, Enc::aes256, 0, Enc::aes256},
      {F::zip, {false, {}}, 6, Enc::aes256, 0, Enc::aes256},
      {F::zip, {true, Enc::zipCrypto}, 0, Enc::aes256, 6, Enc::zipCrypto},
      {F::zip, {true, Enc::aes256}, 6, Enc::zipCrypto, 6, Enc::aes256},
      {F::zip, {true, {}}, 6, Enc::zipCrypto, 6, Enc::zipCrypto},
      {F::rar, {true, {}}, 0, Enc::aes256, 6, Enc::aes256},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.format.rawValue().toStdString() + " level " + std::to_string(row.level));
    CreateOptions settings;
    settings.level = row.level;
    settings.zipEncryption = row.setting;
    const CreateOptions got = ChangeOptions::forChange(settings, row.format, row.stored);
    EXPECT_EQ(got.level, row.wantLevel);
    EXPECT_EQ(got.zipEncryption, row.wantEncryption);
    // Puts the two fields that may differ back to the settings' values, so that one comparison of
    // the whole struct covers the remaining options.
    CreateOptions rest = got;
    rest.level = settings.level;
    rest.zipEncryption = settings.zipEncryption;
    EXPECT_EQ(rest, settings) << "nothing else changes";
  }
}

class ChangeOptionsOf : public SessionTest {
protected:
  // Runs of one byte shrink well, so zip deflates them at its default level; it stores a file that
  // deflating would not make smaller.
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("src/a.txt"), QByteArray(5000, 'a'));
    writeFile(dir.file("src/b.txt"), QByteArray(5000, 'b'));
    writeFile(dir.file("new.txt"), QByteArray(8000, 'n'));
  }
  // Loads the archive in a session of its own, so the answer comes from the file on disk and no
  // state passes from one row to the next.
  Stored of(const QString& archive) {
    ArchiveSession s(archive);
    s.load(job);
    return ChangeOptions::of(s.ref());
  }
  // zip at its terminal takes the password twice on standard input.
  void zip(const QStringList& args) {
    const Run::Output out = Run::run("/usr/bin/zip", args, dir.file("src"), Run::Sink::capture(), nullptr,
                                     QByteArray("secret\nsecret\n"));
    // A failed ASSERT here leaves only this helper; the calling test runs on and fails again at
    // its own checks.
    ASSERT_EQ(out.status, 0) << out.text().toStdString();
  }
  TempDir dir;
  Job job;
};

TEST_F(ChangeOptionsOf, WhatTheArchiveShows) {
  const QString sevenZip = *Run::findTool({"7zz"}, std::nullopt, false);
  zip({"-q", "-0", dir.file("stored.zip"), "a.txt", "b.txt"});
  zip({"-q", dir.file("deflated.zip"), "a.txt", "b.txt"});
  zip({"-q", "-P", "secret", dir.file("zipcrypto.zip"), "a.txt", "b.txt"});
  // Without -mem=AES256, 7-Zip would encrypt a ZIP with ZipCrypto, and this archive would be no
  // different from zipcrypto.zip.
  runOK(sevenZip, {"a", "-tzip", "-psecret", "-mem=AES256", dir.file("aes.zip"), "a.txt", "b.txt"},
        dir.file("src"));
  // One file of each.
  zip({"-q", "-P", "secret", dir.file("mixed.zip"), "a.txt"});
  // Has to follow the zip call: 7zz adds b.txt to the existing archive and leaves a.txt under
  // ZipCrypto. With two kinds inside, the row below wants no encryption named.
  runOK(sevenZip, {"a", "-tzip", "-psecret", "-mem=AES256", dir.file("mixed.zip"), "b.txt"}, dir.file("src"));
  runOK(sevenZip, {"a", dir.file("packed.7z"), "a.txt", "b.txt"}, dir.file("src"));
  runOK("/usr/bin/tar", {"-czf", dir.file("t.tar.gz"), "a.txt", "b.txt"}, dir.file("src"));
  const struct {
    const char* name;
    Stored want;
  } rows[] = {
      {"stored.zip", {false, {}}},
      {"deflated.zip", {true, {}}},
      {"zipcrypto.zip", {true, Enc::zipCrypto}},
      {"aes.zip", {true, Enc::aes256}},
      {"mixed.zip", {true, {}}},

      {"packed.7z", {true, {}}},
      {"t.tar.gz", {true, {}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(of(dir.file(row.name)), row.want);
  }
}

// The new-archive panel's "none (store)" does not unpack a compressed
// archive when it is changed, and a stored ZIP stays stored.
TEST_F(ChangeOptionsOf, TheLastNewArchivesLevelIsNotTheChangesLevel) {
  Prefs::shared().setLevel(0);
  // Makes the size telling: a tar without compression would hold over 300000 bytes for this file
  // alone, far more than the gzip made here.
  writeFile(dir.file("src/big.txt"), QByteArray(300000, 'x'));
  runOK("/usr/bin/tar", {"-czf", dir.file("t.tar.gz"), "a.txt", "b.txt", "big.txt"}, dir.file("src"));
  zip({"-q", "-0", dir.file("stored.zip"), "a.txt", "b.txt"});
  zip({"-q", dir.file("deflated.zip"), "a.txt", "b.txt"});

  const qint64 before = QFileInfo(dir.file("t.tar.gz")).size();
  {
    ArchiveSession s(dir.file("t.tar.gz"));
    s.load(job);
    s.apply({EditOp::remove({"a.txt"})}, job);
  }
  EXPECT_LE(QFileInfo(dir.file("t.tar.gz")).size(), before);

  const struct {
    const char* name;
    bool compressed;
  } zips[] = {{"stored.zip", false}, {"deflated.zip", true}};
  for (const auto& row : zips) {
    SCOPED_TRACE(row.name);
    ArchiveSession s(dir.file(row.name));
    s.load(job);
    s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
    // Both flags are checked because the old entries and new.txt could differ. In deflated.zip a
    // stored new.txt would set stored as well, and in stored.zip a deflated one would set
    // compressed.
    const std::optional<ZipDirectory::Methods> methods = ZipDirectory::methods(dir.file(row.name));
    ASSERT_TRUE(methods);
    EXPECT_EQ(methods->compressed, row.compressed);
    EXPECT_EQ(methods->stored, !row.compressed);
  }
}

}  // namespace
}  // namespace tarnwell::test
