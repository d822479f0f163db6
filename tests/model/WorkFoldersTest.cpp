/*
 * Checks where temporary work folders are put, how their root is kept private and marked, and what
 * a clean-up may take. The fixture points TMPDIR at a folder of the test's own, so perUserRoot()
 * can work out the expected root without the code under test, while chosen_ plays the folder
 * picked in the settings. Tests make folders, plant files, links or locks beside them, clean up,
 * and then look at what is left and how many bytes were reported. The plain tests at the end cover
 * the free-space check and the byte and date formatters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <limits>

#include "LockHolder.h"
#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Formatters.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/RequestChannel.h"

using namespace tarnwell;

namespace {

// The result is a temporary, so constData() on it may be used only within the same full
// expression, as the callers here do.
QByteArray enc(const QString& path) {
  return QFile::encodeName(path);
}

// Uses lstat, so a symlink reports its own mode and not its target's. A path that cannot be read
// gives 0, which fails the comparisons with 0700. The mask keeps the setuid, setgid and sticky
// bits, so a stray one shows up too.
mode_t modeOf(const QString& path) {
  struct stat st;
  if (::lstat(enc(path).constData(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// ASSERT_EQ leaves only this helper: if the link cannot be made, the failure is recorded but the
// calling test runs on.
void link(const QString& target, const QString& at) {
  ASSERT_EQ(::symlink(enc(target).constData(), enc(at).constData()), 0);
}

// st_blocks counts units of 512 bytes whatever the block size of the file system: 8 blocks are
// 4096 bytes, even for a one-byte file. A link counts for itself, not for its target.
qint64 allocatedSize(const QString& path) {
  struct stat st;
  ::lstat(enc(path).constData(), &st);
  return qint64(st.st_blocks) * 512;
}

// Each test gets a system temporary folder of its own, so per-user roots of
// different tests never meet.
class WorkFolders : public ::testing::Test {
protected:
  void SetUp() override {
    oldTmp_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", enc(tmp_.path()));
  }
  // Runs before tmp_ is destroyed, so TMPDIR stops naming that folder while it still exists.
  void TearDown() override { qputenv("TMPDIR", oldTmp_); }
  QString perUserRoot() const { return tmp_.path() + "/tarnwell-" + QString::number(::geteuid()); }

  test::TempDir tmp_;
  test::TempDir chosen_;
  QByteArray oldTmp_;
};

}  // namespace

// ---- The temp root ------------------------------------------------------------

TEST_F(WorkFolders, EmptyOrRelativeSettingGivesPerUserRoot) {
  // The tilde is expanded by shells, not by file calls, so "~/scratch" counts as one more relative
  // path.
  for (const QString& setting : {QString(), QStringLiteral("relative/folder"), QStringLiteral("~/scratch")}) {
    SCOPED_TRACE(setting.toStdString());
    EXPECT_EQ(tempRoot(setting), perUserRoot());
  }
  const QByteArray saved = qgetenv("TMPDIR");
  // A relative TMPDIR would make the root depend on the current folder, so /tmp is expected in its
  // place.
  qputenv("TMPDIR", "not/absolute");
  EXPECT_EQ(tempRoot(QString()), "/tmp/tarnwell-" + QString::number(::geteuid()));
  qputenv("TMPDIR", saved);
}

TEST_F(WorkFolders, WorkFolderIsPrivateAndNamedByPrefix) {
  const QString folder = makeWorkFolder("list", QString());
  EXPECT_EQ(QFileInfo(folder).path(), perUserRoot());
  // The name is the prefix, a dash and eight upper-case hex digits. The digits tell apart folders
  // made with the same prefix, as the second call at the end checks.
  EXPECT_TRUE(QRegularExpression("^list-[0-9A-F]{8}$").match(QFileInfo(folder).fileName()).hasMatch())
      << folder.toStdString();
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(perUserRoot()), 0700u);
  // This marker is what later lets a clean-up treat the root as its own; a tarnwell folder without
  // it is left alone.
  EXPECT_TRUE(QFileInfo::exists(perUserRoot() + "/.tarnwell-temp-root"));
  EXPECT_NE(makeWorkFolder("list", QString()), folder);
}

TEST_F(WorkFolders, ChosenFolderGetsTarnwellSubfolder) {
  const QString chosen = chosen_.file("deeper/scratch");
  const QString folder = makeWorkFolder("new", chosen);
  EXPECT_EQ(tempRoot(chosen), chosen + "/tarnwell");
  EXPECT_EQ(QFileInfo(folder).path(), chosen + "/tarnwell");
  EXPECT_EQ(modeOf(chosen + "/tarnwell"), 0700u);
  // With a chosen folder in use, the per-user root must not be made as a side effect.
  EXPECT_FALSE(QFileInfo::exists(perUserRoot()));
}

TEST_F(WorkFolders, SettingIsReadEachTime) {
  // Prefs::shared() outlives this test, so the saved path is put back. The checks before that are
  // EXPECTs, which do not return early and so cannot skip the restore.
  Prefs& prefs = Prefs::shared();
  const QString saved = prefs.tempFolderPath();
  prefs.setTempFolderPath(chosen_.path());
  const QString inChosen = makeWorkFolder("unpack");
  EXPECT_EQ(tempRoot(), chosen_.path() + "/tarnwell");
  prefs.setTempFolderPath(QString());
  EXPECT_EQ(tempRoot(), perUserRoot());
  prefs.setTempFolderPath(saved);
  EXPECT_TRUE(inChosen.startsWith(chosen_.path() + "/tarnwell/unpack-"));
}

// Someone else may make the per-user name in the shared temporary folder
// first: the work goes to a place of the user's own instead, and the chosen
// folder of the settings is refused rather than followed.
TEST_F(WorkFolders, RootThatIsSymlinkIsNotUsed) {
  test::TempDir elsewhere;
  link(elsewhere.path(), perUserRoot());
  const QString folder = makeWorkFolder("list", QString());
  // The two roots fail differently: a per-user root that is a link gives way to the runtime
  // folder, while a chosen one throws, so work never lands silently somewhere the user did not
  // pick.
  EXPECT_EQ(QFileInfo(folder).path(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwell-temp");
  link(elsewhere.path(), chosen_.file("tarnwell"));
  EXPECT_THROW(makeWorkFolder("list", chosen_.path()), FileSystemError);
  // Both links point here, so a single entry would mean that one of them had been followed.
  EXPECT_TRUE(QDir(elsewhere.path()).isEmpty());
  // The fallback root lies outside tmp_, so it is removed by hand; left behind, it would be there
  // for later tests.
  QDir(QFileInfo(folder).path()).removeRecursively();
}

TEST_F(WorkFolders, RootOfAnotherUserIsNotUsed) {
  // Only root may give a folder away with chown, so other users skip this test.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to hand a folder to another user";
  QDir().mkpath(perUserRoot());
  ASSERT_EQ(::chown(enc(perUserRoot()).constData(), 65534, 65534), 0);
  const QString folder = makeWorkFolder("list", QString());
  EXPECT_EQ(QFileInfo(folder).path(), qEnvironmentVariable("XDG_RUNTIME_DIR") + "/tarnwell-temp");
  // Never the request folder: a clean-up there would take the running
  // copy's socket and lock.
  EXPECT_NE(QFileInfo(folder).path(), requestFolderPath());
  EXPECT_EQ(modeOf(QFileInfo(folder).path()), 0700u);
  // Root can write here whatever the owner or mode, so an empty folder shows that the owner was
  // checked, not that a write happened to fail.
  EXPECT_TRUE(QDir(perUserRoot()).isEmpty());

  // Without a runtime folder: the user's cache folder.
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  // Unset for this one call only: the fallback goes from the runtime folder to the cache folder,
  // and later tests need the variable again.
  qunsetenv("XDG_RUNTIME_DIR");
  const QString cached = makeWorkFolder("list", QString());
  qputenv("XDG_RUNTIME_DIR", runtime);
  EXPECT_EQ(QFileInfo(cached).path(), qEnvironmentVariable("XDG_CACHE_HOME") + "/tarnwell/temp");
  EXPECT_TRUE(QDir(perUserRoot()).isEmpty());
  QDir(QFileInfo(folder).path()).removeRecursively();
  QDir(QFileInfo(cached).path()).removeRecursively();
}

// A root with our own user as owner but open to everyone is tightened to 0700 and used, not
// refused. The mode is set with chmod because the umask could narrow one given at creation.
TEST_F(WorkFolders, OpenRootOfOursIsClosed) {
  QDir().mkpath(perUserRoot());
  ::chmod(enc(perUserRoot()).constData(), 0777);
  makeWorkFolder("list", QString());
  EXPECT_EQ(modeOf(perUserRoot()), 0700u);
}

// ---- Removing ---------------------------------------------------------------

TEST_F(WorkFolders, RemovalSparesWhatLinksPointTo) {
  test::TempDir user;
  test::writeFile(user.file("docs/report.txt"), QByteArray(20000, 'r'));
  test::writeFile(user.file("single.txt"), "one");
  const QString folder = makeWorkFolder("stage", QString());
  link(user.file("docs"), folder + "/docs");
  link(user.file("single.txt"), folder + "/single.txt");
  test::writeFile(folder + "/own.bin", QByteArray(10000, 'o'));
  // Entries cannot be deleted from a folder with mode 0500 by an ordinary user, so the removal has
  // to give itself write permission on both levels first.
  QDir().mkpath(folder + "/locked/inner");
  test::writeFile(folder + "/locked/inner/f", "x");
  ::chmod(enc(folder + "/locked/inner").constData(), 0500);
  ::chmod(enc(folder + "/locked").constData(), 0500);

  // Measured before the removal, while the paths still exist. The links count with their own
  // blocks and the marker is included because the whole root goes; the blocks of the folders
  // themselves are not in the sum.
  const qint64 expected = allocatedSize(folder + "/own.bin") + allocatedSize(folder + "/locked/inner/f") +
                          allocatedSize(folder + "/docs") + allocatedSize(folder + "/single.txt") +
                          allocatedSize(perUserRoot() + "/.tarnwell-temp-root");
  EXPECT_EQ(removeTempFolders(QString()), expected);
  EXPECT_FALSE(QFileInfo::exists(perUserRoot()));
  EXPECT_EQ(test::readFile(user.file("docs/report.txt")).size(), 20000);
  EXPECT_EQ(test::readFile(user.file("single.txt")), "one");
}

TEST_F(WorkFolders, RemovalTakesChosenAndPerUserRoots) {
  makeWorkFolder("window", QString());
  makeWorkFolder("window", chosen_.path());
  removeTempFolders(chosen_.path());
  EXPECT_FALSE(QFileInfo::exists(perUserRoot()));
  EXPECT_FALSE(QFileInfo::exists(chosen_.file("tarnwell")));
  // Only the tarnwell subfolder is ours to delete; the folder the user chose stays.
  EXPECT_TRUE(QFileInfo(chosen_.path()).isDir());
}

// The tarnwell folder already holds a user's file when it is first used. It may still take work
// folders, but it does not become ours: the clean-up removes nothing from it, not even the new
// list folder, and reports 0.
TEST_F(WorkFolders, RemovalSparesUnmarkedTarnwellFolder) {
  test::writeFile(chosen_.file("tarnwell/my-notes.txt"), "mine");
  const QString folder = makeWorkFolder("list", chosen_.path());
  EXPECT_TRUE(folder.startsWith(chosen_.file("tarnwell/list-")));
  EXPECT_EQ(removeTempFolders(chosen_.path()), 0);
  EXPECT_EQ(test::readFile(chosen_.file("tarnwell/my-notes.txt")), "mine");
}

TEST_F(WorkFolders, RemovalSparesRootThatIsSymlink) {
  test::TempDir user;
  // The link's target carries a marker, so a check of the marker alone would accept it and delete
  // keep.txt. The link itself has to rule the root out.
  test::writeFile(user.file(".tarnwell-temp-root"), "");
  test::writeFile(user.file("keep.txt"), "keep");
  link(user.path(), perUserRoot());
  EXPECT_EQ(removeTempFolders(QString()), 0);
  EXPECT_EQ(test::readFile(user.file("keep.txt")), "keep");
  EXPECT_TRUE(QFileInfo(perUserRoot()).isSymLink());
}

TEST_F(WorkFolders, RemovalWithoutRootDoesNothing) {
  EXPECT_EQ(removeTempFolders(QString()), 0);
}

TEST_F(WorkFolders, RemovalExceptKeepsLiveFoldersAndTakesTheRest) {
  const QString live = makeWorkFolder("window", QString());
  const QString inner = live + "/inner/1234ABCD";
  test::writeFile(inner + "/inside.zip", QByteArray(9000, 'z'));
  test::writeFile(live + "/open/edited.txt", "changed by another app");
  const QString leftover = makeWorkFolder("window", QString());
  test::writeFile(leftover + "/old.bin", QByteArray(30000, 'o'));
  // A loose file in a marked root belongs to no work folder and is taken as well.
  test::writeFile(perUserRoot() + "/stray.txt", QByteArray(5000, 's'));
  const QString otherLive = makeWorkFolder("window", chosen_.path());
  test::writeFile(otherLive + "/whole/a.txt", "a");
  const QString chosenLeftover = makeWorkFolder("list", chosen_.path());
  test::writeFile(chosenLeftover + "/names.txt", QByteArray(7000, 'n'));

  // Measured first, since the call deletes these paths. Unlike after a full removal, the markers
  // are not in the sum, because both roots stay.
  const qint64 expected =
      sizeOnDisk(leftover) + sizeOnDisk(perUserRoot() + "/stray.txt") + sizeOnDisk(chosenLeftover);
  // One call cleans both roots, so the list of folders to keep may mix paths from either.
  EXPECT_EQ(removeTempFoldersExcept({live, otherLive}, chosen_.path()), expected);
  EXPECT_EQ(test::readFile(inner + "/inside.zip").size(), 9000);
  EXPECT_EQ(test::readFile(live + "/open/edited.txt"), "changed by another app");
  EXPECT_EQ(test::readFile(otherLive + "/whole/a.txt"), "a");
  EXPECT_FALSE(QFileInfo::exists(leftover));
  EXPECT_FALSE(QFileInfo::exists(perUserRoot() + "/stray.txt"));
  EXPECT_FALSE(QFileInfo::exists(chosenLeftover));
  // The roots stay ours: a later clean-up still finds their markers.
  EXPECT_TRUE(QFileInfo::exists(perUserRoot() + "/.tarnwell-temp-root"));
  EXPECT_TRUE(QFileInfo::exists(chosen_.file("tarnwell/.tarnwell-temp-root")));
}

TEST_F(WorkFolders, RemovalExceptKeepsAFolderDeepInsideAndSparesUnmarkedRoots) {
  const QString outer = makeWorkFolder("window", QString());
  test::writeFile(outer + "/inner/AAAA0000/x.zip", "x");
  test::writeFile(outer + "/inner/BBBB1111/y.zip", "y");
  test::writeFile(outer + "/open/z.txt", "z");
  // Only the innermost folder is listed. Its parents must survive to hold it, yet their other
  // entries go: BBBB1111 beside it and open one level up.
  removeTempFoldersExcept({outer + "/inner/AAAA0000"}, QString());
  EXPECT_EQ(test::readFile(outer + "/inner/AAAA0000/x.zip"), "x");
  EXPECT_FALSE(QFileInfo::exists(outer + "/inner/BBBB1111"));
  EXPECT_FALSE(QFileInfo::exists(outer + "/open"));

  test::writeFile(chosen_.file("tarnwell/mine.txt"), "mine");
  // With nothing to keep, outer goes although this process made it, while the unmarked chosen root
  // is spared in the same call.
  removeTempFoldersExcept({}, chosen_.path());
  EXPECT_EQ(test::readFile(chosen_.file("tarnwell/mine.txt")), "mine");
  EXPECT_FALSE(QFileInfo::exists(outer));
}

TEST_F(WorkFolders, TempRootIsMadeOnRequestOrRefusedWithTheReason) {
  const QString root = makeTempRoot(chosen_.path());
  EXPECT_EQ(root, chosen_.file("tarnwell"));
  EXPECT_EQ(modeOf(root), 0700u);
  EXPECT_TRUE(QFileInfo::exists(root + "/.tarnwell-temp-root"));
  EXPECT_EQ(makeTempRoot(chosen_.path()), root);  // a second call uses it as it is

  test::TempDir withFile;
  test::writeFile(withFile.file("tarnwell"), "a file of the user's");
  // A plain file in the root's place is refused and left as it was, not replaced by a folder.
  EXPECT_THROW(makeTempRoot(withFile.path()), FileSystemError);
  EXPECT_EQ(test::readFile(withFile.file("tarnwell")), "a file of the user's");

  // Mode bits do not stop root from writing, so the refusal can only be seen as another user.
  if (::geteuid() != 0) {
    test::TempDir locked;
    ASSERT_EQ(::chmod(enc(locked.path()).constData(), 0500), 0);
    try {
      makeTempRoot(locked.path());
      // Records the failure without leaving the test, so the folder still gets its write
      // permission back below.
      ADD_FAILURE() << "a folder that cannot be written to was accepted";
    } catch (const FileSystemError& e) {
      EXPECT_FALSE(QString::fromUtf8(e.what()).isEmpty());
    }
    ::chmod(enc(locked.path()).constData(), 0700);
  }
}

// ---- Work another running copy holds -----------------------------------------

TEST_F(WorkFolders, AFolderAnotherCopyHoldsOutlivesEveryCleanUpUntilItsHolderEnds) {
  const QString ours = makeWorkFolder("window", QString());
  // A work folder is held from the moment it is made. That hold does not protect it from clean-ups
  // by its own process, which take it unless it is listed.
  EXPECT_TRUE(isHeldWorkFolder(ours));
  // Built by hand to look like another copy's work: a folder with a .lock file beside it, locked
  // by the holder.
  const QString theirs = perUserRoot() + "/window-0A1B2C3D";
  test::writeFile(theirs + "/open/5E6F7A8B/report.txt", "my unsaved edits");
  test::writeFile(theirs + ".lock", "");
  test::LockHolder holder(theirs + ".lock");
  // Without a held lock the folder would be an ordinary leftover and the checks below would mean
  // nothing.
  ASSERT_TRUE(holder.holding());
  EXPECT_TRUE(isHeldWorkFolder(theirs));
  // Its lock file exists but nobody holds it, so the file alone must not protect the folder.
  const QString leftover = perUserRoot() + "/window-9F9F9F9F";
  test::writeFile(leftover + "/old.txt", "old");
  test::writeFile(leftover + ".lock", "");

  // Settings' clean-up, then the one at quit or launch.
  removeTempFoldersExcept({}, QString());
  EXPECT_EQ(test::readFile(theirs + "/open/5E6F7A8B/report.txt"), "my unsaved edits");
  EXPECT_FALSE(QFileInfo::exists(ours));
  EXPECT_FALSE(QFileInfo::exists(ours + ".lock"));
  EXPECT_FALSE(QFileInfo::exists(leftover));
  EXPECT_FALSE(QFileInfo::exists(leftover + ".lock"));
  // Even the full removal has to keep the root and its marker while a held folder is inside;
  // without the marker, no later clean-up would take the root.
  removeTempFolders(QString());
  EXPECT_EQ(test::readFile(theirs + "/open/5E6F7A8B/report.txt"), "my unsaved edits");
  EXPECT_TRUE(QFileInfo::exists(perUserRoot() + "/.tarnwell-temp-root")) << "the root stays ours";

  // Its holder was killed: the next clean-up takes it.
  holder.kill();
  EXPECT_FALSE(isHeldWorkFolder(theirs));
  removeTempFolders(QString());
  // Once the last held folder can go, the root goes with it.
  EXPECT_FALSE(QFileInfo::exists(perUserRoot()));
}

TEST_F(WorkFolders, AFolderRemovedByItsUserLetsGoOfItsLock) {
  const QString folder = makeWorkFolder("stage", QString());
  EXPECT_TRUE(QFileInfo::exists(folder + ".lock"));
  QDir(folder).removeRecursively();
  // Deleting the folder directly tells nobody. Making the next one is what must have cleared the
  // old lock by the time it returns, so stale .lock files do not pile up.
  const QString next = makeWorkFolder("stage", QString());
  EXPECT_FALSE(QFileInfo::exists(folder + ".lock"));
  EXPECT_TRUE(isHeldWorkFolder(next));
  EXPECT_FALSE(isHeldWorkFolder(folder));
}

// ---- Measuring --------------------------------------------------------------

TEST_F(WorkFolders, SizeOnDiskCountsAllocatedBlocksWithoutFollowingLinks) {
  test::TempDir dir;
  test::writeFile(dir.file("one.txt"), "1");
  EXPECT_EQ(sizeOnDisk(dir.file("one.txt")), allocatedSize(dir.file("one.txt")));
  EXPECT_GE(sizeOnDisk(dir.file("one.txt")), 1);

  // This 1 MiB file can be reached only through the two links. Following either would push the
  // total to 1 << 20 or more, which the EXPECT_LT below rules out.
  test::TempDir big;
  test::writeFile(big.file("big.bin"), QByteArray(1 << 20, 'b'));
  test::writeFile(dir.file("sub/.hidden"), QByteArray(5000, 'h'));
  test::writeFile(dir.file("sub/deeper/x"), QByteArray(7000, 'x'));
  link(big.file("big.bin"), dir.file("sub/big-link"));
  link(big.path(), dir.file("sub/folder-link"));
  const qint64 expected = allocatedSize(dir.file("one.txt")) + allocatedSize(dir.file("sub/.hidden")) +
                          allocatedSize(dir.file("sub/deeper/x")) + allocatedSize(dir.file("sub/big-link")) +
                          allocatedSize(dir.file("sub/folder-link"));
  EXPECT_EQ(sizeOnDisk(dir.path()), expected);
  EXPECT_LT(sizeOnDisk(dir.path()), 1 << 20);
  // Asked about a link directly, the answer is 0, although the same link adds its own blocks when
  // met inside a folder.
  EXPECT_EQ(sizeOnDisk(dir.file("sub/folder-link")), 0);
  EXPECT_EQ(sizeOnDisk(dir.file("missing")), 0);
}

TEST_F(WorkFolders, FreeBytesIsWhatTheUserMayWrite) {
  test::TempDir dir;
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(enc(dir.path()).constData(), &vfs), 0);
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree would include, and
  // is counted in units of f_frsize.
  const qint64 expected = qint64(vfs.f_bavail) * qint64(vfs.f_frsize);
  const auto here = freeBytes(dir.path());
  // None of these folders exist, so the space has to be measured at the nearest parent that does.
  const auto notYet = freeBytes(dir.file("not/made/yet/archive.zip"));
  // Guards the dereferences below: freeBytes() may come back empty.
  ASSERT_TRUE(here && notYet);
  // Other programs write to the same volume meanwhile.
  const qint64 slack = 256ll << 20;
  EXPECT_NEAR(double(*here), double(expected), double(slack));
  EXPECT_NEAR(double(*notYet), double(expected), double(slack));
}

// ---- The free-space check -----------------------------------------------------

TEST(FreeSpaceCheck, KeepsTheMarginOfTheSetting) {
  const qint64 GiB = 1ll << 30;
  // The need plus the margin may use up the free space exactly: 8 GiB of 10 keeping 2 passes, 9
  // does not, and 100 bytes of 100 pass with no margin. Unknown free space passes whatever the
  // margin. The largest int as margin goes beyond 32 bits once turned into bytes, so the sum must
  // be done in 64; the last row fails although nothing is needed.
  struct Case {
    qint64 needed;
    std::optional<qint64> free;
    int minGB;
    bool passes;
  } cases[] = {
      {7 * GiB, 10 * GiB, 2, true},
      {8 * GiB, 10 * GiB, 2, true},
      {9 * GiB, 10 * GiB, 2, false},
      {100, 100, 0, true},
      {101, 100, 0, false},
      {0, 0, 0, true},
      {1, std::nullopt, 1000, true},
      {0, std::numeric_limits<qint64>::max(), std::numeric_limits<int>::max(), true},
      {0, 10 * GiB, std::numeric_limits<int>::max(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.needed << " of " << c.free.value_or(-1) << " keeping " << c.minGB);
    bool passed = true;
    try {
      checkFreeSpace(c.needed, c.free, c.minGB);
    } catch (const ArchiveError& e) {
      passed = false;
      // Callers can tell a full disk from other archive errors by this kind.
      EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace);
    }
    EXPECT_EQ(passed, c.passes);
  }
}

TEST(FreeSpaceCheck, MessageNamesNeededFreeAndKept) {
  const qint64 GiB = 1ll << 30;
  try {
    // The sizes are shown in decimal units: 9 GiB is 9,663,676,416 bytes, so 9.66 GB, and 10 GiB
    // comes out as 10.74 GB. The margin is quoted as the setting's own number.
    checkFreeSpace(9 * GiB, 10 * GiB, 2);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(),
              "Not enough free disk space: this needs about 9.66 GB, 10.74 GB is free, and Settings keeps 2 "
              "GB free.");
  }
}

TEST(FreeSpaceCheck, MeasuresNearestExistingFolder) {
  test::TempDir dir;
  EXPECT_NO_THROW(ensureFreeSpace(0, dir.file("a/b/c.zip"), 0));
  // Free space that could not be measured would pass, so the throw also shows that a real figure
  // was found for a path whose folders do not exist.
  EXPECT_THROW(ensureFreeSpace(0, dir.file("a/b/c.zip"), std::numeric_limits<int>::max()), ArchiveError);
}

// ---- Formatters ---------------------------------------------------------------

TEST(ByteFormatter, DecimalFileStyle) {
  // Units step by 1000, with no decimals for KB, one for MB and two for GB, and trailing zeros
  // dropped. Rounding can move a value up a unit: 999499 is 999 KB, but 999500 rounds to 1000 KB
  // and so reads 1 MB. Zero is given in KB, not bytes.
  struct Case {
    qint64 bytes;
    const char* text;
  } cases[] = {
      {0, "0 KB"},
      {1, "1 byte"},
      {532, "532 bytes"},
      {999, "999 bytes"},
      {1000, "1 KB"},
      {12345, "12 KB"},
      {999499, "999 KB"},
      {999500, "1 MB"},
      {1000000, "1 MB"},
      {12300000, "12.3 MB"},
      {12345678, "12.3 MB"},
      {1234567890, "1.23 GB"},
      {10737418240, "10.74 GB"},
      {1000000000000, "1 TB"},
      {-2000, "-2 KB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(byteFormatter().string(c.bytes), QString::fromUtf8(c.text));
  }
}

TEST(DateFormatter, ShowsDateAndTime) {
  // The parts are picked to survive different date styles: 31 appears in a two- or four-digit
  // year, and 45 whether the hour is written as 16 or 4. Neither the day nor the month could
  // supply them.
  const QDateTime when(QDate(2031, 7, 9), QTime(16, 45));
  const QString text = dateFormatter().string(when);
  EXPECT_TRUE(text.contains("31")) << text.toStdString();
  EXPECT_TRUE(text.contains("45")) << text.toStdString();
  // Both calls must return the same shared object, not a new formatter each time.
  EXPECT_EQ(&dateFormatter(), &dateFormatter());
}
