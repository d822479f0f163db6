// The unar engine: lsar's JSON listing as captured from the real tool, the
// tool lookup, and real round trips through unar and lsar.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/UnarEngine.h"
#include "model/ArchiveError.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "model/Run.h"

namespace tarnwell {
namespace {

using K = ArchiveError::Kind;
using test::errorKindOf;
using test::findEntry;
using test::sortedPaths;

QString dataDir() {
  return test::engineDataDir(QStringLiteral("unar"));
}

QByteArray dataFile(const QString& name) {
  return test::fileBytes(dataDir() + QLatin1Char('/') + name);
}

// The captured files hold the output only, so the caller has to give the exit status the tool
// ended with.
Run::Output capturedRun(const QString& base, int status) {
  return test::capturedOutput(dataDir() + QLatin1Char('/') + base, QStringLiteral(".json"), status);
}

// For JSON written in the test itself. The status is 0 unless a test gives another.
Run::Output jsonRun(const QByteArray& json, int status = 0) {
  return test::toolOutput(json, status);
}

// The file need not exist, because listingFromOutput works on output already captured. Its name
// still matters, as a listing is checked against the archive it is said to come from. The format
// is rar even for names such as x.zip, so these tests rest on the name, the password and the JSON.
ArchiveRef refNamed(const QString& name, std::optional<QString> password = std::nullopt) {
  return test::refTo(QStringLiteral("/archives/") + name, ArchiveFormat::rar, std::move(password));
}

// ---- lsar's JSON listing -----------------------------------------------------

TEST(UnarListing, CapturedListingGivesEveryKindOfEntry) {
  // The static function turns output into entries without starting lsar, so this test also runs
  // where the tool is not installed.
  const std::vector<ArchiveEntry> entries =
      UnarEngine::listingFromOutput(capturedRun("kinds", 0), refNamed("kinds.rar"));
  ASSERT_EQ(test::pathsOf(entries), QStringList({"-lead [1].txt", "a b.txt", "dir/link", "dir/hard.txt",
                                                 "dir/ünï.txt", "sp ", "dir", "locked.txt"}));
  // The indexes follow the order of the listing, counted from 0.
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].index, int(i));
  const ArchiveEntry* file = findEntry(entries, "a b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->raw, QString("a b.txt"));
  EXPECT_EQ(file->size, 6);
  EXPECT_EQ(file->packed, 6);
  // The time is compared in UTC, so the result does not depend on the time zone of the machine.
  EXPECT_EQ(file->modified, QDateTime(QDate(2024, 3, 5), QTime(6, 7, 8), Qt::UTC));
  EXPECT_FALSE(file->isDirectory || file->isSymlink || file->encrypted || file->synthesized);
  EXPECT_TRUE(findEntry(entries, "dir/link")->isSymlink);
  // lsar lists a hard link as a link as well: it is a file for the user.
  EXPECT_FALSE(findEntry(entries, "dir/ünï.txt")->isSymlink);
  EXPECT_TRUE(findEntry(entries, "dir")->isDirectory);
  // A folder gets no size at all, which is not the same as a size of 0.
  EXPECT_FALSE(findEntry(entries, "dir")->size.has_value());
  EXPECT_TRUE(findEntry(entries, "locked.txt")->encrypted);
  // The space at the end belongs to the name. Trimming it would leave a name the archive does not
  // hold.
  EXPECT_EQ(findEntry(entries, "sp ")->raw, QString("sp "));
}

TEST(UnarListing, WinZipAesEntriesAreMarkedEncrypted) {
  const std::vector<ArchiveEntry> entries =
      UnarEngine::listingFromOutput(capturedRun("aes", 0), refNamed("aes.zip"));
  ASSERT_EQ(test::pathsOf(entries), QStringList({"README"}));
  EXPECT_TRUE(entries[0].encrypted);
}

// One run of lsar that must not pass as a listing, with the reference it was made for and the
// error it has to become. The same output can give different errors depending on the reference's
// password.
struct RefusedListing {
  const char* name;
  Run::Output output;
  ArchiveRef ref;
  K expected;
};

TEST(UnarListing, RefusedListingsBecomeTheRightError) {
  const RefusedListing cases[] = {
      // Encrypted names, no password: the JSON stops short, status 2,
      // "This archive requires a password to unpack." on standard error.
      {"encrypted names without a password", capturedRun("hidden-no-password", 2), refNamed("hidden.rar"),
       K::needsPassword},
      // A wrong password: "lsarError": 9 and no encryption flag.
      {"wrong password", capturedRun("hidden-wrong-password", 1), refNamed("hidden.7z", QString("wrong")),
       K::failed},
      // Not an archive: {"lsarError": 0} and status 1 is no empty archive.
      {"not an archive", capturedRun("not-archive", 1), refNamed("notes.txt"), K::unsupported},
      // set2.rar read as the second volume of set1.rar.
      {"another archive's listing", capturedRun("set2", 0), refNamed("set2.rar"), K::unsupported},
      {"no output at all", jsonRun("", 139), refNamed("x.zip"), K::failed},
      {"an array, not an object", jsonRun("[1, 2]"), refNamed("x.zip"), K::failed},
      {"an error with the encryption flag, no password",
       jsonRun(R"({"lsarError": 2, "lsarProperties": {"XADIsEncrypted": 1}})"), refNamed("x.zip"),
       K::needsPassword},
      {"the same with a password goes by the output's words",
       jsonRun(R"({"lsarError": 2, "lsarProperties": {"XADIsEncrypted": 1}})"),
       refNamed("x.zip", QString("pw")), K::failed},
  };
  for (const RefusedListing& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The result is dropped, since only the error counts. The next line records a failure
      // without leaving the test, so the remaining cases still run.
      UnarEngine::listingFromOutput(c.output, c.ref);
      ADD_FAILURE() << "no error";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), c.expected) << e.description().toStdString();
      // Only this kind is checked for its message, which has to begin with the tool's name and its
      // exit code.
      if (c.expected == K::failed) {
        EXPECT_TRUE(e.payload().startsWith("lsar stopped (code ")) << e.payload().toStdString();
      }
    }
  }
}

