// Encrypted ZIPs (ZipCrypto, WinZip AES) of three files, damaged inside one
// entry's data or cut short, opened, tested and unpacked with the right
// password: the password that read the other entries is never called wrong,
// the damage is told as damage, and Keep keeps the files that are whole,
// byte for byte, whichever reader the settings choose for ZIPs.
#include <QDir>
#include <QRandomGenerator>

#include "DamageOutcomes.h"
#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"

namespace tarnwell::test {
namespace {

const QString password = QStringLiteral("s3cret pass");

class DamagedEncryptedZips : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // file3 is the largest, so that a cut at 60 % leaves the other two whole.
    QRandomGenerator random{7};
    const struct {
      const char* name;
      int words;
    } files[] = {{"file1.txt", 12000}, {"file2.txt", 12000}, {"file3.txt", 40000}};
    for (const auto& f : files) {
      QByteArray text;
      for (int i = 0; i < f.words; ++i) text += QByteArray::number(random.bounded(100000)) + ' ';
      names << QString::fromLatin1(f.name);
      writeFile(dir.file("src/") + f.name, text);
    }
  }

  // 50 bytes overwritten in the middle of the data of `entry`.
  static QByteArray overwritten(QByteArray zip, const QByteArray& entry) {
    const qsizetype header = zip.indexOf(QByteArray("PK\x03\x04"));
    qsizetype at = header;
    for (;;) {
      const auto word = [&](qsizetype i) { return int(uchar(zip[i])) | int(uchar(zip[i + 1])) << 8; };
      const qsizetype nameLength = word(at + 26);
      const qsizetype extraLength = word(at + 28);
      const qsizetype data = at + 30 + nameLength + extraLength;
      const qsizetype next = zip.indexOf(QByteArray("PK\x03\x04"), data);
      if (zip.mid(at + 30, nameLength) == entry) {
        const qsizetype middle = data + (next - data) / 2;
        for (qsizetype i = middle; i < middle + 50; ++i) zip[i] = char(0x5a);
        return zip;
      }
      if (next < 0) return {};
      at = next;
    }
  }

  TempDir dir;
  QStringList names;
};

TEST_F(DamagedEncryptedZips, TheRightPasswordIsNeverWrongAndKeepKeepsTheWholeFiles) {
  const QString src = dir.file("src");
  ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/zip"),
                       QStringList{"-q", "-P", password, dir.file("zipcrypto.zip")} << names, src));
  ASSERT_TRUE(makeWinZipAes(dir.file("aes.zip"), src, names, password));
  struct Case {
    const char* archive;
    const char* damage;
    // The entry that cannot be read, and the two that are whole.
    const char* unreadable;
    QStringList kept;
  };
  const Case cases[] = {
      {"zipcrypto.zip", "overwritten", "file2.txt", {"file1.txt", "file3.txt"}},
      {"aes.zip", "overwritten", "file2.txt", {"file1.txt", "file3.txt"}},
      {"zipcrypto.zip", "cut", "file3.txt", {"file1.txt", "file2.txt"}},
      {"aes.zip", "cut", "file3.txt", {"file1.txt", "file2.txt"}},
  };
  // The reader chosen for ZIPs (the others follow it); "" for the default.
  const char* const readers[] = {"", "7zz", "bsdtar", "infozip"};
  for (const Case& c : cases)
    for (const char* reader : readers) {
      SCOPED_TRACE(std::string(c.archive) + " " + c.damage + " read by " + (*reader ? reader : "default"));
      Prefs::StringMap chosen;
      if (*reader) chosen.insert(QStringLiteral("zip"), QString::fromLatin1(reader));
      Prefs::shared().setReaders(chosen);
      const QByteArray whole = readFile(dir.file(c.archive));
      const QByteArray damaged =
          QByteArray(c.damage) == "cut" ? whole.left(whole.size() * 6 / 10) : overwritten(whole, "file2.txt");
      ASSERT_FALSE(damaged.isEmpty());
      const QString archive = dir.file(QString(c.damage) + "-" + c.archive);
      writeFile(archive, damaged);
      const QString out = dir.file(QString("out-") + reader + c.damage + "-" + c.archive);
      QDir().mkpath(out);

      const DamageOutcome outcome = openTestAndUnpack(archive, password, true, out);
      const QString texts = outcome.texts();
      SCOPED_TRACE(texts.toStdString());
      EXPECT_FALSE(outcome.open);
      EXPECT_FALSE(texts.contains("not right"));
      for (const auto* failure : {&outcome.test, &outcome.unpack})
        if (*failure) EXPECT_FALSE((*failure)->isPasswordError());
      // Asked once; the answer serves every step after it.
      EXPECT_EQ(outcome.passwordQuestions, 1);
      ASSERT_TRUE(outcome.test);
      EXPECT_TRUE(outcome.test->isDamage());
      // (A ZIP cut short has lost its directory, which the test tells first.)
      if (!outcome.test->damagedEntry().isEmpty()) EXPECT_EQ(outcome.test->damagedEntry(), c.unreadable);
      ASSERT_EQ(outcome.keepQuestions.size(), 1u);
      EXPECT_EQ(outcome.keepQuestions[0].first, c.unreadable);
      EXPECT_EQ(outcome.keepQuestions[0].whole, 2);
      EXPECT_FALSE(outcome.unpack);
      EXPECT_EQ(outcome.placed, c.kept);
      expectPlacedWhole(outcome, out, src);
    }
}

}  // namespace
}  // namespace tarnwell::test
