// Making new archives: whole and in parts (cut afterwards or split by the
// tool), the check, the refusals, and what is left behind (nothing but the
// result).
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

namespace tarnwell::test {
namespace {

// Runs createArchive with real engines, with ones that count their calls, and with fakes that
// misbehave, then compares the paths it returns with what lies in the output folder. The fixture
// lays out a small input tree with one junk file in it and gives each test its own folder and job.
// Archives that should be good are opened again by a new session to list their files; for refusals
// and failures the tests look at the error's kind or text and at what is left on disk. Two
// parameterized suites repeat one scenario over several writers.
QByteArray noise(qsizetype size) {
  QFile random("/dev/urandom");
  EXPECT_TRUE(random.open(QIODevice::ReadOnly));
  return random.read(size);
}

// Paths of the files alone, sorted, so that writers which store folder entries and writers which
// do not give the same list. For an archive in parts, the first part is the one to pass.
QStringList filesIn(const QString& archive) {
  ArchiveSession s(archive);
  Job job;
  s.load(job);
  QStringList paths;
  for (const ArchiveEntry& e : s.index()->all())
    if (!e.isDirectory) paths << e.path;
  paths.sort();
  return paths;
}

// The inputs lie in "in" and the results go to "out", so whatever appears in "out" was put there
// by the code under test or by the test itself.
class Creating : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeFile(dir.file("in/folder/a.txt"), "a");
    writeFile(dir.file("in/folder/sub/b.txt"), "b");
    // Junk inside a given folder: the lists expected below leave it out, which makes three files
    // of items() and not four.
    writeFile(dir.file("in/folder/.DS_Store"), "junk");
    writeFile(dir.file("in/top.txt"), "top");
  }
  QStringList items() const { return {dir.file("in/folder"), dir.file("in/top.txt")}; }
  // Hidden entries count too, so a temporary file cannot go unseen. The list is also empty when
  // "out" was never made, which suits the tests that fail before writing.
  QStringList leftBeside() const {
    return QDir(dir.file("out")).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  }
  TempDir dir;
  // Built anew with the fixture, so cancelling it in one test does not stop the others.
  Job job;
};

TEST_F(Creating, OneFileWithFoldersUnderTheirOwnNames) {
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    Prefs::shared().setVerifyAfterCompress(check);
    // Each pass writes to a folder of its own, so the second cannot find the archive of the first.
    // That folder does not exist beforehand; createArchive has to make it.
    const QString target = dir.file(QStringLiteral("out/%1/new.zip").arg(check));
    const QStringList made =
        createArchive(target, ArchiveFormat::zip, items(), nullptr, Engines::createOptionsFromPrefs(), job);
    EXPECT_EQ(made, QStringList{target});
    // Paths start at the name of the given item: "folder/a.txt", not "in/folder/a.txt".
    EXPECT_EQ(filesIn(target), (QStringList{"folder/a.txt", "folder/sub/b.txt", "top.txt"}));
    EXPECT_EQ(
        QDir(QFileInfo(target).path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList{"new.zip"});
  }
}

TEST_F(Creating, ReplacesAFileOfTheSameNameButNeverAFolder) {
  writeFile(dir.file("out/new.zip"), "old file");
  createArchive(dir.file("out/new.zip"), ArchiveFormat::zip, items(), nullptr, {}, job);
  EXPECT_NE(readFile(dir.file("out/new.zip")), QByteArray("old file"));

  // A folder with the target's name must make the call throw and keep its content, whereas the
  // plain file above is simply replaced.
  writeFile(dir.file("out/taken.zip/user.txt"), "the user's");
  EXPECT_ANY_THROW(createArchive(dir.file("out/taken.zip"), ArchiveFormat::zip, items(), nullptr, {}, job));
  EXPECT_EQ(readFile(dir.file("out/taken.zip/user.txt")), QByteArray("the user's"));
  EXPECT_EQ(leftBeside(), (QStringList{"new.zip", "taken.zip"}));
}

