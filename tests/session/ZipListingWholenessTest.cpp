// ZIPs whose listing cannot be whole: the central directory overwritten,
// its size field too small, bytes between it and the end record, a Zip64 end
// record followed by bytes of nothing, one header with a wrong signature.
// Each is made here with zip and then damaged byte by byte, and goes through
// open, Test, Extract All and a change. A ZIP whose names carry the UTF-8
// flag but are no UTF-8 lists every entry, and stays whole.
#include <QDir>
#include <QtEndian>
#include <algorithm>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

quint32 u32(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, qsizetype at) {
  return qFromLittleEndian<quint16>(b.constData() + at);
}
void put32(QByteArray& b, qsizetype at, quint32 v) {
  qToLittleEndian(v, b.data() + at);
}
void put16(QByteArray& b, qsizetype at, quint16 v) {
  qToLittleEndian(v, b.data() + at);
}

// Where the end record stands, and the directory it gives.
struct Layout {
  qsizetype end = -1;
  qsizetype offset = 0;
  qsizetype size = 0;
};
Layout layoutOf(const QByteArray& zip) {
  Layout l;
  l.end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  l.size = qsizetype(u32(zip, l.end + 12));
  l.offset = qsizetype(u32(zip, l.end + 16));
  return l;
}

// The start of each central header, in order.
std::vector<qsizetype> headersOf(const QByteArray& zip) {
  const Layout l = layoutOf(zip);
  std::vector<qsizetype> at;
  for (qsizetype p = l.offset; p < l.offset + l.size;) {
    at.push_back(p);
    p += 46 + u16(zip, p + 28) + u16(zip, p + 30) + u16(zip, p + 32);
  }
  return at;
}

QByteArray zeroDirectory(QByteArray zip) {
  const Layout l = layoutOf(zip);
  zip.replace(l.offset, l.size, QByteArray(l.size, '\0'));
  return zip;
}
QByteArray directorySizeTooSmall(QByteArray zip) {
  const Layout l = layoutOf(zip);
  put32(zip, l.end + 12, quint32(l.size - 60));
  return zip;
}
QByteArray gapBeforeEndRecord(QByteArray zip) {
  return zip.insert(layoutOf(zip).end, QByteArray(64, '\0'));
}
QByteArray gapAfterZip64EndRecord(QByteArray zip) {
  return zip.insert(zip.lastIndexOf(QByteArray("PK\x06\x07", 4)), QByteArray(64, '\0'));
}
QByteArray fourthHeaderSignatureWrong(QByteArray zip) {
  zip[headersOf(zip)[3] + 3] = '\x09';
  return zip;
}
// The UTF-8 flag on every local and central header.
QByteArray utf8Flagged(QByteArray zip) {
  for (const qsizetype h : headersOf(zip)) {
    put16(zip, h + 8, u16(zip, h + 8) | 0x0800);
    const qsizetype local = qsizetype(u32(zip, h + 42));
    put16(zip, local + 6, u16(zip, local + 6) | 0x0800);
  }
  return zip;
}

// The number of items 7-Zip lists.
int sevenZipCount(const QString& archive) {
  const Run::Output out =
      Run::run("/usr/bin/7zz", {"l", "-slt", "-ba", archive}, std::nullopt, Run::Sink::capture(), nullptr);
  return int(out.out.count("\nPath = ") + (out.out.startsWith("Path = ") ? 1 : 0));
}

std::string failureOf(const std::function<void()>& work, ArchiveError* caught) {
  try {
    work();
  } catch (const ArchiveError& e) {
    *caught = e;
    return e.description().toStdString();
  }
  return {};
}

class ZipListingWholeness : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    SKIP_WITHOUT(EngineID::sevenZip);
    QDir().mkpath(dir.file("src"));
    for (int i = 0; i < 7; ++i) {
      names << QStringLiteral("file%1.txt").arg(i);
      writeFile(dir.file("src/" + names.last()), numbersText(i, 100000));
    }
    const QString src = dir.file("src");
    ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", dir.file("good.zip")} << names, src));
    ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", "-fz", dir.file("good64.zip")} << names, src));
    // Two files named in bytes that are no UTF-8.
    QDir().mkpath(dir.file("foreign"));
    foreignNames = {QByteArray("\x84\x81.txt"), QByteArray("\x94\x99.txt")};
    for (const QByteArray& name : foreignNames)
      writeFileAt(QFile::encodeName(dir.file("foreign")) + '/' + name, numbersText(int(name[0]), 100000));
    ASSERT_TRUE(runMaker("/usr/bin/zip", {"-q", "-r", dir.file("foreign.zip"), "."}, dir.file("foreign")));
    writeFile(dir.file("new.txt"), "new");
  }
  std::unique_ptr<ArchiveSession> open(const QString& path) {
    auto s = std::make_unique<ArchiveSession>(path);
    s->setAskPassword([this](bool) -> std::optional<QString> {
      ++passwordQuestions;
      return std::nullopt;
    });
    s->setAskKeep([this](int, const QString&, int) {
      ++keepQuestions;
      return true;
    });
    return s;
  }
  TempDir dir;
  QStringList names;
  QList<QByteArray> foreignNames;
  int passwordQuestions = 0;
  int keepQuestions = 0;
  Job job;
};

