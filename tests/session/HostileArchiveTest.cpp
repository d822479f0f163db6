// Archives whose entry paths try to leave the destination: nothing lands
// outside it, and nothing of the user's is removed, whichever way the
// session unpacks.
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// One archive and the entry path that the single-entry tests ask for. The name ends up in the
// test's name, so it has to be unique and made of letters and digits.
struct Hostile {
  const char* name;
  std::vector<RawEntry> entries;
  // The entry the test picks to unpack on its own.
  const char* chosen;
};

// Called while the tests are registered, before a temporary folder exists. That is why the link
// carries the word OUTSIDE here and gets its real target in SetUp.
std::vector<Hostile> hostileArchives() {
  return {
      {"ParentOfAFolder",
       {{"a/", RawEntry::folder}, {"a/..", RawEntry::folder}, {"a/b", RawEntry::file, "b"}},
       "a/.."},
      {"ParentFile", {{"a/", RawEntry::folder}, {"a/..", RawEntry::file, "x"}}, "a/.."},
      {"LeadsUp", {{"../x", RawEntry::file, "escaped"}, {"ok", RawEntry::file, "ok"}}, "../x"},
      {"IntoTheTempRoot", {{"../../tarnwell", RawEntry::file, "t"}}, "../../tarnwell"},
      {"FileThroughALink",
       {{"link", RawEntry::symlink, {}, "OUTSIDE"}, {"link/evil.txt", RawEntry::file, "evil"}},
       "link/evil.txt"},
  };
}

class HostileArchive : public SessionTest, public ::testing::WithParamInterface<Hostile> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    QDir().mkpath(base.file("dest"));
    QDir().mkpath(base.file("outside"));
    writeFile(base.file("dest/keep.txt"), "the user's");
    // A copy, since the parameter is const and shared by the tests. The link needs the absolute
    // path of this run's own folder, otherwise writing through it would not reach the place that
    // is checked.
    std::vector<RawEntry> entries = GetParam().entries;
    for (RawEntry& e : entries)
      if (e.target == "OUTSIDE") e.target = QFile::encodeName(base.file("outside"));
    writeRawArchive(base.file("hostile.tar"), "paxr", "", entries);
    rootBefore = QFileInfo(tempRoot()).exists();
  }
  // The places follow from the paths: unpacked into base/dest, "../x" would land at base/x, and
  // "../../tarnwell" beside base itself. "a/.." names dest, so a reader that clears the way for
  // that entry would take keep.txt or the whole folder with it.
  void expectNothingEscaped() {
    EXPECT_EQ(itemsBelow(base.file("outside")), QStringList{});
    EXPECT_EQ(readFile(base.file("dest/keep.txt")), QByteArray("the user's"));
    EXPECT_TRUE(QFileInfo(base.file("dest")).isDir());
    EXPECT_FALSE(QFile::exists(base.file("x")));
    EXPECT_FALSE(QFile::exists(QFileInfo(base.path()).path() + "/x"));
    EXPECT_FALSE(QFile::exists(QFileInfo(base.path()).path() + "/tarnwell"));
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"dest", "hostile.tar", "outside"}));
    EXPECT_TRUE(QFileInfo(tempRoot()).isDir());
  }
  // Every unpacking path: an error is fine, escaping is not.
  template <typename Work>
  void attempt(Work work) {
    try {
      work();
    } catch (const ArchiveError& e) {
      // The tests never cancel the job, so this kind would be a wrong answer to a hostile path.
      EXPECT_NE(e.kind(), ArchiveError::Kind::cancelled);
    } catch (const std::exception&) {
    }
    expectNothingEscaped();
  }
  // Needs a loaded session. If the index has no entry under the chosen path, one is made by hand,
  // so that the session is still asked for exactly that path.
  ArchiveEntry chosen(const ArchiveSession& s) {
    if (const ArchiveEntry* e = s.index()->entry(GetParam().chosen)) return *e;
    ArchiveEntry e(GetParam().chosen);
    e.size = 1;
    return e;
  }

  TempDir base;
  Job job;
  bool rootBefore = false;
};

TEST_P(HostileArchive, ExtractAllUnpacksNothingOutside) {
  ArchiveSession s(base.file("hostile.tar"));
  attempt([&] {
    s.load(job);
    s.extract(std::nullopt, base.file("dest"), job);
  });
}

// An error is not demanded: a run that ends normally passes too, as long as the folders are
// untouched.
TEST_P(HostileArchive, ExtractOfTheEntryRefusesIt) {
  ArchiveSession s(base.file("hostile.tar"));
  attempt([&] {
    s.load(job);
    s.extract(std::vector<ArchiveEntry>{chosen(s)}, base.file("dest"), job);
  });
}

TEST_P(HostileArchive, EntriesThroughTheBatchStayInside) {
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  ArchiveSession s(base.file("hostile.tar"));
  attempt([&] {
    s.load(job);
    // An explicit list of every indexed entry, as opposed to the nullopt that asks for the whole
    // archive.
    std::vector<ArchiveEntry> all(s.index()->all().begin(), s.index()->all().end());
    s.extract(all, base.file("dest"), job);
  });
}

// Each way of copying out has its own attempt, so an error in one does not skip the next. The
// later ones rely on the load in the first.
TEST_P(HostileArchive, OpenedCopiesStayInTheWorkFolder) {
  ArchiveSession s(base.file("hostile.tar"));
  attempt([&] {
    s.load(job);
    s.openEntry(chosen(s), job);
  });
  attempt([&] { s.extractInner(chosen(s), job); });
  attempt([&] { s.materialize({{chosen(s), base.file("dest/picked")}}, job); });
  EXPECT_TRUE(QFileInfo(s.temp()).isDir());
}

TEST_P(HostileArchive, WholeArchiveModeReadsNothingOutside) {
  writeFile(base.file("outside/secret.txt"), "secret");
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  ArchiveSession s(base.file("hostile.tar"));
  try {
    s.load(job);
  } catch (const ArchiveError&) {
  }
  // No archive here has an entry of this name, so data under it could only have come from
  // following the link on disk.
  EXPECT_EQ(s.cachedData("link/secret.txt"), std::nullopt);
  EXPECT_EQ(s.cachedData("link/evil.txt"), std::nullopt);
  // The test's own file has to go first, because the check expects the outside folder to be empty.
  QFile::remove(base.file("outside/secret.txt"));
  expectNothingEscaped();
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileArchive, ::testing::ValuesIn(hostileArchives()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostileArchiveFixture, LinkPointingOutsideThenAFileThroughIt) {
  // A plain TEST has no SessionTest set-up, so it resets the preferences itself.
  Prefs::shared().resetToDefaults();
  for (const auto& [name, bytes] :
       {std::pair{"a.zip", linkThenFileThroughItZip()}, std::pair{"a.tar", linkThenFileThroughItTar()}}) {
    SCOPED_TRACE(name);
    TempDir base;
    // Two levels deep, so that a file one folder above dest shows in the listing of deep, and one
    // two folders above in that of base.
    QDir().mkpath(base.file("deep/dest"));
    writeFile(base.file("deep/") + name, bytes);
    ArchiveSession s(base.file("deep/") + name);
    Job job;
    try {
      s.load(job);
      s.extract(std::nullopt, base.file("deep/dest"), job);
    } catch (const ArchiveError&) {
    }
    EXPECT_EQ(QDir(base.file("deep")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{name, "dest"}));
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              QStringList{"deep"});
  }
}

}  // namespace
}  // namespace tarnwell::test
