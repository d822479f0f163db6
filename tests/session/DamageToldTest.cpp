// Archives damaged in ordinary ways (cut short, a part missing, one bad
// directory record), made here with the real tools, through open, Test and
// Extract All (Unpack Here where the archive does not open): every text
// tells the damage in a sentence, never a reader's "(null)" or a bare exit
// code, and unpacking keeps, when asked, what a reader could write whole.
#include <QDir>
#include <QRandomGenerator>

#include "DamageOutcomes.h"
#include "FixtureMakers.h"
#include "SessionTestSupport.h"

namespace tarnwell::test {
namespace {

const QString password = QStringLiteral("right one");

class DamageTold : public SessionTest {
protected:
  // `count` files of random words, `words` each, below `folder`; their names.
  QStringList makeFiles(const QString& folder, int count, int words, const char* prefix = "file") {
    QRandomGenerator random{quint32(count * 7919 + words)};
    QStringList made;
    for (int i = 0; i < count; ++i) {
      QByteArray text;
      for (int w = 0; w < words; ++w) text += QByteArray::number(random.bounded(1000000)) + ' ';
      made << QString::fromLatin1(prefix) + QString::number(i) + ".txt";
      writeFile(folder + '/' + made.last(), text);
    }
    return made;
  }
  // The file cut at 60 %.
  QString cut(const QString& good, const QString& name) {
    const QByteArray bytes = readFile(good);
    writeFile(dir.file(name), bytes.left(bytes.size() * 6 / 10));
    return dir.file(name);
  }

  TempDir dir;
};

TEST_F(DamageTold, EveryTextTellsTheDamageAndExtractAllKeepsWhatIsWhole) {
  const QString src = dir.file("src");
  const QStringList four = makeFiles(src, 4, 60000);
  const QString seven = QStringLiteral("/usr/bin/7zz");
  ASSERT_TRUE(runMaker(seven, QStringList{"a", "-bd", "-bso0", "-mx=1", dir.file("good.7z")} << four, src));
  ASSERT_TRUE(runMaker(seven, QStringList{"a", "-bd", "-bso0", "-mx=1", "-v300k", dir.file("set/set.7z")} << four,
                       src));
  ASSERT_TRUE(makeEncrypted7z(dir.file("hidden.7z"), src, four, password, true));
  ASSERT_TRUE(makeEncryptedRar(dir.file("hidden.rar"), src, four, password, true));
  ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/bsdtar"), QStringList{"-cJf", dir.file("good.tar.xz")} << four, src));
  // A numbered set without its last part.
  QStringList parts = QDir(dir.file("set")).entryList({"set.7z.*"}, QDir::Files, QDir::Name);
  ASSERT_GE(parts.size(), 3);
  QFile::remove(dir.file("set/") + parts.last());
  // A ZIP of eight files whose fifth central directory record has lost its
  // signature.
  const QString zipped = dir.file("zipped");
  const QStringList eight = makeFiles(zipped, 8, 8000, "f");
  ASSERT_TRUE(runMaker(QStringLiteral("/usr/bin/zip"), QStringList{"-q", dir.file("good.zip")} << eight, zipped));
  QByteArray zip = readFile(dir.file("good.zip"));
  qsizetype record = -1;
  for (int i = 0; i < 5; ++i) record = zip.indexOf(QByteArray("PK\x01\x02"), record + 1);
  ASSERT_GT(record, 0);
  zip[record + 1] = 'X';
  writeFile(dir.file("bad-record.zip"), zip);

  struct Case {
    const char* what;
    QString archive;
    std::optional<QString> password;
    const QString& sources;
    // Listed at all (read-only, as it may be incomplete).
    bool opens;
    // The Keep question: none, or the first file that could not be read
    // ("" where the listing may miss it) and how many could at least.
    std::optional<QString> first;
    int whole;
  };
  const Case cases[] = {
      {"a 7z cut at 60 %", cut(dir.file("good.7z"), "cut.7z"), std::nullopt, src, false, std::nullopt, 0},
      {"a numbered 7z set without its last part", dir.file("set/") + parts.first(), std::nullopt, src, false,
       std::nullopt, 0},
      {"a 7z with encrypted names cut at 60 %", cut(dir.file("hidden.7z"), "cut-hidden.7z"), password, src, false,
       std::nullopt, 0},
      // unrar lists what it decrypted before the end.
      {"a RAR with encrypted headers cut at 60 %", cut(dir.file("hidden.rar"), "cut-hidden.rar"), password, src,
       true, QStringLiteral("file2.txt"), 2},
      {"a tar.xz cut at 60 %", cut(dir.file("good.tar.xz"), "cut.tar.xz"), std::nullopt, src, true,
       QStringLiteral("file2.txt"), 2},
      {"a ZIP with one bad central directory record", dir.file("bad-record.zip"), std::nullopt, zipped, true,
       QString(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString out = dir.file(QStringLiteral("out-") + QFileInfo(c.archive).fileName());
    QDir().mkpath(out);
    const DamageOutcome outcome = openTestAndUnpack(c.archive, c.password, true, out);
    const QString texts = outcome.texts();
    SCOPED_TRACE(texts.toStdString());

    // Open.
    EXPECT_EQ(!outcome.open, c.opens);
    if (c.opens) {
      EXPECT_TRUE(outcome.incomplete) << "changes are not locked";
      EXPECT_GT(outcome.listed, 0);
    }
    // Every text: a sentence that tells the damage, the tools' nothing
    // left out of it.
    for (const auto* failure : {&outcome.open, &outcome.test, &outcome.unpack}) {
      if (!*failure) continue;
      const QString text = (*failure)->description();
      EXPECT_TRUE((*failure)->isDamage()) << text.toStdString();
      EXPECT_TRUE(text.contains("The archive is damaged: ")) << text.toStdString();
      EXPECT_FALSE(text.contains("(null)")) << text.toStdString();
      EXPECT_FALSE(text.contains("not right")) << text.toStdString();
    }
    EXPECT_TRUE(outcome.test) << "the test passed";
    // Extract All.
    if (c.first) {
      ASSERT_EQ(outcome.keepQuestions.size(), 1u);
      EXPECT_EQ(outcome.keepQuestions[0].first, *c.first);
      EXPECT_EQ(outcome.keepQuestions[0].unreadable, c.first->isEmpty() ? 0 : 1);
      EXPECT_GE(outcome.keepQuestions[0].whole, c.whole);
      EXPECT_EQ(outcome.placed.size(), outcome.keepQuestions[0].whole);
      EXPECT_FALSE(outcome.unpack);
    } else {
      EXPECT_TRUE(outcome.keepQuestions.empty());
      EXPECT_TRUE(outcome.unpack);
      EXPECT_TRUE(outcome.placed.isEmpty());
    }
    expectPlacedWhole(outcome, out, c.sources);
  }
}

}  // namespace
}  // namespace tarnwell::test