TEST_F(ZipListingWholeness, EveryListingThatCannotBeWholeOpensLockedAndTestSaysWhy) {
  QList<QByteArray> plain;
  for (const QString& name : names) plain << name.toUtf8();
  const struct Case {
    const char* name;
    const char* from;
    QByteArray (*damage)(QByteArray);
    // What Test says.
    const char* testSays;
    // The files it was made of, and where they are.
    const QList<QByteArray>& files;
    const char* folder;
  } cases[] = {
      {"zeros.zip", "good.zip", zeroDirectory, "list of contents is not where the archive says it is", plain, "src"},
      {"small.zip", "good.zip", directorySizeTooSmall, "longer than the size the archive gives it", plain, "src"},
      {"gap.zip", "good.zip", gapBeforeEndRecord, "64 bytes that belong to nothing stand between its list", plain,
       "src"},
      {"gap64.zip", "good64.zip", gapAfterZip64EndRecord,
       "64 bytes that belong to nothing stand between its Zip64 end record", plain, "src"},
      {"badsig.zip", "good.zip", fourthHeaderSignatureWrong, "breaks off after 3 of its 7 entries", plain, "src"},
      // Not one entry may be passed over for its name.
      {"flagged.zip", "foreign.zip", utf8Flagged, "the names of 2 entries are marked as UTF-8 but are not",
       foreignNames, "foreign"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir.file(c.name);
    writeFile(path, c.damage(readFile(dir.file(c.from))));
    const QByteArray before = readFile(path);
    const QByteArray source = QFile::encodeName(dir.file(c.folder));
    QList<QByteArray> files = c.files;
    std::sort(files.begin(), files.end());

    // Open: the fullest listing, with the names as stored, locked as one
    // that may be incomplete.
    auto s = open(path);
    s->load(job);
    QList<QByteArray> listed;
    for (const ArchiveEntry& e : s->index()->all())
      if (!e.synthesized) listed << NativeNames::encode(e.path);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, files);
    EXPECT_TRUE(s->listingIncomplete());
    EXPECT_EQ(s->readOnlyReason(), std::optional<QString>(ArchiveSession::incompleteReason()));

    // Test says what is wrong.
    ArchiveError tested = ArchiveError::cancelled();
    const std::string testText = failureOf([&] { s->test(job); }, &tested);
    EXPECT_TRUE(tested.isDamage()) << testText;
    EXPECT_NE(testText.find(c.testSays), std::string::npos) << testText;

    // Extract All: every file is placed whole (7-Zip reads each of them by
    // its local header), and an unpacking that leaves listed files out
    // never says it succeeded.
    const QString dest = dir.file(QString("dest-") + c.name);
    QDir().mkpath(dest);
    keepQuestions = 0;
    ArchiveError unpacked = ArchiveError::cancelled();
    const std::string unpackText = failureOf([&] { s->extract(std::nullopt, dest, job); }, &unpacked);
    const QList<QByteArray> placed = storedNamesBelow(QFile::encodeName(dest));
    EXPECT_EQ(unpackText, "");
    EXPECT_EQ(placed, files);
    for (const QByteArray& name : placed) {
      SCOPED_TRACE(name.toStdString());
      ASSERT_TRUE(files.contains(name));
      EXPECT_EQ(readFileAt(QFile::encodeName(dest) + '/' + name), readFileAt(source + '/' + name));
    }
    EXPECT_EQ(passwordQuestions, 0);

    // Adding a file is refused, and the archive stays as it was.
    ArchiveError changed = ArchiveError::cancelled();
    const std::string changeText =
        failureOf([&] { s->apply({EditOp::add({dir.file("new.txt")}, QString())}, job); }, &changed);
    EXPECT_NE(changeText, "");
    EXPECT_EQ(readFile(path), before);
    EXPECT_EQ(sevenZipCount(path), files.size());
  }
}

}  // namespace
}  // namespace tarnwell::test