// lsar guesses the encoding of a ZIP's names without the UTF-8 flag and
// writes bytes it cannot decode as "%84", and gives a XAR name that was
// stored as base64 (one with a character beyond Latin-1) as that text: such
// names are marked as not the stored ones.
TEST(UnarListing, ZipNamesLsarDidNotTakeAsStoredAreMarked) {
  const struct {
    const char* what;
    const char* format;
    const char* encoding;
    const char* name;
    // 0x800 is the bit of a ZIP's general purpose flags that declares the name to be UTF-8.
    int flags;
    bool asStored;
  } cases[] = {
      {"plain ASCII", "Zip", "Shift_JIS", "plain.txt", 0, true},
      {"a percent sign of its own", "Zip", "windows-1252", "100%41.txt", 0, true},
      {"a guessed encoding", "Zip", "Shift_JIS", "\u043f.txt", 0, false},
      {"decoded as UTF-8", "Zip", "UTF-8", "h\u00e9llo.txt", 0, true},
      {"the UTF-8 flag", "Zip", "windows-1252", "h\u00e9llo.txt", 0x800, true},
      {"bytes written as %84", "Zip", "windows-1252", "%84%81.txt", 0x800, false},
      {"undecodable bytes of an unflagged name", "Zip", "UTF-8", "%94%99.txt", 0, false},
      {"not a ZIP", "RAR 5", "windows-1252", "\u043f.txt", 0, true},
      // "ünïcödé €.txt" and "d€r", as bsdtar stores them.
      {"a XAR name stored as base64", "XAR", "UTF-8", "w7xuw69jw7Zkw6kg4oKsLnR4dA==", 0, false},
      {"a XAR folder stored as base64", "XAR", "UTF-8", "ZOKCrHI=/plain.txt", 0, false},
      {"a XAR name of Latin-1", "XAR", "UTF-8", "d\u00efr/\u00f1.txt", 0, true},
      {"a XAR name that is base64 of no UTF-8", "XAR", "UTF-8", "abcd", 0, true},
      {"a XAR name that is base64 of Latin-1", "XAR", "UTF-8", "w6k=", 0, true},
  };
  // The XAR rows show how narrow the base64 rule is. "abcd" decodes to the bytes 69 B7 1D, which
  // are not UTF-8, and "w6k=" to an "é", which Latin-1 has, so both texts count as the real names.
  // In "ZOKCrHI=/plain.txt" only the folder is base64, and one such part is enough to mark the
  // whole path.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Format, encoding and name go in together in one pass, so a percent sign in the name is not
    // taken for a marker of that pass. The flags then replace the lowest marker left, which is %4,
    // and a "%41" or "%84" inside a name stays as it is.
    const QByteArray json = QStringLiteral(R"({"lsarFormatVersion": 2, "lsarFormatName": "%1", "lsarEncoding": "%2",
        "lsarContents": [{"XADFileName": "%3", "ZipFlags": %4, "XADFileSize": 1, "XADIndex": 0}]})")
                                .arg(c.format, c.encoding, c.name)
                                .arg(c.flags)
                                .toUtf8();
    const std::vector<ArchiveEntry> entries = UnarEngine::listingFromOutput(jsonRun(json), refNamed("x.zip"));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].nameNotAsStored, !c.asStored);
  }
}

