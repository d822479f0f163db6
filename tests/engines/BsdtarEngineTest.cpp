/*
 * Tests BsdtarEngine from its text handling up to whole runs of the real tool. The first tests
 * call its static functions on fixed input: listing text becomes entries, and formats and options
 * become argument lists. The later ones mostly build a small tree in a temporary folder, create an
 * archive from it, then list, test, extract or read it back through the one engine that engine()
 * returns. Failures are checked by error kind or text, and often also by what is left on disk. A
 * few tests bring in 7-Zip, rar or hand-built archives, so that the engine is not judged only by
 * archives it wrote itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "BsdtarSevenZipTestSupport.h"
#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/BsdtarEngine.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using namespace test;
using namespace test::cli;
using F = ArchiveFormat;

QString dataDir() {
  return engineDataDir(QStringLiteral("bsdtar"));
}
// The reference is const, so the tests can call only const members: an engine carries no
// per-archive state that a test could set here. Archive, password and job are passed in with each
// call.
const BsdtarEngine& engine() {
  return defaultEngine<BsdtarEngine>();
}

// ---- The listing, as the real tool prints it ---------------------------------

struct Expected {
  const char* path;
  // The name after unescaping but before normalising. A folder line gives raw "./sub/" and path
  // "sub", so the two must be compared separately.
  const char* raw;
  bool dir;
  bool link;
  // nullopt means that no size is known, which is not the same as 0: folders and devices expect
  // nullopt, links and empty files expect 0.
  std::optional<qint64> size;
  const char* modified;  // ISO local time, or nullptr for none
};

struct ListingCase {
  const char* fixture;
  // Lines that show a time of day carry no year, so the parser needs a reference date. Fixing it
  // here keeps the results the same whatever day the tests run.
  const char* now;
  std::vector<Expected> entries;
};

class BsdtarListing : public ::testing::TestWithParam<ListingCase> {};

// Entries are compared by position, so the parser must keep the order of the tool's lines. The
// case tables therefore have to follow the order in the fixture files.
TEST_P(BsdtarListing, GivesTheEntriesOfTheRealToolsLines) {
  const ListingCase& c = GetParam();
  const auto entries = BsdtarEngine::parseListing(readFile(dataDir() + '/' + c.fixture), local(c.now));
  // This has to be an ASSERT: the loop indexes c.entries by the position in entries, and a longer
  // result would read past the end of the table. The joined paths show which line was added or
  // lost.
  ASSERT_EQ(entries.size(), c.entries.size()) << pathsOf(entries).join('|').toStdString();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Expected& x = c.entries[i];
    const ArchiveEntry& e = entries[i];
    SCOPED_TRACE(x.path);
    EXPECT_EQ(e.path, QString::fromUtf8(x.path));
    EXPECT_EQ(e.raw, QString::fromUtf8(x.raw));
    EXPECT_EQ(e.isDirectory, x.dir);
    EXPECT_EQ(e.isSymlink, x.link);
    // Both sides are optional, so an unknown size matches only an unknown size. A parser that
    // turned a device's "major,minor" into 0 would fail here.
    EXPECT_EQ(e.size, x.size);
    // The three flags must stay unset for every fixture line, because a listing line says nothing
    // about packed size or encryption and each entry comes from a line of its own.
    EXPECT_FALSE(e.packed);
    EXPECT_FALSE(e.encrypted);
    EXPECT_FALSE(e.synthesized);
    if (x.modified)
      EXPECT_EQ(e.modified, local(x.modified));
    else
      EXPECT_FALSE(e.modified);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, BsdtarListing,
    ::testing::Values(
        // "./" normalises to nothing; names are unescaped; a hard link
        // takes its target's size; " -> " inside a link's target stays.
        ListingCase{"tar-escapes.txt",
                    "2026-12-19T12:00:00",
                    {
                        {"hard copy", "./hard copy", false, false, 2, "2014-08-14T00:00:00"},
                        {"nl\nname", "./nl\nname", false, false, 1, "2026-12-19T03:29:00"},
                        {" lead", "./ lead", false, false, 5, "2026-12-19T03:29:00"},
                        {"link", "./link", false, true, 0, "2026-12-19T03:29:00"},
                        {"sub", "./sub/", true, false, std::nullopt, "2019-03-03T00:00:00"},
                        {"my file.txt", "./my file.txt", false, false, 6, "2026-11-02T08:05:00"},
                        {"docs", "./docs/", true, false, std::nullopt, "2026-12-19T03:29:00"},
                        {"tab\there", "./tab\there", false, false, 1, "2026-12-19T03:29:00"},
                        {"ctl\001x", "./ctl\001x", false, false, 1, "2026-12-19T03:29:00"},
                        {"back/slash", "./back\\slash", false, false, 1, "2026-12-19T03:29:00"},
                        {"arrow link", "./arrow link", false, true, 0, "2026-12-19T03:29:00"},
                        {"docs/r.txt", "./docs/r.txt", false, false, 2, "2014-08-14T00:00:00"},
                        {"sub/ünï.txt", "./sub/ünï.txt", false, false, 2, "2026-12-19T03:29:00"},
                    }},
        // FAT-host entries of a ZIP.
        ListingCase{"zip-msdos.txt",
                    "2026-12-19T12:00:00",
                    {
                        {"abc", "abc", false, false, 0, "2016-04-03T00:00:00"},
                        {"def", "def/", true, false, std::nullopt, "2016-04-03T00:00:00"},
                        {"def/foo", "def/foo", false, false, 0, "2016-04-03T00:00:00"},
                        {"ghi", "ghi/", true, false, std::nullopt, "2016-04-03T00:00:00"},
                        {"jkl", "jkl/", true, false, std::nullopt, "2016-04-03T00:00:00"},
                        {"mno", "mno/", true, false, std::nullopt, "2016-04-03T00:00:00"},
                    }},
        ListingCase{"zip-symlink.txt",
                    "2026-12-19T12:00:00",
                    {
                        {"file", "file", false, false, 5, "2011-12-22T00:00:00"},
                        {"symlink", "symlink", false, true, 0, "2011-12-22T00:00:00"},
                    }},
        // A device prints "major,minor" where the size goes.
        ListingCase{"tar-devices.txt",
                    "2026-12-19T12:00:00",
                    {
                        {"d", "d/", true, false, std::nullopt, "2026-12-19T03:30:00"},
                        {"d/fifo", "d/fifo", false, false, 0, "2026-12-19T03:30:00"},
                        {"d/null", "d/null", false, false, std::nullopt, "2026-12-19T03:30:00"},
                    }}));

// bsdtar prints a time instead of the year for dates within half a year of
// its now; the year is the one that puts the date nearest to ours.
TEST(BsdtarListingDates, ATimeOfDayGetsTheYearNearestToNow) {
  // The line has a time and no year, so the year in each expected value can only come from the
  // given now.
  const QByteArray line = "-rw-r--r--  0 root   root        2 Dec 19 03:29 x\n";
  const struct {
    const char* now;
    const char* expected;
  } cases[] = {
      {"2026-12-20T09:00:00", "2026-12-19T03:29:00"},  // yesterday
      {"2027-01-10T09:00:00", "2026-12-19T03:29:00"},  // last year
      {"2026-06-25T09:00:00", "2026-12-19T03:29:00"},  // ahead, within half a year
      {"2027-06-01T09:00:00", "2026-12-19T03:29:00"},  // five months and a half back
  };
  // Worked for now = 25 June 2026: 19 December 2026 lies 177 days ahead and 19 December 2025 lies
  // 188 days back, so 2026 wins. For 1 June 2027, December 2026 is 164 days back and December 2027
  // is 201 days ahead, so the year before now wins. Always taking the current year would fail the
  // two 2027 cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now);
    const auto entries = BsdtarEngine::parseListing(line, local(c.now));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].modified, local(c.expected));
  }
  // 29 February exists only in leap years.
  const auto leap =
      BsdtarEngine::parseListing("-rw-r--r--  0 root root 2 Feb 29 10:00 y\n", local("2025-01-05T09:00:00"));
  ASSERT_EQ(leap.size(), 1u);
  // Seen from January 2025, the nearest calendar years 2025 and 2026 have no 29 February. The
  // search must pass over them and settle on 2024, 311 days back, rather than give an invalid date
  // or slide to 1 March.
  EXPECT_EQ(leap[0].modified, local("2024-02-29T10:00:00"));
}

// Five lines go in and two entries come out. The tool's own message, the blank line and "./",
// whose path normalises to nothing, are dropped. A line that has the shape of an entry but
// unreadable fields is kept, so that the file does not vanish from the listing.
TEST(BsdtarListingLines, PassesOverWhatIsNoEntry) {
  const QByteArray out =
      "bsdtar: Removing leading '/' from member names\n"
      "\n"
      "drwxr-xr-x  0 501    20          0 Mar  3 10:15 ./\n"
      "-rw-r--r--  0 501    20        12x Xyz  3 10:15 odd\n"
      "-rw-r--r--  0 501    20          7 Mar  3  2019  two  spaces\n";
  const auto entries = BsdtarEngine::parseListing(out, local("2026-12-19T12:00:00"));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, QStringLiteral("odd"));
  // "12x" is no number and "Xyz" is no month. Each field fails by itself and is left unset, while
  // the name after them is still read.
  EXPECT_FALSE(entries[0].size);
  EXPECT_FALSE(entries[0].modified);
  // Exactly one space divides the date from the name. Any further space belongs to the name, so
  // "2019  two  spaces" gives a name that starts with a space. Trimming it would make the entry
  // impossible to ask for later.
  EXPECT_EQ(entries[1].raw, QStringLiteral(" two  spaces"));
  EXPECT_EQ(entries[1].size, 7);
}

TEST(BsdtarNames, EscapesUndoneAndPatternsMatchOnlyThemselves) {
  // C++ halves the backslashes first, so the function receives a\\b\n\t\001\303\274 as plain
  // characters. The octal escapes stand for bytes, not characters: \303\274 is the two-byte UTF-8
  // form of ü, so the bytes have to be gathered before they are decoded.
  EXPECT_EQ(BsdtarEngine::unescapeName("a\\\\b\\n\\t\\001\\303\\274"), QStringLiteral("a\\b\n\t\001ü"));
  EXPECT_EQ(BsdtarEngine::unescapeName("plain ünï"), QStringLiteral("plain ünï"));
  // An unknown escape and a lone backslash at the end stay as they are, so no character is lost
  // from a name the parser does not fully understand.
  EXPECT_EQ(BsdtarEngine::unescapeName("odd\\q end\\"), QStringLiteral("odd\\q end\\"));
  // The closing bracket needs no backslash, since without an open "[" it is an ordinary character.
  // The backslash itself must be escaped, or it would take away the meaning of the character after
  // it.
  EXPECT_EQ(BsdtarEngine::literalPattern(QStringLiteral("q*?[1]\\x")), QStringLiteral("q\\*\\?\\[1]\\\\x"));
}

// ---- Arguments ---------------------------------------------------------------

TEST(BsdtarArguments, FormatLevelsAndEncryption) {
  // Levels outside a format's range are pulled to its nearest end: 12 becomes 9 for ZIP and -4
  // becomes 0 for gzip. bzip2 starts at 1, so 0 becomes 1. For ZIP and 7z, level 0 is not passed
  // as a number but switches to the store method.
  const struct {
    F format;
    int level;
    const char* option;
  } cases[] = {
      {F::zip, 0, "zip:compression=store"},         {F::zip, 12, "zip:compression-level=9"},
      {F::zip, 5, "zip:compression-level=5"},       {F::sevenZip, 0, "7zip:compression=store"},
      {F::sevenZip, 3, "7zip:compression-level=3"}, {F::tgz, -4, "gzip:compression-level=0"},
      {F::tbz2, 0, "bzip2:compression-level=1"},    {F::tbz2, 7, "bzip2:compression-level=7"},
      {F::txz, 0, "xz:compression-level=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const QStringList args = BsdtarEngine::createArguments(c.format, plainOptions(c.level));
    EXPECT_TRUE(args.contains(QString::fromLatin1(c.option))) << args.join(' ').toStdString();
  }
  // The format has to be the first pair of arguments; contains() would not notice if it moved.
  // Plain tar is written as pax, which can hold long and non-ASCII names.
  EXPECT_EQ(BsdtarEngine::createArguments(F::tar, plainOptions()).mid(0, 2),
            (QStringList{QStringLiteral("--format"), QStringLiteral("pax")}));
  EXPECT_EQ(BsdtarEngine::createArguments(F::cpio, plainOptions()).mid(0, 2),
            (QStringList{QStringLiteral("--format"), QStringLiteral("cpio")}));

  // Only the encryption method may appear among the arguments. Arguments of a running process can
  // be read by other programs, so neither the password nor the switch that takes it belongs there.
  // The ArgvWatcher test below checks the same rule on live processes.
  CreateOptions secret = plainOptions();
  secret.password = QStringLiteral("pw");
  secret.zipEncryption = Prefs::ZipEncryption::zipCrypto;
  QStringList args = BsdtarEngine::createArguments(F::zip, secret);
  EXPECT_TRUE(args.contains(QStringLiteral("zip:encryption=traditional")));
  EXPECT_FALSE(args.contains(QStringLiteral("pw")));
  EXPECT_FALSE(args.contains(QStringLiteral("--passphrase")));
  secret.zipEncryption = Prefs::ZipEncryption::aes256;
  EXPECT_TRUE(
      BsdtarEngine::createArguments(F::zip, secret).contains(QStringLiteral("zip:encryption=aes256")));

  CreateOptions junk = plainOptions();
  junk.leaveOutJunk = true;
  args = BsdtarEngine::createArguments(F::tar, junk);
  for (const char* pattern : {"*/.DS_Store", "*/._*", "*/__MACOSX"})
    EXPECT_TRUE(args.contains(QString::fromLatin1(pattern))) << pattern;
}

