// A changed ZIP is the archive it was in all the change did not ask for: the
// program in front of it, the comments, every untouched entry's headers,
// method, times, extra fields and name bytes, as zipinfo, bsdtar and the
// bytes themselves tell them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <functional>
#include <map>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipParts.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/NativeNames.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using test::Parts;
using test::partsOf;

const QString zipTool = QStringLiteral("/usr/bin/zip");
const QString unzipTool = QStringLiteral("/usr/bin/unzip");
const QString zipinfoTool = QStringLiteral("/usr/bin/zipinfo");
const QString sevenZip = QStringLiteral("/usr/bin/7zz");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");

// A name that is no UTF-8, as zip stores a Latin-1 file name on Linux.
const QByteArray latinName("caf\xe9", 4);

// zipinfo -v, taken apart: the archive comment, and each entry's section
// by its name line, without the lines that give where its header is.
struct ZipInfo {
  QString comment;
  std::map<QString, QString> entries;
  int status = -1;
};

ZipInfo zipinfoOf(const QString& zip) {
  ZipInfo out;
  const Run::Output run = test::runTool(zipinfoTool, {"-v", zip});
  out.status = run.status;
  const QString text = QString::fromLatin1(run.out);
  const qsizetype first = text.indexOf(QLatin1String("Central directory entry #"));
  const QString head = text.left(first);
  const qsizetype begins = head.indexOf(QLatin1String("zipfile comment begins"));
  out.comment =
      begins < 0 ? QStringLiteral("none") : head.mid(begins, head.indexOf("zipfile comment ends") - begins);
  const QStringList sections = text.mid(first).split(QRegularExpression("Central directory entry #\\d+:"));
  for (const QString& section : sections) {
    QStringList lines = section.split('\n');
    QStringList kept;
    QString name;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      const QString& line = lines[i];
      if (line.contains(QLatin1String("offset of local header"))) {
        ++i;  // and the line of the same offset in hex
        continue;
      }
      if (!line.isEmpty() && line.count('-') == line.size()) continue;  // the heading's rule
      // (A remark on the bytes in front of the header may come first.)
      if (line.trimmed().startsWith(QLatin1String("There are an extra"))) continue;
      if (name.isEmpty() && !line.trimmed().isEmpty()) name = line.trimmed();
      kept << line;
    }
    if (!name.isEmpty()) out.entries[name] = kept.join('\n');
  }
  return out;
}

// bsdtar -tvvf, one line per entry.
QStringList bsdtarLines(const QString& zip) {
  const Run::Output run = test::runTool(bsdtar, {"-tvvf", zip});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  QStringList lines = QString::fromLatin1(run.out).split('\n', Qt::SkipEmptyParts);
  // The summary names the last entry's method only.
  lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("Archive Format:")); });
  return lines;
}

// Python's zipfile reads every entry and finds each checksum right.
bool pythonReads(const QString& zip) {
  const Run::Output run = test::runTool(
      "/usr/bin/env",
      {"python3", "-c", "import zipfile, sys\nsys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)\n",
       zip});
  EXPECT_EQ(run.status, 0) << run.text().toStdString() << run.err.toStdString();
  return run.status == 0;
}

class ZipChangeKeeps : public ::testing::Test {
public:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;
  QString src;
  QByteArray stub;

  void SetUp() override {
    src = dir.file("src");
    test::writeFile(src + "/hello.txt", "Hello, world\n");
    test::writeFile(src + "/docs/report.txt", QByteArray(20000, 'r'));
    test::writeFile(src + "/docs/notes.txt", "notes");
    test::writeFile(src + "/photo.bin", test::randomBytes(7000, 3));
    const QByteArray latin = QFile::encodeName(src) + "/docs/" + latinName;
    const int fd = ::open(latin.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "latin", 5), 5);
    ::close(fd);
    test::writeFile(dir.file("add/new.txt"), "added here");
    // A program's worth of bytes in front of a self-extracting archive.
    stub = test::randomBytes(30000, 11);
  }

  // zip -r of everything below src, with extra options.
  bool zipAll(const QString& zip, QStringList options) {
    return test::runMaker(zipTool, QStringList{"-q", "-r"} + options + QStringList{zip, "."}, src);
  }
};

struct Sample {
  const char* name;
  std::function<bool(ZipChangeKeeps&, const QString&)> make;
};