TEST(UnarListing, TheFirstVolumeOfARealSetIsTheArchive) {
  // The same capture read as the listing of set1.rar, the set's first part.
  EXPECT_EQ(UnarEngine::listingFromOutput(capturedRun("set2", 0), refNamed("set1.rar")).size(), 1u);
  // Here the archive's own path is not the one lsar reports. The listing is accepted because the
  // reported file is the first of the volumes.
  ArchiveRef split = refNamed("set.zip");
  split.volumes = {"/archives/set1.rar", "/archives/set2.rar"};
  EXPECT_EQ(UnarEngine::listingFromOutput(capturedRun("set2", 0), split).size(), 1u);
}

TEST(UnarListing, RawControlBytesInsideStringsAreAccepted) {
  const QByteArray raw = dataFile("raw-control-bytes.json");
  // Makes sure the fixture still holds the raw bytes this test is about. A copy cleaned up by an
  // editor would pass without testing anything.
  ASSERT_TRUE(raw.contains('\0'));
  ASSERT_TRUE(raw.contains('\t'));
  const std::vector<ArchiveEntry> entries = UnarEngine::listingFromOutput(jsonRun(raw), refNamed("ctl.zip"));
  EXPECT_EQ(test::pathsOf(entries), QStringList({"tab\tname.txt", "plain.txt"}));
}

TEST(UnarListing, NamesThatAreNotUtf8AreRepaired) {
  // The byte E9 is "é" in Latin-1, but in UTF-8 it opens a sequence that the following "." does
  // not continue. It is replaced by U+FFFD, the bytes EF BF BD, and the rest of the name is kept.
  const QByteArray json = "{\"lsarContents\": [{\"XADIndex\": 0, \"XADFileName\": \"caf\xe9.txt\"}]}";
  const std::vector<ArchiveEntry> entries = UnarEngine::listingFromOutput(jsonRun(json), refNamed("x.zip"));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].path, QString::fromUtf8("caf\xef\xbf\xbd.txt"));
}

TEST(UnarListing, EscapingControlBytes) {
  // Control bytes are escaped only inside strings, so the function has to follow quotes and
  // backslashes. The first input is given its length, 12, because it holds a NUL at which a plain
  // literal would end. In the last one the string ends after an escaped backslash, and the next
  // string is still treated as one.
  const std::pair<QByteArray, QByteArray> cases[] = {
      {QByteArray("{\"a\": \"x\0y\"}", 12), QByteArray("{\"a\": \"x\\u0000y\"}")},
      {"{\"a\": \"t\tb\x1f\"}", "{\"a\": \"t\\u0009b\\u001f\"}"},
      // Between tokens a line feed is only white space.
      {"{\n\"a\":\n1}", "{\n\"a\":\n1}"},
      // An escaped quote does not end the string.
      {"{\"a\": \"q\\\"\x01\"}", "{\"a\": \"q\\\"\\u0001\"}"},
      {"{\"a\": \"\\\\\", \"b\x02\": 1}", "{\"a\": \"\\\\\", \"b\\u0002\": 1}"},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in.toStdString());
    EXPECT_EQ(UnarEngine::escapeControlBytes(in), out);
  }
  // Compares the pointers and not the text: input with nothing to escape must come back sharing
  // the same buffer, without a copy.
  const QByteArray clean = dataFile("kinds.json");
  EXPECT_EQ(UnarEngine::escapeControlBytes(clean).constData(), clean.constData());
}