// Each refusal must come as an error that names the reason and must leave no target file behind.
// The password flag picks the options, so a format that cannot be made at all is tried without
// one, and its message is not hidden by a password complaint.
TEST(BsdtarArguments, RefusalsRunNothing) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  CreateOptions secret = plainOptions();
  secret.password = QStringLiteral("pw");
  const struct {
    F format;
    bool password;
    QString text;
  } cases[] = {
      {F::sevenZip, true,
       QStringLiteral("bsdtar cannot put a password on 7z archives. Choose 7-Zip in Settings ▸ Tools.")},
      {F::tar, true, F(F::tar).displayName() + QStringLiteral(" archives cannot have a password.")},
      {F::tgz, true, F(F::tgz).displayName() + QStringLiteral(" archives cannot have a password.")},
      {F::gz, false,
       QStringLiteral("bsdtar cannot make ") + F(F::gz).displayName() + QStringLiteral(" archives.")},
      {F::rar, false,
       QStringLiteral("bsdtar cannot make ") + F(F::rar).displayName() + QStringLiteral(" archives.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    const QString target = dir.file(QStringLiteral("out.bin"));
    const QString text = errorTextOf([&] {
      engine().create(target, c.format, {dir.file(QStringLiteral("in"))},
                      c.password ? secret : plainOptions(), job);
    });
    // contains() rather than equality lets the error carry more text around the sentence.
    EXPECT_TRUE(text.contains(c.text)) << text.toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
  }
  // An empty password is no password.
  CreateOptions empty = plainOptions();
  // 7z refuses any real password, as the first case above shows, so success here proves that the
  // empty one was dropped. Reading differs: there an empty password counts as given, and yields
  // wrongPassword on an encrypted archive.
  empty.password = QString();
  engine().create(dir.file(QStringLiteral("e.7z")), F::sevenZip, {dir.file(QStringLiteral("in"))}, empty,
                  job);
  // Sorted, because this check is about which entries exist and not about their order in the
  // archive.
  QStringList paths = pathsOf(engine().list(refTo(dir.file(QStringLiteral("e.7z")), F::sevenZip), job));
  paths.sort();
  EXPECT_EQ(paths, (QStringList{QStringLiteral("in"), QStringLiteral("in/a")}));
}

// ---- Round trips -------------------------------------------------------------

struct TripCase {
  F format;
  const char* extension;
  int level;
};

class BsdtarRoundTrip : public ::testing::TestWithParam<TripCase> {};

// One archive goes through every operation in turn: create, list, test, extract all, extract some,
// read one by one. The later steps reuse the entries from the listing, so a name that was parsed
// wrongly also shows up as a failed extraction or read.
TEST_P(BsdtarRoundTrip, KeepsEveryNameTheLinksAndTheContent) {
  const TripCase& c = GetParam();
  TempDir dir;
  const QString tree = makeTree(dir.path());
  const QString archive = dir.file(QStringLiteral("Tree.") + c.extension);
  Job job;
  engine().create(archive, c.format, {tree}, plainOptions(c.level), job);
  const ArchiveRef ref = refTo(archive, c.format);

  const auto entries = engine().list(ref, job);
  for (const QString& name : awkwardNames()) {
    const ArchiveEntry* e = findEntry(entries, QStringLiteral("Tree/") + name);
    ASSERT_TRUE(e) << name.toStdString();
    // Each of these files holds its own name as its content, so the expected size is the length of
    // the name in UTF-8 bytes, not in characters. It also means that two files swapped by mistake
    // give the wrong content further down.
    EXPECT_EQ(e->size, name.toUtf8().size());
  }
  ASSERT_TRUE(findEntry(entries, QStringLiteral("Tree/sub/deeper/leaf.txt")));
  ASSERT_TRUE(findEntry(entries, QStringLiteral("Tree/sub")));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/sub"))->isDirectory);
  ASSERT_TRUE(findEntry(entries, QStringLiteral("Tree/link")));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/link"))->isSymlink);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/sub/loop"))->isSymlink);
  for (const ArchiveEntry& e : entries)
    EXPECT_FALSE(e.path.startsWith(QStringLiteral("./"))) << e.raw->toStdString();

  engine().test(ref, job);

  // Everything.
  const QString all = dir.file(QStringLiteral("all"));
  QDir().mkpath(all);
  // nullopt asks for the whole archive. An empty vector means the opposite, nothing at all, so the
  // two must not be merged.
  engine().extract(ref, std::nullopt, all, job);
  for (const QString& name : awkwardNames())
    EXPECT_EQ(readFile(all + QStringLiteral("/Tree/") + name), name.toUtf8()) << name.toStdString();
  EXPECT_TRUE(isLink(all + QStringLiteral("/Tree/link")));
  // The link must come back with the same text it was made with. An archive that had followed it
  // would hold a copy of the target instead.
  EXPECT_EQ(linkText(all + QStringLiteral("/Tree/link")), QStringLiteral("a"));
  EXPECT_TRUE(isLink(all + QStringLiteral("/Tree/sub/loop")));

  // Chosen entries: exactly those, none that a pattern or a switch would add.
  const QStringList chosen = {QStringLiteral("Tree/a"),         QStringLiteral("Tree/q*?.txt"),
                              QStringLiteral("Tree/br[1].txt"), QStringLiteral("Tree/-x"),
                              QStringLiteral("Tree/ lead"),     QStringLiteral("Tree/@list")};
  std::vector<ArchiveEntry> picked;
  for (const QString& path : chosen) picked.push_back(*findEntry(entries, path));
  const QString some = dir.file(QStringLiteral("some"));
  QDir().mkpath(some);
  engine().extract(ref, picked, some, job);
  QStringList files;
  // Folders are skipped because unpacking Tree/a also creates Tree, which nobody chose. The order
  // of files is left as filesBelow gives it, so only the expected list is sorted.
  for (const QString& f : filesBelow(some))
    if (!QFileInfo(some + '/' + f).isDir()) files << f;
  QStringList expected = chosen;
  expected.sort();
  EXPECT_EQ(files, expected);

  // Reading matters most for names with wildcards: if "q*?.txt" went to the tool as a pattern, the
  // content of every matching file would run together in the result.
  for (const QString& name : awkwardNames()) {
    const ArchiveEntry* e = findEntry(entries, QStringLiteral("Tree/") + name);
    EXPECT_EQ(engine().readEntry(ref, *e, job), name.toUtf8()) << name.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, BsdtarRoundTrip,
                         ::testing::Values(TripCase{F::zip, "zip", 0}, TripCase{F::zip, "zip", 9},
                                           TripCase{F::sevenZip, "7z", 6}, TripCase{F::tar, "tar", 6},
                                           TripCase{F::tgz, "tar.gz", 1}, TripCase{F::tbz2, "tar.bz2", 0},
                                           TripCase{F::txz, "tar.xz", 6}, TripCase{F::cpio, "cpio", 6}),
                         [](const auto& info) {
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "tar.gz" at level 1 becomes "tar_gz_level1". The level has
                           // to be part of it, because ZIP is listed twice and duplicate names are
                           // rejected.
                           return QString::fromLatin1(info.param.extension).replace('.', '_').toStdString() +
                                  "_level" + std::to_string(info.param.level);
                         });

