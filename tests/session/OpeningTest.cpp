// Making a session, the first listing, split sets and the reasons an archive
// cannot be changed, with the real engines and archives made here.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/Splitter.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// The fixed seed gives the same bytes on each run, and a shorter result is the start of a longer
// one. Random bytes hardly compress, so the tests can reckon how many parts an archive of them
// fills.
QByteArray randomBytes(qsizetype size) {
  QByteArray data(size, Qt::Uninitialized);
  QRandomGenerator generator(42);
  for (qsizetype i = 0; i < size; ++i) data[i] = char(generator.bounded(256));
  return data;
}

// Tests compare this count before and after a failed opening, so folders that were there already
// do not matter.
int windowFolders() {
  return int(QDir(tempRoot()).entryList({"window-*"}, QDir::Dirs | QDir::Hidden).size());
}

class Opening : public SessionTest {
protected:
  // The name has no say in what is written: "photo.jpg" holds a ZIP as well, which is how a
  // misleading ending is tested.
  QString zipWith(const QString& name, const std::vector<RawEntry>& entries) {
    const QString path = dir.file(name);
    writeRawArchive(path, "zip", "", entries);
    return path;
  }
  TempDir dir;
  // Tests that check that a status did not come use a fresh RecordingJob for it, so that the
  // reports of an earlier load are not counted.
  RecordingJob run;
};

TEST_F(Opening, FindsTheFormatByNameThenByContent) {
  const std::vector<RawEntry> entries{{"a.txt", RawEntry::file, "alpha"}, {"b/", RawEntry::folder}};
  for (const QString& name : {QStringLiteral("plain.zip"), QStringLiteral("photo.jpg")}) {
    SCOPED_TRACE(name.toStdString());
    ArchiveSession session(zipWith(name, entries));
    EXPECT_EQ(session.ref().format, ArchiveFormat::zip);
    // Making the session finds the format but lists nothing: there is no reader and the index is
    // empty until load().
    EXPECT_EQ(session.listedBy(), nullptr);
    EXPECT_TRUE(session.index()->all().empty());
    session.load(run.job);
    EXPECT_NE(session.listedBy(), nullptr);
    EXPECT_TRUE(session.index()->contains("a.txt"));
    // Stored as "b/", the folder is looked up without its slash.
    EXPECT_TRUE(session.index()->contains("b"));
    EXPECT_EQ(session.readOnlyReason(), std::nullopt);
    EXPECT_TRUE(run.statuses.contains(QStringLiteral("Reading the list…")));
  }
}

// The constructor itself throws, so no destructor of the session runs afterwards. The equal folder
// counts show that a failed opening cleans up by itself.
TEST_F(Opening, FileOfNoKnownFormatIsRefusedAndLeavesNothing) {
  writeFile(dir.file("notes.txt"), "just some notes");
  const int before = windowFolders();
  try {
    ArchiveSession session(dir.file("notes.txt"));
    FAIL() << "opened";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::unsupported);
    EXPECT_EQ(e.description(), QStringLiteral("“notes.txt” is not an archive Tarnwell knows."));
  }
  EXPECT_EQ(windowFolders(), before);
}

// Part 5 alone implies that 1 to 4 are missing, and the message has to name each of them. The kind
// is failed, not unsupported: the set is incomplete, its format is not what is refused.
TEST_F(Opening, LonePartNamesTheMissingOnesAndLeavesNothing) {
  writeFile(dir.file("x.005"), "part five");
  const int before = windowFolders();
  try {
    ArchiveSession session(dir.file("x.005"));
    FAIL() << "opened";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    for (const char* part : {"x.001", "x.002", "x.003", "x.004"})
      EXPECT_TRUE(e.description().contains(QLatin1String(part))) << e.description().toStdString();
  }
  EXPECT_EQ(windowFolders(), before);
}

