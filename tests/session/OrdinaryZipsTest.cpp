// ZIPs as the ordinary tools make them and as a user meets them, with each
// reader that unpacks ZIP on its own: a record whose name leaves no path
// ("./" of a folder bsdtar packed, a name left empty) is read like any
// other, so the archive opens changeable, Test passes and a change keeps the
// record; one damaged file leaves the others whole, and Extract All offers
// to keep them; and every name is written as the list shows it (a name in
// the DOS code page decoded, in UTF-8), never in a reader's form of its own.
#include <sys/stat.h>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>
#include <QtEndian>
#include <algorithm>

#include "DamageOutcomes.h"
#include "FixtureMakers.h"
#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "ZipBuilder.h"
#include "formats/zip/ZipWholeness.h"
#include "model/EditOp.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const EngineID zipReaders[] = {EngineID::libarchive, EngineID::bsdtar, EngineID::infozip, EngineID::sevenZip,
                               EngineID::unar};

// What is below a folder, by relative name (as the system stores it, read
// as UTF-8): the bytes of each file, "/" for a folder.
using Placed = std::map<QByteArray, QByteArray>;
Placed placedBelow(const QByteArray& folder) {
  Placed placed;
  for (const QByteArray& path : storedNamesBelow(folder, true)) {
    struct stat st {};
    if (::lstat((folder + '/' + path).constData(), &st) != 0) continue;
    placed[path] = S_ISDIR(st.st_mode) ? QByteArray("/") : readFileAt(folder + '/' + path);
  }
  return placed;
}

std::string shown(const Placed& placed) {
  std::string text;
  for (const auto& [name, data] : placed) text += name.toStdString() + (data == "/" ? "/ " : " ");
  return text;
}

// The names of a ZIP's central directory headers, in order, as python3's
// zipfile reads them (a name left empty included).
QStringList headerNames(const QString& zip) {
  const Run::Output out = Run::run(
      "/usr/bin/python3",
      {"-c", "import sys, zipfile\nfor i in zipfile.ZipFile(sys.argv[1]).infolist(): print(repr(i.filename))", zip},
      std::nullopt, Run::Sink::capture(), nullptr);
  EXPECT_EQ(out.status, 0) << out.err.toStdString();
  return QString::fromUtf8(out.out).split('\n', Qt::SkipEmptyParts);
}

// `count` files of random bytes, f1.bin …, below `folder` (zip stores them as
// they are); their names.
QStringList randomFiles(const QString& folder, int count, quint32 seed) {
  QRandomGenerator random(seed);
  QStringList names;
  for (int i = 1; i <= count; ++i) {
    QByteArray data(20000, '\0');
    for (char& c : data) c = char(random.bounded(256));
    names << QStringLiteral("f%1.bin").arg(i);
    writeFile(folder + '/' + names.last(), data);
  }
  return names;
}

// One bit flipped in the data of each named entry.
void flipBits(const QString& zip, const QStringList& names) {
  QByteArray bytes = readFile(zip);
  for (const QString& name : names) {
    qsizetype p = -1;
    for (;;) {
      p = bytes.indexOf(QByteArray("PK\x03\x04", 4), p + 1);
      ASSERT_GE(p, 0) << name.toStdString();
      const quint16 n = qFromLittleEndian<quint16>(bytes.constData() + p + 26);
      if (bytes.mid(p + 30, n) == name.toUtf8()) break;
    }
    const quint16 n = qFromLittleEndian<quint16>(bytes.constData() + p + 26);
    const quint16 e = qFromLittleEndian<quint16>(bytes.constData() + p + 28);
    bytes[p + 30 + n + e + 5000] = char(bytes[p + 30 + n + e + 5000] ^ 0x10);
  }
  writeFile(zip, bytes);
}

class OrdinaryZips : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    writeFile(dir.file("new.txt"), "added later\n");
  }
  // The session's reader on its own: `reader` alone.
  static Engines::EngineList alone(EngineID reader) { return {&realEngine(reader)}; }

  TempDir dir;
  Job job;
};

// One row of the table: an archive made by a real tool, what must be placed
// by Extract All (names as shown, in UTF-8, and their bytes), and for a
// damaged one the files whose data is damaged (the Keep question names the
// first of them, and keeps the rest).
struct Row {
  const char* what;
  QString archive;
  Placed placed;
  QStringList damaged;
  bool emptyNames = false;
};