TEST(BsdtarCreate, LevelsReachTheZip) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/text.txt")), QByteArray(100000, 'x'));
  Job job;
  for (int level : {0, 9}) {
    const QString archive = dir.file(QStringLiteral("l%1.zip").arg(level));
    engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, plainOptions(level), job);
    // 7-Zip reads the method from the finished file, which shows that the option took effect and
    // was not merely passed. The argument tests above cannot tell that.
    const QString listing =
        QString::fromUtf8(test::runTool(QStringLiteral("/usr/bin/7zz"), {"l", "-slt", archive}).out);
    EXPECT_TRUE(
        listing.contains(level == 0 ? QStringLiteral("Method = Store") : QStringLiteral("Method = Deflate")))
        << listing.toStdString();
  }
}

TEST(BsdtarCreate, InputsFromSeveralFoldersGoInUnderTheirOwnNames) {
  TempDir dir;
  // bsdtar has a switch spelled -C that changes the folder. As an input it must be taken as a file
  // name, otherwise the argument after it would be swallowed as the folder to change to.
  writeFile(dir.file(QStringLiteral("one/-C")), "c");
  writeFile(dir.file(QStringLiteral("two/deep/@x")), "x");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.tar"));
  engine().create(archive, F::tar, {dir.file(QStringLiteral("one/-C")), dir.file(QStringLiteral("two/deep"))},
                  plainOptions(), job);
  // Each input is stored from its last path part on, so two/deep becomes "deep" and neither "one"
  // nor "two" appears. The list is not sorted here: entries must follow the order of the inputs.
  EXPECT_EQ(pathsOf(engine().list(refTo(archive, F::tar), job)),
            (QStringList{QStringLiteral("-C"), QStringLiteral("deep"), QStringLiteral("deep/@x")}));
}

