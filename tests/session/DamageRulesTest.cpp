// How the session answers damage with scripted readers: a password error is
// a question only where the listing leaves room for a password, a listing
// after a reader found the structure damaged is locked as incomplete, and an
// unpacking that failed on damage keeps only files written whole, and only
// when the owner says so.
#include <QDir>

#include "SessionTestSupport.h"
#include "ZipBuilder.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/ReadableFiles.h"

namespace tarnwell::test {
namespace {

using Damage = ArchiveError::Damage;

std::vector<ArchiveEntry> sized(const QStringList& paths, qint64 size) {
  std::vector<ArchiveEntry> entries = fakeEntries(paths);
  for (ArchiveEntry& e : entries) e.size = size;
  return entries;
}

class DamagedPasswords : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("a.zip"), "not read by the fakes");
    first.entries = fakeEntries({"a.txt", "b.txt"});
    second.entries = first.entries;
  }
  std::unique_ptr<ArchiveSession> session() {
    auto s = std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt,
                                              Engines::EngineList{&first, &second});
    s->setAskPassword([this](bool) -> std::optional<QString> {
      ++questions;
      return QStringLiteral("pw");
    });
    return s;
  }
  TempDir dir;
  FakeEngine first{EngineID::libarchive};
  FakeEngine second{EngineID::sevenZip};
  int questions = 0;
  Job job;
};

TEST_F(DamagedPasswords, NoEncryptedEntryMeansNoQuestion) {
  auto s = session();
  s->load(job);
  first.failTest(ArchiveError::needsPassword());
  s->test(job);
  EXPECT_EQ(questions, 0);
  EXPECT_EQ(second.testCalls, 1);

  // Every reader speaks of a password: the answer is damage.
  first.failTest(ArchiveError::needsPassword());
  second.failTest(ArchiveError::wrongPassword());
  try {
    s->test(job);
    FAIL() << "the test passed";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.isDamage());
    EXPECT_TRUE(e.description().startsWith("The archive is damaged")) << e.description().toStdString();
  }
  EXPECT_EQ(questions, 0);
}

TEST_F(DamagedPasswords, EncryptedEntriesOrHiddenNamesStillAsk) {
  first.entries[1].encrypted = true;
  auto s = session();
  s->load(job);
  first.failTest(ArchiveError::needsPassword());
  s->test(job);
  EXPECT_EQ(questions, 1);
  EXPECT_EQ(second.testCalls, 0);

  // Before any listing the names may be what is encrypted.
  first.entries[1].encrypted = false;
  first.failList(ArchiveError::needsPassword());
  auto hidden = session();
  hidden->load(job);
  EXPECT_EQ(questions, 2);
  hidden->test(job);
  // The password that read the names is right: a reader that then refuses
  // it has met damage, and the next one is tried without a question.
  first.failTest(ArchiveError::wrongPassword());
  hidden->test(job);
  EXPECT_EQ(questions, 2);
  EXPECT_EQ(second.testCalls, 1);
}

TEST_F(DamagedPasswords, APasswordThatOpenedAnEntryIsNeverAskedForAgain) {
  for (ArchiveEntry& e : first.entries) e.encrypted = true;
  auto s = session();
  s->load(job);
  // The first reader needs the password, then reads an entry whole with it
  // and fails on damage further on; the second calls the same password
  // wrong.
  first.failTest(ArchiveError::needsPassword());
  first.failTest(ArchiveError::damaged(Damage::data, "b.txt is damaged", QStringLiteral("b.txt")).withPasswordOpened());
  second.failTest(ArchiveError::wrongPassword().withDetails("ERROR: CRC Failed in encrypted file. Wrong password? : b.txt"));
  try {
    s->test(job);
    FAIL() << "the test passed";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.isDamage()) << e.description().toStdString();
    EXPECT_EQ(e.damagedEntry(), "b.txt");
  }
  EXPECT_EQ(questions, 1);
  // And so for every later reading of the session.
  second.failTest(ArchiveError::wrongPassword());
  first.failTest(ArchiveError::wrongPassword());
  EXPECT_THROW(s->test(job), ArchiveError);
  EXPECT_EQ(questions, 1);
}