const std::vector<Sample>& samples() {
  static const std::vector<Sample> list = {
      {"self-extracting, offsets adjusted",
       [](ZipChangeKeeps& t, const QString& zip) {
         if (!t.zipAll(zip + ".base", {})) return false;
         test::writeFile(zip, t.stub + test::readFile(zip + ".base"));
         return test::runMaker(zipTool, {"-q", "-A", zip});
       }},
      {"self-extracting, offsets not adjusted",
       [](ZipChangeKeeps& t, const QString& zip) {
         if (!t.zipAll(zip + ".base", {})) return false;
         test::writeFile(zip, t.stub + test::readFile(zip + ".base"));
         return true;
       }},
      {"stored, bytes after the end record",
       [](ZipChangeKeeps& t, const QString& zip) {
         if (!t.zipAll(zip + ".base", {"-0"})) return false;
         test::writeFile(zip, test::readFile(zip + ".base") + QByteArray(700, 't'));
         return true;
       }},
      {"bzip2, archive and entry comments",
       [](ZipChangeKeeps& t, const QString& zip) {
         if (!t.zipAll(zip, {"-Z", "bzip2"})) return false;
         if (!test::runMaker(zipTool, {"-q", "-c", zip, "photo.bin", "docs/notes.txt"}, t.src,
                             "a photo\nsome notes\n"))
           return false;
         return test::runMaker(zipTool, {"-q", "-z", zip}, t.src, "An archive comment\nof two lines\n");
       }},
      {"Python zipfile, comments and an extra field",
       [](ZipChangeKeeps& t, const QString& zip) {
         return test::runMaker(
             "/usr/bin/env",
             {"python3", "-c",
              "import zipfile, struct\n"
              "z = zipfile.ZipFile('" +
                  zip +
                  "', 'w', zipfile.ZIP_DEFLATED)\n"
                  "for n in ['hello.txt', 'docs/', 'docs/report.txt', 'docs/notes.txt', 'photo.bin']:\n"
                  "    i = zipfile.ZipInfo(n, (2001, 5, 6, 7, 8, 11))\n"
                  "    i.create_system = 3\n"
                  "    i.external_attr = (0o40755 << 16) if n.endswith('/') else (0o100640 << 16)\n"
                  "    i.compress_type = zipfile.ZIP_STORED if n.endswith('.txt') else zipfile.ZIP_DEFLATED\n"
                  "    i.comment = ('comment of ' + n).encode()\n"
                  "    i.extra = struct.pack('<HHBBIBI', 0x7875, 11, 1, 4, 1234, 4, 5678)\n"
                  "    z.writestr(i, b'' if n.endswith('/') else open(n, 'rb').read())\n"
                  "z.comment = b'Kept through every change'\n"
                  "z.close()\n"},
             t.src);
       }},
  };
  return list;
}

struct Change {
  const char* name;
  std::vector<EditOp> ops;
  // Entry names (as stored) the change touches: left out or renamed.
  QList<QByteArray> touched;
};

