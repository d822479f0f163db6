// Putting entries on disk: the memory limit rules, the whole-archive mode,
// copies for other applications and their change detection, extracting
// under free names.
#include <sys/stat.h>
#include <utime.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <thread>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// The 64-bit type matters below: MiB * 4096 is 4294967296, which a 32-bit int could not hold.
constexpr qint64 MiB = 1024 * 1024;

// Each test gets a session whose single engine is a counting wrapper round the real libarchive
// one. The counters show which way the bytes came: readCalls for one entry read into memory,
// extractCalls for a batch unpacked to disk, neither when a cache answered. The session is handed
// a plain pointer to the wrapper, so it has to be gone before the fixture is; the tests keep it in
// a local variable for that.
class Unpacking : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    // A new wrapper for each test starts with all its counters at zero.
    forwarding = std::make_unique<ForwardingEngine>(realEngine(EngineID::libarchive));
  }
  // A session on a ZIP of the entries that reads and unpacks only through
  // the counting libarchive stand-in.
  std::unique_ptr<ArchiveSession> open(const std::vector<RawEntry>& entries) {
    // The file name is fixed, so a second call in one test writes over the first archive. A test
    // that opens in a loop lets the earlier session go first.
    writeRawArchive(dir.file("a.zip"), "zip", "", entries);
    auto s = std::make_unique<ArchiveSession>(dir.file("a.zip"), std::nullopt,
                                              Engines::EngineList{forwarding.get()});
    // Loading happens in here, so a setting that acts on loading, such as the whole-archive mode,
    // has to be set before open() is called.
    s->load(job);
    return s;
  }
  // Hands back a copy, which stays usable whatever becomes of the listing. For an unknown path the
  // test is marked as failed but goes on with a bare entry of that path instead of following a
  // null pointer.
  ArchiveEntry entry(const ArchiveSession& s, const QString& path) {
    const ArchiveEntry* e = s.index()->entry(path);
    EXPECT_NE(e, nullptr) << path.toStdString();
    return e ? *e : ArchiveEntry(path);
  }

  TempDir dir;
  TempDir out;
  Job job;
  std::unique_ptr<ForwardingEngine> forwarding;
};

// The limit counts for a single file and for the cache as a whole, and reaching it exactly is
// allowed: 1048576 bytes pass through memory, 1048577 go through the batch.
TEST_F(Unpacking, SmallFilesGoThroughMemoryWithinTheLimit) {
  Prefs::shared().setMemoryLimitMB(1);
  auto s = open({{"exact.bin", RawEntry::file, QByteArray(MiB, 'e')},
                 {"over.bin", RawEntry::file, QByteArray(MiB + 1, 'o')},
                 {"small.txt", RawEntry::file, "small"}});

  s->materialize({{entry(*s, "exact.bin"), out.file("exact.bin")}}, job);
  EXPECT_EQ(forwarding->readCalls, 1);
  EXPECT_EQ(forwarding->extractCalls, 0);
  // The cache is now full to the last byte, which the small file further down depends on.
  EXPECT_EQ(s->memoryBytes(), MiB);

  s->materialize({{entry(*s, "over.bin"), out.file("over.bin")}}, job);
  EXPECT_EQ(forwarding->readCalls, 1);
  EXPECT_EQ(forwarding->extractCalls, 1);
  EXPECT_EQ(QFileInfo(out.file("over.bin")).size(), MiB + 1);

  // Read into memory, but the cache is full: not kept.
  s->materialize({{entry(*s, "small.txt"), out.file("small.txt")}}, job);
  // The five bytes were read by readEntry, as the file itself is under the limit, but 1048576 + 5
  // exceeds it, so the count stays where it was.
  EXPECT_EQ(forwarding->readCalls, 2);
  EXPECT_EQ(s->memoryBytes(), MiB);
  EXPECT_EQ(readFile(out.file("small.txt")), QByteArray("small"));
  EXPECT_EQ(readFile(out.file("exact.bin")), QByteArray(MiB, 'e'));

  // Served again from memory: no engine run.
  s->materialize({{entry(*s, "exact.bin"), out.file("again.bin")}}, job);
  EXPECT_EQ(forwarding->readCalls, 2);
  EXPECT_EQ(forwarding->extractCalls, 1);
}