TEST(UnarListing, ItemRules) {
  // Seven items of which four become entries. The one without a name, the "./" that leaves no path
  // and the bare number 7 are dropped without an error. The lsarError of 1.5, which is no whole
  // number, does not refuse the listing either.
  const QByteArray json = R"({"lsarContents": [
      {"XADIndex": 0, "XADFileSize": 3},
      {"XADIndex": 1, "XADFileName": "./"},
      {"XADIndex": 2, "XADFileName": "folder", "XADIsDirectory": 1, "XADFileSize": 9, "XADCompressedSize": 1},
      {"XADIndex": 3, "XADFileName": "plus", "XADLastModificationDate": "2020-01-02 03:04:05 +0100"},
      {"XADIndex": 4.5, "XADFileName": "other date", "XADLastModificationDate": "02.01.2020 03:04"},
      {"XADFileName": "dir\\back", "XADFileSize": "12"},
      7
    ], "lsarError": 1.5})";
  const std::vector<ArchiveEntry> entries = UnarEngine::listingFromOutput(jsonRun(json), refNamed("x.zip"));
  ASSERT_EQ(test::pathsOf(entries), QStringList({"folder", "plus", "other date", "dir/back"}));
  // The JSON gives the folder a size of 9 and a packed size of 1, and both are ignored.
  EXPECT_FALSE(entries[0].size.has_value());
  EXPECT_FALSE(entries[0].packed.has_value());
  // 03:04:05 at an offset of +0100 is 02:04:05 in UTC.
  EXPECT_EQ(entries[1].modified, QDateTime(QDate(2020, 1, 2), QTime(2, 4, 5), Qt::UTC));
  // A date in another form leaves the time unset and keeps the entry. In the same way the index
  // 4.5 gives no index.
  EXPECT_FALSE(entries[2].modified.has_value());
  EXPECT_FALSE(entries[2].index.has_value());
  // The path uses "/" while raw keeps the name as lsar gave it, backslash included.
  EXPECT_EQ(entries[3].raw, QString("dir\\back"));
  // The size was the string "12", and only a number is taken.
  EXPECT_FALSE(entries[3].size.has_value());
}

// ---- Tools and capabilities ------------------------------------------------------

bool haveTools() {
  // False also when a file is missing. Only these two fixed places are looked at.
  return QFileInfo("/usr/bin/unar").isExecutable() && QFileInfo("/usr/bin/lsar").isExecutable();
}

// A macro and not a function, because GTEST_SKIP returns from the function it stands in. In a
// helper it would leave only the helper, and the test would go on.
#define REQUIRE_UNAR()                                 \
  if (!haveTools()) {                                  \
    GTEST_SKIP() << "unar and lsar are not installed"; \
  }

// Sets a custom unar for as long as the object lives. The preferences are shared by the whole
// process, so the old paths have to come back even when an ASSERT leaves the test early, and the
// destructor sees to that.
class CustomUnarLocation {
public:
  CustomUnarLocation(const UnarEngine& engine, const QString& location) : engine_(engine) {
    // Keeps the whole map, so the custom paths of other tools are carried over now and put back
    // later.
    before_ = Prefs::shared().customPaths();
    Prefs::StringMap paths = before_;
    paths.insert("unar", location);
    Prefs::shared().setCustomPaths(paths);
    // The engine remembers the tools it found. Without the reset it could go on using those from
    // before the change, and the same holds for the destructor.
    engine_.resetToolCache();
  }
  ~CustomUnarLocation() {
    Prefs::shared().setCustomPaths(before_);
    engine_.resetToolCache();
  }

private:
  // Only a reference, so the engine has to be declared before this object and outlive it.
  const UnarEngine& engine_;
  Prefs::StringMap before_;
};

TEST(UnarTools, LsarIsLookedForInTheStandardFoldersWhenNotBesideACustomUnar) {
  REQUIRE_UNAR();
  test::TempDir dir;
  QDir().mkpath(dir.file("bin"));
  // The link stands in a folder without an lsar, so the search for lsar beside unar finds nothing
  // there.
  ASSERT_TRUE(QFile::link("/usr/bin/unar", dir.file("bin/unar")));
  UnarEngine engine{ToolInfo{}};
  CustomUnarLocation custom(engine, dir.file("bin/unar"));
  const std::optional<UnarEngine::Tools> tools = engine.tools();
  ASSERT_TRUE(tools);
  EXPECT_EQ(tools->unar, dir.file("bin/unar"));
  // Expects what the general search gives and not a fixed path, so the test holds wherever lsar is
  // installed.
  EXPECT_EQ(tools->lsar, Run::findTool({"lsar"}, std::nullopt, false));
  EXPECT_EQ(engine.location(), dir.file("bin/unar") + ", " + tools->lsar);
}