TEST(BsdtarCreate, NoInputsMakeAnEmptyArchive) {
  TempDir dir;
  Job job;
  const QString archive = dir.file(QStringLiteral("e.zip"));
  engine().create(archive, F::zip, {}, plainOptions(), job);
  // No inputs is not an error. The archive must exist and be readable, since list() is run on it
  // and has to return normally.
  EXPECT_TRUE(engine().list(refTo(archive, F::zip), job).empty());
}

TEST(BsdtarCreate, AFailedRunLeavesNoFile) {
  TempDir dir;
  Job job;
  const QString archive = dir.file(QStringLiteral("f.tar"));
  EXPECT_EQ(errorKindOf([&] {
              engine().create(archive, F::tar, {dir.file(QStringLiteral("missing"))}, plainOptions(), job);
            }),
            K::failed);
  // Callers may take the presence of the target as a sign of success, so a partial archive must
  // not stay behind.
  EXPECT_FALSE(QFileInfo::exists(archive));
}

TEST(BsdtarCreate, LeavesOutMacExtrasByTheirWholeNameBelowTheInputs) {
  TempDir dir;
  for (const char* name :
       {"in/.DS_Store", "in/sub/.DS_Store", "in/sub/deep/.DS_Store", "in/sub/x.DS_Store", "in/sub/a._b.txt",
        "in/sub/._c", "in/sub/deep/._d", "in/sub/__MACOSX/z", "in/sub/deep/__MACOSX/y", "in/sub/keep"})
    writeFile(dir.file(QString::fromLatin1(name)), "1");
  CreateOptions options = plainOptions();
  options.leaveOutJunk = true;
  Job job;
  const QString archive = dir.file(QStringLiteral("j.tar"));
  // The first input is named .DS_Store itself and is kept, because the user chose it. Below
  // in/sub, "x.DS_Store" and "a._b.txt" stay since only a whole path part counts, and each
  // __MACOSX folder goes together with what is in it. sub/deep loses all its content but remains
  // as an empty folder.
  engine().create(archive, F::tar,
                  {dir.file(QStringLiteral("in/.DS_Store")), dir.file(QStringLiteral("in/sub"))}, options,
                  job);
  QStringList paths = pathsOf(engine().list(refTo(archive, F::tar), job));
  paths.sort();
  EXPECT_EQ(paths, (QStringList{QStringLiteral(".DS_Store"), QStringLiteral("sub"),
                                QStringLiteral("sub/a._b.txt"), QStringLiteral("sub/deep"),
                                QStringLiteral("sub/keep"), QStringLiteral("sub/x.DS_Store")}));
}

