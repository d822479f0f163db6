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
#include "model/Job.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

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

// A WinZip AES ZIP whose file11.txt is damaged, nothing proven yet, and the
// user gives the right password: the readers call it wrong, since the check
// that fails may as well be that of a wrong password. The same answer to the
// same refusal is not asked for again and again: the reader has failed, and
// the next one starts with it. What is told is what the readers found.
TEST_F(DamagedEncryptedZips, TheSameAnswerIsNotAskedForAgainWhenAReaderRefusesADamagedEntry) {
  const QString src = dir.file("aes-src");
  QStringList made;
  QRandomGenerator random{11};
  for (const char* name : {"file1.txt", "file2.txt", "file11.txt", "file12.txt"}) {
    QByteArray text;
    for (int i = 0; i < 12000; ++i) text += QByteArray::number(random.bounded(100000)) + ' ';
    made << QString::fromLatin1(name);
    writeFile(src + '/' + name, text);
  }
  ASSERT_TRUE(makeWinZipAes(dir.file("aes11.zip"), src, made, password));
  const QByteArray damaged = overwritten(readFile(dir.file("aes11.zip")), "file11.txt");
  ASSERT_FALSE(damaged.isEmpty());
  const QString wrong = QStringLiteral("not it");

  struct Case {
    const char* unpacked;  // the entry unpacked; "" for everything
    QStringList answers;   // the last one is given again and again
    int mostQuestions;
  };
  const Case cases[] = {
      {"file11.txt", {password}, 2},
      {"", {password}, 2},
      {"file11.txt", {wrong, password}, 3},
      {"", {wrong, password}, 3},
  };
  // The reader chosen for ZIPs ("" for the default) and whether the others
  // follow it.
  const struct {
    const char* name;
    bool others;
  } readers[] = {{"", true}, {"7zz", true}, {"7zz", false}, {"libarchive", true}, {"bsdtar", true}, {"infozip", true}};
  int run = 0;
  for (const Case& c : cases)
    for (const auto& [reader, others] : readers) {
      const QString unpacked = QString::fromLatin1(c.unpacked);
      SCOPED_TRACE(std::string(*c.unpacked ? c.unpacked : "everything") + " after " +
                   c.answers.join(" / ").toStdString() + ", read by " + (*reader ? reader : "default") +
                   (others ? " and the others" : " alone"));
      Prefs::StringMap chosen;
      if (*reader) chosen.insert(QStringLiteral("zip"), QString::fromLatin1(reader));
      Prefs::shared().setReaders(chosen);
      Prefs::shared().setTryOtherTools(others);
      const QString archive = dir.file(QStringLiteral("damaged11-%1.zip").arg(run));
      const QString out = dir.file(QStringLiteral("out11-%1").arg(run));
      ++run;
      writeFile(archive, damaged);
      QDir().mkpath(out);

      ArchiveSession session(archive, std::nullopt);
      int questions = 0;
      session.setAskPassword([&](bool) -> std::optional<QString> {
        ++questions;
        if (questions > 12) return std::nullopt;
        return c.answers[std::min<qsizetype>(questions, c.answers.size()) - 1];
      });
      int keepQuestions = 0;
      session.setAskKeep([&](int, const QString& first, int) {
        ++keepQuestions;
        EXPECT_EQ(first, "file11.txt");
        return true;
      });
      Job job;
      ASSERT_NO_THROW(session.load(job));
      std::optional<std::vector<ArchiveEntry>> entries;
      if (!unpacked.isEmpty()) {
        for (const ArchiveEntry& e : session.index()->all())
          if (e.path == unpacked) entries = std::vector<ArchiveEntry>{e};
        ASSERT_TRUE(entries);
      }
      std::optional<ArchiveError> failure;
      try {
        session.extract(entries, out, job);
      } catch (const ArchiveError& e) {
        failure = e;
      }
      EXPECT_GE(questions, 1);
      EXPECT_LE(questions, c.mostQuestions);
      const QStringList placed = itemsBelow(out);
      SCOPED_TRACE(placed.join(", ").toStdString());
      EXPECT_FALSE(placed.contains("file11.txt")) << "the damaged file was written";
      for (const QString& item : placed)
        EXPECT_EQ(readFile(out + '/' + item), readFile(src + '/' + item)) << item.toStdString();
      if (!failure) {
        // Everything else unpacked, the damaged file left out.
        EXPECT_TRUE(unpacked.isEmpty());
        EXPECT_EQ(keepQuestions, 1);
        continue;
      }
      SCOPED_TRACE(failure->description().toStdString());
      if (failure->isDamage())
        EXPECT_EQ(failure->damagedEntry(), "file11.txt");
      else
        EXPECT_EQ(failure->kind(), ArchiveError::Kind::wrongPassword);
    }
}

// The right password after a wrong one unpacks a whole entry, as it always did.
TEST_F(DamagedEncryptedZips, TheRightPasswordAfterAWrongOneUnpacksAWholeEntry) {
  const QString src = dir.file("src");
  ASSERT_TRUE(makeWinZipAes(dir.file("aes.zip"), src, names, password));
  const QByteArray damaged = overwritten(readFile(dir.file("aes.zip")), "file2.txt");
  const char* const readers[] = {"", "7zz", "libarchive", "bsdtar", "infozip"};
  int run = 0;
  for (const char* reader : readers) {
    SCOPED_TRACE(std::string("read by ") + (*reader ? reader : "default"));
    Prefs::StringMap chosen;
    if (*reader) chosen.insert(QStringLiteral("zip"), QString::fromLatin1(reader));
    Prefs::shared().setReaders(chosen);
    const QString archive = dir.file(QStringLiteral("damaged2-%1.zip").arg(run));
    const QString out = dir.file(QStringLiteral("out2-%1").arg(run));
    ++run;
    writeFile(archive, damaged);
    QDir().mkpath(out);
    ArchiveSession session(archive, std::nullopt);
    QStringList asked;
    session.setAskPassword([&](bool) -> std::optional<QString> {
      asked << (asked.isEmpty() ? QStringLiteral("not it") : password);
      if (asked.size() > 6) return std::nullopt;
      return asked.last();
    });
    Job job;
    ASSERT_NO_THROW(session.load(job));
    std::optional<std::vector<ArchiveEntry>> entries;
    for (const ArchiveEntry& e : session.index()->all())
      if (e.path == "file1.txt") entries = std::vector<ArchiveEntry>{e};
    ASSERT_TRUE(entries);
    ASSERT_NO_THROW(session.extract(entries, out, job));
    EXPECT_EQ(asked, (QStringList{"not it", password}));
    EXPECT_EQ(itemsBelow(out), QStringList{"file1.txt"});
    EXPECT_EQ(readFile(out + "/file1.txt"), readFile(src + "/file1.txt"));
  }
}

}  // namespace
}  // namespace tarnwell::test