TEST(UnarTools, AUnarThatCannotStartMakesTheEngineUnavailable) {
  REQUIRE_UNAR();
  test::TempDir dir;
  // The literal is split because the E of ELF is a hex digit and would be read as part of the
  // escape \x7f. The length is 19: that byte and the 18 characters after it.
  test::writeFile(dir.file("bin/unar"), QByteArray("\x7f"
                                                   "ELF but not really",
                                                   19));
  // Marked executable, so the file passes as a program when it is looked up and fails only when it
  // is started.
  QFile::setPermissions(dir.file("bin/unar"), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
  UnarEngine engine{ToolInfo{}};
  {
    // The block ends the object's life, which brings back the old paths before the last check.
    CustomUnarLocation custom(engine, dir.file("bin/unar"));
    EXPECT_FALSE(engine.isAvailable());
    EXPECT_EQ(engine.location(), std::nullopt);
    Job job;
    EXPECT_EQ(errorKindOf([&] { engine.list(refNamed("x.zip"), job); }), K::toolMissing);
  }
  // After the reset the standard tools are found again.
  EXPECT_TRUE(engine.isAvailable());
}

TEST(UnarTools, ReadsEverythingWritesNothing) {
  UnarEngine engine{ToolInfo{}};
  for (const char* name : {"zip", "7z", "rar", "tar", "tgz", "arj", "lha", "xar", "gz"}) {
    // Gives no value for an unknown name, so the assertion has to come before the format is used.
    const auto format = ArchiveFormat::fromRawValue(name);
    ASSERT_TRUE(format) << name;
    EXPECT_TRUE(engine.canRead(*format));
    EXPECT_FALSE(engine.canWrite(*format));
    EXPECT_FALSE(engine.canEncrypt(*format));
    EXPECT_FALSE(engine.canSplit(*format));
  }
  Job job;
  try {
    // The target folder is not meant to exist: the refusal has to come as this exact error, not as
    // a failure to write.
    engine.create("/nowhere/x.zip", ArchiveFormat::zip, {"/etc/hostname"}, {}, job);
    FAIL();
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), K::unsupported);
    EXPECT_EQ(e.payload(), QString("The Unarchiver only unpacks."));
  }
  // Here the refusal is a return value of false, whereas create() throws.
  EXPECT_FALSE(engine.edit(refNamed("x.zip"), {EditOp::remove({"a"})}, "/nowhere/y.zip", {}, job));
}

// ---- Round trips through the real tools ------------------------------------------------

const QStringList kFiles = {"a b.txt", "[x].txt", "q*?.txt", "qab.txt", "-lead.txt",
                            "@at.txt", "ünï.txt", "a",       "ab",      "dir/inner.txt"};

// The names are picked to trip a tool that reads them as patterns or options: "q*?.txt" as a
// pattern also matches "qab.txt", "[x].txt" would stand for "x.txt", and "-lead.txt" looks like a
// switch. Each file's content contains its own name, so a mix-up shows. The link's target is
// relative to dir and leads to "a b.txt" at the top.
std::vector<test::RawEntry> treeEntries() {
  std::vector<test::RawEntry> entries;
  entries.emplace_back("dir/", test::RawEntry::folder, QByteArray(), QByteArray(), 0755);
  for (const QString& name : kFiles)
    entries.emplace_back(name.toUtf8(), test::RawEntry::file, "content of " + name.toUtf8());
  entries.emplace_back("dir/link", test::RawEntry::symlink, QByteArray(), "../a b.txt");
  return entries;
}

struct Written {
  const char* format;
  const char* filter;
  const char* name;
  ArchiveFormat type;
};