TEST(BsdtarCreate, ALinkLoopOrALinkToAPrivateFolderStaysALink) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("private/secret.txt")), "secret");
  writeFile(dir.file(QStringLiteral("in/f")), "f");
  // Following this link would lead back to the folder that holds "in", and so into "in" again
  // without end. The next one points at its own folder and would loop in the same way.
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("in/up")));
  makeLink(QStringLiteral("."), dir.file(QStringLiteral("in/self")));
  makeLink(dir.file(QStringLiteral("private")), dir.file(QStringLiteral("in/private")));
  Job job;
  for (F format : {F::zip, F::tar, F::sevenZip}) {
    const QString archive = dir.file(QStringLiteral("loop.") + format.extensions().first());
    engine().create(archive, format, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
    const auto entries = engine().list(refTo(archive, format), job);
    // The five are "in", "in/f" and the three links. Any larger count means that a link was
    // followed.
    EXPECT_EQ(entries.size(), 5u) << pathsOf(entries).join('|').toStdString();
    for (const char* link : {"in/up", "in/self", "in/private"}) {
      const ArchiveEntry* e = findEntry(entries, QString::fromLatin1(link));
      ASSERT_TRUE(e) << link;
      EXPECT_TRUE(e->isSymlink) << link;
    }
    EXPECT_FALSE(findEntry(entries, QStringLiteral("in/private/secret.txt")));
  }
}

