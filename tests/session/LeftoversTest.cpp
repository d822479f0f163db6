// Every change, extraction and new archive first sweeps its folder of what
// runs that were killed there left: the hidden folders (and the partial
// archives of changes of earlier versions) whose lock, a plain file of this
// user's, nobody holds. Nothing else: not what a live run works in, in this
// process or another, not another user's, not a link or whatever it points
// to, not a folder without a lock of ours.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <functional>

#include "LockHolder.h"
#include "OtherUser.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"
#include "session/HiddenFolder.h"

namespace tarnwell::test {
namespace {

QStringList hiddenIn(const QString& folder) {
  QStringList names = QDir(folder).entryList(
      {".tarnwell-*"}, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  std::sort(names.begin(), names.end());
  return names;
}

// A run that writes in `folder`, with what it needs from `aside`.
struct SweepingRun {
  const char* name;
  std::function<void(const QString& folder, const QString& aside)> run;
};

void PrintTo(const SweepingRun& run, std::ostream* os) {
  *os << run.name;
}

void loadZip(ArchiveSession& s, Job& job) {
  s.load(job);
  ASSERT_TRUE(s.index()->contains("old.txt"));
}

const SweepingRun kRuns[] = {
    {"Change",
     [](const QString& folder, const QString& aside) {
       ArchiveSession s(folder + "/a.zip");
       Job job;
       loadZip(s, job);
       s.apply({EditOp::add({aside + "/add.txt"}, "")}, job);
       EXPECT_TRUE(s.index()->contains("add.txt"));
     }},
    {"ExtractAll",
     [](const QString& folder, const QString&) {
       ArchiveSession s(folder + "/a.zip");
       Job job;
       loadZip(s, job);
       EXPECT_EQ(s.extract(std::nullopt, folder, job), QStringList{folder + "/old.txt"});
     }},
    {"ExtractChosen",
     [](const QString& folder, const QString&) {
       ArchiveSession s(folder + "/a.zip");
       Job job;
       loadZip(s, job);
       const std::vector<ArchiveEntry> chosen{*s.index()->entry("old.txt")};
       EXPECT_EQ(s.extract(chosen, folder, job), QStringList{folder + "/old.txt"});
     }},
    {"NewArchive",
     [](const QString& folder, const QString& aside) {
       Job job;
       EXPECT_EQ(createArchive(folder + "/new.zip", ArchiveFormat::zip, {aside + "/add.txt"}, nullptr,
                               Engines::createOptionsFromPrefs(Prefs::shared()), job),
                 QStringList{folder + "/new.zip"});
     }},
};

class Leftovers : public SessionTest, public ::testing::WithParamInterface<SweepingRun> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    QDir().mkpath(folder_);
    writeRawArchive(folder_ + "/a.zip", "zip", "", {{"old.txt", RawEntry::file, "old"}});
    writeFile(aside_ + "/add.txt", "added");
  }
  QString lockOf(const QString& id) const { return folder_ + "/.tarnwell-" + id + ".lock"; }
  QString folderOf(const QString& id) const { return folder_ + "/.tarnwell-" + id; }