TEST_F(OrdinaryZips, EveryReaderOpensTestsUnpacksAndChangesThemAsTheyAre) {
  std::vector<Row> rows;

  // A folder packed by bsdtar: "./", "./sub/", "./a.txt", "./sub/b.txt".
  writeFile(dir.file("dot/a.txt"), "alpha\n");
  writeFile(dir.file("dot/sub/b.txt"), "bravo\n");
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar", {"--format", "zip", "-cf", dir.file("dot.zip"), "."}, dir.file("dot")));
  rows.push_back({"bsdtar's ZIP of a folder, with its \"./\"", dir.file("dot.zip"),
                  {{"a.txt", "alpha\n"}, {"sub", "/"}, {"sub/b.txt", "bravo\n"}}, {}});
  // libarchive's test archives of empty names, made again as they are
  // described: one entry of no name, and two.
  ZipBuilder().file("", "").write(dir.file("filename_empty.zip"));
  rows.push_back({"one entry of no name", dir.file("filename_empty.zip"), {}, {}, true});
  ZipBuilder().file("", "").file("", "").write(dir.file("filename_duplicate_empty.zip"));
  rows.push_back({"two entries of no name", dir.file("filename_duplicate_empty.zip"), {}, {}, true});
  ZipBuilder().file("a.txt", "alpha\n").file("", "no name\n").folder("./").file("b.txt", "bravo\n")
      .write(dir.file("among.zip"));
  rows.push_back({"an empty name and \"./\" among files", dir.file("among.zip"),
                  {{"a.txt", "alpha\n"}, {"b.txt", "bravo\n"}}, {}, true});

  // Names in the DOS code page, without the UTF-8 flag, as zip writes them
  // on Unix and as MS-DOS wrote them.
  const QByteArray dos = QFile::encodeName(dir.file("dos"));
  QDir().mkpath(dir.file("dos"));
  ::mkdir((dos + "/\x8e").constData(), 0755);
  writeFileAt(dos + "/Caf\x82.txt", "caf\xc3\xa9\n");
  writeFileAt(dos + "/\x8e/\x81.txt", "\xc3\xbc\n");
  ASSERT_TRUE(runMaker("/usr/bin/zip", {"-q", "-r", dir.file("cp437.zip"), "."}, dir.file("dos")));
  writeFile(dir.file("cp437-dos.zip"), madeOnDos(readFile(dir.file("cp437.zip"))));
  const Placed decoded = {{"Caf\xc3\xa9.txt", "caf\xc3\xa9\n"}, {"\xc3\x84", "/"}, {"\xc3\x84/\xc3\xbc.txt", "\xc3\xbc\n"}};
  rows.push_back({"code page 437 names by zip", dir.file("cp437.zip"), decoded, {}});
  rows.push_back({"code page 437 names from MS-DOS", dir.file("cp437-dos.zip"), decoded, {}});

  // Seven files of which one has a bit flipped in its data (stored, so its
  // CRC-32 fails), and the same as 7-Zip deflates them (the data cannot be
  // inflated); 28 files with two of them damaged, which libarchive reads
  // side by side.
  const QStringList seven = randomFiles(dir.file("seven"), 7, 7);
  const QStringList many = randomFiles(dir.file("many"), 28, 28);
  ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", dir.file("flipped.zip")} << seven, dir.file("seven")));
  ASSERT_TRUE(runMaker("/usr/bin/7zz", QStringList{"a", "-bso0", "-bsp0", "-tzip", "-mx=1", dir.file("flipped7.zip")}
                                           << seven,
                       dir.file("seven")));
  ASSERT_TRUE(runMaker("/usr/bin/zip", QStringList{"-q", dir.file("many.zip")} << many, dir.file("many")));
  flipBits(dir.file("flipped.zip"), {"f5.bin"});
  flipBits(dir.file("flipped7.zip"), {"f5.bin"});
  flipBits(dir.file("many.zip"), {"f5.bin", "f20.bin"});
  Placed sevenWhole, manyWhole;
  for (const QString& name : seven)
    if (name != "f5.bin") sevenWhole[name.toUtf8()] = readFile(dir.file("seven/" + name));
  for (const QString& name : many)
    if (name != "f5.bin" && name != "f20.bin") manyWhole[name.toUtf8()] = readFile(dir.file("many/" + name));
  rows.push_back({"7 files, one bit flipped in f5.bin (stored)", dir.file("flipped.zip"), sevenWhole, {"f5.bin"}});
  rows.push_back({"7 files, one bit flipped in f5.bin (deflated by 7-Zip)", dir.file("flipped7.zip"), sevenWhole,
                  {"f5.bin"}});
  rows.push_back({"28 files, f5.bin and f20.bin damaged", dir.file("many.zip"), manyWhole, {"f5.bin", "f20.bin"}});

  for (const Row& row : rows) {
    for (EngineID reader : zipReaders) {
      if (!have(reader)) continue;
      SCOPED_TRACE(std::string(row.what) + ", " + reader.rawValue().toStdString() + " alone");
      const QString out = dir.file("out-" + QFileInfo(row.archive).baseName() + "-" + reader.rawValue());
      QDir().mkpath(out);
      const DamageOutcome outcome = openTestAndUnpack(row.archive, std::nullopt, true, out, alone(reader));
      SCOPED_TRACE(outcome.texts().toStdString());
      const Placed placed = placedBelow(QFile::encodeName(out));
      // Names that a reader can only give in a form of its own (unzip turns
      // MS-DOS names into Latin-1 and an empty name into the name before it,
      // lsar guesses the encoding of names) are never written so: that
      // reader alone places nothing.
      const bool cannotName =
          (reader == EngineID::unar && row.placed == decoded) ||
          (reader == EngineID::infozip && (row.archive == dir.file("cp437-dos.zip") || row.emptyNames));
      if (cannotName) {
        EXPECT_TRUE(placed.empty()) << shown(placed);
        continue;
      }
      // The banner and the lock: none, the listing is whole.
      EXPECT_FALSE(outcome.open);
      EXPECT_FALSE(outcome.incomplete);
      if (row.damaged.isEmpty()) {
        EXPECT_FALSE(outcome.test);
        EXPECT_FALSE(outcome.unpack);
        EXPECT_TRUE(outcome.keepQuestions.empty());
      } else {
        // Test names the damaged file; Extract All asks to keep the others,
        // naming it, and keeps them whole.
        ASSERT_TRUE(outcome.test);
        EXPECT_TRUE(outcome.test->isDamage());
        EXPECT_TRUE(outcome.test->description().contains(row.damaged.first()) ||
                    outcome.test->description().contains(row.damaged.last()));
        ASSERT_EQ(outcome.keepQuestions.size(), 1u);
        EXPECT_TRUE(row.damaged.contains(outcome.keepQuestions[0].first)) << outcome.keepQuestions[0].first.toStdString();
        EXPECT_EQ(outcome.keepQuestions[0].unreadable, row.damaged.size());
        EXPECT_EQ(outcome.keepQuestions[0].whole, int(row.placed.size()));
        EXPECT_FALSE(outcome.unpack);
      }
      EXPECT_EQ(placed, row.placed) << shown(placed) << "\n  not\n" << shown(row.placed);
    }

    if (!row.damaged.isEmpty()) continue;
    // A change (one file added) is made, and keeps every record as it was.
    SCOPED_TRACE(std::string(row.what) + ", changed");
    const QString changed = dir.file("changed-" + QFileInfo(row.archive).fileName());
    QFile::copy(row.archive, changed);
    const QStringList before = headerNames(changed);
    ArchiveSession s(changed);
    s.load(job);
    EXPECT_FALSE(s.readOnlyReason().has_value()) << s.readOnlyReason()->toStdString();
    s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
    EXPECT_EQ(headerNames(changed), before + QStringList{"'new.txt'"});
    EXPECT_TRUE(listedPaths(s).contains("new.txt"));
    const auto whole = ZipWholeness::check(changed);
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->problem, QString());
  }
}

