// Opening and unpacking a whole archive that can only be read from start to
// end reads it once, and gives what listing it and then unpacking it gives:
// the same listing, the same tree placed under the same names, the same
// refusal when the free space is short (with nothing left behind), the same
// errors.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "SessionTestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/ArchiveError.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"

namespace tarnwell {
namespace {

using namespace test;

QString treeOf(const QString& folder) {
  return test::treeOf(folder, {.fileDates = true, .content = TreeLines::Content::hexStart});
}

QStringList namesOf(const QStringList& placed) {
  QStringList names;
  for (const QString& p : placed) names << QFileInfo(p).fileName();
  return names;
}

class OpenAndUnpack : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // The helper, counting its runs.
    const QString real = *LibArchiveEngine(ToolInfo{}).helper();
    const QString counting = base.file("counting-helper");
    writeFile(counting,
              ("#!/bin/sh\necho run >> '" + base.file("runs") + "'\nexec '" + real + "'\n").toUtf8());
    ::chmod(QFile::encodeName(counting).constData(), 0755);
    libarchive = std::make_unique<LibArchiveEngine>(ToolInfo{}, counting);
  }

  int runs() const { return int(readFile(base.file("runs")).count('\n')); }
  void resetRuns() { QFile::remove(base.file("runs")); }

  // A tree of folders with dates, files with modes, a link, a hidden item,
  // Mac extras and a name that is no UTF-8, made into `archive` by bsdtar
  // with the filter its name asks for.
  QString makeArchive(const QString& name) {
    const QString in = base.file("in-" + name);
    writeFile(in + "/project/readme.txt", "read me");
    writeFile(in + "/project/src/main.c", QByteArray("int main() {}\n").repeated(500));
    writeFile(in + "/project/bin/run", "#!/bin/sh\n");
    ::chmod(QFile::encodeName(in + "/project/bin/run").constData(), 0750);
    QFile::link("readme.txt", in + "/project/link");
    writeFile(in + "/project/__MACOSX/._readme.txt", "junk");
    writeFile(in + "/project/.DS_Store", "junk");
    writeFile(in + "/.hidden", "hidden");
    writeFile(in + "/top.txt", "top");
    writeFile(QFile::decodeName(QFile::encodeName(in) + "/caf\xe9.txt"), "latin-1 name");
    const QString archive = base.file(name);
    runOK(QStringLiteral("/usr/bin/bsdtar"),
          {"-a", "-cf", archive, "project", ".hidden", "top.txt", "caf\xe9.txt"}, in);
    return archive;
  }

  struct Outcome {
    QStringList placed;
    QString tree;
    std::vector<ArchiveEntry> listing;
    std::optional<QString> readOnly;
    QString error;
    ArchiveError::Kind kind = ArchiveError::Kind::failed;
    QStringList left;  // what is in the destination afterwards
  };

  // Lists and then unpacks (as before), or opens and unpacks in one go.
  Outcome unpack(const QString& archive, bool inOneGo, const QString& name,
                 const std::function<void(const QString&)>& before = {}) {
    Outcome out;
    const QString dest = base.file(name);
    QDir().mkpath(dest);
    if (before) before(dest);
    Job job;
    try {
      ArchiveSession s(archive, std::nullopt, Engines::EngineList{libarchive.get()});
      if (inOneGo) {
        out.placed = s.openAndExtract(dest, job);
      } else {
        s.load(job);
        out.placed = s.extract(std::nullopt, dest, job);
      }
      out.listing = s.index()->all();
      out.readOnly = s.readOnlyReason();
    } catch (const ArchiveError& e) {
      out.error = e.description();
      out.kind = e.kind();
    }
    out.tree = treeOf(dest);
    out.left = QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    out.left.sort();
    return out;
  }

  TempDir base;
  std::unique_ptr<LibArchiveEngine> libarchive;
};

TEST_F(OpenAndUnpack, OneReadGivesWhatListingThenUnpackingGives) {
  Prefs::shared().setLeaveOutMacJunk(true);
  for (const QString name : {"a.tar.gz", "a.tar.bz2", "a.tar.xz", "a.tar", "a.cpio"}) {
    SCOPED_TRACE(name.toStdString());
    const QString archive = makeArchive(name);
    // Something of the same name is there already: free names are found.
    const auto taken = [](const QString& dest) {
      writeFile(dest + "/top.txt", "the user's");
      // Of the same date in both folders, whenever each is made.
      QFile user(dest + "/top.txt");
      ASSERT_TRUE(user.open(QIODevice::ReadWrite));
      ASSERT_TRUE(
          user.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime));
    };
    resetRuns();
    const Outcome before = unpack(archive, false, "two-" + name, taken);
    EXPECT_EQ(runs(), 2);
    resetRuns();
    const Outcome now = unpack(archive, true, "one-" + name, taken);
    EXPECT_EQ(runs(), 1) << "the archive was read more than once";
    ASSERT_TRUE(before.error.isEmpty()) << before.error.toStdString();
    EXPECT_EQ(now.error, before.error);
    EXPECT_EQ(namesOf(now.placed), namesOf(before.placed));
    EXPECT_TRUE(namesOf(now.placed).contains("top 2.txt"));
    EXPECT_EQ(now.tree, before.tree);
    EXPECT_TRUE(now.listing == before.listing);
    EXPECT_EQ(now.readOnly, before.readOnly);
  }
}