TEST_F(DamagedPasswords, AReaderThatSeesNoDamageIsNotBelievedOnceAnotherProvedIt) {
  const ArchiveError proven =
      ArchiveError::damaged(Damage::data, "The archive is damaged: its compressed data is damaged.").asProven();
  // The listing of the reader that does not look is kept, locked.
  first.failList(proven);
  auto s = session();
  s->load(job);
  EXPECT_EQ(s->listedBy(), &second);
  EXPECT_TRUE(s->listingIncomplete());
  // Neither reader's test counts: the one saw nothing, the other passes
  // what was proven damaged. The damage is told.
  try {
    s->test(job);
    FAIL() << "the test passed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(), proven.description());
  }
  EXPECT_EQ(second.testCalls, 1);
}

TEST_F(DamagedPasswords, ProvenStreamDamageIsToldOverWhatOtherReadersSayOfIt) {
  const ArchiveError proven =
      ArchiveError::damaged(Damage::data, "The archive is damaged: its compressed data is damaged.").asProven();
  const ArchiveError named = ArchiveError::damaged(
      Damage::data, "7-Zip stopped (code 2).\nThe archive is damaged: \u201cb.txt\u201d could not be read.",
      QStringLiteral("b.txt"));
  first.failList(proven);
  auto s = session();
  s->load(job);
  ASSERT_EQ(s->listedBy(), &second);
  // The reader that listed goes first and names the entry its own
  // decompression stopped in; the stream's proven damage is told all the
  // same.
  second.failTest(named);
  first.failTest(proven);
  try {
    s->test(job);
    FAIL() << "the test passed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(), proven.description());
  }
  // A later reader that finds the archive cut short, where the other reads
  // regardless of the damage proven in the listing: the proven damage.
  second.failTest(ArchiveError::damaged(Damage::structure, "7-Zip stopped (code 2).\nit ends early"));
  try {
    s->test(job);
    FAIL() << "the test passed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(), proven.description());
  }
}

TEST_F(DamagedPasswords, StructureDamageBeforeAListingLocksIt) {
  struct Case {
    ArchiveError firstFailure;
    bool incomplete;
  } cases[] = {
      {ArchiveError::damaged(Damage::structure, "cut short"), true},
      {ArchiveError::damaged(Damage::data, "bad CRC", "a.txt"), false},
      {ArchiveError::failed("no idea"), false},
      {ArchiveError::unsupported("not mine"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.firstFailure.description().toStdString());
    first.failList(c.firstFailure);
    auto s = session();
    s->load(job);
    EXPECT_EQ(s->listedBy(), &second);
    EXPECT_EQ(s->listingIncomplete(), c.incomplete);
    // The fakes write nothing, so the archive is read-only either way.
    EXPECT_EQ(s->readOnlyReason() == ArchiveSession::incompleteReason(), c.incomplete);
  }
}

TEST_F(DamagedPasswords, WhatAStreamReaderListedBeforeTheEndIsShownLocked) {
  first.failList(ArchiveError::damaged(Damage::structure, "ends early").withListing(fakeEntries({"a.txt"})));
  second.failList(ArchiveError::failed("cannot"));
  auto s = session();
  s->load(job);
  EXPECT_EQ(s->listedBy(), &first);
  EXPECT_TRUE(s->listingIncomplete());
  EXPECT_EQ(s->index()->all().size(), 1u);
  EXPECT_EQ(s->readOnlyReason(), ArchiveSession::incompleteReason());

  // Nothing listed at all: the open fails as it always did.
  first.failList(ArchiveError::damaged(Damage::structure, "ends early"));
  second.failList(ArchiveError::failed("cannot"));
  auto none = session();
  EXPECT_THROW(none->load(job), ArchiveError);
  EXPECT_EQ(none->listedBy(), nullptr);
}

// ---- Keeping what could be read ------------------------------------------------

class KeepingReadable : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("a.tar"), "read by the fakes only");
    QDir().mkpath(dir.file("dest"));
    for (WritingReader* r : {&first, &second}) r->entries = sized({"a.txt", "b.txt", "c.txt"}, 4);
    // The first stops without naming anything; the second names b.txt. A
    // TAR's entries carry no check of their own: a reader that names nothing
    // is not believed about any of them.
    first.writes = {{"a.txt", "aaaa"}, {"b.txt", "bb"}};
    first.failure = ArchiveError::damaged(Damage::structure, "stopped");
    second.writes = {{"a.txt", "aaaa"}, {"b.txt", "bXbb"}, {"c.txt", "cccc"}};
    second.failure = ArchiveError::damaged(Damage::data, "bad CRC", QStringList{"b.txt"});
  }
  std::unique_ptr<ArchiveSession> session(bool keep) {
    auto s = std::make_unique<ArchiveSession>(dir.file("a.tar"), std::nullopt,
                                              Engines::EngineList{&first, &second});
    s->setAskKeep([this, keep](int unreadable, const QString& firstName, int whole) {
      asked.push_back({unreadable, whole});
      askedFirst = firstName;
      return keep;
    });
    return s;
  }
  TempDir dir;
  WritingReader first{EngineID::sevenZip};
  WritingReader second{EngineID::unar};
  std::vector<std::pair<int, int>> asked;
  QString askedFirst;
  Job job;
};