TEST_F(Creating, CutIntoNumberedPartsAfterTheCheckWhenTheWriterCannotSplit) {
  // Random bytes plus the tar's own headers and padding come to a little over 1.5 million bytes:
  // more than one part of 1 MB and less than two, hence .001 and .002.
  writeFile(dir.file("in/big.bin"), noise(1'500'000));
  ForwardingEngine libarchive(realEngine(EngineID::libarchive));
  CreateOptions options;
  options.splitMB = 1;
  // The forwarding engine is both the writer and the only engine in the list, so the check has to
  // go through it too and is counted in testCalls.
  const QStringList made = createArchive(dir.file("out/big.tar"), ArchiveFormat::tar,
                                         {dir.file("in/big.bin")}, &libarchive, options, job, {&libarchive});
  EXPECT_EQ(made, (QStringList{dir.file("out/big.tar.001"), dir.file("out/big.tar.002")}));
  EXPECT_EQ(leftBeside(), (QStringList{"big.tar.001", "big.tar.002"}));
  // The check read the whole file, once, before it was cut.
  EXPECT_EQ(libarchive.testCalls, 1);
  // Opening the first part is enough to list the file, so the session joins the parts by itself.
  EXPECT_EQ(filesIn(made.first()), QStringList{"big.bin"});
}

// One writer that splits by itself, with the size of its input and the names it should give. The
// parts stand in the order in which createArchive returns them, and the name becomes part of the
// test's name.
struct ToolSplit {
  const char* name;
  EngineID writer;
  ArchiveFormat format;
  const char* target;
  qsizetype bytes;
  QStringList parts;
};

// Takes the input tree and output folder of Creating and adds the parameter; the tests of Creating
// itself are not repeated for it.
class SplitByTheTool : public Creating, public ::testing::WithParamInterface<ToolSplit> {};

TEST_P(SplitByTheTool, PartsAreCheckedAndPutInPlaceInOrder) {
  const ToolSplit& c = GetParam();
  SKIP_WITHOUT(c.writer);
  if (c.format == ArchiveFormat::zip) SKIP_WITHOUT(EngineID::sevenZip);  // reads parts zip cannot join
  writeFile(dir.file("in/big.bin"), noise(c.bytes));
  CreateOptions options;
  // Nothing is compressed, so the number of parts follows from the input's size: 2.5 million bytes
  // need three volumes of 1 MB, and 10.6 million need eleven.
  options.level = 0;
  options.splitMB = 1;
  Engine& writer = realEngine(c.writer);
  // A writer that cannot split would have its archive cut into numbered files instead, and the
  // names expected here would not come about.
  ASSERT_TRUE(writer.canSplit(c.format));
  const QStringList made = createArchive(dir.file(QStringLiteral("out/") + c.target), c.format,
                                         {dir.file("in/big.bin")}, &writer, options, job);
  QStringList expected;
  for (const QString& part : c.parts) expected << dir.file("out/" + part);
  EXPECT_EQ(made, expected);
  // The result is compared in volume order above, but the folder listing comes sorted by name, so
  // a sorted copy is compared with it.
  QStringList names = c.parts;
  names.sort();
  EXPECT_EQ(leftBeside(), names);
}