  TempDir dir_;
  const QString folder_ = dir_.file("folder");
  const QString aside_ = dir_.file("aside");
};

TEST_P(Leftovers, OnlyWhatKilledRunsOfThisUserLeftIsSweptAway) {
  // Killed runs: a folder with everything a run writes (a folder it could
  // not write to any more, a link), a lock alone, a change's partial archive
  // beside the archive as earlier versions wrote it.
  writeFile(aside_ + "/precious/keep.txt", "the user's");
  writeFile(folderOf("A0000001") + "/partial.bin", QByteArray(300000, 'p'));
  writeFile(folderOf("A0000001") + "/closed/inside.txt", "x");
  ASSERT_EQ(::chmod(QFile::encodeName(folderOf("A0000001") + "/closed").constData(), 0500), 0);
  ASSERT_TRUE(QFile::link(aside_ + "/precious", folderOf("A0000001") + "/link"));
  writeFile(lockOf("A0000001"), "");
  writeFile(lockOf("A0000002"), "");
  writeFile(folder_ + "/.tarnwell-A0000003-a.zip", QByteArray(100000, 'b'));
  writeFile(lockOf("A0000003"), "");
  // A run of another copy, still at work.
  writeFile(folderOf("A0000004") + "/being-written.bin", "live");
  writeFile(lockOf("A0000004"), "");
  LockHolder live(lockOf("A0000004"));
  ASSERT_TRUE(live.holding());
  // One of this process, still at work.
  const HiddenFolder ours(folder_);
  writeFile(ours.path() + "/being-written.bin", "ours");
  // Not proven ours: no lock; a link in place of the folder; a lock that is
  // a link; a lock with a second name; a name of another pattern; a file
  // in place of the folder.
  writeFile(folderOf("A0000005") + "/kept.txt", "x");
  ASSERT_TRUE(QFile::link(aside_ + "/precious", folderOf("A0000006")));
  writeFile(lockOf("A0000006"), "");
  writeFile(folderOf("A0000007") + "/kept.txt", "x");
  writeFile(aside_ + "/lock-target", "");
  ASSERT_TRUE(QFile::link(aside_ + "/lock-target", lockOf("A0000007")));
  writeFile(folderOf("A0000008") + "/kept.txt", "x");
  writeFile(lockOf("A0000008"), "");
  hardLink(lockOf("A0000008"), aside_ + "/second-name");
  writeFile(folderOf("a0000009") + "/kept.txt", "x");
  writeFile(lockOf("a0000009"), "");
  writeFile(folderOf("A000000A"), "a file");
  writeFile(lockOf("A000000A"), "");

  GetParam().run(folder_, aside_);

  const QString oursName = QFileInfo(ours.path()).fileName();
  QStringList kept = {".tarnwell-A0000004", ".tarnwell-A0000004.lock", ".tarnwell-A0000005",
                      ".tarnwell-A0000006", ".tarnwell-A0000007",      ".tarnwell-A0000007.lock",
                      ".tarnwell-A0000008", ".tarnwell-A0000008.lock", ".tarnwell-A000000A",
                      ".tarnwell-a0000009", ".tarnwell-a0000009.lock", oursName,
                      oursName + ".lock"};
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(hiddenIn(folder_), kept);
  EXPECT_EQ(readFile(folderOf("A0000004") + "/being-written.bin"), "live");
  EXPECT_EQ(readFile(ours.path() + "/being-written.bin"), "ours");
  EXPECT_EQ(readFile(aside_ + "/precious/keep.txt"), "the user's");
  EXPECT_TRUE(QFileInfo(folderOf("A0000006")).isSymLink());
  EXPECT_TRUE(QFileInfo::exists(aside_ + "/lock-target"));

  // Once its holder has ended, the other copy's run is a killed one too.
  live.kill();
  HiddenFolder::removeLeftovers(folder_);
  EXPECT_FALSE(QFileInfo::exists(folderOf("A0000004")));
  EXPECT_FALSE(QFileInfo::exists(lockOf("A0000004")));
}

TEST_P(Leftovers, WhatAnotherUserOwnsIsLeftAlone) {
  OtherUser other;
  SKIP_WITHOUT_OTHER_USER(other);
  // Their folder where ours was, beside a lock of ours nobody holds; our
  // folder beside a lock of theirs.
  writeFile(folderOf("B0000001") + "/theirs.txt", "theirs");
  ASSERT_TRUE(other.own(folderOf("B0000001")));
  writeFile(lockOf("B0000001"), "");
  writeFile(folderOf("B0000002") + "/kept.txt", "x");
  writeFile(lockOf("B0000002"), "");
  ASSERT_TRUE(other.own(lockOf("B0000002")));

  GetParam().run(folder_, aside_);

  EXPECT_EQ(hiddenIn(folder_),
            (QStringList{".tarnwell-B0000001", ".tarnwell-B0000002", ".tarnwell-B0000002.lock"}));
  EXPECT_EQ(readFile(folderOf("B0000001") + "/theirs.txt"), "theirs");
}

INSTANTIATE_TEST_SUITE_P(Runs, Leftovers, ::testing::ValuesIn(kRuns),
                         [](const ::testing::TestParamInfo<SweepingRun>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace tarnwell::test
