/*
 * Tests DittoEngine by running it against a shell script that logs its arguments and then zips or
 * unzips with Info-ZIP, so both the command line and the resulting files can be checked. Creation
 * is followed from the option list through the gathering of several inputs to the clean-up after a
 * failed run. Unpacking, reading one entry and testing share a fixture archive; the tests check
 * which temporary folder is used and that it goes afterwards. A StandIn must be built before the
 * engine that takes its path, and its log exists only once the script has run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/DittoEngine.h"
#include "model/ArchiveError.h"
#include "model/WorkFolders.h"

namespace tarnwell {
namespace {

using K = ArchiveError::Kind;
using test::readFile;
using test::TempDir;
using test::writeFile;

// Linux has no ditto. A small program of ours stands in for it: it writes
// its arguments (each ended by a NUL byte) to a log and then does what ditto
// would with Info-ZIP's tools, or fails the way the test asks.
class StandIn {
public:
  // Both failing modes exit with code 1; they differ in the text on standard error, and fails also
  // leaves a partial archive behind when asked to create one.
  enum class Mode { works, fails, wantsPassword };

  explicit StandIn(const TempDir& dir, Mode mode = Mode::works)
      : path_(dir.file(QStringLiteral("bin/ditto"))), log_(dir.file(QStringLiteral("ditto.log"))) {
    // The doubled backslash lets the shell's printf see \0 and end each argument with a NUL, so
    // spaces and line breaks in paths survive. Writing with > empties the log first, which leaves
    // only the last run. The log path sits in single quotes and so must not contain one.
    QString body = QStringLiteral("#!/bin/sh\nprintf '%s\\0' \"$@\" > '") + log_ + QStringLiteral("'\n");
    switch (mode) {
      case Mode::works:
        // The loop leaves the final argument in last and the one before it in prev: for -x those
        // are the archive and the output folder, for -c the source and the archive. With
        // --keepParent the script moves to the parent and zips ./name, so the name stays in the
        // entries and a leading dash is not read as a switch; otherwise it zips the folder's
        // contents. An empty folder is handled by hand because zip makes no archive from nothing:
        // PK, the bytes 5 and 6 and 18 zeros form a 22-byte end record.
        body += QStringLiteral(
            "mode=$1\n"
            "for a in \"$@\"; do prev=$last; last=$a; done\n"
            "if [ \"$mode\" = -x ]; then exec /usr/bin/unzip -qo \"$prev\" -d \"$last\"; fi\n"
            "keep=no\n"
            "for a in \"$@\"; do [ \"$a\" = --keepParent ] && keep=yes; done\n"
            "if [ $keep = yes ]; then cd \"$(dirname \"$prev\")\" && exec /usr/bin/zip -qry \"$last\" "
            "\"./$(basename \"$prev\")\"; fi\n"
            "cd \"$prev\" || exit 1\n"
            "if [ -z \"$(ls -A)\" ]; then printf "
            "'PK\\005\\006\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0' > "
            "\"$last\"; exit 0; fi\n"
            "exec /usr/bin/zip -qry \"$last\" .\n");
        break;
      case Mode::fails:
        // With -c the script writes some bytes to the archive path before it fails, so a test can
        // tell whether the engine removes a half-made file. The odd quoting closes, escapes and
        // reopens the shell string to print the apostrophe in Couldn't.
        body += QStringLiteral(
            "for a in \"$@\"; do last=$a; done\n"
            "[ \"$1\" = -c ] && echo partial > \"$last\"\n"
            "echo 'ditto: Couldn'\\''t read PKZip signature' >&2\nexit 1\n");
        break;
      case Mode::wantsPassword:
        body += QStringLiteral("echo 'ditto: this archive is encrypted and needs a password' >&2\nexit 1\n");
        break;
    }
    writeFile(path_, body.toUtf8());
    QFile::setPermissions(path_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  const QString& path() const { return path_; }
  // The script creates the log before anything else, so a missing log means it was not started,
  // even in a failing mode.
  bool ran() const { return QFileInfo::exists(log_); }
  // The arguments of the last run.
  QStringList arguments() const {
    QStringList args;
    const QByteArray bytes = readFile(log_);
    // split gives one more part than there are NULs: "-x\0-k\0" yields -x, -k and an empty string.
    // Dropping just that last part keeps real empty arguments.
    for (const QByteArray& a : bytes.split('\0')) args << QString::fromUtf8(a);
    if (!args.isEmpty()) args.removeLast();  // after the last NUL
    return args;
  }

private:
  QString path_;
  QString log_;
};

CreateOptions options(int level = 6, bool leaveOutJunk = true) {
  CreateOptions o;
  o.level = level;
  o.leaveOutJunk = leaveOutJunk;
  return o;
}

QStringList zipNames(const QString& archive) {
  const Run::Output out = test::runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), archive});
  QStringList names = out.text().split('\n', Qt::SkipEmptyParts);
  names.sort();
  return names;
}

// Work folders of this purpose still in the temp root.
QStringList workFolders(const QString& purpose) {
  return QDir(tempRoot()).entryList({purpose + QStringLiteral("-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

template <typename F>
ArchiveError caught(F&& f) {
  // Only ArchiveError is caught; another exception type goes on to GoogleTest and fails the test
  // there. When nothing is thrown, the failure is recorded and a failed-kind error is returned so
  // the caller's checks can still run. A check for K::failed would then match, but the recorded
  // failure still stands.
  try {
    f();
  } catch (const ArchiveError& e) {
    return e;
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return ArchiveError::failed({});
}

const QStringList kLeaveOut = {"--norsrc", "--noextattr", "--noqtn", "--noacl"};

// ---- What the engine offers ------------------------------------------------

TEST(DittoAvailability, UnavailableWithoutTheProgram) {
  const DittoEngine standard{ToolInfo{}};
  EXPECT_EQ(standard.exe, QStringLiteral("/usr/bin/ditto"));
  // A Mac has the real program at this path, so absence is checked only where the file is missing.
  if (!QFileInfo::exists(standard.exe)) {
    EXPECT_FALSE(standard.isAvailable());
    EXPECT_FALSE(standard.location());
  }
  TempDir dir;
  const DittoEngine missing(ToolInfo{}, dir.file(QStringLiteral("nothing/ditto")));
  EXPECT_FALSE(missing.isAvailable());
  writeFile(dir.file(QStringLiteral("plain/ditto")), "not a program");
  EXPECT_FALSE(DittoEngine(ToolInfo{}, dir.file(QStringLiteral("plain/ditto"))).isAvailable());
  const StandIn standIn(dir);
  const DittoEngine present(ToolInfo{}, standIn.path());
  EXPECT_TRUE(present.isAvailable());
  EXPECT_EQ(present.location(), standIn.path());
}

TEST(DittoAvailability, WritesZipOnlyAndReadsNothing) {
  const DittoEngine e{ToolInfo{}};
  for (int raw = 0; raw <= ArchiveFormat::arj; ++raw) {
    const ArchiveFormat f = static_cast<ArchiveFormat::Value>(raw);
    SCOPED_TRACE(raw);
    EXPECT_FALSE(e.canRead(f));
    EXPECT_EQ(e.canWrite(f), f == ArchiveFormat::zip);
    EXPECT_FALSE(e.canEncrypt(f));
    EXPECT_FALSE(e.canSplit(f));
  }
  Job job;
  const ArchiveRef ref = test::refTo(QStringLiteral("/x.zip"), ArchiveFormat::zip);
  const ArchiveError error = caught([&] { e.list(ref, job); });
  EXPECT_EQ(error.kind(), K::unsupported);
  EXPECT_EQ(error.payload(), QStringLiteral("ditto cannot list archives."));
  EXPECT_FALSE(
      e.edit(ref, {EditOp::remove({QStringLiteral("a")})}, QStringLiteral("/x2.zip"), options(), job));
}

TEST(DittoArguments, LevelIsClampedAndResourcesFollowTheMacExtrasSetting) {
  struct Case {
    int level;
    bool leaveOutJunk;
    QStringList args;
  };
  // Levels are clamped to 0 to 9: 10 becomes 9 and -2 becomes 0. The last row turns junk removal
  // off and swaps the four exclusion flags for one.
  const std::vector<Case> cases = {
      {6, true, QStringList{"-c", "-k", "--zlibCompressionLevel", "6"} + kLeaveOut},
      {10, true, QStringList{"-c", "-k", "--zlibCompressionLevel", "9"} + kLeaveOut},
      {-2, true, QStringList{"-c", "-k", "--zlibCompressionLevel", "0"} + kLeaveOut},
      {3, false, {"-c", "-k", "--zlibCompressionLevel", "3", "--sequesterRsrc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(DittoEngine::createArguments(options(c.level, c.leaveOutJunk)), c.args);
  }
}

// ---- Making ----------------------------------------------------------------

TEST(DittoCreate, OneInputKeepsItsParentName) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("in/-Folder/a b.txt")), "a");
  const QString archive = dir.file(QStringLiteral("out/one.zip"));
  QDir().mkpath(dir.file(QStringLiteral("out")));
  Job job;
  e.create(archive, ArchiveFormat::zip, {dir.file(QStringLiteral("in/-Folder"))}, options(), job);
  // A single input is passed by its own path without gathering, and --keepParent puts the folder's
  // name in front of its entries.
  const QStringList expected = QStringList({"-c", "-k", "--zlibCompressionLevel", "6"}) + kLeaveOut +
                               QStringList{"--keepParent", dir.file(QStringLiteral("in/-Folder")), archive};
  EXPECT_EQ(standIn.arguments(), expected);
  EXPECT_EQ(zipNames(archive), (QStringList{"-Folder/", "-Folder/a b.txt"}));
}

TEST(DittoCreate, SeveralInputsAreGatheredAndTheGatheringGoes) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("one/Report.pdf")), "r");
  writeFile(dir.file(QStringLiteral("two/Photos/p.txt")), "p");
  ASSERT_EQ(::symlink("p.txt", QFile::encodeName(dir.file(QStringLiteral("two/Photos/plink"))).constData()),
            0);
  // This link leads back up to two, which holds Photos, so following links while gathering or
  // packing would go round; it has to stay a link.
  ASSERT_EQ(::symlink("..", QFile::encodeName(dir.file(QStringLiteral("two/Photos/loop"))).constData()), 0);
  const QString archive = dir.file(QStringLiteral("two.zip"));
  Job job;
  const QStringList before = workFolders(QStringLiteral("ditto"));
  e.create(archive, ArchiveFormat::zip,
           {dir.file(QStringLiteral("one/Report.pdf")), dir.file(QStringLiteral("two/Photos"))},
           options(9, false), job);
  const QStringList args = standIn.arguments();
  // Five option words, the gathering folder and the archive make seven; --keepParent is absent
  // because the gathering folder's own name must not enter the ZIP.
  ASSERT_EQ(args.size(), 7);
  EXPECT_EQ(args.mid(0, 5), (QStringList{"-c", "-k", "--zlibCompressionLevel", "9", "--sequesterRsrc"}));
  EXPECT_TRUE(QFileInfo(args[5]).fileName().startsWith(QStringLiteral("ditto-"))) << args[5].toStdString();
  EXPECT_EQ(args[6], archive);
  EXPECT_FALSE(QFileInfo::exists(args[5]));
  EXPECT_EQ(workFolders(QStringLiteral("ditto")), before);
  EXPECT_EQ(zipNames(archive),
            (QStringList{"Photos/", "Photos/loop", "Photos/p.txt", "Photos/plink", "Report.pdf"}));
  // The links were gathered as links.
  const Run::Output listing = test::runTool(QStringLiteral("/usr/bin/unzip"), {"-Z", "-l", archive});
  // In the long listing the first letter of a line gives the entry type, and l marks a symbolic
  // link. The pattern needs a line break before it, so it cannot match in the middle of a line.
  EXPECT_TRUE(listing.text().contains(QRegularExpression(QStringLiteral("\\nl\\S+ .* Photos/loop\\n"))));
}

TEST(DittoCreate, NoInputsPackTheEmptyGathering) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  const QString archive = dir.file(QStringLiteral("empty.zip"));
  Job job;
  e.create(archive, ArchiveFormat::zip, {}, options(), job);
  const QStringList args = standIn.arguments();
  // Eight option words (four for -c, -k and the level, four from kLeaveOut) plus folder and
  // archive; --keepParent is left out here too.
  ASSERT_EQ(args.size(), 10);
  EXPECT_TRUE(QFileInfo(args[8]).fileName().startsWith(QStringLiteral("ditto-")));
  EXPECT_EQ(args[9], archive);
  // The stand-in packs an empty folder as the bare end record.
  EXPECT_EQ(readFile(archive), QByteArray("PK\x05\x06", 4) + QByteArray(18, '\0'));
}

TEST(DittoCreate, RefusesOtherFormatsAndPasswords) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("f.txt")), "f");
  Job job;
  const ArchiveError tar = caught([&] {
    e.create(dir.file(QStringLiteral("x.tar")), ArchiveFormat::tar, {dir.file(QStringLiteral("f.txt"))},
             options(), job);
  });
  EXPECT_EQ(tar.kind(), K::unsupported);
  EXPECT_EQ(tar.payload(), QStringLiteral("ditto makes ZIP archives only."));
  CreateOptions locked = options();
  locked.password = QStringLiteral("secret");
  const ArchiveError password = caught([&] {
    e.create(dir.file(QStringLiteral("x.zip")), ArchiveFormat::zip, {dir.file(QStringLiteral("f.txt"))},
             locked, job);
  });
  EXPECT_EQ(password.kind(), K::unsupported);
  EXPECT_EQ(password.payload(),
            QStringLiteral(
                "ditto cannot put a password on a ZIP. Choose libarchive or 7-Zip in Settings ▸ Tools."));
  // Has to come before the next create: that one runs the script, and the log would then exist.
  // Both refusals therefore happen before the program starts.
  EXPECT_FALSE(standIn.ran());
  // An empty password is no password.
  locked.password = QString();
  e.create(dir.file(QStringLiteral("x.zip")), ArchiveFormat::zip, {dir.file(QStringLiteral("f.txt"))}, locked,
           job);
  EXPECT_EQ(zipNames(dir.file(QStringLiteral("x.zip"))), QStringList{"f.txt"});
}

TEST(DittoCreate, AFailedRunLeavesNoArchiveAndNoGathering) {
  TempDir dir;
  const StandIn standIn(dir, StandIn::Mode::fails);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("a.txt")), "a");
  writeFile(dir.file(QStringLiteral("b.txt")), "b");
  const QStringList before = workFolders(QStringLiteral("ditto"));
  Job job;
  // One input goes straight to the program and two go through a gathering folder, so both paths
  // are checked for clean-up.
  for (const QStringList& inputs :
       {QStringList{dir.file(QStringLiteral("a.txt"))},
        QStringList{dir.file(QStringLiteral("a.txt")), dir.file(QStringLiteral("b.txt"))}}) {
    SCOPED_TRACE(inputs.size());
    const QString archive = dir.file(QStringLiteral("bad.zip"));
    const ArchiveError error = caught([&] { e.create(archive, ArchiveFormat::zip, inputs, options(), job); });
    EXPECT_EQ(error.kind(), K::failed);
    EXPECT_EQ(error.payload(),
              QStringLiteral("ditto stopped (code 1).\nditto: Couldn't read PKZip signature"));
    // The script had already put "partial" at this path, so its absence means the engine deleted
    // it.
    EXPECT_FALSE(QFileInfo::exists(archive));
  }
  EXPECT_EQ(workFolders(QStringLiteral("ditto")), before);
}

TEST(DittoCreate, TwoInputsOfTheSameNameAreRefused) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("one/same.txt")), "1");
  writeFile(dir.file(QStringLiteral("two/same.txt")), "2");
  Job job;
  // The clash comes up while the two files are gathered under one name, which is before the
  // program starts.
  EXPECT_THROW(e.create(dir.file(QStringLiteral("x.zip")), ArchiveFormat::zip,
                        {dir.file(QStringLiteral("one/same.txt")), dir.file(QStringLiteral("two/same.txt"))},
                        options(), job),
               std::exception);
  EXPECT_FALSE(standIn.ran());
}

// ---- Unpacking, reading, testing ---------------------------------------------

class DittoUnpack : public ::testing::Test {
protected:
  void SetUp() override {
    writeFile(dir.file(QStringLiteral("src/Tree/a.txt")), "a");
    writeFile(dir.file(QStringLiteral("src/Tree/sub/-d")), "dash");
    // Zipping from src with a relative path makes the entries start at Tree/ instead of carrying
    // the temp folder's path.
    const Run::Output made = test::runTool(QStringLiteral("/usr/bin/zip"), {"-qry", archive(), "./Tree"},
                                           dir.file(QStringLiteral("src")));
    ASSERT_EQ(made.status, 0);
  }
  QString archive() const { return dir.file(QStringLiteral("t.zip")); }
  ArchiveRef ref() const { return test::refTo(archive(), ArchiveFormat::zip); }
  TempDir dir;
  Job job;
};

TEST_F(DittoUnpack, ExtractUnpacksEverythingWhateverWasChosen) {
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  // Only Tree/a.txt is chosen, yet the command names no entry, so sub/-d arrives as well and a
  // caller must cope with the extra files.
  e.extract(ref(), std::vector<ArchiveEntry>{ArchiveEntry(QStringLiteral("Tree/a.txt"))}, out, job);
  EXPECT_EQ(standIn.arguments(), (QStringList{"-x", "-k", archive(), out}));
  EXPECT_EQ(readFile(out + QStringLiteral("/Tree/a.txt")), "a");
  EXPECT_EQ(readFile(out + QStringLiteral("/Tree/sub/-d")), "dash");
}

TEST_F(DittoUnpack, ReadEntryUnpacksIntoADataFolderThatGoes) {
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  const QStringList before = workFolders(QStringLiteral("data"));
  // The whole archive is unpacked into a temporary data- folder and the one file is read from
  // there, so the entry name -d does not appear on the command line.
  EXPECT_EQ(e.readEntry(ref(), ArchiveEntry(QStringLiteral("Tree/sub/-d")), job), QByteArray("dash"));
  const QStringList args = standIn.arguments();
  ASSERT_EQ(args.size(), 4);
  EXPECT_EQ(args.mid(0, 3), (QStringList{"-x", "-k", archive()}));
  EXPECT_TRUE(QFileInfo(args[3]).fileName().startsWith(QStringLiteral("data-")));
  const ArchiveError missing =
      caught([&] { e.readEntry(ref(), ArchiveEntry(QStringLiteral("Tree/none.txt")), job); });
  EXPECT_EQ(missing.kind(), K::notFound);
  EXPECT_EQ(missing.payload(), QStringLiteral("Tree/none.txt"));
  EXPECT_EQ(workFolders(QStringLiteral("data")), before);
}

TEST_F(DittoUnpack, TestUnpacksIntoATestFolderThatGoes) {
  const QStringList before = workFolders(QStringLiteral("test"));
  {
    const StandIn standIn(dir);
    const DittoEngine e(ToolInfo{}, standIn.path());
    e.test(ref(), job);
    EXPECT_EQ(standIn.arguments().mid(0, 3), (QStringList{"-x", "-k", archive()}));
  }
  {
    TempDir other;
    const StandIn standIn(other, StandIn::Mode::fails);
    const DittoEngine e(ToolInfo{}, standIn.path());
    EXPECT_EQ(caught([&] { e.test(ref(), job); }).kind(), K::failed);
    EXPECT_EQ(caught([&] { e.readEntry(ref(), ArchiveEntry(QStringLiteral("Tree/a.txt")), job); }).kind(),
              K::failed);
  }
  EXPECT_EQ(workFolders(QStringLiteral("test")), before);
  EXPECT_EQ(workFolders(QStringLiteral("data")), QStringList());
}

TEST_F(DittoUnpack, APasswordComplaintAsksForOne) {
  const StandIn standIn(dir, StandIn::Mode::wantsPassword);
  const DittoEngine e(ToolInfo{}, standIn.path());
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  // The exit code is 1 as for other failures, so needsPassword can only come from the wording of
  // the message.
  EXPECT_EQ(caught([&] { e.extract(ref(), std::nullopt, out, job); }).kind(), K::needsPassword);
}

TEST(DittoSafety, AnEntryLeadingOutsideIsRefusedBeforeDittoRuns) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  const QString archive = dir.file(QStringLiteral("evil.zip"));
  test::writeRawArchive(archive, "zip", "",
                        {test::RawEntry("ok.txt", test::RawEntry::file, "ok"),
                         test::RawEntry("../evil.txt", test::RawEntry::file, "bad")});
  const ArchiveRef ref = test::refTo(archive, ArchiveFormat::zip);
  const QString out = dir.file(QStringLiteral("box/out"));
  QDir().mkpath(out);
  Job job;
  EXPECT_EQ(caught([&] { e.extract(ref, std::nullopt, out, job); }).kind(), K::unsafePath);
  EXPECT_EQ(caught([&] { e.test(ref, job); }).kind(), K::unsafePath);
  // ok.txt is harmless, yet asking for it alone is refused too: unpacking takes the whole archive,
  // so one bad name rules out the lot.
  EXPECT_EQ(caught([&] { e.readEntry(ref, ArchiveEntry(QStringLiteral("ok.txt")), job); }).kind(),
            K::unsafePath);
  EXPECT_FALSE(standIn.ran());
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("box/evil.txt"))));
}

TEST(DittoSafety, ReadEntryNeverFollowsALinkOutOfTheUnpackedFolder) {
  TempDir dir;
  const StandIn standIn(dir);
  const DittoEngine e(ToolInfo{}, standIn.path());
  writeFile(dir.file(QStringLiteral("private/secret.txt")), "secret");
  const QString archive = dir.file(QStringLiteral("links.zip"));
  // The archive holds only hop, a link to an absolute folder outside. hop/secret.txt could be
  // found only by going through that link, so a plain path join after unpacking would return the
  // text "secret".
  test::writeRawArchive(
      archive, "zip", "",
      {test::RawEntry("hop", test::RawEntry::symlink, {}, dir.file(QStringLiteral("private")).toUtf8())});
  Job job;
  const ArchiveError error = caught([&] {
    e.readEntry(test::refTo(archive, ArchiveFormat::zip), ArchiveEntry(QStringLiteral("hop/secret.txt")),
                job);
  });
  EXPECT_EQ(error.kind(), K::unsafePath);
}

}  // namespace
}  // namespace tarnwell