class UnarRoundTrip : public ::testing::TestWithParam<Written> {
protected:
  // A skip in SetUp also keeps the test body from running. The archive is written anew for every
  // test, as each one gets a fixture and a temporary folder of its own.
  void SetUp() override {
    if (!haveTools()) GTEST_SKIP() << "unar and lsar are not installed";
    archive = dir.file(GetParam().name);
    test::writeRawArchive(archive, GetParam().format, GetParam().filter, treeEntries());
    ref = test::refTo(archive, GetParam().type);
  }
  // Takes the entries from a real listing, so they carry the index lsar gave them. A path that is
  // not found is reported as a failure and left out, and the others are still returned.
  std::vector<ArchiveEntry> chosen(const QStringList& paths) {
    const std::vector<ArchiveEntry> all = engine.list(ref, job);
    std::vector<ArchiveEntry> picked;
    for (const QString& p : paths) {
      const ArchiveEntry* e = findEntry(all, p);
      EXPECT_TRUE(e) << p.toStdString();
      if (e) picked.push_back(*e);
    }
    return picked;
  }
  QString freshFolder(const QString& name) {
    QDir().mkpath(dir.file(name));
    return dir.file(name);
  }

  test::TempDir dir;
  UnarEngine engine{ToolInfo{}};
  Job job;
  QString archive;
  ArchiveRef ref;
};

// Sorted, because it is compared with lists that are sorted too. The folder and the link are in it
// beside the files.
QStringList allPaths() {
  QStringList paths = kFiles;
  paths << "dir"
        << "dir/link";
  paths.sort();
  return paths;
}

TEST_P(UnarRoundTrip, ListShowsEveryNameWithItsIndex) {
  const std::vector<ArchiveEntry> entries = engine.list(ref, job);
  EXPECT_EQ(sortedPaths(entries), allPaths());
  // Every entry needs an index here, whatever the archive's format.
  for (const ArchiveEntry& e : entries) EXPECT_TRUE(e.index.has_value()) << e.path.toStdString();
  EXPECT_TRUE(findEntry(entries, "dir/link")->isSymlink);
  EXPECT_TRUE(findEntry(entries, "dir")->isDirectory);
}

TEST_P(UnarRoundTrip, ExtractAllKeepsContentAndLinks) {
  const QString out = freshFolder("all");
  engine.extract(ref, std::nullopt, out, job);
  EXPECT_EQ(test::filesBelow(out), allPaths());
  for (const QString& name : kFiles)
    EXPECT_EQ(test::readFile(out + '/' + name), "content of " + name.toUtf8());
  EXPECT_TRUE(QFileInfo(out + "/dir/link").isSymLink());
  // Qt gives the link's target as an absolute path, resolved from the link's folder, so it is
  // compared with the absolute path of the file that was unpacked.
  EXPECT_EQ(QFile::symLinkTarget(out + "/dir/link"), QFileInfo(out + "/a b.txt").absoluteFilePath());
}

TEST_P(UnarRoundTrip, ExtractChosenTakesExactlyThoseEntries) {
  // Each selection has a neighbour that must stay behind: "ab" for "a", and "qab.txt" for
  // "q*?.txt". Taking a name as a prefix or a pattern would unpack too much and fail the
  // comparison.
  const std::vector<QStringList> selections = {
      {"a"}, {"q*?.txt"}, {"-lead.txt", "@at.txt", "[x].txt"}, {"ünï.txt"}};
  int n = 0;
  for (const QStringList& selection : selections) {
    SCOPED_TRACE(selection.join(" | ").toStdString());
    // A new folder for each selection, sel0, sel1 and so on, since files left from the one before
    // would show up in the comparison.
    const QString out = freshFolder(QString("sel%1").arg(n++));
    engine.extract(ref, chosen(selection), out, job);
    QStringList expected = selection;
    expected.sort();
    EXPECT_EQ(test::filesBelow(out), expected);
  }
}

TEST_P(UnarRoundTrip, ASelectionOfOnlySynthesizedFoldersUnpacksEverything) {
  // A folder marked as synthesized and without an index, so the selection names nothing that lsar
  // listed. The expected result is the whole tree, not an empty folder.
  ArchiveEntry synthesized("dir");
  synthesized.isDirectory = true;
  synthesized.synthesized = true;
  const QString out = freshFolder("synth");
  engine.extract(ref, std::vector<ArchiveEntry>{synthesized}, out, job);
  EXPECT_EQ(test::filesBelow(out), allPaths());
}