TEST_F(ZipChangeKeeps, EverythingTheChangeDidNotTouch) {
  const std::vector<Change> changes = {
      {"delete", {EditOp::remove({"hello.txt"})}, {"hello.txt"}},
      {"rename", {EditOp::rename("docs/report.txt", "docs/rapport.txt")}, {"docs/report.txt"}},
      {"add", {EditOp::add({dir.file("add/new.txt")}, "docs")}, {}},
  };
  for (const Sample& sample : samples()) {
    const QString zip = dir.file(QString("sample-%1.zip").arg(&sample - samples().data()));
    ASSERT_TRUE(sample.make(*this, zip)) << sample.name;
    const QByteArray original = test::readFile(zip);
    const Parts before = partsOf(original);
    ASSERT_TRUE(before.ok) << sample.name;
    const ZipInfo infoBefore = zipinfoOf(zip);
    const QStringList listedBefore = bsdtarLines(zip);
    const Run::Output testedBefore = test::runTool(unzipTool, {"-tq", zip});
    const Run::Output sevenTestedBefore = test::runTool(sevenZip, {"t", zip});
    ASSERT_FALSE(infoBefore.entries.empty()) << sample.name;

    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(sample.name) + ": " + change.name);
      const QString output =
          dir.file(QString("out-%1-%2.zip").arg(&sample - samples().data()).arg(change.name));
      ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip), change.ops, output, test::plainOptions(), job));
      EXPECT_EQ(test::readFile(zip), original);

      // The bytes: the program in front, every untouched entry, the comment.
      const QByteArray changed = test::readFile(output);
      const Parts after = partsOf(changed);
      ASSERT_TRUE(after.ok);
      EXPECT_TRUE(after.stub == before.stub) << "the " << before.stub.size() << " bytes in front";
      EXPECT_EQ(after.correction, before.correction) << "offsets counted from where they were";
      EXPECT_EQ(after.comment, before.comment);
      EXPECT_TRUE(after.trailing.isEmpty()) << "nothing after the end record, as zip -d leaves it";
      for (const auto& [name, entry] : before.entries) {
        if (change.touched.contains(name)) {
          EXPECT_EQ(after.entries.count(name), 0u) << name.toStdString();
          continue;
        }
        ASSERT_EQ(after.entries.count(name), 1u) << name.toStdString();
        EXPECT_TRUE(after.entries.at(name).local == entry.local) << name.toStdString() << ": local part";
        EXPECT_TRUE(after.entries.at(name).central == entry.central) << name.toStdString() << ": directory";
      }

      // What zipinfo tells of the archive's comment and of each untouched
      // entry: method, times, attributes, extra fields, comments, names.
      const ZipInfo infoAfter = zipinfoOf(output);
      EXPECT_EQ(infoAfter.status, infoBefore.status);
      EXPECT_EQ(infoAfter.comment, infoBefore.comment);
      for (const auto& [name, section] : infoBefore.entries) {
        if (change.touched.contains(name.toLatin1())) continue;
        ASSERT_EQ(infoAfter.entries.count(name), 1u) << name.toStdString();
        EXPECT_EQ(infoAfter.entries.at(name), section) << name.toStdString();
      }

      // What bsdtar lists of them.
      const QStringList listedAfter = bsdtarLines(output);
      for (const QString& line : listedBefore) {
        bool touched = false;
        for (const QByteArray& name : change.touched)
          touched = touched || line.endsWith(' ' + QString::fromLatin1(name));
        if (!touched) {
          EXPECT_TRUE(listedAfter.contains(line)) << line.toStdString();
        }
      }
      EXPECT_EQ(listedAfter.size(),
                listedBefore.size() - change.touched.size() + (QString(change.name) == "delete" ? 0 : 1));

      // And the tools read it as they read the original.
      const Run::Output tested = test::runTool(unzipTool, {"-tq", output});
      EXPECT_EQ(tested.status, testedBefore.status) << tested.text().toStdString();
      const Run::Output sevenTested = test::runTool(sevenZip, {"t", output});
      EXPECT_EQ(sevenTested.status, sevenTestedBefore.status) << sevenTested.text().toStdString();
      EXPECT_EQ(lib.readEntry(test::refTo(output, F::zip), ArchiveEntry("photo.bin"), job),
                test::randomBytes(7000, 3));
    }
  }
}

// Deleting from a ZIP with bytes after its end record gives what zip -d
// gives for the same file, byte for byte.
TEST_F(ZipChangeKeeps, BytesAfterTheEndRecordGoAsZipDeletesThem) {
  const QString zip = dir.file("trailing.zip");
  ASSERT_TRUE(samples()[2].make(*this, zip));
  const QString byZip = dir.file("by-zip.zip");
  test::writeFile(byZip, test::readFile(zip));
  ASSERT_TRUE(test::runMaker(zipTool, {"-q", "-d", byZip, "hello.txt"}));
  const QString output = dir.file("ours.zip");
  ASSERT_TRUE(
      lib.edit(test::refTo(zip, F::zip), {EditOp::remove({"hello.txt"})}, output, test::plainOptions(), job));
  EXPECT_TRUE(test::readFile(output) == test::readFile(byZip));
}

// A renamed entry whose new name holds a byte that is no UTF-8 is not
// flagged as UTF-8: Python's zipfile and bsdtar read the archive.
TEST_F(ZipChangeKeeps, ANameThatIsNoUtf8IsNotFlaggedAsUtf8) {
  const QString zip = dir.file("latin.zip");
  ASSERT_TRUE(zipAll(zip, {}));
  const QString latinPath = QStringLiteral("docs/") + NativeNames::decode(latinName);
  const struct {
    const char* name;
    EditOp op;
    QByteArray stored;
  } rows[] = {
      {"keeps its own name", EditOp::remove({"hello.txt"}), "docs/" + latinName},
      {"renamed to another such name", EditOp::rename(latinPath, latinPath + "-old"),
       "docs/" + latinName + "-old"},
      {"renamed to a UTF-8 name", EditOp::rename(latinPath, QString::fromUtf8("docs/café")),
       QString::fromUtf8("docs/café").toUtf8()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString output = dir.file(QString("latin-%1.zip").arg(&row - rows));
    ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip), {row.op}, output, test::plainOptions(), job));
    const Parts parts = partsOf(test::readFile(output));
    ASSERT_EQ(parts.entries.count(row.stored), 1u);
    const bool utf8 = !NativeNames::hasForeignBytes(NativeNames::decode(row.stored));
    EXPECT_EQ(bool(test::u16(parts.entries.at(row.stored).centralAsIs, 8) & 0x0800), utf8);
    EXPECT_EQ(bool(test::u16(parts.entries.at(row.stored).local, 6) & 0x0800), utf8);
    EXPECT_TRUE(pythonReads(output));
    const QString unpacked = dir.file(QString("latin-out-%1").arg(&row - rows));
    QDir().mkpath(unpacked);
    const Run::Output untarred = test::runTool(bsdtar, {"-xf", output, "-C", unpacked});
    EXPECT_EQ(untarred.status, 0) << untarred.err.toStdString();
  }
}

