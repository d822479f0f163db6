// The hidden partial archive a change writes beside the archive: held by its
// writer, and removed by the next change in that folder once its writer no
// longer runs, never while it does.
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "LockHolder.h"
#include "SessionTestSupport.h"
#include "session/ArchiveSession.h"
#include "session/PartialArchive.h"

namespace tarnwell::test {
namespace {

QStringList hiddenItemsIn(const QString& folder) {
  return QDir(folder).entryList({".tarnwell-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                QDir::Name);
}

class PartialArchives : public SessionTest {};

TEST_F(PartialArchives, AChangeRemovesThePartialArchivesOfKilledChangesAndKeepsLiveOnes) {
  TempDir dir;
  writeRawArchive(dir.file("a.zip"), "zip", "", {{"old.txt", RawEntry::file, "old"}});
  writeFile(dir.file("add.txt"), "added");
  // A change killed half-way: its partial archive and its lock, held by nobody.
  writeFile(dir.file(".tarnwell-0A1B2C3D-big.zip"), QByteArray(100000, 'b'));
  writeFile(dir.file(".tarnwell-0A1B2C3D.lock"), "");
  // A change still running in another copy.
  writeFile(dir.file(".tarnwell-11112222-live.zip"), "being written");
  writeFile(dir.file(".tarnwell-11112222.lock"), "");
  LockHolder live(dir.file(".tarnwell-11112222.lock"));
  ASSERT_TRUE(live.holding());
  // Without a lock nobody can tell: it stays.
  writeFile(dir.file(".tarnwell-33334444-older.zip"), "older");

  ArchiveSession s(dir.file("a.zip"));
  Job job;
  s.load(job);
  s.apply({EditOp::add({dir.file("add.txt")}, "")}, job);
  EXPECT_TRUE(s.index()->contains("add.txt"));
  EXPECT_EQ(hiddenItemsIn(dir.path()), (QStringList{".tarnwell-11112222-live.zip", ".tarnwell-11112222.lock",
                                                    ".tarnwell-33334444-older.zip"}));
  EXPECT_EQ(readFile(dir.file(".tarnwell-11112222-live.zip")), "being written");
}

TEST_F(PartialArchives, APartialArchiveIsHeldWhileItLivesAndGoesWithItsLock) {
  TempDir dir;
  {
    PartialArchive partial(dir.path(), "a.zip");
    EXPECT_TRUE(QFileInfo(partial.path).fileName().startsWith(".tarnwell-"));
    EXPECT_TRUE(partial.path.endsWith("-a.zip"));
    writeFile(partial.path, "half");
    // Another clean-up, as another copy's change runs it, leaves it.
    PartialArchive::removeLeftovers(dir.path());
    EXPECT_EQ(readFile(partial.path), "half");
    EXPECT_EQ(hiddenItemsIn(dir.path()).size(), 2);
  }
  EXPECT_TRUE(hiddenItemsIn(dir.path()).isEmpty());
}

}  // namespace
}  // namespace tarnwell::test
