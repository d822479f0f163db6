// The moment a changed archive takes the old one's place: only after its
// listing shows it holds everything it should, only while the file there is
// the one the change began from, as the same file to the system (owner,
// group, attributes, ACL), never splitting hard links silently, never
// replacing a file with the backup, and a change once made stays made.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/KeptEntries.h"
#include "session/ReplacedArchive.h"

namespace tarnwell::test {
namespace {

// Taking gone.txt out of this leaves d, d/in.txt and old.txt, the list several tests compare with.
// Each file holds a few known bytes, so a test can write another archive that differs in one point
// only, such as “OLD” for “old”.
std::vector<RawEntry> startingEntries() {
  return {{"old.txt", RawEntry::file, "old"},
          {"gone.txt", RawEntry::file, "gone"},
          {"d/", RawEntry::folder},
          {"d/in.txt", RawEntry::file, "in"}};
}

// Looks only at the folder itself, not below it. QDir::Hidden is needed because the names start
// with a dot; without it the list would be empty even with work files left behind, and the checks
// for leftovers would prove nothing.
QStringList hiddenItemsIn(const QString& folder) {
  return QDir(folder).entryList({".tarnwell-*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// The text of a tool's run, or none when it is not here or fails.
std::optional<QString> toolOutput(const QString& tool, const QStringList& args) {
  if (!QFileInfo(tool).isExecutable()) return std::nullopt;
  QProcess p;
  p.start(tool, args);
  // waitForFinished gives false both when the tool never started and when it is still running
  // after 60000 ms, so either ends as no output instead of a test that hangs.
  if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return std::nullopt;
  return QString::fromUtf8(p.readAllStandardOutput());
}

// The error a change ends with; none when it ends well.
template <typename F>
std::optional<ArchiveError> errorOf(F&& f) {
  // Only ArchiveError is turned into a value. An exception of another type goes on to the test and
  // fails it there.
  try {
    f();
  } catch (const ArchiveError& e) {
    return e;
  }
  return std::nullopt;
}

// No error gives nullopt, which equals no Kind, so a change that wrongly goes through fails the
// comparison as well.
std::optional<ArchiveError::Kind> errorKindOf(const std::function<void()>& f) {
  const std::optional<ArchiveError> e = errorOf(f);
  return e ? std::optional(e->kind()) : std::nullopt;
}

// No error gives an empty text, so comparing with a refusal also fails when the change was made.
QString errorTextOf(const std::function<void()>& f) {
  const std::optional<ArchiveError> e = errorOf(f);
  return e ? e->description() : QString();
}

// googletest builds a new object of this class for each test, so call counts, hooks and a
// cancelled job do not carry over from one test to the next. Within a test they do: loops that set
// a hook on the engine have to clear it again.
class Replacing : public SessionTest {
protected:
  TempDir dir;
  Job job;
  // Writes, reads and checks with libarchive alone.
  ForwardingEngine engine{realEngine(EngineID::libarchive)};
};

// ---- Another program's work ----------------------------------------------------

// Writes the bytes into the file itself (the same inode), as an editor
// that saves in place does; returns them.
QByteArray writeInPlace(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The file is closed when f goes out of scope, so the bytes are out of its buffer by the time
  // the caller goes on.
  f.write(bytes);
  return bytes;
}

// One way in which the archive can change under its name between the writing of the new archive
// and the replacement.
struct OtherProgram {
  const char* name;
  // Acts on the archive while the change is written; returns the bytes the
  // archive's name holds afterwards.
  std::function<QByteArray(const QString& archive, const QString& folder)> act;
};

TEST_F(Replacing, AnotherProgramsWorkDuringTheChangeIsNeverReplaced) {
  // The rows differ in what is left to notice: another inode, another size in the same inode, the
  // same size and bytes written anew, and untouched bytes with other times. A comparison of
  // contents alone would miss the last two.
  const OtherProgram programs[] = {
      {"saves its own version over it (mv new archive)",
       [](const QString& archive, const QString& folder) {
         writeRawArchive(folder + "/theirs.zip", "zip", "", {{"theirs.txt", RawEntry::file, "theirs"}});
         // Read before the rename, since theirs.zip no longer exists under that name afterwards.
         const QByteArray theirs = readFile(folder + "/theirs.zip");
         EXPECT_EQ(::rename(QFile::encodeName(folder + "/theirs.zip").constData(),
                            QFile::encodeName(archive).constData()),
                   0);
         return theirs;
       }},
      {"writes the same file again",
       [](const QString& archive, const QString&) {
         // The argument is worked out before writeInPlace truncates the file, so the old bytes are
         // in memory when they vanish from the disk.
         return writeInPlace(archive, readFile(archive) + "appended by another program");
       }},
      {"writes the very same bytes again",
       [](const QString& archive, const QString&) { return writeInPlace(archive, readFile(archive)); }},
      {"changes its date",
       [](const QString& archive, const QString&) {
         // The first element is the access time and the second the modification time; both are set
         // to the same second.
         const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
         EXPECT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(archive).constData(), times, 0), 0);
         return readFile(archive);
       }},
  };
  for (const OtherProgram& p : programs) {
    SCOPED_TRACE(p.name);
    const QString archive = dir.file("a.zip");
    // The round before left another program's bytes or date here, so each round starts from a new
    // file.
    QFile::remove(archive);
    writeRawArchive(archive, "zip", "", startingEntries());
    writeFile(dir.file("new.txt"), "new");
    // The session gets this engine alone, so the edit has to pass through it and its hooks run.
    ArchiveSession s(archive, std::nullopt, {&engine});
    s.load(job);
    QByteArray theirs;
    // The hook runs once the real engine has written its output and before edit returns to the
    // session. The other program therefore acts after the change began from the old file and
    // before the replacement.
    engine.afterEdit = [&](const QString&) { theirs = p.act(archive, dir.path()); };
    try {
      s.apply({EditOp::add({dir.file("new.txt")}, "")}, job);
      // ADD_FAILURE lets the test go on, where FAIL would leave the function with the hook still
      // set and the other rows not run.
      ADD_FAILURE() << "replaced";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
      EXPECT_EQ(e.description(), ReplacedArchive::changedElsewhere("a.zip"));
    }
    // The lambda refers to p, theirs and archive of this round, which are gone in the next one.
    engine.afterEdit = nullptr;
    EXPECT_EQ(readFile(archive), theirs);
    EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
    // The refusal must leave the session's own listing as it was too, not only the file.
    EXPECT_FALSE(s.index()->contains("new.txt"));
  }
}

TEST_F(Replacing, TheChangedArchiveReplacesTheRealFileBehindALink) {
  // The real file lies in another folder than the link, so a replacement made at the link's own
  // place would leave real/a.zip with its old content.
  QDir().mkpath(dir.file("real"));
  writeRawArchive(dir.file("real/a.zip"), "zip", "", startingEntries());
  ASSERT_TRUE(QFile::link(dir.file("real/a.zip"), dir.file("link.zip")));
  ArchiveSession s(dir.file("link.zip"), std::nullopt, {&engine});
  s.load(job);
  s.apply({EditOp::remove({"gone.txt"})}, job);
  EXPECT_TRUE(QFileInfo(dir.file("link.zip")).isSymLink());
  EXPECT_EQ(listedPaths(s), (QStringList{"d", "d/in.txt", "old.txt"}));
  // A second session reads the file from the disk by its real path, so the result does not rest on
  // what the first one holds in memory.
  ArchiveSession again(dir.file("real/a.zip"));
  again.load(job);
  EXPECT_EQ(listedPaths(again), (QStringList{"d", "d/in.txt", "old.txt"}));
}

// ---- The check of what the changed archive holds -------------------------------

struct Loss {
  const char* name;
  const char* format;
  // What the session is asked to do. It tells which entries the check should expect, while the
  // entries below tell what it finds.
  std::vector<EditOp> changes;
  // What the writer writes instead of what it should have.
  std::vector<RawEntry> written;
  // Compared as it stands when notDone is set; otherwise KeptEntries::refusal first puts it into
  // the full message.
  QString finding;
  // The finding is the whole refusal: what of the change did not happen.
  bool notDone = false;
};

// The real engine makes the change, then the hook puts a hand-made archive at the same output
// path. The session gets a writer's report of success together with wrong content, and has to find
// the difference from the listing.
TEST_F(Replacing, AChangedArchiveThatLacksWhatItShouldHoldIsRefused) {
  writeFile(dir.file("new.txt"), "new");
  // In the zip row “old” and “OLD” are both 3 bytes, so the size cannot tell them apart, but zip
  // keeps a CRC-32 for each file. Tar keeps no checksum of the data, so its row changes the size,
  // from 3 bytes to 2. In the rename row e/ is there, but d/in.txt still lies under the old
  // folder, and the refusal names the folder that was renamed, not the file.
  const Loss losses[] = {
      {"an untouched entry left out",
       "zip",
       {EditOp::remove({"gone.txt"})},
       {{"d/", RawEntry::folder}, {"d/in.txt", RawEntry::file, "in"}},
       "“old.txt” is missing."},
      {"an untouched entry with other bytes of the same size",
       "zip",
       {EditOp::add({dir.file("new.txt")}, "")},
       {{"old.txt", RawEntry::file, "OLD"},
        {"gone.txt", RawEntry::file, "gone"},
        {"d/", RawEntry::folder},
        {"d/in.txt", RawEntry::file, "in"},
        {"new.txt", RawEntry::file, "new"}},
       "“old.txt” does not hold what it held before."},
      {"an untouched entry cut short",
       "paxr",
       {EditOp::remove({"gone.txt"})},
       {{"old.txt", RawEntry::file, "ol"}, {"d/", RawEntry::folder}, {"d/in.txt", RawEntry::file, "in"}},
       "“old.txt” does not hold what it held before."},
      {"a renamed folder's entry left behind",
       "paxr",
       {EditOp::rename("d", "e")},
       {{"old.txt", RawEntry::file, "old"},
        {"gone.txt", RawEntry::file, "gone"},
        {"e/", RawEntry::folder},
        {"d/in.txt", RawEntry::file, "in"}},
       "“d” was still in the changed archive under its old name, though it was renamed “e”, so the original "
       "was kept as it was.",
       true},
      {"what was added left out",
       "zip",
       {EditOp::add({dir.file("new.txt")}, "d")},
       {{"old.txt", RawEntry::file, "old"},
        {"gone.txt", RawEntry::file, "gone"},
        {"d/", RawEntry::folder},
        {"d/in.txt", RawEntry::file, "in"}},
       "“d/new.txt” is missing."},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    // The QByteArray makes this a comparison of the text; two plain char pointers would be
    // compared by address. “zip” gives a.zip and “paxr” gives a.tar.
    const QString archive =
        dir.file(QStringLiteral("a.") + (loss.format == QByteArray("zip") ? "zip" : "tar"));
    QFile::remove(archive);
    writeRawArchive(archive, loss.format, "", startingEntries());
    const QByteArray before = readFile(archive);
    ArchiveSession s(archive, std::nullopt, {&engine});
    s.load(job);
    engine.afterEdit = [&](const QString& output) {
      // The writer's own result goes first, so nothing of it can be left in what the session then
      // lists.
      QFile::remove(output);
      writeRawArchive(output, loss.format, "", loss.written);
    };
    try {
      s.apply(loss.changes, job);
      ADD_FAILURE() << "replaced";
    } catch (const ArchiveError& e) {
      // A refusal has to name the right entry and reason: any other ArchiveError, such as one
      // about an unreadable file, fails here.
      EXPECT_EQ(e.description(), loss.notDone ? loss.finding : KeptEntries::refusal(loss.finding));
    }
    engine.afterEdit = nullptr;
    EXPECT_EQ(readFile(archive), before);
    EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
  }
}

// A writer that reports success but did not do what it was asked: the
// refusal says what did not happen, with the check after a change on or off.
TEST_F(Replacing, AChangedArchiveThatDoesNotShowTheChangeIsRefused) {
  writeFile(dir.file("new.txt"), "new");
  // The same names and contents as in startingEntries, as real files, because the zip tool packs
  // from the disk. gone.txt is left out since the row that uses this folder deletes it.
  writeFile(dir.file("plain/old.txt"), "old");
  writeFile(dir.file("plain/d/in.txt"), "in");
  const QString kept = QStringLiteral(", so the original was kept as it was.");
  const struct {
    const char* name;
    std::vector<EditOp> changes;
    // What the writer leaves at its output instead (given the original).
    std::function<void(const QString& archive, const QString& output)> writes;
    QString refusal;
  } undone[] = {
      {"a delete that deleted nothing",
       {EditOp::remove({"gone.txt"})},
       [](const QString& archive, const QString& output) {
         // QFile::copy does not overwrite, so with the writer's output still there the copy would
         // fail and the correct result would stay.
         QFile::remove(output);
         QFile::copy(archive, output);
       },
       QStringLiteral("“gone.txt” was still in the changed archive, though it was deleted") + kept},
      {"a rename that copied",
       {EditOp::rename("gone.txt", "here.txt")},
       [](const QString&, const QString& output) {
         // here.txt is present with the right bytes, so a check of the new name alone would pass.
         // Only the old name, still listed, shows that nothing was moved.
         QFile::remove(output);
         writeRawArchive(output, "zip", "",
                         {{"old.txt", RawEntry::file, "old"},
                          {"gone.txt", RawEntry::file, "gone"},
                          {"here.txt", RawEntry::file, "gone"},
                          {"d/", RawEntry::folder},
                          {"d/in.txt", RawEntry::file, "in"}});
       },
       QStringLiteral("“gone.txt” was still in the changed archive under its old name, though it was renamed "
                      "“here.txt”") +
           kept},
      {"an added file of other bytes",
       {EditOp::add({dir.file("new.txt")}, "d")},
       [](const QString&, const QString& output) {
         // “NEW” is as long as the “new” that was added, so name and size agree and only the
         // content differs.
         QFile::remove(output);
         writeRawArchive(output, "zip", "",
                         {{"old.txt", RawEntry::file, "old"},
                          {"gone.txt", RawEntry::file, "gone"},
                          {"d/", RawEntry::folder},
                          {"d/in.txt", RawEntry::file, "in"},
                          {"d/new.txt", RawEntry::file, "NEW"}});
       },
       KeptEntries::refusal(QStringLiteral("“d/new.txt” does not hold what was added."))},
      {"a password put on what had none",
       {EditOp::remove({"gone.txt"})},
       [this](const QString&, const QString& output) {
         // The zip tool adds to an archive that already exists, so the output is removed to get
         // one with every file encrypted. gone.txt is absent as asked, which leaves the password
         // as the only thing wrong.
         QFile::remove(output);
         runOK("/usr/bin/zip", {"-q", "-r", "-P", "put on", output, "old.txt", "d"}, dir.file("plain"));
       },
       QStringLiteral("The change would have put a password on “old.txt”, which had none") + kept},
  };
  // Each of the four rows runs twice, eight rounds in all, and expects the same refusal both
  // times: these findings must not hang on the setting.
  for (const bool check : {true, false})
    for (const auto& u : undone) {
      SCOPED_TRACE(std::string(u.name) + (check ? ", checked" : ", unchecked"));
      Prefs::shared().setVerifyAfterEdit(check);
      const QString archive = dir.file("a.zip");
      QFile::remove(archive);
      writeRawArchive(archive, "zip", "", startingEntries());
      const QByteArray before = readFile(archive);
      ArchiveSession s(archive, std::nullopt, {&engine});
      s.load(job);
      engine.afterEdit = [&](const QString& output) { u.writes(archive, output); };
      // The whole text is compared, so a refusal for another reason does not count.
      EXPECT_EQ(errorTextOf([&] { s.apply(u.changes, job); }), u.refusal);
      engine.afterEdit = nullptr;
      EXPECT_EQ(readFile(archive), before);
      EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
    }
}

// A protected archive whose changed archive the reader that told its
// encrypted entries apart cannot list: another reader may not tell them, so
// nothing shows that they kept their password, and the change is refused
// whatever that reader shows, with the check after a change on or off.
TEST_F(Replacing, AProtectedArchiveIsKeptWhenItsReaderCannotListTheChangedOne) {
  if (!have(EngineID::sevenZip)) GTEST_SKIP() << "7zz is not here";
  const QString password = QStringLiteral("secret");
  writeFile(dir.file("plain/old.txt"), "old");
  writeFile(dir.file("plain/gone.txt"), "gone");
  writeFile(dir.file("plain/d/in.txt"), "in");
  const QString archive = dir.file("p.zip");
  runOK("/usr/bin/zip", {"-q", "-r", "-P", password, archive, "old.txt", "gone.txt", "d"}, dir.file("plain"));
  // Taken once, as is the archive itself: no round writes it anew, so each of the four rounds has
  // to leave these bytes for the next.
  const QByteArray before = readFile(archive);
  ForwardingEngine other{realEngine(EngineID::sevenZip)};
  // Makes libarchive the writer for zip, so the change goes through the engine whose afterEdit
  // hook is set below and not through the other reader.
  Prefs::shared().setWriters({{QStringLiteral("zip"), EngineID(EngineID::libarchive).rawValue()}});
  // The second row sets no hook, so the real output stays, with its password. It has to be refused
  // like the first, as the session cannot know the difference.
  const struct {
    const char* name;
    // What the writer leaves at its output (none: what it wrote).
    std::function<void(const QString& output)> writes;
  } rows[] = {
      {"the password lost",
       [&](const QString& output) {
         QFile::remove(output);
         runOK("/usr/bin/zip", {"-q", "-r", output, "old.txt", "d"}, dir.file("plain"));
       }},
      {"the password kept", nullptr},
  };
  for (const bool check : {true, false})
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + (check ? ", checked" : ", unchecked"));
      Prefs::shared().setVerifyAfterEdit(check);
      ArchiveSession s(archive, std::nullopt, {&engine, &other});
      s.setAskPassword([&](bool) -> std::optional<QString> { return password; });
      s.load(job);
      // Both are conditions for the case to arise at all: this engine listed the archive, and it
      // saw encrypted entries. They are asserted before the hooks are set, so leaving here leaves
      // no hook behind.
      ASSERT_EQ(s.listedBy(), &engine);
      ASSERT_TRUE(s.index()->anyEncrypted());
      // Only a listing of some other file than the original fails, so the session can still read
      // the archive it began with while the changed one stays unreadable to this engine.
      engine.beforeList = [&](const ArchiveRef& ref) {
        if (ref.url != archive) throw ArchiveError::failed(QStringLiteral("It cannot be read."));
      };
      engine.afterEdit = row.writes;
      // Taken after load, so the difference below counts only the listings made by apply.
      const int listedByOther = other.listCalls;
      const QString text = errorTextOf([&] { s.apply({EditOp::remove({"gone.txt"})}, job); });
      engine.beforeList = nullptr;
      engine.afterEdit = nullptr;
      EXPECT_EQ(other.listCalls, listedByOther + 1) << "the other reader listed the changed archive";
      // The message ends with the reader's own error on a second line, so the cause is not lost
      // behind the refusal.
      EXPECT_EQ(text, QStringLiteral("The changed archive could not be read by ") + engine.info().name +
                          QStringLiteral(", which tells the entries with a password apart, so it could not be "
                                         "shown that they kept it, and the original was kept as it was.\n") +
                          ArchiveError::failed(QStringLiteral("It cannot be read.")).description());
      EXPECT_EQ(readFile(archive), before);
      EXPECT_EQ(hiddenItemsIn(dir.path()), QStringList{});
    }
}

TEST_F(Replacing, TheCheckRunsWithoutTheTestAfterAChangeToo) {
  // With this off the engine's test must not run, which testCalls shows below. The output lacks d
  // and d/in.txt, so the refusal has to come from comparing the listings.
  Prefs::shared().setVerifyAfterEdit(false);
  const QString archive = dir.file("a.zip");
  writeRawArchive(archive, "zip", "", startingEntries());
  const QByteArray before = readFile(archive);
  ArchiveSession s(archive, std::nullopt, {&engine});
  s.load(job);
  engine.afterEdit = [&](const QString& output) {
    QFile::remove(output);
    writeRawArchive(output, "zip", "", {{"old.txt", RawEntry::file, "old"}});
  };
  EXPECT_EQ(errorKindOf([&] { s.apply({EditOp::remove({"gone.txt"})}, job); }), ArchiveError::Kind::failed);
  EXPECT_EQ(engine.testCalls, 0);
  EXPECT_EQ(readFile(archive), before);
}

TEST_F(Replacing, AListingThatMayNotBeWholeIsNeverChanged) {
  QDir().mkpath(dir.file("src"));
  QStringList names;
  for (int i = 0; i < 4; ++i) {
    QByteArray data;
    // The products and remainders give a run of numbers without short repeats, such as 0, 7919,
    // 15838, so gzip cannot shrink the data to almost nothing. Adding i makes the four files
    // differ. Most numbers take 5 digits and a space, so n ends near 17000 and the product stays
    // far below the limit of an int.
    for (int n = 0; data.size() < 100000; ++n) data += QByteArray::number(n * 7919 % 100003 + i) + ' ';
    names << QStringLiteral("part%1.txt").arg(i);
    writeFile(dir.file("src/" + names.last()), data);
  }
  // The names are relative and the tool runs in src, so the archive holds part0.txt and so on
  // without a folder.
  runOK("/usr/bin/bsdtar", QStringList{"-czf", dir.file("good.tgz")} << names, dir.file("src"));
  writeFile(dir.file("cut.tgz"), cutShort(readFile(dir.file("good.tgz"))));
  const QByteArray before = readFile(dir.file("cut.tgz"));
  // The file to add exists, so the refusal below cannot be about a missing input.
  writeFile(dir.file("new.txt"), "new");
  ArchiveSession s(dir.file("cut.tgz"));
  s.load(job);
  // The load itself has to succeed: the case is an archive that opens and shows entries, yet is
  // marked as perhaps not whole.
  ASSERT_TRUE(s.listingIncomplete());
  EXPECT_EQ(s.readOnlyReason(), ArchiveSession::incompleteReason());
  // Whatever an owner makes of the reason, the listing stays what it is.
  s.setReadOnlyReason(std::nullopt);
  EXPECT_EQ(errorTextOf([&] { s.apply({EditOp::add({dir.file("new.txt")}, "")}, job); }),
            ArchiveSession::incompleteReason());
  EXPECT_EQ(readFile(dir.file("cut.tgz")), before);
}

// ---- Backups --------------------------------------------------------------------

TEST_F(Replacing, TheBackupTakesTheNextFreeNameAndNeverReplacesAFile) {
  Prefs::shared().setKeepBackup(true);
  struct Case {
    const char* name;
    // Names that exist before the change, as files here and as folders below. Both have to count
    // as taken.
    QStringList takenFiles;
    QStringList takenFolders;
    const char* backup;
  };
  // The first backup has no number and the next one starts at 2. With “a (backup).zip” and “a
  // (backup) 2.zip” both taken, the name goes on to “a (backup) 3.zip”.
  const Case cases[] = {
      {"nothing there", {}, {}, "a (backup).zip"},
      {"a file of that name", {"a (backup).zip"}, {}, "a (backup) 2.zip"},
      {"a folder of that name", {}, {"a (backup).zip"}, "a (backup) 2.zip"},
      {"that name and the next", {"a (backup).zip", "a (backup) 2.zip"}, {}, "a (backup) 3.zip"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, because files and backups left by one would shift the number
    // expected in the next.
    TempDir here;
    const QString archive = here.file("a.zip");
    writeRawArchive(archive, "zip", "", startingEntries());
    const QByteArray before = readFile(archive);
    for (const QString& name : c.takenFiles) writeFile(here.file(name), "the user's own " + name.toUtf8());
    // The file inside shows that the folder kept its content and not only its name.
    for (const QString& name : c.takenFolders) writeFile(here.file(name + "/inside.txt"), "inside");
    ArchiveSession s(archive, std::nullopt, {&engine});
    s.load(job);
    s.apply({EditOp::remove({"gone.txt"})}, job);
    // The backup has to be the archive from before the change, byte for byte.
    EXPECT_EQ(readFile(here.file(c.backup)), before);
    for (const QString& name : c.takenFiles)
      EXPECT_EQ(readFile(here.file(name)), "the user's own " + name.toUtf8());
    for (const QString& name : c.takenFolders) EXPECT_EQ(readFile(here.file(name + "/inside.txt")), "inside");
    EXPECT_EQ(hiddenItemsIn(here.path()), QStringList{});
  }
}

// ---- A change once made --------------------------------------------------------

TEST_F(Replacing, AStopAfterTheReplacementLeavesTheChangeMadeAndShown) {
  // In the whole-archive mode the changed archive is unpacked again after
  // the replacement: a stop there is no longer the change's.
  Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  const QString archive = dir.file("a.zip");
  writeRawArchive(archive, "zip", "", startingEntries());
  ArchiveSession s(archive, std::nullopt, {&engine});
  s.load(job);
  // Shows that the hook was reached. Without it the test would also pass if nothing were unpacked
  // after the replacement, and would prove nothing.
  bool stopped = false;
  // Set only after load, so that the stop can fall nowhere but in apply. It cancels the job and
  // throws, as an engine does that notices a stop while it unpacks.
  engine.beforeExtract = [&](Job& j) {
    stopped = true;
    j.cancel();
    throw ArchiveError::cancelled();
  };
  // Called without a catch: if the stop came out of apply as an error, the test would fail here.
  s.apply({EditOp::remove({"gone.txt"})}, job);
  EXPECT_TRUE(stopped);
  EXPECT_EQ(listedPaths(s), (QStringList{"d", "d/in.txt", "old.txt"}));
  engine.beforeExtract = nullptr;
  ArchiveSession again(archive);
  // The hook cancelled the job it was given, so the second load gets a new one.
  Job fresh;
  again.load(fresh);
  EXPECT_EQ(listedPaths(again), (QStringList{"d", "d/in.txt", "old.txt"}));
}

TEST_F(Replacing, AStopBeforeTheReplacementKeepsTheArchive) {
  const QString archive = dir.file("a.zip");
  writeRawArchive(archive, "zip", "", startingEntries());
  const QByteArray before = readFile(archive);
  ArchiveSession s(archive, std::nullopt, {&engine});
  s.load(job);
  // The engine has finished its work and reports success, so it is the session that has to notice
  // the stop before it replaces the file.
  engine.afterEdit = [&](const QString&) { job.cancel(); };
  EXPECT_EQ(errorKindOf([&] { s.apply({EditOp::remove({"gone.txt"})}, job); }),
            ArchiveError::Kind::cancelled);
  EXPECT_EQ(readFile(archive), before);
  // The listing has to stay with the old content, just as the file does.
  EXPECT_TRUE(s.index()->contains("gone.txt"));
}

// ---- The same file to the system -----------------------------------------------

TEST_F(Replacing, TheChangedArchiveKeepsOwnerGroupAttributesAndACL) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root may give a file another owner";
  const QString setfacl = QStringLiteral("/usr/bin/setfacl");
  const QString getfacl = QStringLiteral("/usr/bin/getfacl");
  if (!QFileInfo(setfacl).isExecutable() || !QFileInfo(getfacl).isExecutable())
    GTEST_SKIP() << "setfacl and getfacl (Debian's acl) are not installed";
  const QString archive = dir.file("a.zip");
  writeRawArchive(archive, "zip", "", startingEntries());
  const QByteArray path = QFile::encodeName(archive);
  // Plain numbers, so no such user or group has to exist. They differ from root's own, which a new
  // file made by this process would otherwise get.
  ASSERT_EQ(::chown(path.constData(), 1234, 5678), 0);
  const char note[] = "kept with the archive";
  // The length leaves out the closing null, so 21 bytes are stored, and the comparison at the end
  // is with the text alone.
  if (::setxattr(path.constData(), "user.tarnwell.note", note, sizeof note - 1, 0) != 0)
    GTEST_SKIP() << "the file system of the test's folder takes no user attributes";
  // The test is whether there is a value, not whether it has text: setfacl prints nothing when it
  // succeeds.
  if (!toolOutput(setfacl, {"-m", "u:4321:r,g:8765:rw", archive}))
    GTEST_SKIP() << "the file system of the test's folder takes no ACLs";
  // Done after setfacl, because with named entries in the ACL the group bits of chmod set its
  // mask. 0640 makes the mask r--, so group 8765 keeps its rw- entry but can only read. A copy
  // that loses the mask would show in the comparison.
  ASSERT_EQ(::chmod(path.constData(), 0640), 0);
  // -c leaves out the header and -n prints ids as numbers, so the text is the ACL alone and needs
  // no account names.
  const std::optional<QString> aclBefore = toolOutput(getfacl, {"-cn", archive});
  ASSERT_TRUE(aclBefore.has_value());
  ASSERT_TRUE(aclBefore->contains("user:4321:r--")) << aclBefore->toStdString();
  struct stat before {};
  ASSERT_EQ(::stat(path.constData(), &before), 0);

  ArchiveSession s(archive, std::nullopt, {&engine});
  s.load(job);
  s.apply({EditOp::remove({"gone.txt"})}, job);

  struct stat after {};
  ASSERT_EQ(::stat(path.constData(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // it is the changed archive
  EXPECT_EQ(after.st_uid, 1234u);
  EXPECT_EQ(after.st_gid, 5678u);
  // 07777 keeps the permission bits with setuid, setgid and sticky, and drops the file type.
  EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
  char value[64] = {};
  const ssize_t got = ::getxattr(path.constData(), "user.tarnwell.note", value, sizeof value);
  // getxattr gives -1 when the attribute is missing. Taken as length 0 it makes an empty array,
  // which does not equal the note.
  EXPECT_EQ(QByteArray(value, int(got > 0 ? got : 0)), QByteArray(note));
  // A failed run gives nullopt, which does not equal the text from before.
  EXPECT_EQ(toolOutput(getfacl, {"-cn", archive}), aclBefore);
  EXPECT_FALSE(listedPaths(s).contains("gone.txt"));
}

TEST_F(Replacing, AnACLTheFolderWouldGiveTheNewFileIsNotAdded) {
  const QString setfacl = QStringLiteral("/usr/bin/setfacl");
  const QString getfacl = QStringLiteral("/usr/bin/getfacl");
  if (!QFileInfo(setfacl).isExecutable()) GTEST_SKIP() << "setfacl (Debian's acl) is not installed";
  QDir().mkpath(dir.file("shared"));
  const QString archive = dir.file("shared/a.zip");
  // Written while the folder has no default ACL yet, so the archive starts with plain permissions.
  writeRawArchive(archive, "zip", "", startingEntries());
  ::chmod(QFile::encodeName(archive).constData(), 0600);
  // Made after the archive: only files made from now on get it.
  if (!toolOutput(setfacl, {"-d", "-m", "u:4321:rw", dir.file("shared")}))
    GTEST_SKIP() << "the file system of the test's folder takes no ACLs";
  const std::optional<QString> aclBefore = toolOutput(getfacl, {"-cn", archive});
  ArchiveSession s(archive, std::nullopt, {&engine});
  s.load(job);
  // The changed archive is a new file and so can inherit the folder's default entry for user 4321.
  // The comparison after this shows that the old file's ACL was put in its place.
  s.apply({EditOp::remove({"gone.txt"})}, job);
  EXPECT_EQ(toolOutput(getfacl, {"-cn", archive}), aclBefore);
  struct stat after {};
  ::stat(QFile::encodeName(archive).constData(), &after);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

struct LinksCase {
  const char* name;
  // The owner's answer; none: no question at all.
  std::optional<bool> answer;
  // Whether the archive's own name should hold other bytes afterwards.
  bool changed;
  std::optional<ArchiveError::Kind> error;
};

// A replacement gives only one name the new file, and any other hard link stays with the old
// inode. The rows show that this split needs a yes: with nobody to ask it is unsupported, and a no
// counts as a cancel.
TEST_F(Replacing, AnArchiveWithOtherNamesIsChangedOnlyWhenTheUserAgrees) {
  const LinksCase cases[] = {
      {"nobody to ask", std::nullopt, false, ArchiveError::Kind::unsupported},
      {"the user cancels", false, false, ArchiveError::Kind::cancelled},
      {"the user agrees", true, true, std::nullopt},
  };
  for (const LinksCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir here;
    const QString archive = here.file("a.zip");
    writeRawArchive(archive, "zip", "", startingEntries());
    const QByteArray before = readFile(archive);
    ASSERT_EQ(
        ::link(QFile::encodeName(archive).constData(), QFile::encodeName(here.file("b.zip")).constData()), 0);
    ArchiveSession s(archive, std::nullopt, {&engine});
    // Notes the number given with each question, so it shows both how often the user was asked and
    // about how many names.
    std::vector<int> asked;
    if (c.answer)
      s.setAskSplitLinks([&](int otherNames) {
        asked.push_back(otherNames);
        return *c.answer;
      });
    s.load(job);
    std::optional<ArchiveError::Kind> error;
    QString text;
    try {
      s.apply({EditOp::remove({"gone.txt"})}, job);
    } catch (const ArchiveError& e) {
      error = e.kind();
      text = e.description();
    }
    EXPECT_EQ(error, c.error);
    // Asks whether there is an answer, not what it is: a “no” goes to the else branch, where the
    // question must have come once. The file has two names, so the number of others is 1.
    if (!c.answer)
      EXPECT_EQ(text,
                "“a.zip” has another name (a hard link), which would keep the old content, so it was "
                "not changed.");
    else
      EXPECT_EQ(asked, std::vector<int>{1});
    EXPECT_EQ(readFile(archive) != before, c.changed);
    // The other name keeps the old content either way: it is told, never hidden.
    EXPECT_EQ(readFile(here.file("b.zip")), before);
    EXPECT_EQ(hiddenItemsIn(here.path()), QStringList{});
  }
}

}  // namespace
}  // namespace tarnwell::test