// The cases cover different naming schemes. 7-Zip numbers its volumes from .001, but an archive
// that fits in one keeps its plain name. A split ZIP ends with the .zip itself, after .z01 and
// .z02. Eleven RAR volumes show that numbers are padded to two digits, so part10 follows part09.
// The last argument builds the test names, which must differ and may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Writers, SplitByTheTool,
    ::testing::Values(
        ToolSplit{"SevenZip7z",
                  EngineID::sevenZip,
                  ArchiveFormat::sevenZip,
                  "s.7z",
                  2'500'000,
                  {"s.7z.001", "s.7z.002", "s.7z.003"}},
        ToolSplit{
            "SevenZipOneVolume", EngineID::sevenZip, ArchiveFormat::sevenZip, "one.7z", 1000, {"one.7z"}},
        ToolSplit{"InfoZip",
                  EngineID::infozip,
                  ArchiveFormat::zip,
                  "z.zip",
                  2'500'000,
                  {"z.z01", "z.z02", "z.zip"}},
        ToolSplit{
            "RarTenVolumesAndMore",
            EngineID::rar,
            ArchiveFormat::rar,
            "r.rar",
            10'600'000,
            {"r.part01.rar", "r.part02.rar", "r.part03.rar", "r.part04.rar", "r.part05.rar", "r.part06.rar",
             "r.part07.rar", "r.part08.rar", "r.part09.rar", "r.part10.rar", "r.part11.rar"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The error's text depends on the format: for 7z it suggests 7-Zip by name, while for ZIP it only
// points to the settings.
TEST_F(Creating, PasswordTheWriterCannotPutOnIsRefusedBeforeWriting) {
  CreateOptions options;
  options.password = QStringLiteral("secret");
  Engine& libarchive = realEngine(EngineID::libarchive);
  try {
    createArchive(dir.file("out/s.7z"), ArchiveFormat::sevenZip, items(), &libarchive, options, job);
    FAIL() << "made";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::unsupported);
    EXPECT_EQ(e.description(),
              QStringLiteral("libarchive (API) cannot put a password on 7z archives. Choose another "
                             "tool in Settings ▸ Tools (7-Zip)."));
  }
  FakeEngine plain(EngineID::bsdtar);
  // The fake claims to write, so it is refused for the password and not for being unable to make
  // archives at all.
  plain.writes = true;
  try {
    createArchive(dir.file("out/s.zip"), ArchiveFormat::zip, items(), &plain, options, job);
    FAIL() << "made";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(
        e.description(),
        QStringLiteral("fake bsdtar cannot put a password on ZIP archives. Choose another tool in Settings ▸ "
                       "Tools."));
  }
  EXPECT_EQ(plain.createCalls, 0);
  // Not even the output folder may exist, which shows that both refusals came before anything was
  // prepared on disk.
  EXPECT_FALSE(QFile::exists(dir.file("out")));

  // An empty password is no password.
  options.password = QString();
  // The same engine, format and items as in the first refusal, so the password alone made the
  // difference.
  EXPECT_NO_THROW(
      createArchive(dir.file("out/e.7z"), ArchiveFormat::sevenZip, items(), &libarchive, options, job));
}

TEST_F(Creating, NoWriterForTheFormat) {
  // The fake is not set to write and is the only engine on offer. As no writer is named,
  // createArchive has to look for one in that list and finds none.
  FakeEngine reader(EngineID::libarchive);
  try {
    createArchive(dir.file("out/x.zip"), ArchiveFormat::zip, items(), nullptr, {}, job, {&reader});
    FAIL() << "made";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::toolMissing);
    EXPECT_EQ(e.description(), QStringLiteral("No tool here can make ZIP archives. See Settings ▸ Tools."));
  }
}

TEST_F(Creating, ArchiveWithFewerFilesThanGivenIsNotKept) {
  FakeEngine writer(EngineID::bsdtar);
  writer.writes = true;
  // Writes a valid ZIP with just top.txt, so the archive can be read without error and only the
  // count gives it away: 1 file against the 3 of items(), whose .DS_Store is not counted.
  writer.onCreate = [](const QString& target, const QStringList&) {
    writeRawArchive(target, "zip", "", {{"top.txt", RawEntry::file, "top"}});
  };
  try {
    createArchive(dir.file("out/x.zip"), ArchiveFormat::zip, items(), &writer, {}, job);
    FAIL() << "kept";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.description(),
              QStringLiteral("The new archive did not pass its check, so it was not kept.\nThe new "
                             "archive holds 1 file; 3 were given."));
  }
  EXPECT_EQ(leftBeside(), QStringList{});
}

TEST_F(Creating, WriterThatWritesNothingFails) {
  // No onCreate is set, so the fake returns as if it had succeeded but leaves no file behind.
  FakeEngine writer(EngineID::bsdtar);
  writer.writes = true;
  // The missing file has to be noticed with the check switched off as well, so the failure must
  // not depend on reading the archive back.
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    Prefs::shared().setVerifyAfterCompress(check);
    try {
      createArchive(dir.file("out/x.zip"), ArchiveFormat::zip, items(), &writer, {}, job);
      FAIL() << "succeeded";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed);
    }
    EXPECT_EQ(leftBeside(), QStringList{});
  }
}