TEST_P(UnarRoundTrip, ReadEntryGivesEachFile) {
  for (const ArchiveEntry& e : engine.list(ref, job)) {
    // Folders and links have no content of the form compared below.
    if (e.isDirectory || e.isSymlink) continue;
    SCOPED_TRACE(e.path.toStdString());
    EXPECT_EQ(engine.readEntry(ref, e, job), "content of " + e.path.toUtf8());
  }
  // An entry another reader listed (without lsar's index) is found by its
  // path; one the archive does not hold is not.
  EXPECT_EQ(engine.readEntry(ref, ArchiveEntry("a b.txt"), job), QByteArray("content of a b.txt"));
  try {
    engine.readEntry(ref, ArchiveEntry("missing.txt"), job);
    FAIL();
  } catch (const ArchiveError& e) {
    // The error carries the bare path that was asked for.
    EXPECT_EQ(e.kind(), K::notFound);
    EXPECT_EQ(e.payload(), QString("missing.txt"));
  }
}

TEST_P(UnarRoundTrip, TestPasses) {
  EXPECT_NO_THROW(engine.test(ref, job));
}

TEST_P(UnarRoundTrip, WithAPasswordSetNothingRuns) {
  const ArchiveRef withPassword = test::refTo(archive, GetParam().type, QString("secret"));
  // Listed without the password first, as readEntry below needs a real entry and a listing with
  // the password would throw.
  const std::vector<ArchiveEntry> entries = engine.list(ref, job);
  const QString out = freshFolder("pw");
  EXPECT_EQ(errorKindOf([&] { engine.list(withPassword, job); }), K::unsupported);
  EXPECT_EQ(errorKindOf([&] { engine.extract(withPassword, std::nullopt, out, job); }), K::unsupported);
  EXPECT_EQ(errorKindOf([&] { engine.readEntry(withPassword, entries.front(), job); }), K::unsupported);
  EXPECT_EQ(errorKindOf([&] { engine.test(withPassword, job); }), K::unsupported);
  // Even the empty password would have to go on the command line.
  EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(archive, GetParam().type, QString("")), job); }),
            K::unsupported);
  // The refusal has to come before unar writes anything, so the folder is still empty.
  EXPECT_TRUE(test::filesBelow(out).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, UnarRoundTrip,
                         ::testing::Values(Written{"zip", "", "tree.zip", ArchiveFormat::zip},
                                           Written{"paxr", "gzip", "tree.tar.gz", ArchiveFormat::tgz},
                                           Written{"7zip", "", "tree.7z", ArchiveFormat::sevenZip}),
                         [](const ::testing::TestParamInfo<Written>& info) {
                           // The format serves as the name of the test instance. GoogleTest wants
                           // these names unique and made of letters, digits and underscores, so a
                           // second row with the same format would need another source for its
                           // name.
                           return std::string(info.param.format);
                         });

TEST(UnarEncryption, MissingPasswordsAreTold) {
  REQUIRE_UNAR();
  test::TempDir dir;
  UnarEngine engine{ToolInfo{}};
  Job job;
  test::writeFile(dir.file("in/secret.txt"), "secret");
  // WinZip AES: listed (names are plain), unpacking needs the password.
  const QString aes = dir.file("aes.zip");
  // The archive is encrypted with a password that the reference below does not carry, so each call
  // after the listing has to ask for it.
  ASSERT_TRUE(test::makeWinZipAes(aes, dir.file("in"), {"secret.txt"}, "password"));
  const ArchiveRef aesRef = test::refTo(aes, ArchiveFormat::zip);
  const std::vector<ArchiveEntry> entries = engine.list(aesRef, job);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].encrypted);
  // The folder is made first, so that a missing destination cannot be the cause of the error.
  QDir().mkpath(dir.file("x"));
  EXPECT_EQ(errorKindOf([&] { engine.extract(aesRef, std::nullopt, dir.file("x"), job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine.readEntry(aesRef, entries[0], job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine.test(aesRef, job); }), K::needsPassword);
  // Encrypted names: nothing can be listed.
  if (!QFileInfo::exists("/usr/bin/rar")) GTEST_SKIP() << "RARLAB's rar is not installed";
  const QString hidden = dir.file("hidden.rar");
  // Archives whose names are encrypted too fail at the listing already, where the AES archive
  // above failed only at the content.
  ASSERT_TRUE(test::makeEncryptedRar(hidden, dir.file("in"), {"secret.txt"}, "password", true));
  EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(hidden, ArchiveFormat::rar), job); }),
            K::needsPassword);
}