// ---- Passwords -----------------------------------------------------------------

class BsdtarPasswords : public ::testing::TestWithParam<Prefs::ZipEncryption> {};

// Two failures have to be told apart for each operation: with no password the caller should ask
// for one, with a wrong one it should say so. Both encryption methods run through this, except for
// the wrong-password part.
TEST_P(BsdtarPasswords, TheRightOneOpensAndWrongOrMissingOnesAreToldApart) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/one.txt")), "one");
  writeFile(dir.file(QStringLiteral("in/two.txt")), "two");
  // The umlauts and spaces check that the password reaches the tool in the same encoding when
  // writing and when reading, and that it is not split at a space.
  const QString password = QStringLiteral("Pässwörd with space");
  CreateOptions options = plainOptions();
  options.password = password;
  options.zipEncryption = GetParam();
  Job job;
  const QString archive = dir.file(QStringLiteral("p.zip"));
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, options, job);
  // The made-up password after -p keeps 7-Zip from stopping to ask for one. It need not be right,
  // because a ZIP encrypts the content of its files but not their names or methods.
  const QString listing =
      QString::fromUtf8(test::runTool(QStringLiteral("/usr/bin/7zz"), {"l", "-slt", "-pxx", archive}).out);
  EXPECT_TRUE(listing.contains(GetParam() == Prefs::ZipEncryption::aes256 ? QStringLiteral("AES-256")
                                                                          : QStringLiteral("ZipCrypto")));

  // The entry is built from a path alone, with no listing before it, so readEntry has to manage
  // without the fields that a listing would fill.
  const ArchiveEntry one(QStringLiteral("in/one.txt"));
  EXPECT_EQ(engine().readEntry(refTo(archive, F::zip, password), one, job), QByteArray("one"));
  engine().test(refTo(archive, F::zip, password), job);
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(refTo(archive, F::zip, password), std::nullopt, out, job);
  EXPECT_EQ(readFile(out + QStringLiteral("/in/two.txt")), QByteArray("two"));

  const ArchiveRef none = refTo(archive, F::zip);
  EXPECT_EQ(errorKindOf([&] { engine().readEntry(none, one, job); }), K::needsPassword);
  EXPECT_EQ(errorKindOf([&] { engine().test(none, job); }), K::needsPassword);
  const QString again = dir.file(QStringLiteral("again"));
  QDir().mkpath(again);
  EXPECT_EQ(errorKindOf([&] { engine().extract(none, std::nullopt, again, job); }), K::needsPassword);
  // ZipCrypto checks a password against one byte, so one wrong password in
  // 256 gets past it in a new archive: the fixture below has a fixed one.
  if (GetParam() == Prefs::ZipEncryption::aes256) {
    const ArchiveRef wrong = refTo(archive, F::zip, QStringLiteral("wrong"));
    EXPECT_EQ(errorKindOf([&] { engine().readEntry(wrong, one, job); }), K::wrongPassword);
    EXPECT_EQ(errorKindOf([&] { engine().test(wrong, job); }), K::wrongPassword);
    EXPECT_EQ(errorKindOf([&] { engine().extract(wrong, std::nullopt, again, job); }), K::wrongPassword);
    // An empty password is a password too (and a wrong one here).
    EXPECT_EQ(errorKindOf([&] { engine().test(refTo(archive, F::zip, QString()), job); }), K::wrongPassword);
  }
  // The names stay readable without one.
  QStringList names = pathsOf(engine().list(none, job));
  names.sort();
  EXPECT_EQ(names,
            (QStringList{QStringLiteral("in"), QStringLiteral("in/one.txt"), QStringLiteral("in/two.txt")}));
}

INSTANTIATE_TEST_SUITE_P(Methods, BsdtarPasswords,
                         ::testing::Values(Prefs::ZipEncryption::aes256, Prefs::ZipEncryption::zipCrypto),
                         [](const auto& info) {
                           return info.param == Prefs::ZipEncryption::aes256 ? std::string("aes256")
                                                                             : std::string("zipCrypto");
                         });

// Cutting the password at the break would encrypt with "first" alone, and the archive would then
// refuse the password the user believes was set. The request is turned down as unsupported before
// any file appears.
TEST(BsdtarPasswordLimits, APasswordWithALineBreakIsRefusedRatherThanCutShort) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  CreateOptions options = plainOptions();
  options.password = QStringLiteral("first\nsecond");
  Job job;
  EXPECT_EQ(errorKindOf([&] {
              engine().create(dir.file(QStringLiteral("x.zip")), F::zip, {dir.file(QStringLiteral("in"))},
                              options, job);
            }),
            K::unsupported);
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.zip"))));
}