TEST_F(Creating, StoppedJobLeavesNothing) {
  // Cancelled before the call, so the job is already stopped when createArchive first looks at it.
  // The error must be of the cancelled kind, not an ordinary failure.
  job.cancel();
  try {
    createArchive(dir.file("out/x.zip"), ArchiveFormat::zip, items(), nullptr, {}, job);
    FAIL() << "made";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::cancelled);
  }
  EXPECT_EQ(leftBeside(), QStringList{});
}

TEST_F(Creating, CountsWhatTheCheckExpects) {
  writeFile(dir.file("c/f/a"), "a");
  writeFile(dir.file("c/f/.DS_Store"), "j");
  writeFile(dir.file("c/f/._a"), "j");
  writeFile(dir.file("c/f/__MACOSX/inside"), "j");
  writeFile(dir.file("c/f/Icon\r"), "j");
  writeFile(dir.file("c/f/.Trashes/x"), "j");
  writeFile(dir.file("c/f/.hidden"), "h");
  writeFile(dir.file("c/f/sub/b"), "b");
  // Folders do not count, neither this empty one nor "sub"; the link made next counts as one file.
  QDir().mkpath(dir.file("c/f/empty"));
  QFile::link(dir.file("c/f/a"), dir.file("c/f/link"));
  writeFile(dir.file("c/.DS_Store"), "given directly");
  // The last item does not exist and still counts as one. A .DS_Store given by itself counts even
  // when junk is left out, since that rule holds only for what is found inside folders.
  const QStringList given{dir.file("c/f"), dir.file("c/.DS_Store"), dir.file("c/missing")};
  // a, .hidden, sub/b, link; then the direct .DS_Store and the missing item.
  EXPECT_EQ(countGivenFiles(given, true), 6);
  // Everything: the extras and what is inside them too.
  EXPECT_EQ(countGivenFiles(given, false), 11);
}

struct JunkWriter {
  const char* name;
  EngineID writer;
  ArchiveFormat format;
  const char* target;
};

// One scenario for five writers, because each has its own way of leaving files out and all must
// end with the same list.
class MacExtraGivenDirectly : public Creating, public ::testing::WithParamInterface<JunkWriter> {};

TEST_P(MacExtraGivenDirectly, IsPackedAndCountedWhileThoseInsideFoldersAreLeftOut) {
  const JunkWriter& c = GetParam();
  SKIP_WITHOUT(c.writer);
  writeFile(dir.file("in/.DS_Store"), "given directly");
  CreateOptions options;
  // The same name occurs twice, as an item and inside "folder". A writer that excluded by name
  // alone would lose both, and one that excluded nothing would pack folder/.DS_Store as well.
  options.leaveOutJunk = true;
  Engine& writer = realEngine(c.writer);
  createArchive(dir.file(QStringLiteral("out/") + c.target), c.format,
                {dir.file("in/folder"), dir.file("in/.DS_Store")}, &writer, options, job);
  EXPECT_EQ(filesIn(dir.file(QStringLiteral("out/") + c.target)),
            (QStringList{".DS_Store", "folder/a.txt", "folder/sub/b.txt"}));
}

// Each target has a different name and format, but all expect the same three files. A writer that
// is not installed skips its own case and leaves the others to run.
INSTANTIATE_TEST_SUITE_P(
    Writers, MacExtraGivenDirectly,
    ::testing::Values(JunkWriter{"Libarchive", EngineID::libarchive, ArchiveFormat::zip, "l.zip"},
                      JunkWriter{"SevenZip", EngineID::sevenZip, ArchiveFormat::sevenZip, "s.7z"},
                      JunkWriter{"Bsdtar", EngineID::bsdtar, ArchiveFormat::tgz, "b.tar.gz"},
                      JunkWriter{"InfoZip", EngineID::infozip, ArchiveFormat::zip, "i.zip"},
                      JunkWriter{"Rar", EngineID::rar, ArchiveFormat::rar, "r.rar"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnwell::test