// With a limit of 0 an empty file still fits (0 bytes are not more than 0), while a single byte
// does not. One call therefore splits into one read and one batch.
TEST_F(Unpacking, LimitZeroSendsAllButEmptyFilesThroughTheBatch) {
  Prefs::shared().setMemoryLimitMB(0);
  auto s = open({{"empty", RawEntry::file, {}}, {"one", RawEntry::file, "1"}});
  s->materialize({{entry(*s, "empty"), out.file("empty")}, {entry(*s, "one"), out.file("one")}}, job);
  EXPECT_EQ(forwarding->readCalls, 1);
  EXPECT_EQ(forwarding->extractCalls, 1);
  EXPECT_TRUE(QFile::exists(out.file("empty")));
  EXPECT_EQ(readFile(out.file("one")), QByteArray("1"));
}

// Writing through the link would change the file it points to, outside the place that was asked
// for. The link itself has to give way, and its target keeps its content.
TEST_F(Unpacking, FileGetsTheEntryDateAndReplacesALinkAtItsPlace) {
  auto s = open({{"dated.txt", RawEntry::file, "d"}});
  writeFile(out.file("elsewhere.txt"), "user's");
  ASSERT_EQ(::symlink(QFile::encodeName(out.file("elsewhere.txt")).constData(),
                      QFile::encodeName(out.file("dated.txt")).constData()),
            0);
  s->materialize({{entry(*s, "dated.txt"), out.file("dated.txt")}}, job);
  EXPECT_FALSE(QFileInfo(out.file("dated.txt")).isSymLink());
  EXPECT_EQ(readFile(out.file("elsewhere.txt")), QByteArray("user's"));
  // The date is a fixed one in the past, so the moment of unpacking cannot pass for it.
  EXPECT_EQ(QFileInfo(out.file("dated.txt")).lastModified().toSecsSinceEpoch(), 1700000000);
}

// The extras are told by name, not by the leading dot: .DS_Store, ._a.txt and everything in
// __MACOSX stay out, while .hidden is kept. The folder f/sub has no entry of its own and is made
// for b.txt.
TEST_F(Unpacking, FolderArrivesWithEverythingBelowItButMacExtras) {
  auto s = open({{"f/", RawEntry::folder},
                 {"f/a.txt", RawEntry::file, "a"},
                 {"f/.DS_Store", RawEntry::file, "junk"},
                 {"f/._a.txt", RawEntry::file, "junk"},
                 {"f/__MACOSX/x", RawEntry::file, "junk"},
                 {"f/sub/b.txt", RawEntry::file, "b"},
                 {"f/.hidden", RawEntry::file, "kept"}});
  // The second half of the pair is the full target path, so the folder f arrives under the name
  // "copy".
  s->materialize({{entry(*s, "f"), out.file("copy")}}, job);
  EXPECT_EQ(itemsBelow(out.path()),
            (QStringList{"copy", "copy/.hidden", "copy/a.txt", "copy/sub", "copy/sub/b.txt"}));
}

TEST_F(Unpacking, ImpliedFolderArrivesEmptyAndAMissingFileIsNotFound) {
  FakeEngine fake(EngineID::libarchive);
  // The one listed path implies the folders d and d/e, which the session adds to its index by
  // itself.
  fake.entries = fakeEntries({"d/e/f.txt"});
  writeFile(dir.file("f.zip"), "fake");
  ArchiveSession s(dir.file("f.zip"), std::nullopt, {&fake});
  s.load(job);
  // In this mode files go through extract and not through readEntry. The fake puts no file on disk
  // there, and the session has to notice that the result is missing.
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  s.materialize({{*s.index()->entry("d/e"), out.file("e")}}, job);
  EXPECT_TRUE(QFileInfo(out.file("e")).isDir());
  try {
    s.materialize({{*s.index()->entry("d/e/f.txt"), out.file("f.txt")}}, job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::notFound);
    EXPECT_EQ(e.description(), QStringLiteral("“d/e/f.txt” is not in the archive."));
  }
}