TEST(BsdtarPasswordLimits, AnEncryptedFixtureOpensWithItsPassword) {
  TempDir dir;
  const QString fixture = dir.file(QStringLiteral("zipcrypto.zip"));
  // This archive is built without the engine, so its reading side is tested apart from its writing
  // side. Deflated and encrypted entries are combined, which means that decryption must come
  // before unpacking.
  test::ZipBuilder()
      .deflate()
      .zipCrypto("12345678")
      .folder("docs")
      .file("docs/a.txt", QByteArray("first file\n").repeated(50))
      .file("b.txt", "second file")
      .write(fixture);
  Job job;
  const auto entries = engine().list(refTo(fixture, F::zip), job);
  ASSERT_FALSE(entries.empty());
  // The loop does not stop at the first match, so file ends up at the last entry that is not a
  // folder. Which one it is does not matter, as only non-empty content is checked. The pointer
  // refers into entries, which must stay alive and unchanged.
  const ArchiveEntry* file = nullptr;
  for (const ArchiveEntry& e : entries)
    if (!e.isDirectory) file = &e;
  ASSERT_TRUE(file);
  EXPECT_FALSE(engine().readEntry(refTo(fixture, F::zip, QStringLiteral("12345678")), *file, job).isEmpty());
  EXPECT_EQ(errorKindOf([&] { engine().readEntry(refTo(fixture, F::zip), *file, job); }), K::needsPassword);
  EXPECT_EQ(
      errorKindOf([&] { engine().readEntry(refTo(fixture, F::zip, QStringLiteral("wrong")), *file, job); }),
      K::wrongPassword);
  // An empty password was given, though it is wrong, so the answer is wrongPassword. Leaving it
  // out, as two checks above, gives needsPassword.
  EXPECT_EQ(errorKindOf([&] { engine().test(refTo(fixture, F::zip, QString()), job); }), K::wrongPassword);
}

TEST(BsdtarSecrets, NoArgumentVectorHoldsThePassword) {
  TempDir dir;
  // The watcher can only catch processes while they run. A large input makes the runs last longer
  // and gives it more chances to see their arguments.
  writeFile(dir.file(QStringLiteral("in/big.bin")), randomBytes(48'000'000));
  writeFile(dir.file(QStringLiteral("in/small.txt")), "small");
  const QString password = QStringLiteral("Qq-very-secret-2291");
  CreateOptions options = plainOptions(1);
  options.password = password;
  Job job;
  // The watcher has to start before the first call and stop after the last, so that creating,
  // testing, extracting and reading are all covered.
  ArgvWatcher watcher(password.toUtf8(), {"bsdtar"});
  const QString archive = dir.file(QStringLiteral("s.zip"));
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, options, job);
  const ArchiveRef ref = refTo(archive, F::zip, password);
  engine().test(ref, job);
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(ref, std::nullopt, out, job);
  EXPECT_EQ(engine().readEntry(ref, ArchiveEntry(QStringLiteral("in/small.txt")), job), QByteArray("small"));
  watcher.stop();
  // Without this check the next one would prove nothing: a watcher that never saw bsdtar run would
  // report no secret either.
  EXPECT_GT(watcher.programSeen(), 0);
  EXPECT_FALSE(watcher.sawSecret());
  EXPECT_EQ(QFileInfo(out + QStringLiteral("/in/big.bin")).size(), 48'000'000);
}

// ---- Unpacking safely ------------------------------------------------------------

TEST(BsdtarExtract, AnEmptyNameListUnpacksNothing) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.tar"));
  engine().create(archive, F::tar, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  // A synthesized entry is a folder that a listing lacks and that was added for display. Here the
  // flag is set by hand on a folder that the archive does hold, so passing its name on would
  // really unpack something.
  ArchiveEntry synthesized(QStringLiteral("in"));
  synthesized.isDirectory = true;
  synthesized.synthesized = true;
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  // bsdtar unpacks everything when it gets no names. An empty list must therefore end the work
  // early, and so must the list in the next call, which becomes empty once the synthesized folder
  // is taken out.
  engine().extract(refTo(archive, F::tar), std::vector<ArchiveEntry>{}, out, job);
  engine().extract(refTo(archive, F::tar), std::vector<ArchiveEntry>{synthesized}, out, job);
  EXPECT_TRUE(filesBelow(out).isEmpty());
  // A synthesized folder beside a real entry is left out of the list.
  ArchiveEntry a(QStringLiteral("in/a"));
  a.raw = QStringLiteral("in/a");
  engine().extract(refTo(archive, F::tar), std::vector<ArchiveEntry>{synthesized, a}, out, job);
  // "in" appears only as the parent folder of the unpacked file.
  EXPECT_EQ(filesBelow(out), (QStringList{QStringLiteral("in"), QStringLiteral("in/a")}));
}