TEST_F(Opening, NumberedPartsAreJoinedOnceFromAnyPart) {
  const QByteArray data = randomBytes(2'500'000);
  const QString tar = dir.file("backup.tar");
  // The 2,500,000 random bytes, plus the headers of the TAR, fill two parts and some of a third.
  // The joining status and the read-only reason below both quote that 3.
  writeRawArchive(tar, "paxr", "", {{"big.bin", RawEntry::file, data}, {"small.txt", RawEntry::file, "s"}});
  const QStringList parts = Splitter::writeParts(tar, 1, nullptr);
  ASSERT_EQ(parts.size(), 3);

  for (const QString& part : parts) {
    SCOPED_TRACE(part.toStdString());
    RecordingJob job;
    ArchiveSession session(part);
    EXPECT_EQ(session.displayName(), QStringLiteral("backup.tar"));
    session.load(job.job);
    // After load() the session works on the joined copy in its own folder, while the name shown
    // stays that of the whole archive.
    EXPECT_EQ(session.ref().url, session.temp() + QStringLiteral("/backup.tar"));
    EXPECT_EQ(session.ref().format, ArchiveFormat::tar);
    EXPECT_TRUE(job.statuses.contains(QStringLiteral("Joining part 3 of 3")));
    EXPECT_EQ(
        session.readOnlyReason(),
        QStringLiteral("Split archive (3 parts): you can open, drag out and unpack. To make it one file, use "
                       "File ▸ Join Split Parts… or Save As / Recompress."));
    EXPECT_TRUE(session.index()->contains("big.bin"));

    RecordingJob again;
    session.load(again.job);
    // The statuses are joined into one text because contains() on the list would match whole
    // entries, and "Joining" is just the start of one.
    EXPECT_FALSE(again.statuses.join('\n').contains(QStringLiteral("Joining")));
  }
}

TEST_F(Opening, NumberedPartsOfNoArchiveAreRefusedWithAdvice) {
  writeFile(dir.file("movie.mkv"), randomBytes(1'500'000));
  const QStringList parts = Splitter::writeParts(dir.file("movie.mkv"), 1, nullptr);
  ASSERT_EQ(parts.size(), 2);
  // The set is complete, so the constructor accepts it. That it makes no archive comes out in
  // load(), once the parts are joined.
  ArchiveSession session(parts.first());
  try {
    session.load(run.job);
    FAIL() << "listed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::unsupported);
    EXPECT_TRUE(e.description().startsWith(QStringLiteral(
        "The parts of “movie.mkv” make a file that is not an archive. Use File ▸ Join Split Parts…")))
        << e.description().toStdString();
  }
  // The refusal does not remove the joined file from the work folder while the session lives.
  EXPECT_TRUE(QFile::exists(session.temp() + "/movie.mkv"));
}