// The second opening takes the bytes from memory, hence the single read, yet it makes a second
// copy. Each copy lies in a folder of its own, so both can keep the entry's real name.
TEST_F(Unpacking, OpeningTheSameFileTwiceRunsTheEngineOnce) {
  auto s = open({{"doc.txt", RawEntry::file, "text"}});
  const QString first = s->openEntry(entry(*s, "doc.txt"), job);
  const QString second = s->openEntry(entry(*s, "doc.txt"), job);
  EXPECT_EQ(forwarding->readCalls, 1);
  EXPECT_NE(QFileInfo(first).path(), QFileInfo(second).path());
  EXPECT_TRUE(first.startsWith(s->temp() + "/open/"));
  EXPECT_EQ(QFileInfo(second).fileName(), QStringLiteral("doc.txt"));
  // Each copy has its record: the first may still be open elsewhere.
  ASSERT_EQ(s->opened().size(), 2u);
  EXPECT_EQ(s->opened().front().url, first);
  EXPECT_EQ(s->opened().back().url, second);
  EXPECT_EQ(s->opened().back().size, 4);
}

// A copy is used again only while it holds an edit that the archive lacks and the user has not
// declined. In the other cases the next opening makes a fresh copy from the archive's bytes.
TEST_F(Unpacking, OpeningAgainAFileWhoseCopyHoldsAnEditOpensThatCopy) {
  // What became of the first copy before the second opening.
  const struct Case {
    const char* name;
    // Runs between the two openings, after the edit has been written; the steps that take
    // changedOpened().front() need that edit, or the list would be empty.
    std::function<void(ArchiveSession&, const QString& copy)> then;
    bool sameCopy;
    // Records expected after the second opening. Using the first copy again adds none, a fresh
    // copy makes two, and a removed copy loses its record, which leaves one.
    size_t records;
  } cases[] = {
      {"left as it was", [](ArchiveSession&, const QString&) {}, false, 2},
      {"edited", [](ArchiveSession&, const QString&) {}, true, 1},
      {"edited, then Not Now",
       [](ArchiveSession& s, const QString&) { s.markOpened(s.changedOpened().front(), false); }, true, 1},
      {"edited and put back",
       [](ArchiveSession& s, const QString&) {
         // This only tells the session that the edit was saved; the archive is not rewritten, so
         // the fresh copy still reads "text".
         s.markOpened(s.changedOpened().front(), false);
         s.markSaved(s.opened().front());
       },
       false, 2},
      {"edited, then Don’t Ask for This File",
       [](ArchiveSession& s, const QString&) { s.markOpened(s.changedOpened().front(), true); }, false, 2},
      {"edited, then removed", [](ArchiveSession&, const QString& copy) { QFile::remove(copy); }, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = open({{"doc.txt", RawEntry::file, "text"}});
    const QString first = s->openEntry(entry(*s, "doc.txt"), job);
    // The case's name decides whether the copy is edited: a new row needs a name that starts with
    // "edited" to get the edit.
    const bool edited = QByteArrayView(c.name).startsWith("edited");
    // Both signs of a change are given: the size goes from 4 to 21 bytes, and the date is set
    // outright so that it does not hang on the clock's resolution.
    if (edited) {
      writeFile(first, "edited in another app");
      utimbuf later{1800000000, 1800000000};
      ::utime(QFile::encodeName(first).constData(), &later);
    }
    c.then(*s, first);
    const QString second = s->openEntry(entry(*s, "doc.txt"), job);
    ASSERT_EQ(s->opened().size(), c.records);
    EXPECT_EQ(s->opened().back().url, second);
    if (c.sameCopy) {
      EXPECT_EQ(second, first);
      EXPECT_EQ(readFile(second), QByteArray("edited in another app"));
      EXPECT_EQ(s->unsavedOpened().size(), 1u) << "the edit is still to be put back";
    } else {
      EXPECT_NE(QFileInfo(second).path(), QFileInfo(first).path());
      EXPECT_EQ(readFile(second), QByteArray("text"));
    }
  }
}

// An edit is looked for in every recorded copy, not just in the latest one. The third opening then
// prefers the edited copy to the newer, untouched one and adds no record.
TEST_F(Unpacking, AFirstCopyEditedAfterASecondOpeningIsStillOffered) {
  // Two openings, two copies (two editors), then the first one saved.
  auto s = open({{"doc.txt", RawEntry::file, "text"}});
  const QString first = s->openEntry(entry(*s, "doc.txt"), job);
  const QString second = s->openEntry(entry(*s, "doc.txt"), job);
  ASSERT_NE(first, second);
  EXPECT_TRUE(s->changedOpened().empty());
  writeFile(first, "edited in the first editor");
  utimbuf later{1800000000, 1800000000};
  ::utime(QFile::encodeName(first).constData(), &later);
  ASSERT_EQ(s->changedOpened().size(), 1u);
  EXPECT_EQ(s->changedOpened().front().url, first);
  ASSERT_EQ(s->unsavedOpened().size(), 1u);
  EXPECT_EQ(s->unsavedOpened().front().url, first);
  // A third opening opens the first copy, with its edit.
  EXPECT_EQ(s->openEntry(entry(*s, "doc.txt"), job), first);
  EXPECT_EQ(s->opened().size(), 2u);
}

// A copy counts as changed when its size or its date differs from what was last noted for it.
// Marking it notes the present state, so the same edit is not reported twice.
TEST_F(Unpacking, ChangedCopiesAreReportedUntilMarked) {
  auto s = open({{"doc.txt", RawEntry::file, "text"}});
  const QString copy = s->openEntry(entry(*s, "doc.txt"), job);
  EXPECT_TRUE(s->changedOpened().empty());

  // Same date, other size.
  const QFileInfo before(copy);
  writeFile(copy, "longer text");
  // The old date is put back, which leaves the size to give the change away: 4 bytes before, 11
  // now.
  utimbuf keep{before.lastModified().toSecsSinceEpoch(), before.lastModified().toSecsSinceEpoch()};
  ::utime(QFile::encodeName(copy).constData(), &keep);
  ASSERT_EQ(s->changedOpened().size(), 1u);
  EXPECT_EQ(s->changedOpened().size(), 1u);  // asking changes nothing

  s->markOpened(s->changedOpened().front(), false);
  EXPECT_TRUE(s->changedOpened().empty());

  // A new date alone.
  utimbuf later{1800000000, 1800000000};
  ::utime(QFile::encodeName(copy).constData(), &later);
  // The content has not been touched since the mark, so the date alone has to be enough.
  ASSERT_EQ(s->changedOpened().size(), 1u);

  // With true the copy is declined for good: the write that follows changes its size and is still
  // not reported.
  s->markOpened(s->changedOpened().front(), true);
  writeFile(copy, "changed once more");
  EXPECT_TRUE(s->changedOpened().empty());  // declined: never again
}

// Two questions with different answers: changedOpened compares a copy with its state when last
// marked, unsavedOpened with what the archive last took over. Marking settles the first one only;
// markSaved settles the second.
TEST_F(Unpacking, CopyStaysUnsavedUntilItsEditsArePutBack) {
  auto s = open({{"doc.txt", RawEntry::file, "text"}});
  const QString copy = s->openEntry(entry(*s, "doc.txt"), job);
  EXPECT_TRUE(s->unsavedOpened().empty());

  writeFile(copy, "edited in another app");
  utimbuf later{1800000000, 1800000000};
  ::utime(QFile::encodeName(copy).constData(), &later);
  ASSERT_EQ(s->unsavedOpened().size(), 1u);

  // "Not Now" quiets the watcher, but the archive still lacks the edit.
  s->markOpened(s->changedOpened().front(), false);
  EXPECT_TRUE(s->changedOpened().empty());
  ASSERT_EQ(s->unsavedOpened().size(), 1u);

  // Put back as it was then; a later edit is unsaved again.
  const ArchiveSession::Opened putBack = s->opened().front();
  s->markSaved(putBack);
  EXPECT_TRUE(s->unsavedOpened().empty());
  writeFile(copy, "edited again");
  utimbuf again{1800000100, 1800000100};
  ::utime(QFile::encodeName(copy).constData(), &again);
  EXPECT_EQ(s->unsavedOpened().size(), 1u);

  // Declined, or gone: not asked about.
  s->markOpened(s->opened().front(), true);
  EXPECT_TRUE(s->unsavedOpened().empty());
  // The flag goes back to false before the removal, so the last check is about the missing file
  // and not about the decline.
  s->markOpened(s->opened().front(), false);
  QFile::remove(copy);
  EXPECT_TRUE(s->unsavedOpened().empty());
}

// A copy that is gone has no edit to offer, so its absence is not taken for a change.
TEST_F(Unpacking, DeletedCopyIsNotReported) {
  auto s = open({{"doc.txt", RawEntry::file, "text"}});
  const QString copy = s->openEntry(entry(*s, "doc.txt"), job);
  QFile::remove(copy);
  EXPECT_TRUE(s->changedOpened().empty());
  s->clearOpened();
  EXPECT_TRUE(s->opened().empty());
}

// An inner archive is copied to temp()/inner/<eight characters>/<its own name>. It gets no record
// among the opened files, so it is not watched for edits.
TEST_F(Unpacking, InnerArchiveCopyAndItsCleanUp) {
  auto s = open({{"inner.zip", RawEntry::file, "PK not really"}});
  const QString copy = s->extractInner(entry(*s, "inner.zip"), job);
  EXPECT_TRUE(copy.startsWith(s->temp() + "/inner/"));
  EXPECT_EQ(QFileInfo(copy).fileName(), QStringLiteral("inner.zip"));
  EXPECT_EQ(QFileInfo(QFileInfo(copy).path()).fileName().size(), 8);
  EXPECT_TRUE(s->opened().empty());

  // This entry is made up and not in the listing, so the batch runs and yields no file for it.
  ArchiveEntry ghost("ghost.zip");
  ghost.size = MiB * 4096;  // too big for memory: goes through the batch
  try {
    s->extractInner(ghost, job);
    FAIL() << "no error";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::notFound);
  }
  // The one folder left is that of the successful copy; the failed attempt has to remove its own.
  EXPECT_EQ(QDir(s->temp() + "/inner").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

// A file already there is never written over. The number goes before the extension and starts at
// 2, and the existing file keeps its name and content.
TEST_F(Unpacking, ExtractPicksAFreeNameAndLeavesNoHiddenFolder) {
  auto s = open({{"Report.pdf", RawEntry::file, "new"}});
  writeFile(out.file("Report.pdf"), "old");
  const QStringList placed = s->extract(std::vector<ArchiveEntry>{entry(*s, "Report.pdf")}, out.path(), job);
  EXPECT_EQ(placed, QStringList{out.file("Report 2.pdf")});
  EXPECT_EQ(readFile(out.file("Report.pdf")), QByteArray("old"));
  EXPECT_EQ(readFile(out.file("Report 2.pdf")), QByteArray("new"));
  EXPECT_EQ(itemsBelow(out.path()), (QStringList{"Report 2.pdf", "Report.pdf"}));
}

// Extracted entries land under their last name only, so a/x.txt and b/x.txt collide. The names are
// given out in the order of the request, and the returned paths keep that order.
TEST_F(Unpacking, ExtractOfTwoEntriesWithOneNameKeepsBoth) {
  auto s = open({{"a/x.txt", RawEntry::file, "from a"}, {"b/x.txt", RawEntry::file, "from b"}});
  const QStringList placed =
      s->extract(std::vector<ArchiveEntry>{entry(*s, "a/x.txt"), entry(*s, "b/x.txt")}, out.path(), job);
  EXPECT_EQ(placed, (QStringList{out.file("x.txt"), out.file("x 2.txt")}));
  EXPECT_EQ(readFile(out.file("x.txt")), QByteArray("from a"));
  EXPECT_EQ(readFile(out.file("x 2.txt")), QByteArray("from b"));
}

TEST_F(Unpacking, ExtractAllLeavesMacExtrasOutAtTheTop) {
  auto s = open({{"__MACOSX/._a", RawEntry::file, "junk"},
                 {".DS_Store", RawEntry::file, "junk"},
                 {"a", RawEntry::file, "a"},
                 {"f/b", RawEntry::file, "b"},
                 {"f/._b", RawEntry::file, "junk"}});
  // std::nullopt stands for the whole archive. The returned paths are the top-level items only, a
  // and f, so there are two although f/b was written as well.
  const QStringList placed = s->extract(std::nullopt, out.path(), job);
  EXPECT_EQ(placed.size(), 2);
  EXPECT_EQ(itemsBelow(out.path()), (QStringList{"a", "f", "f/b"}));
  // The engine unpacked straight into the destination, once.
  EXPECT_EQ(forwarding->extractCalls, 1);
}

// An empty list is not the same as std::nullopt: it chooses nothing, whereas std::nullopt chooses
// everything.
TEST_F(Unpacking, ExtractOfNoEntriesMakesNothing) {
  auto s = open({{"a", RawEntry::file, "a"}});
  EXPECT_TRUE(s->extract(std::vector<ArchiveEntry>{}, out.path(), job).isEmpty());
  EXPECT_TRUE(itemsBelow(out.path()).isEmpty());
}

TEST_F(Unpacking, WholeArchiveWithinTheLimitIsServedFromMemory) {
  // Set before open(), because loading is what unpacks the whole archive in this mode.
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  auto s = open({{"a.txt", RawEntry::file, "alpha"}, {"d/b.txt", RawEntry::file, "beta"}});
  EXPECT_EQ(forwarding->extractCalls, 1);
  EXPECT_FALSE(QFile::exists(s->temp() + "/whole"));
  EXPECT_EQ(s->wholeDir(), std::nullopt);
  // "alpha" and "beta" make 5 + 4 bytes, well within the limit. The contents therefore move to
  // memory and the folder they were unpacked into is removed.
  EXPECT_EQ(s->memoryBytes(), 9);
  s->materialize({{entry(*s, "a.txt"), out.file("a.txt")}, {entry(*s, "d/b.txt"), out.file("b.txt")}}, job);
  EXPECT_EQ(forwarding->extractCalls, 1);
  EXPECT_EQ(forwarding->readCalls, 0);
  EXPECT_EQ(readFile(out.file("b.txt")), QByteArray("beta"));
}

// With a limit of 0 the nine bytes do not fit, so the unpacked folder stays and takes the place of
// the cache. Later requests copy from it and the engine is not run again.
TEST_F(Unpacking, WholeArchiveAboveTheLimitIsServedFromItsFolder) {
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  Prefs::shared().setMemoryLimitMB(0);
  auto s = open({{"a.txt", RawEntry::file, "alpha"}, {"d/b.txt", RawEntry::file, "beta"}});
  ASSERT_EQ(s->wholeDir(), s->temp() + "/whole");
  EXPECT_EQ(s->memoryBytes(), 0);
  s->materialize({{entry(*s, "d"), out.file("d")}}, job);
  EXPECT_EQ(itemsBelow(out.path()), (QStringList{"d", "d/b.txt"}));
  // Extracting everything goes through the chosen top-level entries.
  const QStringList placed = s->extract(std::nullopt, out.file("all"), job);
  EXPECT_EQ(placed.size(), 2);
  EXPECT_EQ(forwarding->extractCalls, 1);
  // Dropping the caches has to remove the folder from disk as well as forget its path.
  s->dropCaches();
  EXPECT_EQ(s->wholeDir(), std::nullopt);
  EXPECT_FALSE(QFile::exists(s->temp() + "/whole"));
}

TEST_F(Unpacking, AlwaysTempServesEarlierCacheButAddsNothing) {
  auto s = open({{"a", RawEntry::file, "a"}, {"b", RawEntry::file, "b"}});
  // The cached text differs from the archive's own "a", so the file written below shows which of
  // the two was used.
  s->cacheData("a", "cached a");
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  s->materialize({{entry(*s, "a"), out.file("a")}, {entry(*s, "b"), out.file("b")}}, job);
  EXPECT_EQ(readFile(out.file("a")), QByteArray("cached a"));
  EXPECT_EQ(readFile(out.file("b")), QByteArray("b"));
  EXPECT_EQ(forwarding->readCalls, 0);
  EXPECT_EQ(forwarding->extractCalls, 1);
  // Still the 8 bytes of "cached a": the content of b went to disk without being kept.
  EXPECT_EQ(s->memoryBytes(), 8);
}

// Storing a path again replaces its content but leaves the count as it was: after "1234" and then
// "12" the cache gives back "12" and still counts 4 bytes. Emptying the memory resets both.
TEST_F(Unpacking, CacheCountsAPathOnce) {
  auto s = open({{"a", RawEntry::file, "a"}});
  s->cacheData("a", "1234");
  s->cacheData("a", "12");
  EXPECT_EQ(s->memoryBytes(), 4);
  EXPECT_EQ(s->cachedData("a"), QByteArray("12"));
  s->emptyMemory();
  EXPECT_EQ(s->memoryBytes(), 0);
  EXPECT_EQ(s->cachedData("a"), std::nullopt);
}

// Mac extras are left out only when they come along with a folder; one that was picked itself
// stays. f/a is reached through f and also chosen directly, yet it appears once, at its first
// place.
TEST_F(Unpacking, ChosenMacExtraStaysButNotThoseBelowAChosenFolder) {
  auto s = open({{"f/", RawEntry::folder},
                 {"f/.DS_Store", RawEntry::file, "j"},
                 {"f/a", RawEntry::file, "a"},
                 {".DS_Store", RawEntry::file, "j"}});
  QStringList paths;
  for (const ArchiveEntry& e : s->expandSelection({entry(*s, "f"), entry(*s, ".DS_Store"), entry(*s, "f/a")}))
    paths << e.path;
  EXPECT_EQ(paths, (QStringList{"f", "f/a", ".DS_Store"}));
}

}  // namespace
}  // namespace tarnwell::test