TEST_F(KeepingReadable, KeepPlacesOnlyTheWholeFiles) {
  auto s = session(true);
  s->load(job);
  const QStringList placed = s->extract(std::nullopt, dir.file("dest"), job);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(1, 2));
  EXPECT_EQ(askedFirst, "b.txt");
  EXPECT_EQ(itemsBelow(dir.file("dest")), (QStringList{"a.txt", "c.txt"}));
  EXPECT_EQ(placed.size(), 2);
  EXPECT_EQ(readFile(dir.file("dest/c.txt")), "cccc");
  // Nothing set aside is left beside the destination or in it.
  EXPECT_EQ(itemsBelow(dir.path()), (QStringList{"a.tar", "dest", "dest/a.txt", "dest/c.txt"}));
}

TEST_F(KeepingReadable, DiscardLeavesNothing) {
  auto s = session(false);
  s->load(job);
  EXPECT_THROW(s->extract(std::nullopt, dir.file("dest"), job), ArchiveError);
  EXPECT_EQ(asked.size(), 1u);
  EXPECT_EQ(itemsBelow(dir.path()), (QStringList{"a.tar", "dest"}));
}

TEST_F(KeepingReadable, NoQuestionWhereNothingCanBeKeptOrTheWorkMustEnd) {
  struct Case {
    const char* what;
    std::optional<ArchiveError> secondFailure;
  } cases[] = {
      {"names nothing", ArchiveError::damaged(Damage::data, "bad CRC")},
      {"not damage", ArchiveError::failed("broken")},
      {"disk full", ArchiveError::diskSpace("full")},
      {"stopped", ArchiveError::cancelled()},
      {"unsafe path", ArchiveError::unsafePath("../x")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    asked.clear();
    second.failure = c.secondFailure;
    auto s = session(true);
    s->load(job);
    EXPECT_THROW(s->extract(std::nullopt, dir.file("dest"), job), ArchiveError);
    EXPECT_TRUE(asked.empty());
    EXPECT_EQ(itemsBelow(dir.path()), (QStringList{"a.tar", "dest"}));
  }
  // Without a question to ask, nothing is kept either.
  second.failure = ArchiveError::damaged(Damage::data, "bad CRC", QStringList{"b.txt"});
  auto s =
      std::make_unique<ArchiveSession>(dir.file("a.tar"), std::nullopt, Engines::EngineList{&first, &second});
  s->load(job);
  EXPECT_THROW(s->extract(std::nullopt, dir.file("dest"), job), ArchiveError);
  EXPECT_EQ(itemsBelow(dir.path()), (QStringList{"a.tar", "dest"}));
}

TEST_F(KeepingReadable, AReaderOfAFormatThatChecksEveryEntryIsBelievedAboutFilesOfTheirListedSize) {
  // The same readers on a ZIP, whose every entry has its CRC: the first one's
  // half-done b.txt is shorter than listed, and its a.txt was checked.
  writeFile(dir.file("a.zip"), "read by the fakes only");
  second.failure = ArchiveError::failed("broken");
  auto s = std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt, Engines::EngineList{&first, &second});
  s->setAskKeep([this](int unreadable, const QString& firstName, int whole) {
    asked.push_back({unreadable, whole});
    askedFirst = firstName;
    return true;
  });
  s->load(job);
  const QStringList placed = s->extract(std::nullopt, dir.file("dest"), job);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], std::make_pair(2, 1));
  EXPECT_EQ(askedFirst, "b.txt");
  EXPECT_EQ(itemsBelow(dir.file("dest")), QStringList{"a.txt"});
}