// A ZIP the byte-for-byte copy cannot vouch for (here its end record lies
// further from the end than libarchive looks) is copied entry by entry
// through libarchive: a stored archive stays stored (the level a change is
// given for it), each entry keeps its MS-DOS time, its comment and its
// name's UTF-8 flag (never on bytes that are no UTF-8), and the archive
// keeps its comment.
TEST_F(ZipChangeKeeps, WhatIsCopiedEntryByEntryKeepsTimesCommentsAndNames) {
  const QString zip = dir.file("far.zip");
  // Times of odd seconds, which zip rounds up to an MS-DOS time and
  // libarchive's writer down.
  for (const char* name : {"hello.txt", "photo.bin", "docs/report.txt", "docs/notes.txt"}) {
    const struct timespec times[2] = {{1600000001, 0}, {1600000001, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src + '/' + name).constData(), times, 0), 0);
  }
  ASSERT_TRUE(zipAll(zip + ".base", {"-0"}));
  ASSERT_TRUE(test::runMaker(zipTool, {"-q", "-z", zip + ".base"}, src, "Kept by the copy\n"));
  ASSERT_TRUE(test::runMaker(zipTool, {"-q", "-c", zip + ".base", "photo.bin", "docs/notes.txt"}, src,
                             "a photo\nsome notes\n"));
  const ZipInfo infoBefore = zipinfoOf(zip + ".base");
  test::writeFile(zip, test::readFile(zip + ".base") + QByteArray(20000, 't'));
  const QString output = dir.file("far-out.zip");
  // hello.txt goes, docs/notes.txt is replaced by a file of its own.
  test::writeFile(dir.file("replacement/notes.txt"), "new notes");
  ASSERT_TRUE(lib.edit(test::refTo(zip, F::zip),
                       {EditOp::remove({"hello.txt", "docs/notes.txt"}),
                        EditOp::add({dir.file("replacement/notes.txt")}, "docs")},
                       output, test::plainOptions(0), job));
  const Parts after = partsOf(test::readFile(output));
  ASSERT_TRUE(after.ok);
  EXPECT_EQ(after.comment, "Kept by the copy");
  ASSERT_EQ(after.entries.count("docs/" + latinName), 1u);
  EXPECT_FALSE(test::u16(after.entries.at("docs/" + latinName).centralAsIs, 8) & 0x0800);
  EXPECT_FALSE(test::u16(after.entries.at("docs/" + latinName).local, 6) & 0x0800);
  for (const auto& [name, entry] : after.entries) {
    if (name.endsWith('/')) continue;
    EXPECT_EQ(test::u16(entry.centralAsIs, 10), 0) << name.toStdString() << " stays stored";
  }
  EXPECT_TRUE(pythonReads(output));
  const Run::Output tested = test::runTool(unzipTool, {"-tq", output});
  EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
  EXPECT_EQ(lib.readEntry(test::refTo(output, F::zip), ArchiveEntry("photo.bin"), job),
            test::randomBytes(7000, 3));
  // Each entry's MS-DOS time and comment, as zipinfo tells them.
  const ZipInfo infoAfter = zipinfoOf(output);
  const auto told = [](const QString& section) {
    QStringList lines;
    bool comment = false;
    for (const QString& line : section.split('\n')) {
      if (line.contains(QLatin1String("file comment begins"))) comment = true;
      if (comment || line.contains(QLatin1String("(DOS date/time)"))) lines << line;
      if (line.contains(QLatin1String("file comment ends"))) comment = false;
    }
    return lines;
  };
  for (const auto& [name, section] : infoBefore.entries) {
    if (name == "hello.txt" || name == "docs/notes.txt") continue;
    ASSERT_EQ(infoAfter.entries.count(name), 1u) << name.toStdString();
    EXPECT_EQ(told(infoAfter.entries.at(name)), told(section)) << name.toStdString();
  }
  EXPECT_TRUE(told(infoBefore.entries.at("photo.bin")).join('\n').contains("a photo"));
  // The new notes are no old ones.
  EXPECT_FALSE(told(infoAfter.entries.at("docs/notes.txt")).join('\n').contains("some notes"));
}

}  // namespace
}  // namespace tarnwell