namespace tarnwell::test {
namespace {

// The temp root on another file system than the destination: results are
// copied across, then removed from the work folder.
TEST_F(Unpacking, ResultsCrossFileSystemsFromTheTempRoot) {
  struct stat shm {
  }, here{};
  // Different device numbers mean different file systems, between which a rename fails. Without
  // such a pair the copying would not be exercised, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(QFile::encodeName(out.path()).constData(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second writable file system here";
  // The process id keeps test programs that run at the same time out of each other's folder.
  const QString root = QStringLiteral("/dev/shm/tarnwell-session-test-") + QString::number(::getpid());
  // Set before the session is made, which puts its own temp folder below this root.
  Prefs::shared().setTempFolderPath(root);
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  auto s = open({{"f/", RawEntry::folder},
                 {"f/a.txt", RawEntry::file, "a"},
                 {"f/ln", RawEntry::symlink, {}, "a.txt"},
                 {"b.txt", RawEntry::file, "b"}});
  EXPECT_TRUE(s->temp().startsWith(root));
  const QStringList placed =
      s->extract(std::vector<ArchiveEntry>{entry(*s, "f"), entry(*s, "b.txt")}, out.path(), job);
  EXPECT_EQ(placed, (QStringList{out.file("f"), out.file("b.txt")}));
  EXPECT_EQ(readFile(out.file("f/a.txt")), QByteArray("a"));
  // The link has to cross as a link, not as a copy of the file it points to.
  EXPECT_TRUE(QFileInfo(out.file("f/ln")).isSymLink());
  // Nothing of the batch stays behind in the temp root.
  EXPECT_TRUE(QDir(root + "/tarnwell").entryList({"unpack-*"}, QDir::Dirs).isEmpty());
  // The session's temp folder lies below the root, so the session goes first and the root is
  // removed after it.
  s.reset();
  QDir(root).removeRecursively();
}

}  // namespace
}  // namespace tarnwell::test