TEST(BsdtarExtract, NothingLandsOutsideTheDestination) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("evil.tar"));
  test::writeRawArchive(archive, "paxr", "",
                        {test::RawEntry("ok.txt", test::RawEntry::file, "ok"),
                         test::RawEntry("../evil.txt", test::RawEntry::file, "bad"),
                         test::RawEntry("sub/../../evil2.txt", test::RawEntry::file, "bad")});
  const QString out = dir.file(QStringLiteral("box/out"));
  QDir().mkpath(out);
  Job job;
  const ArchiveRef ref = refTo(archive, F::tar);
  // The error comes even though part of the work succeeds: ok.txt is unpacked, the two entries
  // that climb out are not, and the caller still learns of them.
  EXPECT_EQ(errorKindOf([&] { engine().extract(ref, std::nullopt, out, job); }), K::unsafePath);
  // The check looks one level above the destination, because that is where the bad entries would
  // land: out/../evil.txt is box/evil.txt, and out/sub/../../evil2.txt is box/evil2.txt.
  EXPECT_EQ(filesBelow(dir.file(QStringLiteral("box"))),
            (QStringList{QStringLiteral("out"), QStringLiteral("out/ok.txt")}));
  // A chosen entry that leads outside runs nothing.
  const auto entries = engine().list(ref, job);
  // The listing must keep ".." in the path. Normalising it away would hide from the caller, and
  // from the check in extract, where the entry leads.
  const ArchiveEntry* evil = findEntry(entries, QStringLiteral("../evil.txt"));
  ASSERT_TRUE(evil);
  EXPECT_EQ(errorKindOf([&] { engine().extract(ref, std::vector<ArchiveEntry>{*evil}, out, job); }),
            K::unsafePath);

  // A link that points outside, then a file written through it.
  const QString links = dir.file(QStringLiteral("links/out"));
  QDir().mkpath(links);
  // Both archives lie beside the "links" folder and not in it, so they do not turn up among the
  // files checked at the end.
  writeFile(dir.file(QStringLiteral("links.zip")), test::linkThenFileThroughItZip());
  writeFile(dir.file(QStringLiteral("links.tar")), test::linkThenFileThroughItTar());
  for (const auto& [name, format] : {std::pair{"links.zip", F::zip}, std::pair{"links.tar", F::tar}}) {
    SCOPED_TRACE(name);
    // Either outcome is accepted, an error or a quiet return, since what counts is where files end
    // up. Only ArchiveError is caught, so any other exception still fails the test.
    try {
      engine().extract(refTo(dir.file(QString::fromLatin1(name)), format), std::nullopt, links, job);
    } catch (const ArchiveError&) {
    }
    for (const QString& f : filesBelow(dir.file(QStringLiteral("links"))))
      EXPECT_TRUE(f.startsWith(QStringLiteral("out"))) << f.toStdString();
  }
}

TEST(BsdtarRead, AMissingNameIsNotFound) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.zip"));
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  // A name that is not there must be an error of its own kind. Returning empty bytes would look
  // the same as an existing empty file.
  EXPECT_EQ(errorKindOf([&] {
              engine().readEntry(refTo(archive, F::zip), ArchiveEntry(QStringLiteral("in/b")), job);
            }),
            K::notFound);
}

// ---- Testing and the rest ----------------------------------------------------------

TEST(BsdtarTest, DamageFailsAndRarGoesToTheLibrary) {
  TempDir dir;
  // Base64 of random bytes shrinks only by about a quarter, so the compressed file stays large and
  // half of it is still real data.
  writeFile(dir.file(QStringLiteral("in/big.txt")), randomBytes(200000).toBase64());
  Job job;
  const QString archive = dir.file(QStringLiteral("d.tar.gz"));
  engine().create(archive, F::tgz, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  QByteArray bytes = readFile(archive);
  // The gzip header survives the cut but the stream ends early, so the damage shows only when the
  // data is read through and not when the file is opened.
  bytes.truncate(bytes.size() / 2);
  writeFile(archive, bytes);
  EXPECT_EQ(errorKindOf([&] { engine().test(refTo(archive, F::tgz), job); }), K::failed);

  // The skip comes after the damage check, which therefore runs on every machine.
  if (!QFileInfo(QStringLiteral("/usr/bin/rar")).isExecutable())
    GTEST_SKIP() << "RARLAB's rar is not installed";
  const QString rar = dir.file(QStringLiteral("r.rar"));
  // rar runs inside the temporary folder and is given the relative name "in", so the path of that
  // folder does not get into the archive.
  ASSERT_TRUE(test::runMaker(QStringLiteral("/usr/bin/rar"), {"a", "-idq", rar, "in"}, dir.path()));
  engine().test(refTo(rar, F::rar), job);
}

TEST(BsdtarEngineFacts, CapabilitiesAndEditing) {
  EXPECT_TRUE(engine().isAvailable());
  EXPECT_EQ(engine().location(), QStringLiteral("/usr/bin/bsdtar"));
  for (F f : F::all()) {
    SCOPED_TRACE(f.rawValue().toStdString());
    // The compressed tar formats are readable, while bare gz, bz2 and xz files, which hold a
    // single stream with no entry list, are not. A new format added to F::all() is expected to be
    // readable unless it is named here.
    EXPECT_EQ(engine().canRead(f), f != F::arj && f != F::gz && f != F::bz2 && f != F::xz);
    // Writing is a list of what is allowed, the reverse of the line above: a new format counts as
    // not writable until it is added. Of these formats only ZIP can be encrypted.
    EXPECT_EQ(engine().canWrite(f), f == F::zip || f == F::sevenZip || f == F::tar || f == F::tgz ||
                                        f == F::tbz2 || f == F::txz || f == F::cpio);
    EXPECT_EQ(engine().canEncrypt(f), f == F::zip);
    EXPECT_FALSE(engine().canSplit(f));
  }
  TempDir dir;
  Job job;
  // edit() answers false rather than throwing, even though x.zip was never made, and it must not
  // leave an output file that could pass for an edited archive.
  EXPECT_FALSE(engine().edit(refTo(dir.file(QStringLiteral("x.zip")), F::zip),
                             {EditOp::remove({QStringLiteral("a")})}, dir.file(QStringLiteral("y.zip")),
                             plainOptions(), job));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("y.zip"))));
}

}  // namespace
}  // namespace tarnwell
