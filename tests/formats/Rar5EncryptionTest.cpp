// Which files of a RAR 5 archive have encrypted data, read from archives
// rar makes: plain, with encrypted data, with one encrypted file beside a
// plain one, with hidden names, and cut or damaged.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>

#include "FixtureMakers.h"
#include "TestSupport.h"
#include "formats/rar/Rar5Encryption.h"

namespace tarnwell::test {
namespace {

using Found = Rar5Encryption::Found;

// Gives each test its own small source tree and a way to run rar on it. gtest builds a new fixture
// for every test, so both tests can call an archive mixed.rar without meeting each other's.
class Rar5EncryptionOf : public ::testing::Test {
protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp, and gtest then leaves the test body out too, so a machine
    // without rar reports a skip rather than failures.
    if (!QFileInfo(QStringLiteral("/usr/bin/rar")).isExecutable()) GTEST_SKIP() << "rar is not installed";
    QDir().mkpath(dir.file("src/docs"));
    writeFile(dir.file("src/plain.txt"), "plain content\n");
    writeFile(dir.file("src/docs/secret.txt"), QByteArray(5000, 's'));
    writeFile(dir.file("src/docs/other.txt"), "other content\n");
  }
  // rar with `args` before the archive and the names after it, in src.
  void rar(const QString& archive, const QStringList& args, const QStringList& names,
           const QByteArray& input = {}) {
    // rar runs inside src, so the names it stores are relative, such as docs/secret.txt, which is
    // how the expected sets spell them. ASSERT_TRUE needs a function returning void, and it leaves
    // only this helper.
    ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/rar"),
                         QStringList{QStringLiteral("a"), QStringLiteral("-ma5"), QStringLiteral("-idq")} + args +
                             QStringList{archive} + names,
                         dir.file("src"), input));
  }
  TempDir dir;
};

TEST_F(Rar5EncryptionOf, ArchivesRarMakes) {
  const QString plain = dir.file("plain.rar");
  rar(plain, {}, {"plain.txt", "docs"});
  const QString all = dir.file("all.rar");
  ASSERT_TRUE(makeEncryptedRar(all, dir.file("src"), {"plain.txt", "docs"}, "secret", false));
  // One file added with a password to an archive of plain ones.
  const QString mixed = dir.file("mixed.rar");
  rar(mixed, {}, {"plain.txt", "docs/other.txt"});
  // The second run adds to the archive the first one made. The bare -p carries no password, so it
  // is given twice on the input.
  rar(mixed, {QStringLiteral("-p")}, {"docs/secret.txt"}, passwordTwice("secret"));
  const QString hidden = dir.file("hidden.rar");
  ASSERT_TRUE(makeEncryptedRar(hidden, dir.file("src"), {"plain.txt", "docs"}, "secret", true));

  // The folder docs is packed too, but only files are expected in the sets. With hidden names no
  // file can be listed, so that set is empty and anyEncrypted() must hold through headersEncrypted
  // alone.
  const struct Case {
    QString archive;
    bool headersEncrypted;
    QSet<QByteArray> encrypted;
  } cases[] = {
      {plain, false, {}},
      {all, false, {"plain.txt", "docs/secret.txt", "docs/other.txt"}},
      {mixed, false, {"docs/secret.txt"}},
      {hidden, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archive.toStdString());
    const Found found = Rar5Encryption::ofFile(c.archive);
    EXPECT_TRUE(found.rar5);
    EXPECT_EQ(found.headersEncrypted, c.headersEncrypted);
    EXPECT_EQ(found.encryptedFiles, c.encrypted);
    EXPECT_EQ(found.anyEncrypted(), c.headersEncrypted || !c.encrypted.isEmpty());
  }
}

TEST_F(Rar5EncryptionOf, WhatCannotBeReadFindsWhatCameBefore) {
  const QString mixed = dir.file("mixed.rar");
  // The encrypted file goes in first, so that damage at the archive's end leaves its header whole.
  rar(mixed, {QStringLiteral("-p")}, {"docs/secret.txt"}, passwordTwice("secret"));
  rar(mixed, {}, {"plain.txt"});
  const QByteArray bytes = readFile(mixed);
  // Cut, or overwritten with nonsense, in the plain file's header after the
  // encrypted one.
  const QByteArray cut = bytes.left(bytes.size() - 20);
  QByteArray scrambled = bytes;
  for (qsizetype i = bytes.size() - 40; i < bytes.size(); ++i) scrambled[i] = char(0xFF);
  // The length is passed because the bytes contain a zero, where a plain C string would end.
  const QByteArray sevenZip("7z\xBC\xAF\x27\x1C\0\4", 8);
  const QByteArray rar4("Rar!\x1A\x07\x00\xCF", 8);
  // The RAR 4 and 7z cases keep the real blocks after the first 8 bytes, encrypted file included,
  // so only the signature can make them come out empty.
  const struct Case {
    const char* name;
    QByteArray bytes;
    bool rar5;
    QSet<QByteArray> encrypted;
  } cases[] = {
      {"cut", cut, true, {"docs/secret.txt"}},
      {"scrambled", scrambled, true, {"docs/secret.txt"}},
      {"signature only", bytes.left(8), true, {}},
      {"size past the end", bytes.left(8) + QByteArray("\0\0\0\0\xFF\xFF\xFF\x7F", 8), true, {}},
      {"RAR 4", rar4 + bytes.mid(8), false, {}},
      {"7z", sevenZip + bytes.mid(8), false, {}},
      {"nothing", QByteArray(), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Spaces become dashes: "signature only" is written to signature-only.rar.
    const QString file = dir.file(QString::fromLatin1(c.name).replace(' ', '-') + ".rar");
    writeFile(file, c.bytes);
    const Found found = Rar5Encryption::ofFile(file);
    EXPECT_EQ(found.rar5, c.rar5);
    EXPECT_FALSE(found.headersEncrypted);
    EXPECT_EQ(found.encryptedFiles, c.encrypted);
  }
}

}  // namespace
}  // namespace tarnwell::test