namespace tarnwell::test {
namespace {

TEST_F(Unpacking, ImpliedFoldersComeWithTheFilesBelowThem) {
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  auto s = open({{"d/e/f.txt", RawEntry::file, "f"}, {"d/g.txt", RawEntry::file, "g"}});
  // Makes sure the case is the intended one: the archive has no entry for d, so the files below it
  // have to be asked for to get anything.
  ASSERT_TRUE(s->index()->entry("d")->synthesized);
  s->materialize({{entry(*s, "d"), out.file("d")}}, job);
  EXPECT_EQ(itemsBelow(out.path()), (QStringList{"d", "d/e", "d/e/f.txt", "d/g.txt"}));
}

// The main thread reads the listing and flips its hidden flag while a job
// lists again: each reader holds one whole listing.
TEST_F(Unpacking, ListingIsReadWhileAJobListsAgain) {
  auto s = open({{"a", RawEntry::file, "a"}, {".b", RawEntry::file, "b"}, {"d/c", RawEntry::file, "c"}});
  std::atomic<bool> done{false};
  // The thread uses s and done by reference and has a Job of its own. It must be joined before
  // these locals go, and a std::thread destroyed while joinable ends the program. That is why the
  // loop below uses EXPECT and not ASSERT, which would return early.
  std::thread lister([&] {
    Job j;
    for (int i = 0; i < 30; ++i) s->reload(j);
    done = true;
  });
  int reads = 0;
  while (!done) {
    // Holding on to this one listing for the whole round keeps the flag and the counts together,
    // even when reload puts a new listing in place meanwhile.
    const auto index = s->index();
    index->setShowHidden(reads % 2 == 0);
    // a, .b, d/c and the implied folder d make four, whatever the hidden flag says. The top level
    // has a, .b and d: three with hidden items shown, two without.
    EXPECT_EQ(index->all().size(), 4u);
    EXPECT_EQ(index->children("").size(), reads % 2 == 0 ? 3 : 2);
    ++reads;
  }
  lister.join();
  // Guards against a run in which the lister finished before the listing was read even once.
  EXPECT_GT(reads, 0);
}

}  // namespace
}  // namespace tarnwell::test