class ZipParts : public Opening {
protected:
  // Three members of 700 kB in 1 MB parts: none spans more than two parts,
  // which zip can join.
  void makeGoodSet() {
    // randomBytes gives all three files the same 700,000 bytes; the name at the end makes their
    // contents differ.
    for (const char* name : {"one.bin", "two.bin", "three.bin"})
      writeFile(dir.file(QStringLiteral("in/") + name), randomBytes(700'000) + name);
    runOK("/usr/bin/zip", {"-q", "-s", "1m", dir.file("a.zip"), "one.bin", "two.bin", "three.bin"},
          dir.file("in"));
    // The last part of a split ZIP bears the name .zip, so a.z01, a.z02 and a.zip make the three
    // parts that the statuses count.
    ASSERT_TRUE(QFile::exists(dir.file("a.z02")));
  }
  // One member across three parts: zip ends well but loses part of it.
  void makeSetZipCannotJoin() {
    writeFile(dir.file("in/big.bin"), randomBytes(2'500'000));
    writeFile(dir.file("in/small.txt"), "small");
    runOK("/usr/bin/zip", {"-q", "-s", "1m", dir.file("a.zip"), "big.bin", "small.txt"}, dir.file("in"));
    ASSERT_TRUE(QFile::exists(dir.file("a.z02")));
  }
};

TEST_F(ZipParts, AreJoinedIntoTheWorkFolderOnce) {
  makeGoodSet();
  // The set is opened by its first and by its last part. The last one has the same file name as
  // the joined copy, so the check of the URL below tells the two apart by folder.
  for (const QString& part : {dir.file("a.z01"), dir.file("a.zip")}) {
    SCOPED_TRACE(part.toStdString());
    RecordingJob job;
    ArchiveSession session(part);
    session.load(job.job);
    EXPECT_TRUE(job.statuses.contains(QStringLiteral("Joining 3 ZIP parts")));
    EXPECT_EQ(session.ref().url, session.temp() + "/a.zip");
    EXPECT_TRUE(session.index()->contains("three.bin"));
    RecordingJob again;
    session.load(again.job);
    EXPECT_FALSE(again.statuses.contains(QStringLiteral("Joining 3 ZIP parts")));
  }
}

TEST_F(ZipParts, BadJoinFallsBackToSevenZipReadingTheParts) {
  SKIP_WITHOUT(EngineID::sevenZip);
  makeSetZipCannotJoin();
  for (const QString& part : {dir.file("a.z01"), dir.file("a.zip")}) {
    SCOPED_TRACE(part.toStdString());
    RecordingJob first;
    ArchiveSession session(part);
    session.load(first.job);
    // The session points at the set's own last part again, not at a joined copy in its work
    // folder.
    EXPECT_EQ(session.ref().url, dir.file("a.zip"));
    EXPECT_TRUE(session.index()->contains("big.bin"));
    // Everything unpacks whole, whichever reader listed the set.
    TempDir out;
    session.extract(std::nullopt, out.path(), first.job);
    // The size shows that the fallback reads the member across all three parts: a reader of the
    // bad join would come out short of 2,500,000 bytes.
    EXPECT_EQ(QFileInfo(out.file("big.bin")).size(), 2'500'000);
    // Opened on the last part too, the set is prepared only once.
    RecordingJob second;
    session.load(second.job);
    EXPECT_TRUE(first.statuses.contains(QStringLiteral("Joining 3 ZIP parts")));
    EXPECT_FALSE(second.statuses.contains(QStringLiteral("Joining 3 ZIP parts")));
  }
}

// With no reader left that takes the parts themselves, the error of the join has to reach the
// caller, and no reader may be recorded as the lister.
TEST_F(ZipParts, BadJoinWithoutSevenZipIsTheAnswer) {
  makeSetZipCannotJoin();
  Engines::EngineList engines;
  for (Engine* e : Engines::all())
    if (e->id() != EngineID::sevenZip) engines.push_back(e);
  ArchiveSession session(dir.file("a.z01"), std::nullopt, engines);
  try {
    session.load(run.job);
    FAIL() << "listed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    EXPECT_TRUE(e.description().contains(QStringLiteral("zip did not join")))
        << e.description().toStdString();
  }
  EXPECT_EQ(session.listedBy(), nullptr);
}

TEST_F(Opening, RarPartsAreReadAsVolumesWithoutCopying) {
  if (!QFile::exists("/usr/bin/rar")) GTEST_SKIP() << "RARLAB's rar is not installed";
  writeFile(dir.file("in/r.bin"), randomBytes(30'000));
  // -m0 stores without packing, so 30,000 bytes in volumes of 20k give exactly two.
  runOK("/usr/bin/rar", {"a", "-idq", "-m0", "-v20k", dir.file("b.rar"), "r.bin"}, dir.file("in"));
  ASSERT_TRUE(QFile::exists(dir.file("b.part2.rar")));
  ArchiveSession session(dir.file("b.part2.rar"));
  EXPECT_EQ(session.ref().format, ArchiveFormat::rar);
  EXPECT_EQ(session.displayName(), QStringLiteral("b.rar"));
  try {
    session.load(run.job);
    EXPECT_TRUE(session.index()->contains("r.bin"));
  } catch (const ArchiveError& e) {
    // Listing needs a RAR reader; the preparation is what is shown here.
    std::cout << "no reader listed the volumes: " << e.description().toStdString() << "\n";
  }
  // These checks stand outside the try because they must hold whether or not a reader could list
  // the volumes. Opened on part 2, the session starts from part 1, and its empty work folder shows
  // that nothing was copied.
  EXPECT_EQ(session.ref().url, dir.file("b.part1.rar"));
  EXPECT_EQ(session.ref().volumes, (QStringList{dir.file("b.part1.rar"), dir.file("b.part2.rar")}));
  EXPECT_TRUE(QDir(session.temp()).isEmpty());
}

TEST_F(Opening, ListingFallsBackWhenTheFirstReaderFails) {
  SKIP_WITHOUT(EngineID::sevenZip);
  // A self-extracting 7z (a Linux program in front of the archive):
  // libarchive cannot list it, 7-Zip can.
  writeFile(dir.file("in/setup.txt"), "setup");
  runOK("/usr/bin/7zz", {"a", "-t7z", "-bso0", "-bsp0", dir.file("plain.7z"), "setup.txt"}, dir.file("in"));
  ASSERT_TRUE(makeSelfExtracting(dir.file("plain.7z"), dir.file("installer.7z")));
  ArchiveSession session(dir.file("installer.7z"));
  session.load(run.job);
  // An ASSERT, as the next line dereferences the reader.
  ASSERT_NE(session.listedBy(), nullptr);
  EXPECT_EQ(session.listedBy()->id(), EngineID::sevenZip);
  EXPECT_GE(session.index()->fileCount(), 1);
}

TEST_F(Opening, UnpackingFallsBackWhenTheListerCannotRead) {
  // RAR 5 with encrypted data: libarchive lists it but cannot read the data;
  // the next reader is asked and, the password being unknown, wants one.
  if (!QFile::exists("/usr/bin/rar")) GTEST_SKIP() << "RARLAB's rar is not installed";
  if (!have(EngineID::rar) && !have(EngineID::unar)) GTEST_SKIP() << "no RAR reader but libarchive";
  ASSERT_TRUE(makePartlyEncryptedRar(dir.file("enc.rar"), "not told"));
  ArchiveSession session(dir.file("enc.rar"));
  session.load(run.job);
  EXPECT_EQ(session.index()->fileCount(), 4);
  int asked = 0;
  // Returning no password stands for a user who declines. That ends the test as cancelled, and the
  // count of 1 shows that declining once is enough, whichever readers are tried.
  session.setAskPassword([&](bool) -> std::optional<QString> {
    ++asked;
    return std::nullopt;
  });
  try {
    session.test(run.job);
    FAIL() << "tested without the password";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled) << e.description().toStdString();
  }
  EXPECT_EQ(asked, 1);
}

TEST_F(Opening, ReasonsWhyAnArchiveCannotBeChanged) {
  // An ISO image: no writer for it at all.
  {
    writeFile(dir.file("disk/readme.txt"), "read me");
    ASSERT_TRUE(makeIso(dir.file("disk.iso"), dir.file("disk")));
    ArchiveSession session(dir.file("disk.iso"));
    session.load(run.job);
    EXPECT_EQ(session.readOnlyReason(),
              QStringLiteral(
                  "No tool here can change ISO disk image archives. You can open, drag out and unpack."));
  }
  // A single-file format.
  {
    writeRawArchive(dir.file("one.gz"), "raw", "gzip", {{"one", RawEntry::file, "only this"}});
    ArchiveSession session(dir.file("one.gz"));
    session.load(run.job);
    EXPECT_EQ(session.readOnlyReason(), QStringLiteral("GZ (one file) holds one file and cannot take more."));
  }
  // RAR without RARLAB's rar.
  if (QFile::exists("/usr/bin/rar")) {
    writeFile(dir.file("in/r.txt"), "rar me");
    runOK("/usr/bin/rar", {"a", "-idq", dir.file("c.rar"), "r.txt"}, dir.file("in"));
    // Leaving out this one engine gives the same result on machines that have rar, which the test
    // itself needs to make the archive.
    Engines::EngineList engines;
    for (Engine* e : Engines::all())
      if (e->id() != EngineID::rar) engines.push_back(e);
    ArchiveSession session(dir.file("c.rar"), std::nullopt, engines);
    try {
      session.load(run.job);
      EXPECT_EQ(session.readOnlyReason(),
                QStringLiteral(
                    "RAR archives can only be changed with RARLAB’s rar, which is not installed (Settings "
                    "▸ Tools has the link). You can open, drag out and unpack."));
    } catch (const ArchiveError& e) {
      std::cout << "no reader for RAR here: " << e.description().toStdString() << "\n";
    }
  }
  // The owner's lock wins over a changeable format.
  {
    // A plain ZIP has no read-only reason of its own, as the first test here shows, so the text
    // found can come from the lock alone.
    ArchiveSession session(zipWith("locked.zip", {{"a", RawEntry::file, "a"}}));
    session.setLockedBecause(QStringLiteral("Inside an archive that cannot be changed."));
    session.load(run.job);
    EXPECT_EQ(session.readOnlyReason(), QStringLiteral("Inside an archive that cannot be changed."));
  }
}

TEST_F(Opening, NewArchiveListsNothingAndTouchesNoEngine) {
  // The fake is the session's one engine, so any listing, unpacking or testing would show in its
  // counters. The sum is 0 when none of the three was called.
  FakeEngine fake(EngineID::libarchive);
  ArchiveSession session(dir.file("missing/new.zip"), ArchiveFormat::zip, {&fake});
  EXPECT_TRUE(session.isNew());
  session.load(run.job);
  EXPECT_TRUE(session.index()->all().empty());
  EXPECT_EQ(fake.listCalls + fake.extractCalls + fake.testCalls, 0);
  EXPECT_EQ(session.readOnlyReason(), std::nullopt);
  // The parent folder does not exist either: neither making nor loading a new archive may create
  // it.
  EXPECT_FALSE(QFile::exists(dir.file("missing")));
}

// The first block closes by hand with cleaning off: the cache of 3 bytes goes, the folder stays,
// and a second close() must do no harm. The second block turns cleaning on and leaves closing to
// the destructor.
TEST_F(Opening, CloseEmptiesMemoryAndCleansTheWorkFolderWhenAsked) {
  const QString zip = zipWith("c.zip", {{"a", RawEntry::file, "a"}});
  {
    Prefs::shared().setCleanTempOnClose(false);
    ArchiveSession session(zip);
    session.cacheData("a", "abc");
    EXPECT_EQ(session.memoryBytes(), 3);
    session.close();
    EXPECT_EQ(session.memoryBytes(), 0);
    EXPECT_TRUE(QFile::exists(session.temp()));
    session.close();
    // With cleaning off the folder outlives close(), so the test removes it itself.
    QDir(session.temp()).removeRecursively();
  }
  Prefs::shared().setCleanTempOnClose(true);
  QString temp;
  {
    ArchiveSession session(zip);
    // The path is copied out because it is checked after the session is gone.
    temp = session.temp();
    EXPECT_TRUE(QFile::exists(temp));
  }
  // The end of the session's life closes it.
  EXPECT_FALSE(QFile::exists(temp));
}

TEST_F(Opening, ShowHiddenComesFromTheSettingsAndFlipsInPlace) {
  const QString zip = zipWith("h.zip", {{".hidden", RawEntry::file, "h"}, {"shown", RawEntry::file, "s"}});
  Prefs::shared().setShowHiddenFiles(false);
  ArchiveSession session(zip);
  session.load(run.job);
  // index() hands out the session's own index, not a copy: the switch made through this handle
  // shows in the next session.index() without another load(). The hidden entry was listed all
  // along and merely left out of children().
  const auto index = session.index();
  EXPECT_EQ(index->children("").size(), 1);
  index->setShowHidden(true);
  EXPECT_EQ(session.index()->children("").size(), 2);
}

}  // namespace
}  // namespace tarnwell::test