TEST_F(KeepingReadable, WhatAFailedReaderFoundStaysFoundWhenALaterOneReadsItAll) {
  // The first names what it could not read (its whole files are set
  // aside); the second reads everything, but did not see the damage the
  // first found: its files go, and only what the first wrote whole may be
  // kept.
  first.failure = ArchiveError::damaged(Damage::data, "bad CRC", QStringList{"b.txt"});
  second.writes = {{"a.txt", "aaaa"}, {"b.txt", "bbbb"}, {"c.txt", "cccc"}};
  second.failure.reset();
  auto s = session(true);
  s->load(job);
  const QStringList placed = s->extract(std::nullopt, dir.file("dest"), job);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(askedFirst, "b.txt");
  EXPECT_EQ(placed.size(), 1);
  EXPECT_EQ(readFile(dir.file("dest/a.txt")), "aaaa");
  // Nothing set aside is left beside the destination or in it.
  EXPECT_EQ(itemsBelow(dir.path()), (QStringList{"a.tar", "dest", "dest/a.txt"}));
}

TEST_F(KeepingReadable, ChosenEntriesToo) {
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  auto s = session(true);
  s->load(job);
  const std::vector<ArchiveEntry> chosen = sized({"b.txt", "c.txt"}, 4);
  const QStringList placed = s->extract(chosen, dir.file("dest"), job);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(itemsBelow(dir.file("dest")), QStringList{"c.txt"});
  EXPECT_EQ(placed.size(), 1);
}

TEST(ReadableFilesJudge, WholeMeansPlainListedSizeAndNotNamed) {
  TempDir dir;
  writeFile(dir.file("ok.txt"), "1234");
  writeFile(dir.file("short.txt"), "12");
  writeFile(dir.file("named.txt"), "1234");
  QDir().mkpath(dir.file("folder.txt"));
  std::vector<ArchiveEntry> listed =
      sized({"ok.txt", "short.txt", "named.txt", "missing.txt", "folder.txt"}, 4);
  ArchiveEntry folder("sub");
  folder.isDirectory = true;
  listed.push_back(folder);
  const ReadableFiles files = ReadableFiles::judge(dir.path(), listed, {"named.txt"});
  EXPECT_EQ(files.whole(), QStringList{"ok.txt"});
  EXPECT_EQ(files.unreadable(), (QStringList{"short.txt", "named.txt", "missing.txt", "folder.txt"}));
  EXPECT_EQ(files.firstUnreadable(), "named.txt");
  EXPECT_TRUE(files.worthKeeping());
  EXPECT_FALSE(ReadableFiles::judge(dir.path(), sized({"ok.txt"}, 4), {}).worthKeeping());
}

// Where the archive gives each file's CRC-32 (a ZIP), a file of the listed
// size whose data has another one is not whole, whoever wrote it; a file
// the archive gives none for is judged by its size.
TEST(ReadableFilesJudge, AFileWhoseDataFailsItsCrcIsNotWhole) {
  TempDir dir;
  writeFile(dir.file("good.txt"), "1234");
  writeFile(dir.file("flipped.txt"), "1235");
  writeFile(dir.file("unknown.txt"), "1235");
  const QHash<QString, quint32> checksums = {{"good.txt", ZipBuilder::crc32("1234")},
                                             {"flipped.txt", ZipBuilder::crc32("1234")}};
  const ReadableFiles files = ReadableFiles::judge(dir.path(), sized({"good.txt", "flipped.txt", "unknown.txt"}, 4),
                                                   {}, ReadableFiles::Checks{nullptr, &checksums});
  EXPECT_EQ(files.whole(), (QStringList{"good.txt", "unknown.txt"}));
  EXPECT_EQ(files.unreadable(), QStringList{"flipped.txt"});
  EXPECT_EQ(files.firstUnreadable(), "flipped.txt");
}

}  // namespace
}  // namespace tarnwell::test