// The ZIPs the ordinary tools make of one folder, with "./" names and
// without, with names that are no ASCII: whichever reader reads them, none
// opens locked or tests damaged, and Extract All writes every name as the
// list shows it, with the bytes of the folder it was made of.
TEST_F(OrdinaryZips, ValidZipsOfEveryWriterAreWholeAndUnpackUnderTheListedNames) {
  const QString src = dir.file("src");
  const Tree files = {{"a.txt", "alpha\n"},
                      {"sub/b.txt", "bravo\n"},
                      {"sub/deeper/c.txt", "charlie\n"},
                      {QString::fromUtf8("ünïcödé €.txt"), "unicode\n"},
                      {QString::fromUtf8("dïr/ñ.txt"), "enye\n"}};
  writeTree(src, files);
  QDir().mkpath(src + "/empty");
  Placed expected = {{"empty", "/"}, {"sub", "/"}, {"sub/deeper", "/"}, {"d\xc3\xafr", "/"}};
  for (const auto& [name, data] : files) expected[name.toUtf8()] = data;
  const QStringList top = {"a.txt", "sub", QString::fromUtf8("ünïcödé €.txt"), QString::fromUtf8("dïr"), "empty"};

  // Python's zipfile: every name as given, folders as "name/".
  std::vector<std::pair<QByteArray, QByteArray>> plain, dotted{{"./", ""}};
  for (const char* folder : {"empty/", "sub/", "sub/deeper/", "d\xc3\xafr/"}) {
    plain.emplace_back(folder, "");
    dotted.emplace_back(QByteArray("./") + folder, "");
  }
  for (const auto& [name, data] : files) {
    plain.emplace_back(name.toUtf8(), data);
    dotted.emplace_back("./" + name.toUtf8(), data);
  }
  makeZip(dir.file("python.zip"), plain);
  makeZip(dir.file("python-dot.zip"), dotted);
  ASSERT_TRUE(runMaker("/usr/bin/zip", {"-q", "-r", dir.file("zip.zip"), "."}, src));
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar", {"--format", "zip", "-cf", dir.file("bsdtar-dot.zip"), "."}, src));
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar", QStringList{"--format", "zip", "-cf", dir.file("bsdtar.zip")} << top, src));
  ASSERT_TRUE(runMaker("/usr/bin/7zz", QStringList{"a", "-bso0", "-bsp0", "-tzip", dir.file("7zz.zip")} << top, src));

  for (const char* zip : {"python.zip", "python-dot.zip", "zip.zip", "bsdtar-dot.zip", "bsdtar.zip", "7zz.zip"}) {
    for (EngineID reader : zipReaders) {
      if (!have(reader)) continue;
      SCOPED_TRACE(std::string(zip) + ", " + reader.rawValue().toStdString() + " alone");
      const QString out = dir.file(QString("sweep-") + zip + "-" + reader.rawValue());
      QDir().mkpath(out);
      ArchiveSession s(dir.file(zip), std::nullopt, alone(reader));
      s.load(job);
      // Not locked as damaged (unar alone cannot change a ZIP, which is no
      // lock of damage).
      EXPECT_FALSE(s.listingIncomplete());
      EXPECT_NE(s.readOnlyReason(), std::optional<QString>(ArchiveSession::incompleteReason()));
      EXPECT_NO_THROW(s.test(job));
      s.extract(std::nullopt, out, job);
      const Placed placed = placedBelow(QFile::encodeName(out));
      EXPECT_EQ(placed, expected) << shown(placed);
      // Every name on disk is a name the list shows.
      QSet<QByteArray> listed;
      for (const ArchiveEntry& e : s.index()->all()) listed.insert(e.decodedPath().toUtf8());
      for (const auto& [name, data] : placed) EXPECT_TRUE(listed.contains(name)) << name.toStdString();
    }
  }
}

// A compressed TAR stays as it is: a bit flipped inside the stream spoils
// what comes after it, so nothing is offered to keep.
TEST_F(OrdinaryZips, ADamagedCompressedTarOffersNothingToKeep) {
  const QStringList seven = randomFiles(dir.file("seven"), 7, 7);
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar", QStringList{"-czf", dir.file("seven.tar.gz")} << seven, dir.file("seven")));
  QByteArray bytes = readFile(dir.file("seven.tar.gz"));
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x10);
  writeFile(dir.file("seven.tar.gz"), bytes);
  const QString out = dir.file("out");
  QDir().mkpath(out);
  const DamageOutcome outcome = openTestAndUnpack(dir.file("seven.tar.gz"), std::nullopt, true, out);
  SCOPED_TRACE(outcome.texts().toStdString());
  ASSERT_TRUE(outcome.test);
  EXPECT_TRUE(outcome.test->isDamage());
  EXPECT_TRUE(outcome.keepQuestions.empty());
  ASSERT_TRUE(outcome.unpack);
  EXPECT_TRUE(outcome.unpack->isDamage());
  EXPECT_TRUE(outcome.placed.isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