TEST(UnarEncryption, NotAnArchiveIsUnsupported) {
  REQUIRE_UNAR();
  test::TempDir dir;
  // The name says ZIP and the content is plain text, so the refusal has to come from what lsar
  // finds in the file.
  test::writeFile(dir.file("notes.zip"), "only text\n");
  UnarEngine engine{ToolInfo{}};
  Job job;
  EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(dir.file("notes.zip"), ArchiveFormat::zip), job); }),
            K::unsupported);
}

TEST(UnarSafety, NothingIsWrittenOutsideTheDestination) {
  REQUIRE_UNAR();
  test::TempDir dir;
  UnarEngine engine{ToolInfo{}};
  Job job;
  // The folder has to exist, or a write through the link would fail by itself and prove nothing.
  QDir().mkpath(dir.file("outside"));
  // A link that leads out and a file written "through" it, and names that
  // climb out of the destination.
  test::writeRawArchive(dir.file("evil.tar"), "paxr", "",
                        {{"l", test::RawEntry::symlink, {}, dir.file("outside").toUtf8()},
                         {"l/f", test::RawEntry::file, "pwned"},
                         {"../up.txt", test::RawEntry::file, "pwned"},
                         {"a/../../up2.txt", test::RawEntry::file, "pwned"}});
  test::writeFile(dir.file("links.zip"), test::linkThenFileThroughItZip());
  test::writeFile(dir.file("links.tar"), test::linkThenFileThroughItTar());
  const QStringList archives = {dir.file("evil.tar"), dir.file("links.zip"), dir.file("links.tar")};
  int n = 0;
  for (const QString& archive : archives) {
    SCOPED_TRACE(archive.toStdString());
    const QString out = dir.file(QString("dest/d%1").arg(n++));
    QDir().mkpath(out);
    // Refusing the archive and unpacking only part of it are both accepted. What counts is the
    // state of the disk afterwards.
    try {
      engine.extract(test::refTo(archive, ArchiveFormat::tar), std::nullopt, out, job);
    } catch (const ArchiveError&) {
    }
    EXPECT_TRUE(test::filesBelow(dir.file("outside")).isEmpty());
    // The destination is dest/d0 or one of its neighbours, so "../up.txt" would land in dest.
    EXPECT_FALSE(QFileInfo::exists(dir.file("dest/up.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("up2.txt")));
    EXPECT_FALSE(QFileInfo::exists(dir.file("dest/escaped.txt")));
  }
}

TEST(UnarVolumes, AnArchiveNamedLikeAVolumeIsNotReadAsAnother) {
  REQUIRE_UNAR();
  if (!QFileInfo("/usr/bin/rar").isExecutable()) GTEST_SKIP() << "rar is not installed";
  test::TempDir dir;
  test::writeFile(dir.file("in/one.txt"), "1");
  test::writeFile(dir.file("in/two.txt"), "2");
  // The two archives are made separately and differ only by the digit at the end of their names,
  // which makes them look like parts of one set. "--" ends the switches, so the paths after it are
  // taken as names.
  ASSERT_EQ(
      test::runTool("/usr/bin/rar", {"a", "-idq", "--", dir.file("backup1.rar"), "one.txt"}, dir.file("in"))
          .status,
      0);
  ASSERT_EQ(
      test::runTool("/usr/bin/rar", {"a", "-idq", "--", dir.file("backup2.rar"), "two.txt"}, dir.file("in"))
          .status,
      0);
  UnarEngine engine{ToolInfo{}};
  Job job;
  // The first archive lists only its own file, and nothing of backup2.rar is mixed in.
  EXPECT_EQ(test::pathsOf(engine.list(test::refTo(dir.file("backup1.rar"), ArchiveFormat::rar), job)),
            QStringList({"one.txt"}));
  // An error is wanted here instead of a listing that belongs to backup1.rar, which would show
  // "one.txt" as the content of this archive.
  EXPECT_EQ(errorKindOf([&] { engine.list(test::refTo(dir.file("backup2.rar"), ArchiveFormat::rar), job); }),
            K::unsupported);
}

}  // namespace
}  // namespace tarnwell