TEST_F(OpenAndUnpack, ASingleCompressedFile) {
  writeFile(base.file("notes.txt"), QByteArray("some notes\n").repeated(1000));
  runOK(QStringLiteral("/usr/bin/gzip"), {"-k", base.file("notes.txt")}, base.path());
  const Outcome before = unpack(base.file("notes.txt.gz"), false, "two");
  resetRuns();
  const Outcome now = unpack(base.file("notes.txt.gz"), true, "one");
  EXPECT_EQ(runs(), 1);
  ASSERT_TRUE(before.error.isEmpty()) << before.error.toStdString();
  EXPECT_EQ(namesOf(now.placed), QStringList{"notes.txt"});
  EXPECT_EQ(now.tree, before.tree);
  EXPECT_TRUE(now.listing == before.listing);
}

TEST_F(OpenAndUnpack, TooLittleFreeSpaceIsRefusedWithNothingLeftBehind) {
  const QString archive = makeArchive("a.tar.gz");
  // Keeping more free than there is: nothing fits.
  const std::optional<qint64> free = freeBytes(base.path());
  ASSERT_TRUE(free.has_value());
  Prefs::shared().setMinFreeDiskGB(int(*free >> 30) + 2);
  const Outcome before = unpack(archive, false, "two");
  const Outcome now = unpack(archive, true, "one");
  EXPECT_EQ(before.kind, ArchiveError::Kind::diskSpace);
  EXPECT_EQ(now.kind, ArchiveError::Kind::diskSpace);
  // The same need (the free space itself may have moved since).
  EXPECT_EQ(now.error.section(',', 0, 0), before.error.section(',', 0, 0));
  EXPECT_TRUE(now.error.startsWith("Not enough free disk space: this needs about "))
      << now.error.toStdString();
  EXPECT_EQ(now.left, QStringList{});
  EXPECT_EQ(before.left, QStringList{});
}

TEST_F(OpenAndUnpack, ErrorsAreThoseOfListingThenUnpacking) {
  // A name that leads out, in the middle of the archive.
  writeFile(base.file("in/a.txt"), "a");
  writeFile(base.file("in/z.txt"), "z");
  runOK(QStringLiteral("/usr/bin/bsdtar"),
        {"-czf", base.file("up.tar.gz"), "-s", ",^z.txt$,../z.txt,", "a.txt", "z.txt"}, base.file("in"));
  // Cut short.
  const QString good = makeArchive("good.tar.gz");
  const QByteArray whole = readFile(good);
  writeFile(base.file("cut.tar.gz"), whole.left(whole.size() / 2));
  // No archive at all.
  writeFile(base.file("nothing.tar.gz"), QByteArray("not an archive, just text\n").repeated(20));
  for (const QString name : {"up.tar.gz", "cut.tar.gz", "nothing.tar.gz"}) {
    SCOPED_TRACE(name.toStdString());
    const Outcome before = unpack(base.file(name), false, "two-" + name);
    const Outcome now = unpack(base.file(name), true, "one-" + name);
    EXPECT_FALSE(before.error.isEmpty());
    EXPECT_EQ(now.error, before.error);
    EXPECT_EQ(now.kind, before.kind);
    EXPECT_EQ(now.left, before.left);
    EXPECT_EQ(now.left, QStringList{});
  }
}

TEST_F(OpenAndUnpack, StopLeavesNothingBehind) {
  const QString archive = makeArchive("a.tar.gz");
  const QString dest = base.file("stopped");
  QDir().mkpath(dest);
  Job job;
  job.onStatus = [&](const QString& text) {
    if (text.startsWith("Unpacking ")) job.cancel();
  };
  ArchiveSession s(archive, std::nullopt, Engines::EngineList{libarchive.get()});
  try {
    s.openAndExtract(dest, job);
    ADD_FAILURE() << "not stopped";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
  }
  EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

TEST_F(OpenAndUnpack, OtherArchivesAreListedThenUnpacked) {
  writeFile(base.file("in/a.txt"), "alpha");
  runOK(QStringLiteral("/usr/bin/zip"), {"-q", base.file("a.zip"), "a.txt"}, base.file("in"));
  const Outcome before = unpack(base.file("a.zip"), false, "two");
  const Outcome now = unpack(base.file("a.zip"), true, "one");
  EXPECT_EQ(namesOf(now.placed), QStringList{"a.txt"});
  EXPECT_EQ(now.tree, before.tree);
  // A folder chosen once the listing is known.
  const QString dest = base.file("chosen");
  QDir().mkpath(dest);
  Job job;
  ArchiveSession s(makeArchive("b.tar.gz"), std::nullopt, Engines::EngineList{libarchive.get()});
  const QStringList placed = s.openAndExtract(dest, job, [&] {
    EXPECT_GT(s.index()->children(QString()).size(), 1);
    QDir().mkpath(dest + "/b");
    return dest + "/b";
  });
  EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"b"});
  EXPECT_TRUE(QFileInfo::exists(dest + "/b/top.txt"));
  EXPECT_FALSE(placed.isEmpty());
}

}  // namespace
}  // namespace tarnwell
