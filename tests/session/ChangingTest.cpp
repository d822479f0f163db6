// Changing an archive: every kind of edit through the writer's own edit and
// through a rebuild, with the check on and off; the original survives every
// failure byte for byte; backups, permissions and links.
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// Reads the archive again in a fresh session with the default engines, so a test compares what is
// on disk and not what its own session believes. Folders get a trailing "/" and links a trailing
// "@", as in "ln@"; folders the index only made up are left out.
QStringList pathsIn(const QString& archive) {
  ArchiveSession s(archive);
  Job job;
  s.load(job);
  QStringList paths;
  for (const ArchiveEntry& e : s.index()->all())
    if (!e.synthesized) paths << e.path + (e.isDirectory ? "/" : "") + (e.isSymlink ? "@" : "");
  paths.sort();
  return paths;
}

// Finds temporary items a change left behind. QDir::Hidden is needed because names starting with a
// dot are otherwise not listed.
QStringList hiddenItemsIn(const QString& folder) {
  return QDir(folder).entryList({".tarnwell-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// One entry to rename, one to delete, and a folder with an entry of its own, so that pathsIn
// reports "d/" from the start.
std::vector<RawEntry> startingEntries() {
  return {{"old.txt", RawEntry::file, "old"},
          {"gone.txt", RawEntry::file, "gone"},
          {"d/", RawEntry::folder},
          {"d/in.txt", RawEntry::file, "in"}};
}

// Which writer makes the change.
enum class WriterPath { libarchiveEdit, rebuild, sevenZipEdit };

struct EditCase {
  WriterPath path;
  bool check;
};

// Uses the enum's value as an index, so the names must stay in the order of WriterPath. The result
// serves as a test name, for which googletest takes only letters, digits and underscores.
std::string caseName(const EditCase& c) {
  const char* names[] = {"LibarchiveEdit", "Rebuild", "SevenZipEdit"};
  return std::string(names[int(c.path)]) + (c.check ? "Checked" : "Unchecked");
}

class EveryEdit : public SessionTest, public ::testing::WithParamInterface<EditCase> {};

// Sends all five edits in one apply, so they must also work together in a single write. The paths
// found afterwards are the same for each writer and check setting; only the engine's call counts
// tell the ways apart.
TEST_P(EveryEdit, AddDeleteRenameAndNewFolderLandInTheArchive) {
  const EditCase c = GetParam();
  if (c.path == WriterPath::sevenZipEdit) SKIP_WITHOUT(EngineID::sevenZip);
  Prefs::shared().setVerifyAfterEdit(c.check);
  TempDir dir;
  writeRawArchive(dir.file("a.zip"), "zip", "", startingEntries());
  writeFile(dir.file("add/top.txt"), "top");
  writeFile(dir.file("add/folder/x.txt"), "x");

  ForwardingEngine libarchive(realEngine(EngineID::libarchive));
  // An engine that does not edit by itself makes the session unpack the archive and pack it again,
  // which shows below as one extract call.
  libarchive.editsItself = c.path != WriterPath::rebuild;
  Engines::EngineList engines{&libarchive};
  // The real 7zz joins the list and is chosen as the ZIP writer. It is not wrapped, so its calls
  // are not counted.
  if (c.path == WriterPath::sevenZipEdit) {
    engines.push_back(&realEngine(EngineID::sevenZip));
    Prefs::shared().setWriters({{"zip", "7zz"}});
  }
  ArchiveSession s(dir.file("a.zip"), std::nullopt, engines);
  Job job;
  s.load(job);
  // Taken after load, so that the listing made on opening is not counted as part of the change.
  const int listsBefore = libarchive.listCalls;
  s.apply({EditOp::add({dir.file("add/top.txt")}, ""), EditOp::add({dir.file("add/folder")}, "d"),
           EditOp::remove({"gone.txt"}), EditOp::rename("old.txt", "new.txt"), EditOp::newFolder("empty")},
          job);

  const QStringList expected{"d/", "d/folder/", "d/folder/x.txt", "d/in.txt", "empty/", "new.txt", "top.txt"};
  // pathsIn uses engines of its own, so this reading does not raise the counts checked below.
  EXPECT_EQ(pathsIn(dir.file("a.zip")), expected);
  // The session shows the changed archive.
  EXPECT_TRUE(s.index()->contains("d/folder/x.txt"));
  EXPECT_FALSE(s.index()->contains("gone.txt"));
  // The check of a change only tests; the one listing is the reload.
  if (c.path != WriterPath::sevenZipEdit) {
    EXPECT_EQ(libarchive.testCalls, c.check ? 1 : 0);
    EXPECT_EQ(libarchive.listCalls, listsBefore + 1);
  }
  // Only a rebuild unpacks; both kinds of direct edit must leave this at 0.
  EXPECT_EQ(libarchive.extractCalls, c.path == WriterPath::rebuild ? 1 : 0);
  EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
}

INSTANTIATE_TEST_SUITE_P(
    Writers, EveryEdit,
    ::testing::Values(EditCase{WriterPath::libarchiveEdit, true}, EditCase{WriterPath::libarchiveEdit, false},
                      EditCase{WriterPath::rebuild, true}, EditCase{WriterPath::rebuild, false},
                      EditCase{WriterPath::sevenZipEdit, true}, EditCase{WriterPath::sevenZipEdit, false}),
    [](const auto& info) { return caseName(info.param); });

class Changing : public SessionTest {
protected:
  TempDir dir;
  Job job;
};

// Covers a double extension, none and a single one: only the last dot counts, so "photos.tar.gz"
// becomes "photos.tar (backup).gz", and "notes" gets the suffix at its end. As "notes" has no
// extension, its format has to be told from its contents.
TEST_F(Changing, BackupTakesTheNameBeforeTheLastExtension) {
  Prefs::shared().setKeepBackup(true);
  struct Case {
    const char* name;
    const char* format;
    const char* filter;
    const char* backup;
  };
  for (const Case& c :
       {Case{"photos.tar.gz", "paxr", "gzip", "photos.tar (backup).gz"},
        Case{"notes", "zip", "", "notes (backup)"}, Case{"plain.zip", "zip", "", "plain (backup).zip"}}) {
    SCOPED_TRACE(c.name);
    const QString archive = dir.file(c.name);
    writeRawArchive(archive, c.format, c.filter, {{"a.txt", RawEntry::file, "a"}});
    const QByteArray before = readFile(archive);
    writeFile(dir.file(QStringLiteral("new-%1.txt").arg(c.name)), "n");
    ArchiveSession s(archive);
    s.load(job);
    s.apply({EditOp::add({dir.file(QStringLiteral("new-%1.txt").arg(c.name))}, "")}, job);
    EXPECT_EQ(readFile(dir.file(c.backup)), before);
    // Shows that the change was really made; otherwise the backup could match an archive nobody
    // touched.
    EXPECT_NE(readFile(archive), before);
  }
}

struct Failure {
  const char* name;
  ArchiveError::Kind kind;
  // Called after the session has loaded the archive, so the trouble meets the change and not the
  // opening.
  std::function<void(ForwardingEngine& engine)> arrange;
};

class ChangeFailure : public SessionTest, public ::testing::WithParamInterface<Failure> {};

// Every way to fail must leave four things as they were: the bytes, the permissions, the folder
// without leftovers, and the session's own index.
TEST_P(ChangeFailure, OriginalStaysByteForByte) {
  TempDir dir;
  const QString archive = dir.file("keep.zip");
  writeRawArchive(archive, "zip", "", startingEntries());
  ::chmod(QFile::encodeName(archive).constData(), 0640);
  const QByteArray before = readFile(archive);
  writeFile(dir.file("add/new.txt"), "new");

  // One engine writes, reads and checks.
  ForwardingEngine engine(realEngine(EngineID::libarchive));
  ArchiveSession s(archive, std::nullopt, {&engine});
  Job job;
  s.load(job);
  GetParam().arrange(engine);
  try {
    s.apply({EditOp::add({dir.file("add/new.txt")}, ""), EditOp::remove({"gone.txt"})}, job);
    FAIL() << "changed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), GetParam().kind) << e.description().toStdString();
  }
  EXPECT_EQ(readFile(archive), before);
  struct stat st {};
  ::stat(QFile::encodeName(archive).constData(), &st);
  // The mask drops the file type bits and keeps the permissions, the set-id and the sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
  // The session must go on showing the old archive, so the entry whose removal failed is still
  // listed.
  EXPECT_TRUE(s.index()->contains("gone.txt"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ChangeFailure,
    ::testing::Values(Failure{"WriterFails", ArchiveError::Kind::failed,
                              [](ForwardingEngine& w) {
                                w.createFailure = ArchiveError::failed("tool broke");
                              }},
                      Failure{"WriterWritesNothing", ArchiveError::Kind::failed,
                              [](ForwardingEngine& w) { w.writesNothing = true; }},
                      Failure{"RebuildWriterFails", ArchiveError::Kind::failed,
                              [](ForwardingEngine& w) {
                                // Sends the same writer failure through the rebuild, where the
                                // archive has already been unpacked into a temporary place that
                                // must be cleared too.
                                w.editsItself = false;
                                w.createFailure = ArchiveError::failed("tool broke");
                              }},
                      Failure{"CheckFails", ArchiveError::Kind::failed,
                              [](ForwardingEngine& r) {
                                // Strikes once the new archive is written, so a finished
                                // replacement exists and has to be thrown away.
                                r.beforeTest = [](Job&) { throw ArchiveError::failed("damaged"); };
                              }},
                      Failure{"StopDuringTheCheck", ArchiveError::Kind::cancelled,
                              [](ForwardingEngine& r) { r.beforeTest = [](Job& job) { job.cancel(); }; }},
                      Failure{"DiskFull", ArchiveError::Kind::diskSpace,
                              [](ForwardingEngine&) { Prefs::shared().setMinFreeDiskGB(1'000'000); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Changing, FailedCheckSaysTheOriginalWasKept) {
  writeRawArchive(dir.file("a.zip"), "zip", "", startingEntries());
  ForwardingEngine reader(realEngine(EngineID::libarchive));
  reader.beforeTest = [](Job&) { throw ArchiveError::failed("CRC error in new.txt"); };
  ArchiveSession s(dir.file("a.zip"), std::nullopt, {&reader});
  s.load(job);
  try {
    s.apply({EditOp::remove({"gone.txt"})}, job);
    FAIL() << "changed";
  } catch (const ArchiveError& e) {
    // The session's own sentence comes first and the engine's words follow on the next line, so
    // the cause is not lost.
    EXPECT_EQ(
        e.description(),
        QStringLiteral("The changed archive did not pass its check, so the original was kept as it was.\n"
                       "CRC error in new.txt"));
  }
}

TEST_F(Changing, ReplacementKeepsPermissionsAndTheLinkToTheRealFile) {
  // The real file lies in another folder than the link, so a replacement made beside the link
  // would be noticed.
  QDir().mkpath(dir.file("real"));
  const QString real = dir.file("real/real.zip");
  writeRawArchive(real, "zip", "", startingEntries());
  ::chmod(QFile::encodeName(real).constData(), 0600);
  ASSERT_EQ(
      ::symlink(QFile::encodeName(real).constData(), QFile::encodeName(dir.file("link.zip")).constData()), 0);
  ArchiveSession s(dir.file("link.zip"));
  s.load(job);
  s.apply({EditOp::remove({"gone.txt"})}, job);
  // Renaming the new archive over the opened path would put a plain file in place of the link and
  // leave real.zip unchanged.
  EXPECT_TRUE(QFileInfo(dir.file("link.zip")).isSymLink());
  EXPECT_FALSE(pathsIn(real).contains("gone.txt"));
  struct stat st {};
  ::stat(QFile::encodeName(real).constData(), &st);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(hiddenItemsIn(dir.file("real")), QStringList{});
}

// Names that look like junk are judged by where they come from: those already in the archive stay,
// those found inside an added folder are left out, and one the user picks directly goes in.
TEST_F(Changing, RebuildKeepsTheArchivesOwnExtrasAndLinks) {
  writeRawArchive(dir.file("a.zip"), "zip", "",
                  {{"__MACOSX/._a", RawEntry::file, "mac"},
                   {"._b", RawEntry::file, "mac"},
                   {".hidden", RawEntry::file, "h"},
                   {"target.txt", RawEntry::file, "t"},
                   {"ln", RawEntry::symlink, {}, "target.txt"}});
  writeFile(dir.file("add/f/.DS_Store"), "junk");
  writeFile(dir.file("add/f/._x"), "junk");
  writeFile(dir.file("add/f/x"), "x");
  writeFile(dir.file("add/.DS_Store"), "given directly");
  ForwardingEngine libarchive(realEngine(EngineID::libarchive));
  libarchive.editsItself = false;
  ArchiveSession s(dir.file("a.zip"), std::nullopt, {&libarchive});
  s.load(job);
  s.apply({EditOp::add({dir.file("add/f"), dir.file("add/.DS_Store")}, "")}, job);
  // "__MACOSX/" had no entry of its own at first; the rebuild packs from real folders, so it has
  // one now. Of the added folder only "f/x" is left.
  EXPECT_EQ(pathsIn(dir.file("a.zip")), (QStringList{".DS_Store", "._b", ".hidden", "__MACOSX/",
                                                     "__MACOSX/._a", "f/", "f/x", "ln@", "target.txt"}));
}

// Runs once through the writer's edit and once through a rebuild, as both must apply the setting
// alike. The hidden ".git" is dropped with all it holds, while ".own" from the archive and
// ".given" picked directly stay.
TEST_F(Changing, LeavingOutHiddenAppliesToAddedFoldersOnly) {
  Prefs::shared().setLeaveOutHidden(true);
  for (bool rebuild : {false, true}) {
    SCOPED_TRACE(rebuild ? "rebuild" : "edit");
    const QString archive = dir.file(rebuild ? "r.zip" : "e.zip");
    writeRawArchive(archive, "zip", "", {{".own", RawEntry::file, "stays"}});
    writeFile(dir.file("add/f/.git/config"), "left out");
    writeFile(dir.file("add/f/kept"), "k");
    writeFile(dir.file("add/.given"), "given directly");
    ForwardingEngine libarchive(realEngine(EngineID::libarchive));
    libarchive.editsItself = !rebuild;
    ArchiveSession s(archive, std::nullopt, {&libarchive});
    s.load(job);
    s.apply({EditOp::add({dir.file("add/f"), dir.file("add/.given")}, "")}, job);
    EXPECT_EQ(pathsIn(archive), (QStringList{".given", ".own", "f/", "f/kept"}));
  }
}

TEST_F(Changing, WriterGetsRealPathsAndNothingEmpty) {
  writeFile(dir.file("a.zip"), "fake");
  // Of the sizes the fake listing gives them afterwards (their paths'
  // lengths), as the check of what was added wants.
  writeFile(dir.file("add/b"), "bbb");
  // "topfile" has 7 bytes, as "top.txt" has 7 characters; "bbb" has 3, as "a/b" has.
  writeFile(dir.file("add/top.txt"), "topfile");
  FakeEngine fake(EngineID::libarchive);
  fake.writes = true;
  fake.entries = fakeEntries({"a/", "a/b", "a/c", "syn/x/y", "top.txt"});
  // Stands in for the tool: it writes the output itself and returns true to say the edit is done.
  // The entries must change too, since the session lists the archive again afterwards.
  fake.onEdit = [&fake](const std::vector<EditOp>&, const QString& output) {
    writeFile(output, "changed");
    // Listed afterwards as the changes leave it.
    fake.entries = fakeEntries({"a/b", "top.txt"});
    return true;
  };
  Prefs::shared().setVerifyAfterEdit(false);
  ArchiveSession s(dir.file("a.zip"), std::nullopt, {&fake});
  s.load(job);

  // "missing" and the add without files fall away. Removing "a" brings in "a/b" and "a/c", with
  // "a/b" named once, and "syn" becomes "syn/x/y", its only real entry. An add onto a listed path
  // gets a remove before it, even for "a/b", which an earlier step already removes.
  s.apply({EditOp::remove({"missing"}), EditOp::add({}, "a"), EditOp::remove({"a", "a/b"}),
           EditOp::remove({"syn"}), EditOp::add({dir.file("add/b")}, "a"),
           EditOp::add({dir.file("add/top.txt")}, "")},
          job);
  ASSERT_EQ(fake.edits.size(), 1u);
  const std::vector<EditOp> expected{EditOp::remove({"a", "a/b", "a/c"}),
                                     EditOp::remove({"syn/x/y"}),
                                     EditOp::remove({"a/b"}),
                                     EditOp::add({dir.file("add/b")}, "a"),
                                     EditOp::remove({"top.txt"}),
                                     EditOp::add({dir.file("add/top.txt")}, "")};
  EXPECT_EQ(fake.edits.front(), expected);

  // Nothing left to change: no tool runs at all.
  s.apply({EditOp::remove({"missing"})}, job);
  // The count stays at 1 because the only operation names no entry and drops out before the writer
  // is called.
  EXPECT_EQ(fake.edits.size(), 1u);
  EXPECT_EQ(readFile(dir.file("a.zip")), QByteArray("changed"));
}

// A plain gzip file holds a single stream, so the session refuses the change itself, with an
// unsupported error that gives the reason.
TEST_F(Changing, ReadOnlyArchiveIsRefusedWithItsReason) {
  writeRawArchive(dir.file("one.gz"), "raw", "gzip", {{"one", RawEntry::file, "x"}});
  ArchiveSession s(dir.file("one.gz"));
  s.load(job);
  try {
    s.apply({EditOp::remove({"one"})}, job);
    FAIL() << "changed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::unsupported);
    EXPECT_EQ(e.description(), QStringLiteral("GZ (one file) holds one file and cannot take more."));
  }
}

// The first try goes without a password and is told one is needed; the second uses the typed one
// and is told it is wrong. That ends the change: two edits, one question, and the error reaches
// the caller.
TEST_F(Changing, PasswordIsAskedOnceAndTriedOnce) {
  writeFile(dir.file("a.zip"), "fake");
  FakeEngine fake(EngineID::libarchive);
  fake.writes = true;
  fake.entries = fakeEntries({"x"});
  int edits = 0;
  fake.onEdit = [&](const std::vector<EditOp>&, const QString&) -> bool {
    ++edits;
    throw edits == 1 ? ArchiveError::needsPassword() : ArchiveError::wrongPassword();
  };
  ArchiveSession s(dir.file("a.zip"), std::nullopt, {&fake});
  std::vector<bool> asked;
  s.setAskPassword([&](bool again) -> std::optional<QString> {
    // The flag says whether this is a repeated question; the single false recorded shows there was
    // no second one.
    asked.push_back(again);
    return QStringLiteral("typed");
  });
  s.load(job);
  try {
    s.apply({EditOp::remove({"x"})}, job);
    FAIL() << "changed";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::wrongPassword);
    EXPECT_EQ(e.description(), QStringLiteral("The password is not right."));
  }
  EXPECT_EQ(asked, std::vector<bool>{false});
  EXPECT_EQ(edits, 2);
  EXPECT_EQ(fake.passwords.back(), QStringLiteral("typed"));
  EXPECT_EQ(readFile(dir.file("a.zip")), QByteArray("fake"));
}

// A session for a file that does not exist yet stays new until a change has something to write.
// Removing or renaming in an empty archive gives nothing, so neither the file nor the new state is
// touched.
TEST_F(Changing, NewArchiveIsWrittenByItsFirstChange) {
  writeFile(dir.file("add/a.txt"), "a");
  ArchiveSession s(dir.file("made/new.zip"), ArchiveFormat::zip);
  s.load(job);
  // Only deletes and renames: nothing to write.
  s.apply({EditOp::remove({"x"}), EditOp::rename("x", "y")}, job);
  EXPECT_TRUE(s.isNew());
  EXPECT_FALSE(QFile::exists(dir.file("made/new.zip")));

  s.apply({EditOp::add({dir.file("add/a.txt")}, ""), EditOp::newFolder("A/B"), EditOp::newFolder("A/C")},
          job);
  EXPECT_FALSE(s.isNew());
  // Only "A/B" and "A/C" were asked for, yet their parent "A/" is written as an entry too, and
  // just once.
  EXPECT_EQ(pathsIn(dir.file("made/new.zip")), (QStringList{"A/", "A/B/", "A/C/", "a.txt"}));
  EXPECT_TRUE(s.index()->contains("A/B"));
  EXPECT_EQ(s.readOnlyReason(), std::nullopt);

  // Later changes go through the normal change path.
  s.apply({EditOp::remove({"a.txt"})}, job);
  EXPECT_EQ(pathsIn(dir.file("made/new.zip")), (QStringList{"A/", "A/B/", "A/C/"}));
}

TEST_F(Changing, NewSplitArchiveBecomesReadOnly) {
  QDir().mkpath(dir.file("add"));
  QFile big(dir.file("add/big.bin"));
  ASSERT_TRUE(big.open(QIODevice::WriteOnly));
  QFile random("/dev/urandom");
  ASSERT_TRUE(random.open(QIODevice::ReadOnly));
  // With parts of 1 MB, 1500000 bytes in a tar need two parts and stay well below three.
  big.write(random.read(1'500'000));
  // Writes out what QFile still buffers; otherwise the session could read a shorter file.
  big.close();
  ArchiveSession s(dir.file("split.tar"), ArchiveFormat::tar);
  CreateOptions options = s.newOptions();
  options.splitMB = 1;
  // The options edited above are a copy, so they must be handed back before the first change
  // writes the archive.
  s.setNewOptions(options);
  s.load(job);
  s.apply({EditOp::add({dir.file("add/big.bin")}, "")}, job);
  EXPECT_FALSE(s.isNew());
  // The session is no longer new, yet it takes no further change: the set of parts cannot be
  // edited in place. The number in the text matches the .001 and .002 files checked next.
  EXPECT_EQ(s.readOnlyReason(),
            QStringLiteral("Split archive (2 parts) was made. To change it, make a new one."));
  EXPECT_TRUE(QFile::exists(dir.file("split.tar.001")));
  EXPECT_TRUE(QFile::exists(dir.file("split.tar.002")));
  EXPECT_FALSE(QFile::exists(dir.file("split.tar")));
  EXPECT_TRUE(s.index()->all().empty());
}

}  // namespace
}  // namespace tarnwell::test
