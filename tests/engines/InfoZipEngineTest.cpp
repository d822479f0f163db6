/*
 * Checks the Info-ZIP engine against what zip and unzip really do: it parses captured zipinfo
 * text, then lists, makes, unpacks and edits archives in temporary folders, with and without
 * passwords. A typical case lays out files, has engine().create pack them, lists the result and
 * hands the listed entries back to readEntry or extract. Destination folders are made with mkpath
 * before extract is called. Archives with contents that zip would not produce come from
 * ZipBuilder, writeRawArchive, 7zz or python3, and 7zz also reads split sets back. Failures are
 * compared by error kind or by their exact text.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/InfoZipEngine.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

using K = ArchiveError::Kind;
using namespace test;

QString dataDir() {
  return engineDataDir(QStringLiteral("infozip"));
}

QString fixtureText(const QString& name) {
  return QString::fromUtf8(readFile(dataDir() + '/' + name));
}

const InfoZipEngine& engine() {
  return defaultEngine<InfoZipEngine>();
}

ArchiveRef zipRef(const QString& path, std::optional<QString> password = std::nullopt) {
  return refTo(path, ArchiveFormat::zip, std::move(password));
}

// symLinkTarget gives an absolute path even for a relative link: a link "a" inside /x/Tree comes
// back as /x/Tree/a. Expected values have to be written in that form.
QString linkText(const QString& path) {
  return QFileInfo(path).symLinkTarget();
}

// Looks an entry up by the name stored in the archive, falling back to the path where no raw name
// is set. The result points into `entries`, so it holds only while that vector lives unchanged,
// and it is null when nothing matches.
const ArchiveEntry* findRaw(const std::vector<ArchiveEntry>& entries, const QString& raw) {
  for (const ArchiveEntry& e : entries)
    if (e.raw.value_or(e.path) == raw) return &e;
  return nullptr;
}

// The awkward names every round trip carries: each file holds its own name.
const QStringList& awkwardNames() {
  // Several names are pairs that betray a wrong match: "star*.txt" read as a pattern would also
  // take "starX.txt", and "q?.txt" would take "qa.txt". "-d", "-T" and "-x" look like switches,
  // and "@list" and the backslash are there as further characters a tool might treat specially.
  // The list is built once and shared by reference.
  static const QStringList names = {
      QStringLiteral("a"),           QStringLiteral("ab"),          QStringLiteral("with space.txt"),
      QStringLiteral("br[1].txt"),   QStringLiteral("star*.txt"),   QStringLiteral("starX.txt"),
      QStringLiteral("q?.txt"),      QStringLiteral("qa.txt"),      QStringLiteral("-d"),
      QStringLiteral("n.txt"),       QStringLiteral("-T"),          QStringLiteral("-x"),
      QStringLiteral("Grüße é.txt"), QStringLiteral("back\\slash"), QStringLiteral("@list"),
  };
  return names;
}

// Tree/ with the awkward names, a folder with children, a link to a file
// and a link loop.
QString makeTree(const QString& root) {
  // The files get their own name as content, so reading the wrong entry shows at once.
  const QString tree = root + QStringLiteral("/Tree");
  for (const QString& name : awkwardNames()) writeFile(tree + '/' + name, name.toUtf8());
  writeFile(tree + QStringLiteral("/sub/inner.txt"), "inner");
  writeFile(tree + QStringLiteral("/sub/deeper/leaf.txt"), "leaf");
  // The link text is relative to the folder of the link, so it leads to Tree/a.
  makeLink(QStringLiteral("a"), tree + QStringLiteral("/link"));
  // From Tree/sub this leads back to Tree. A program that follows links would go round through
  // sub/loop/sub/loop without end.
  makeLink(QStringLiteral(".."), tree + QStringLiteral("/sub/loop"));
  return tree;
}

// ---- Parsing the zipinfo listing ---------------------------------------------

struct Expected {
  // The path in normal form, where `raw` below is the name as stored: a folder stored as "docs/"
  // has the path "docs".
  const char* path;
  const char* raw;
  bool dir;
  bool link;
  // Unset for folders in both size fields. This is not the same as 0, which would be an empty
  // file.
  std::optional<qint64> size;
  std::optional<qint64> packed;
  bool encrypted;
  const char* modified;  // "yyyy-MM-dd HH:mm:ss" local, or nullptr
};

// One captured listing and the entries it must give, in the order of its lines.
struct ListingCase {
  const char* fixture;
  std::vector<Expected> entries;
};

class ZipinfoListing : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ZipinfoListing, GivesTheEntriesOfTheRealToolsLines) {
  const ListingCase& c = GetParam();
  const std::vector<ArchiveEntry> entries =
      InfoZipEngine::parseZipinfo(fixtureText(QString::fromUtf8(c.fixture)));
  // This has to stop the test on a mismatch, since the loop indexes both lists with the same i.
  ASSERT_EQ(entries.size(), c.entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    const ArchiveEntry& e = entries[i];
    const Expected& x = c.entries[i];
    SCOPED_TRACE(x.path);
    EXPECT_EQ(e.path, QString::fromUtf8(x.path));
    // An entry without a raw name fails here too, because an unset optional equals no string.
    EXPECT_EQ(e.raw, QString::fromUtf8(x.raw));
    EXPECT_EQ(e.isDirectory, x.dir);
    EXPECT_EQ(e.isSymlink, x.link);
    EXPECT_EQ(e.size, x.size);
    EXPECT_EQ(e.packed, x.packed);
    EXPECT_EQ(e.encrypted, x.encrypted);
    if (x.modified) {
      // An assertion rather than an expectation, because the next check dereferences the optional.
      ASSERT_TRUE(e.modified);
      EXPECT_EQ(*e.modified,
                QDateTime::fromString(QString::fromUtf8(x.modified), QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    } else {
      EXPECT_FALSE(e.modified);
    }
    // Entries read from a listing line stand for something really in the archive, so they must not
    // be marked as synthesized, and the text gives them no index.
    EXPECT_FALSE(e.synthesized);
    EXPECT_FALSE(e.index);
  }
}

// The listing writes this moment as 20240101.123020.
constexpr const char* kNewYear = "2024-01-01 12:30:20";

// The packed sizes show that the column is read and not copied from the size. ZipCrypto puts 12
// bytes before the data, so 6 becomes 18 and 2 becomes 14. The AES entries grow by 28 bytes, from
// 6 to 34 and from 2 to 30. An empty archive must give an empty list and not an error.
INSTANTIATE_TEST_SUITE_P(
    CapturedOutput, ZipinfoListing,
    ::testing::Values(
        // Header and summary lines are passed over; a name keeps its inner
        // and leading spaces, brackets, wildcards and a leading "-".
        ListingCase{"zipinfo-unix.txt",
                    {{"Grüße [1]*?.txt", "Grüße [1]*?.txt", false, false, 3, 3, false, kNewYear},
                     {"-d", "-d", false, false, 2, 2, false, kNewYear},
                     {" lead.txt", " lead.txt", false, false, 2, 2, false, kNewYear},
                     {"link", "link", false, true, 16, 16, false, kNewYear},
                     {"docs", "docs/", true, false, std::nullopt, std::nullopt, false, kNewYear},
                     {"docs/My File.txt", "docs/My File.txt", false, false, 6, 6, false, kNewYear}}},
        // Upper-case kind letters mark encrypted entries.
        ListingCase{"zipinfo-zipcrypto.txt",
                    {{"docs", "docs/", true, false, std::nullopt, std::nullopt, false, kNewYear},
                     {"docs/My File.txt", "docs/My File.txt", false, false, 6, 18, true, kNewYear},
                     {"-d", "-d", false, false, 2, 14, true, kNewYear}}},
        // FAT and NTFS hosts print 7-character modes; they are entries too.
        ListingCase{"zipinfo-fat.txt",
                    {{"file.txt", "file.txt", false, false, 4, 4, false, kNewYear},
                     {"ro.txt", "ro.txt", false, false, 4, 4, false, kNewYear},
                     {"hid.txt", "hid.txt", false, false, 4, 4, false, kNewYear},
                     {"dir", "dir/", true, false, std::nullopt, std::nullopt, false, kNewYear},
                     {"dir/x y.txt", "dir/x y.txt", false, false, 4, 4, false, kNewYear},
                     {"ntfs.txt", "ntfs.txt", false, false, 4, 4, false, kNewYear},
                     {"vfat.txt", "vfat.txt", false, false, 4, 4, false, kNewYear},
                     {"mvs.txt", "mvs.txt", false, false, 4, 4, false, kNewYear}}},
        // AES entries are marked encrypted as well.
        ListingCase{"zipinfo-aes.txt",
                    {{"a b.txt", "a b.txt", false, false, 6, 34, true, "2026-12-19 03:13:52"},
                     {"sub", "sub/", true, false, std::nullopt, std::nullopt, false, "2026-12-19 03:13:52"},
                     {"sub/c", "sub/c", false, false, 2, 30, true, "2026-12-19 03:13:52"}}},
        ListingCase{"zipinfo-deflated.txt",
                    {{"big.txt", "big.txt", false, false, 120000, 137, false, "2023-07-15 08:05:09"}}},
        ListingCase{"zipinfo-empty.txt", {}}));

TEST(InfoZipListing, PassesOverLinesThatAreNoEntries) {
  // Two of the six lines give an entry. A size that is no number, a mode one character too long
  // and a missing name each drop the line, and "./" drops out because no name is left once it is
  // brought to normal form. A broken date costs the entry its time only.
  const QString text = QStringLiteral(
      "-rw-r--r--  3.0 unx        6 tx        6 stor 20240101.123020 ok.txt\n"
      "-rw-r--r--  3.0 unx      six tx        6 stor 20240101.123020 bad-size.txt\n"
      "-rw-r--r--x 3.0 unx        6 tx        6 stor 20240101.123020 long-mode.txt\n"
      "-rw-r--r--  3.0 unx        6 tx        6 stor 20240101.123020\n"
      "-rw-r--r--  3.0 unx        6 tx        6 stor 2024xx01.123020 no-date.txt\n"
      "-rw-r--r--  3.0 unx        6 tx        6 stor 20240101.123020 ./\n");
  const auto entries = InfoZipEngine::parseZipinfo(text);
  ASSERT_EQ(pathsOf(entries), (QStringList{QStringLiteral("ok.txt"), QStringLiteral("no-date.txt")}));
  // entries[1] is no-date.txt, which the assertion above has made sure of.
  EXPECT_FALSE(entries[1].modified);
}

// Holds the two ways of listing against each other: list() and listWithUnzip(), which parses
// unzip's text. The paths are compared unsorted, so the order has to agree as well.
TEST(InfoZipListing, ListsFromTheDirectoryAndThroughUnzipAlike) {
  TempDir dir;
  const QString tree = makeTree(dir.path());
  const QString archive = dir.file(QStringLiteral("t.zip"));
  Job job;
  engine().create(archive, ArchiveFormat::zip, {tree}, plainOptions(), job);
  const auto fromDirectory = engine().list(zipRef(archive), job);
  const auto fromUnzip = engine().listWithUnzip(zipRef(archive), job);
  EXPECT_EQ(pathsOf(fromDirectory), pathsOf(fromUnzip));
  const ArchiveEntry* link = findEntry(fromUnzip, QStringLiteral("Tree/link"));
  // findEntry gives null for a missing entry, so the test must stop before the pointer is used.
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->isSymlink);
  EXPECT_TRUE(findEntry(fromUnzip, QStringLiteral("Tree/sub/loop")));
}

// unzip takes an archive name as a pattern. "q*[1].zip" also matches "qa1.zip", with "*" standing
// for "a" and "[1]" for "1", so both files are made and the second must stay out of every result.
TEST(InfoZipListing, ArchiveNameWithWildcardsNamesOnlyItself) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/one.txt")), "1");
  writeFile(dir.file(QStringLiteral("in/two.txt")), "2");
  Job job;
  engine().create(dir.file(QStringLiteral("q*[1].zip")), ArchiveFormat::zip,
                  {dir.file(QStringLiteral("in/one.txt"))}, plainOptions(), job);
  engine().create(dir.file(QStringLiteral("qa1.zip")), ArchiveFormat::zip,
                  {dir.file(QStringLiteral("in/two.txt"))}, plainOptions(), job);
  const ArchiveRef ref = zipRef(dir.file(QStringLiteral("q*[1].zip")));
  // "two.txt" in this list would mean that the name had been matched as a pattern.
  EXPECT_EQ(pathsOf(engine().listWithUnzip(ref, job)), QStringList{QStringLiteral("one.txt")});
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(ref, std::nullopt, out, job);
  EXPECT_EQ(filesBelow(out), QStringList{QStringLiteral("one.txt")});
  // An entry built from nothing but its path is enough for readEntry.
  EXPECT_EQ(engine().readEntry(ref, ArchiveEntry(QStringLiteral("one.txt")), job), QByteArray("1"));
}

TEST(InfoZipListing, ANonZipIsRefusedForTheNextEngine) {
  TempDir dir;
  // 300 equal bytes hold no ZIP signature at all, so there is no directory to be found.
  writeFile(dir.file(QStringLiteral("junk.zip")), QByteArray(300, 'j'));
  Job job;
  try {
    engine().list(zipRef(dir.file(QStringLiteral("junk.zip"))), job);
    // FAIL records the failure and returns from the test. It throws no ArchiveError, so the
    // handler below cannot swallow it.
    FAIL() << "listed a non-ZIP";
  } catch (const ArchiveError& e) {
    // The kind of error is not what matters here but its flag, which tells a caller that another
    // engine may still read the file.
    EXPECT_TRUE(e.triesNextEngine()) << e.description().toStdString();
  }
}

// ---- Command-line pieces ---------------------------------------------------

TEST(InfoZipArguments, LevelIsClampedAndAPasswordOnlyAsksForEncryption) {
  // One set of options and the exact arguments that zipArguments must make of it.
  struct Case {
    int level;
    std::optional<QString> password;
    QStringList args;
  };
  // Levels are pulled into 0 to 9: 12 becomes -9 and -3 becomes -0. A password adds -e, which
  // makes zip ask for it, and its text does not appear among the arguments. An empty password
  // counts as none, so -e is absent there.
  const std::vector<Case> cases = {
      {6, std::nullopt, {"-q", "-r", "-y", "-6"}},
      {6, QStringLiteral("secret"), {"-q", "-r", "-y", "-6", "-e"}},
      {6, QString(), {"-q", "-r", "-y", "-6"}},
      {12, std::nullopt, {"-q", "-r", "-y", "-9"}},
      {-3, std::nullopt, {"-q", "-r", "-y", "-0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    CreateOptions o;
    o.level = c.level;
    o.password = c.password;
    EXPECT_EQ(InfoZipEngine::zipArguments(o), c.args);
  }
}

TEST(InfoZipArguments, NamePatternsMatchOnlyTheName) {
  // "[", "*" and "?" are each put in brackets to stand for themselves, while "]" needs nothing. A
  // "-" is bracketed at the start of the name only, where it would read as a switch: "-[" becomes
  // "[-]" followed by "[[]", but "a-b" stays as it is. In "[-]x" the "-" comes second and so stays
  // bare. A backslash is doubled because it is the escape character.
  const std::vector<std::pair<QString, QString>> cases = {
      {"file[1].txt", "file[[]1].txt"},
      {"*.md", "[*].md"},
      {"q?", "q[?]"},
      {"-d", "[-]d"},
      {"a-b", "a-b"},
      {"a\\b", "a\\\\b"},
      {"[-]x", "[[]-]x"},
      {"-[", "[-][[]"},
  };
  for (const auto& [name, pattern] : cases) {
    SCOPED_TRACE(name.toStdString());
    EXPECT_EQ(InfoZipEngine::namePattern(name), pattern);
  }
}

TEST(InfoZipArguments, MacExtraExclusionsMatchWholeNamesAtAnyDepth) {
  // Fixed names need four patterns: the item itself at the top, the item deeper down, and what
  // lies inside it in both places. For "._*" two are enough, since a "*" in zip also matches "/"
  // and so reaches into such a folder. No pattern is a bare "*.DS_Store", which would take
  // "x.DS_Store" as well.
  EXPECT_EQ(InfoZipEngine::junkExclusions(),
            (QStringList{"-x", ".DS_Store", "*/.DS_Store", ".DS_Store/*", "*/.DS_Store/*", "._*", "*/._*",
                         "__MACOSX", "*/__MACOSX", "__MACOSX/*", "*/__MACOSX/*"}));
}

// ---- Round trips -------------------------------------------------------------

class InfoZipRoundTrip : public ::testing::TestWithParam<int> {};

// The parameter is the compression level. Names and contents have to survive whether the data is
// stored or deflated.
TEST_P(InfoZipRoundTrip, KeepsEveryNameAndItsContent) {
  TempDir dir;
  const QString tree = makeTree(dir.path());
  const QString archive = dir.file(QStringLiteral("round.zip"));
  Job job;
  engine().create(archive, ArchiveFormat::zip, {tree}, plainOptions(GetParam()), job);
  const ArchiveRef ref = zipRef(archive);
  // The whole archive must pass unzip's own check before single entries are looked at.
  engine().test(ref, job);

  const auto entries = engine().list(ref, job);
  for (const QString& name : awkwardNames()) {
    SCOPED_TRACE(name.toStdString());
    // The search goes by stored name, because the listed path can differ: "Tree/back\slash" is
    // listed as "Tree/back/slash".
    const ArchiveEntry* e = findRaw(entries, QStringLiteral("Tree/") + name);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->path, *normalizeEntryPath(QStringLiteral("Tree/") + name));
    // The content is the name itself. If "star*.txt" were taken as a pattern, the text of
    // "starX.txt" would turn up in the answer.
    EXPECT_EQ(engine().readEntry(ref, *e, job), name.toUtf8());
  }

  const QString all = dir.file(QStringLiteral("all"));
  QDir().mkpath(all);
  engine().extract(ref, std::nullopt, all, job);
  // On disk the files have their stored names, so the one with the backslash is a single file and
  // not a folder with a child.
  for (const QString& name : awkwardNames()) EXPECT_EQ(readFile(all + "/Tree/" + name), name.toUtf8());
  EXPECT_EQ(readFile(all + "/Tree/sub/deeper/leaf.txt"), "leaf");
  EXPECT_TRUE(isLink(all + "/Tree/link"));
  // The archive holds the relative text "a", and the absolute path comes from linkText. It has to
  // lead into the unpacked tree, not back to the original one.
  EXPECT_EQ(linkText(all + "/Tree/link"), all + "/Tree/a");
  EXPECT_TRUE(isLink(all + "/Tree/sub/loop"));
}

// Storing without compression, a middle level and the strongest one.
INSTANTIATE_TEST_SUITE_P(Levels, InfoZipRoundTrip, ::testing::Values(0, 6, 9));

TEST(InfoZipExtract, ChosenEntriesOnlyAndNothingOutsideTheDestination) {
  TempDir dir;
  const QString tree = makeTree(dir.path());
  const QString archive = dir.file(QStringLiteral("t.zip"));
  Job job;
  engine().create(archive, ArchiveFormat::zip, {tree}, plainOptions(), job);
  const ArchiveRef ref = zipRef(archive);
  const auto entries = engine().list(ref, job);

  // `chosen` holds stored names and `expected` the sorted content of the destination, including
  // the folder "Tree" that the chosen files need.
  struct Case {
    QStringList chosen;
    QStringList expected;
  };
  // The neighbours decide these cases: "Tree/star*.txt" must not bring "Tree/starX.txt" along, nor
  // "Tree/q?.txt" bring "Tree/qa.txt".
  const std::vector<Case> cases = {
      // unzip once took an entry "-d" followed by "n.txt" as its destination.
      {{"Tree/-d", "Tree/n.txt"}, {"Tree", "Tree/-d", "Tree/n.txt"}},
      {{"Tree/a"}, {"Tree", "Tree/a"}},
      {{"Tree/star*.txt"}, {"Tree", "Tree/star*.txt"}},
      {{"Tree/q?.txt", "Tree/br[1].txt"}, {"Tree", "Tree/br[1].txt", "Tree/q?.txt"}},
      {{"Tree/-x", "Tree/-T"}, {"Tree", "Tree/-T", "Tree/-x"}},
      {{"Tree/back\\slash", "Tree/@list"}, {"Tree", "Tree/@list", "Tree/back\\slash"}},
      {{"Tree/Grüße é.txt"}, {"Tree", "Tree/Grüße é.txt"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chosen.join(',').toStdString());
    // A new folder for each case, x0, x1 and so on, so that files left by one case cannot hide a
    // miss in the next.
    const QString base = dir.file(QStringLiteral("x%1").arg(n++));
    // The destination lies one level below `base`, which leaves room to notice files written
    // beside it.
    const QString out = base + QStringLiteral("/out");
    QDir().mkpath(out);
    std::vector<ArchiveEntry> chosen;
    for (const QString& path : c.chosen) {
      const ArchiveEntry* e = findRaw(entries, path);
      ASSERT_TRUE(e);
      // The entry is handed over as the listing gave it, with its raw name, and not rebuilt from
      // the path.
      chosen.push_back(*e);
    }
    engine().extract(ref, chosen, out, job);
    EXPECT_EQ(filesBelow(out), c.expected);
    // Nothing beside the destination.
    EXPECT_EQ(
        filesBelow(base), QStringList{QStringLiteral("out")} + [&] {
          // Puts "out/" before each expected path. A common prefix leaves the sorted order alone
          // and "out" itself sorts first, so the result matches filesBelow without another sort.
          QStringList l;
          for (const QString& p : c.expected) l << QStringLiteral("out/") + p;
          return l;
        }());
  }
}

// An empty choice is not the same as std::nullopt, which asks for everything. unzip itself unpacks
// the whole archive when it is given no names, so an empty list must not reach it in that form.
TEST(InfoZipExtract, AnEmptyNameListUnpacksNothing) {
  TempDir dir;
  const QString tree = makeTree(dir.path());
  const QString archive = dir.file(QStringLiteral("t.zip"));
  Job job;
  engine().create(archive, ArchiveFormat::zip, {tree}, plainOptions(), job);
  // This folder is marked as synthesized, so it gives unzip no name to unpack, and the list is as
  // good as empty although it has one element.
  ArchiveEntry synthesized(QStringLiteral("Tree"));
  synthesized.isDirectory = true;
  synthesized.synthesized = true;
  for (const std::vector<ArchiveEntry>& chosen :
       {std::vector<ArchiveEntry>{}, std::vector<ArchiveEntry>{synthesized}}) {
    // The sizes of the two lists are 0 and 1, which gives out0 and out1.
    const QString out = dir.file(QStringLiteral("out%1").arg(chosen.size()));
    QDir().mkpath(out);
    engine().extract(zipRef(archive), chosen, out, job);
    EXPECT_TRUE(filesBelow(out).isEmpty());
  }
}

TEST(InfoZipExtract, AnEntryLeadingOutsideIsRefused) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("evil.zip"));
  // The names go in as raw bytes through libarchive. In "a/../../evil2.txt" the first ".." only
  // cancels "a" and the second one leaves the destination, so looking at the start of a name is
  // not enough to find it.
  test::writeRawArchive(archive, "zip", "",
                        {test::RawEntry("fine.txt", test::RawEntry::file, "ok"),
                         test::RawEntry("../evil.txt", test::RawEntry::file, "bad"),
                         test::RawEntry("a/../../evil2.txt", test::RawEntry::file, "bad")});
  // With the destination at box/out, one step up lands in box, where the checks below look.
  const QString out = dir.file(QStringLiteral("box/out"));
  QDir().mkpath(out);
  Job job;
  // Chosen, it is refused before unzip runs.
  ArchiveEntry evil(QStringLiteral("../evil.txt"));
  // This entry does not come from a listing, so its raw name is set by hand to what the archive
  // stores.
  evil.raw = QStringLiteral("../evil.txt");
  EXPECT_EQ(
      errorKindOf([&] { engine().extract(zipRef(archive), std::vector<ArchiveEntry>{evil}, out, job); }),
      K::unsafePath);
  // Only the empty destination folder is there: neither the bad file nor any other has been
  // written.
  EXPECT_EQ(filesBelow(dir.file(QStringLiteral("box"))), QStringList{QStringLiteral("out")});
  // Unpacking everything, the ZIP directory shows the entry first.
  EXPECT_EQ(errorKindOf([&] { engine().extract(zipRef(archive), std::nullopt, out, job); }), K::unsafePath);
  // "fine.txt" is missing as well. The refusal covers the whole archive and comes before the
  // harmless entries are unpacked.
  EXPECT_EQ(filesBelow(dir.file(QStringLiteral("box"))), QStringList{QStringLiteral("out")});
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("evil2.txt"))));
}

TEST(InfoZipExtract, AnEntryLeadingOutsideIsFoundInAZip64Directory) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("many.zip"));
  std::vector<test::RawEntry> entries;
  // A plain ZIP directory counts its entries in 16 bits, up to 65535. 70000 entries need the Zip64
  // records, so the check has to read those to see the whole directory.
  for (int i = 0; i < 70000; ++i)
    entries.emplace_back(QByteArray("f") + QByteArray::number(i), test::RawEntry::folder);
  // The bad entry comes last, so a check that stops early would miss it. Its separators are
  // backslashes: read as slashes, the name is sub/../../evil.txt, which climbs one level above the
  // destination.
  entries.emplace_back("sub\\..\\..\\evil.txt", test::RawEntry::file, "bad");
  test::writeRawArchive(archive, "zip", "", entries);
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  Job job;
  EXPECT_EQ(errorKindOf([&] { engine().extract(zipRef(archive), std::nullopt, out, job); }), K::unsafePath);
  // None of the 70000 folders exists, so the refusal came before the unpacking.
  EXPECT_TRUE(filesBelow(out).isEmpty());
}

TEST(InfoZipExtract, ALinkEntryNeverLeadsAFileOutside) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("links.zip"));
  const QString outside = dir.file(QStringLiteral("outside"));
  QDir().mkpath(outside);
  // First a link that leads to `outside`, then a file whose path goes through that link. If the
  // link were made and followed, planted.txt would land outside the destination.
  test::writeRawArchive(archive, "zip", "",
                        {test::RawEntry("hop", test::RawEntry::symlink, {}, outside.toUtf8()),
                         test::RawEntry("hop/planted.txt", test::RawEntry::file, "bad")});
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  Job job;
  // Refusing the archive and unpacking it without following the link are both accepted, so an
  // ArchiveError is let pass here.
  try {
    engine().extract(zipRef(archive), std::nullopt, out, job);
  } catch (const ArchiveError&) {
  }
  // This is the one thing that has to hold, whichever way the extraction ended.
  EXPECT_TRUE(filesBelow(outside).isEmpty());
}

// ---- Making ------------------------------------------------------------------

TEST(InfoZipCreate, OnlyZip) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("f.txt")), "x");
  Job job;
  // The format is what gets refused, in these exact words, although the input file is there and
  // readable.
  EXPECT_EQ(errorTextOf([&] {
              engine().create(dir.file(QStringLiteral("a.7z")), ArchiveFormat::sevenZip,
                              {dir.file(QStringLiteral("f.txt"))}, plainOptions(), job);
            }),
            QStringLiteral("zip makes ZIP archives only."));
  // The refusal must come before anything is written at the target.
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("a.7z"))));
}

TEST(InfoZipCreate, InputsGoInUnderTheirOwnNamesFromAnyFolder) {
  TempDir dir;
  // Given to zip by its bare name, this file would be read as the switch -T.
  writeFile(dir.file(QStringLiteral("one/-T")), "t");
  writeFile(dir.file(QStringLiteral("one/Folder/in.txt")), "in");
  writeFile(dir.file(QStringLiteral("two/deep/other.txt")), "other");
  // Leads from two/deep to two, which holds deep again: a loop for anything that follows links.
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("two/deep/loop")));
  const QString archive = dir.file(QStringLiteral("many.zip"));
  Job job;
  // The inputs lie in two different folders. Each is stored under its last name part, so "one" and
  // "two" do not appear in the archive.
  engine().create(archive, ArchiveFormat::zip,
                  {dir.file(QStringLiteral("one/-T")), dir.file(QStringLiteral("one/Folder")),
                   dir.file(QStringLiteral("two/deep"))},
                  plainOptions(), job);
  const auto entries = engine().list(zipRef(archive), job);
  QStringList paths = pathsOf(entries);
  // Only the set of names matters here, not the order in which zip stored them.
  paths.sort();
  EXPECT_EQ(paths, (QStringList{"-T", "Folder", "Folder/in.txt", "deep", "deep/loop", "deep/other.txt"}));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("deep/loop"))->isSymlink);
  // Nothing is left beside the archive.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("many.zip")});
}

TEST(InfoZipCreate, TwoInputsOfTheSameNameAreRefused) {
  TempDir dir;
  // Both files would be stored as "same.txt", and one entry cannot stand for two inputs.
  writeFile(dir.file(QStringLiteral("one/same.txt")), "1");
  writeFile(dir.file(QStringLiteral("two/same.txt")), "2");
  Job job;
  EXPECT_THROW(
      engine().create(dir.file(QStringLiteral("x.zip")), ArchiveFormat::zip,
                      {dir.file(QStringLiteral("one/same.txt")), dir.file(QStringLiteral("two/same.txt"))},
                      plainOptions(), job),
      FileSystemError);
  // The clash is found before an archive exists, so not even one with the first file is left.
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.zip"))));
}

TEST(InfoZipCreate, ReplacesWhatIsAtTheTargetAndKeepsANameWithoutExtension) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("f.txt")), "x");
  // This file is no archive. zip would try to update a file found at its target, so create has to
  // replace it instead.
  writeFile(dir.file(QStringLiteral("old.zip")), "not a zip");
  Job job;
  // zip adds ".zip" to a name without an extension, so "NoExtension" shows whether the result ends
  // up under the name that was asked for.
  for (const QString& name : {QStringLiteral("old.zip"), QStringLiteral("NoExtension")}) {
    SCOPED_TRACE(name.toStdString());
    engine().create(dir.file(name), ArchiveFormat::zip, {dir.file(QStringLiteral("f.txt"))}, plainOptions(),
                    job);
    EXPECT_EQ(pathsOf(engine().list(zipRef(dir.file(name)), job)), QStringList{QStringLiteral("f.txt")});
  }
  // The archive must not turn up a second time under the name zip would have chosen.
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("NoExtension.zip"))));
}

TEST(InfoZipCreate, NoInputsMakeAnEmptyArchive) {
  TempDir dir;
  Job job;
  // With no inputs the result must still be a real archive, which is then listed and tested like
  // any other.
  engine().create(dir.file(QStringLiteral("empty.zip")), ArchiveFormat::zip, {}, plainOptions(), job);
  EXPECT_TRUE(engine().list(zipRef(dir.file(QStringLiteral("empty.zip"))), job).empty());
  engine().test(zipRef(dir.file(QStringLiteral("empty.zip"))), job);
}

TEST(InfoZipCreate, LeavesOutMacExtrasByTheirWholeNameOnly) {
  TempDir dir;
  const QString tree = dir.file(QStringLiteral("Tree"));
  // The names come in two groups: true Mac extras at several depths, and lookalikes such as
  // "x.DS_Store", "a._b.txt" and "__MACOSX_notes.txt" that merely contain one. The second group
  // has to stay.
  for (const char* name :
       {".DS_Store", "x.DS_Store", "._a", "a._b.txt", "keep.txt", "sub/.DS_Store", "sub/._x",
        "sub/__MACOSX/z", "__MACOSX/y", "sub/__MACOSX_notes.txt", "sub/deep/.DS_Store"})
    writeFile(tree + '/' + QString::fromUtf8(name), "j");
  // A Mac extra chosen directly stays.
  writeFile(dir.file(QStringLiteral(".DS_Store")), "chosen");
  CreateOptions options = plainOptions();
  options.leaveOutJunk = true;
  Job job;
  const QString archive = dir.file(QStringLiteral("j.zip"));
  // The .DS_Store beside the tree is an input of its own, so leaving out extras must not touch it,
  // while the one inside the tree goes.
  engine().create(archive, ArchiveFormat::zip, {tree, dir.file(QStringLiteral(".DS_Store"))}, options, job);
  QStringList files;
  // Folders are passed over, because a folder such as sub/deep may stay behind once its only file
  // is left out.
  for (const ArchiveEntry& e : engine().list(zipRef(archive), job))
    if (!e.isDirectory) files << e.path;
  files.sort();
  EXPECT_EQ(files, (QStringList{".DS_Store", "Tree/a._b.txt", "Tree/keep.txt", "Tree/sub/__MACOSX_notes.txt",
                                "Tree/x.DS_Store"}));
}

TEST(InfoZipCreate, ALinkLoopOrALinkToAPrivateFolderStaysALink) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("private/secret.txt")), "secret");
  const QString tree = dir.file(QStringLiteral("Tree"));
  writeFile(tree + QStringLiteral("/f.txt"), "f");
  // "." in Tree leads to Tree itself, so following it would give self/self/self and so on.
  makeLink(QStringLiteral("."), tree + QStringLiteral("/self"));
  // An absolute link to a folder outside the tree. Following it would pack secret.txt, which
  // nobody chose.
  makeLink(dir.file(QStringLiteral("private")), tree + QStringLiteral("/private"));
  Job job;
  // Should zip ever follow the loop, the job is stopped rather than waiting
  // for ever.
  std::atomic<bool> done{false};
  // 1200 waits of 100 ms give create about two minutes before the job is cancelled. The loop looks
  // at `done` between waits, so the thread ends within about 100 ms once create has returned.
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done) job.cancel();
  });
  const QString archive = dir.file(QStringLiteral("l.zip"));
  try {
    engine().create(archive, ArchiveFormat::zip, {tree}, plainOptions(), job);
  } catch (...) {
    // The thread has to be joined before the exception leaves this scope: destroying a std::thread
    // that is still joinable ends the whole program.
    done = true;
    watchdog.join();
    throw;
  }
  done = true;
  watchdog.join();
  // A cancelled job means that the watchdog had to step in, so the listing below would prove
  // nothing.
  ASSERT_FALSE(job.isCancelled());
  const auto entries = engine().list(zipRef(archive), job);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/self"))->isSymlink);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/private"))->isSymlink);
  // The link is in the archive, but what lies behind it is not.
  EXPECT_FALSE(findEntry(entries, QStringLiteral("Tree/private/secret.txt")));
}

// "*.z*" matches the numbered parts as well as the .zip. Sorted by name, .z01 and .z02 come before
// .zip, because digits sort before letters.
QStringList zipFilesIn(const QString& folder) {
  return QDir(folder).entryList({QStringLiteral("*.z*")}, QDir::Files | QDir::Hidden, QDir::Name);
}

TEST(InfoZipCreate, SplitsIntoPartsNamedAfterTheTarget) {
  // `twoFolders` adds an input from a second folder, so that splitting is also tried with inputs
  // that share no parent.
  struct Case {
    const char* name;
    bool twoFolders;
  };
  for (const Case& c : {Case{"one", false}, Case{"two", true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Random bytes at level 0 do not shrink. 2,500,000 bytes in parts of 1 MB fill two parts and
    // some of a third, which gives Set.z01, Set.z02 and Set.zip.
    writeFile(dir.file(QStringLiteral("a/big.bin")), randomBytes(2'500'000));
    writeFile(dir.file(QStringLiteral("b/small.txt")), "small");
    QStringList inputs = {dir.file(QStringLiteral("a/big.bin"))};
    if (c.twoFolders) inputs << dir.file(QStringLiteral("b/small.txt"));
    const QString out = dir.file(QStringLiteral("out"));
    QDir().mkpath(out);
    CreateOptions options = plainOptions(0);
    options.splitMB = 1;
    Job job;
    engine().create(out + QStringLiteral("/Set.zip"), ArchiveFormat::zip, inputs, options, job);
    EXPECT_EQ(zipFilesIn(out), (QStringList{"Set.z01", "Set.z02", "Set.zip"}));
    // The set reads as one archive holding the inputs (7-Zip follows the
    // parts from the .zip).
    const auto tested = test::runTool(QStringLiteral("/usr/bin/7zz"), {"t", out + "/Set.zip"});
    EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
    const auto listed = test::runTool(QStringLiteral("/usr/bin/7zz"), {"l", "-ba", "-slt", out + "/Set.zip"});
    EXPECT_TRUE(listed.text().contains(QStringLiteral("Path = big.bin")));
    // Compared with the flag rather than just expected, so small.txt must also be absent when it
    // was not an input.
    EXPECT_EQ(listed.text().contains(QStringLiteral("Path = small.txt")), c.twoFolders);
    const auto content =
        test::runTool(QStringLiteral("/usr/bin/7zz"), {"e", "-so", out + "/Set.zip", "big.bin"});
    // This relies on randomBytes giving the same bytes for the same size, since the input is made
    // afresh for the comparison.
    EXPECT_EQ(content.out, randomBytes(2'500'000));
    // Nothing else is left beside the parts.
    EXPECT_EQ(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).size(), 3);
  }
}

// ---- Passwords -----------------------------------------------------------------

class InfoZipPasswords : public ::testing::Test {
protected:
  // Runs before each test of the fixture, so each starts with its own encrypted archive. The
  // password has a space and letters outside ASCII, so it also shows that the text reaches zip and
  // unzip in the same encoding.
  void SetUp() override {
    tree = makeTree(dir.path());
    CreateOptions options = plainOptions();
    options.password = QStringLiteral("pässwörd 1");
    engine().create(archive(), ArchiveFormat::zip, {tree}, options, job);
  }
  QString archive() const { return dir.file(QStringLiteral("enc.zip")); }
  // Declared first and so destroyed last, after the members that are used with it.
  TempDir dir;
  QString tree;
  Job job;
};

TEST_F(InfoZipPasswords, TheRightPasswordOpensEverything) {
  const ArchiveRef ref = zipRef(archive(), QStringLiteral("pässwörd 1"));
  const auto entries = engine().list(ref, job);
  // The listing must tell that an entry is encrypted, so that a caller can ask for the password
  // before reading.
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/a"))->encrypted);
  engine().test(ref, job);
  // "-d" is at once an awkward name and its own content, so the password and the name handling are
  // tried together.
  EXPECT_EQ(engine().readEntry(ref, *findEntry(entries, QStringLiteral("Tree/-d")), job), QByteArray("-d"));
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(ref, std::nullopt, out, job);
  EXPECT_EQ(readFile(out + QStringLiteral("/Tree/sub/deeper/leaf.txt")), "leaf");
  EXPECT_TRUE(isLink(out + QStringLiteral("/Tree/link")));
}

// A wrong ZipCrypto password passes the check byte of an entry once in 256
// tries (unzip then writes garbage and reports a damaged entry), so these
// cases use an archive made once by zip whose check bytes refuse every
// password tried here.
TEST(InfoZipWrongPasswords, WrongAndMissingPasswordsAreToldApart) {
  TempDir dir;
  Job job;
  const QString fixture = dir.file(QStringLiteral("enc.zip"));
  // The test works on a copy, which leaves the fixture itself alone. Without the copy the rest
  // would fail for the wrong reason, hence the assertion.
  ASSERT_TRUE(QFile::copy(dataDir() + QStringLiteral("/zipcrypto-mixed.zip"), fixture));
  // Reading with the right password first shows that the archive is sound, so the failures below
  // come from the passwords.
  EXPECT_EQ(engine().readEntry(zipRef(fixture, QStringLiteral("pässwörd 1")),
                               ArchiveEntry(QStringLiteral("Tree/-d")), job),
            QByteArray("-d"));
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  const ArchiveEntry a(QStringLiteral("Tree/a"));
  struct Case {
    const char* name;
    std::optional<QString> password;
    K kind;
  };
  // A password that was given and refused is wrong, while a missing or an empty one means that a
  // password is needed. The empty case is a set optional holding an empty string, so testing the
  // optional alone would not tell it from a real password.
  for (const Case& c :
       {Case{"wrong", QStringLiteral("nope"), K::wrongPassword},
        Case{"missing", std::nullopt, K::needsPassword}, Case{"empty", QString(), K::needsPassword}}) {
    SCOPED_TRACE(c.name);
    const ArchiveRef ref = zipRef(fixture, c.password);
    // The four calls take different ways through the engine and must all come to the same kind.
    EXPECT_EQ(errorKindOf([&] { engine().test(ref, job); }), c.kind);
    EXPECT_EQ(errorKindOf([&] { engine().readEntry(ref, a, job); }), c.kind);
    // The archive holds unencrypted folders as well: unzip ends with 1 here.
    EXPECT_EQ(errorKindOf([&] { engine().extract(ref, std::nullopt, out, job); }), c.kind);
    EXPECT_EQ(errorKindOf([&] { engine().extract(ref, std::vector<ArchiveEntry>{a}, out, job); }), c.kind);
  }
  // The three cases share one destination. The unencrypted folders may have been made there, so
  // the check counts files and not folders: no failed attempt may leave one.
  QStringList files;
  for (const QString& f : filesBelow(out))
    if (QFileInfo(out + '/' + f).isFile()) files << f;
  EXPECT_TRUE(files.isEmpty()) << files.join(',').toStdString();
}

TEST_F(InfoZipPasswords, AddedEntriesAreEncryptedWithTheOptionsPassword) {
  writeFile(dir.file(QStringLiteral("more.txt")), "more");
  CreateOptions options = plainOptions();
  options.password = QStringLiteral("other");
  const QString out = dir.file(QStringLiteral("edited.zip"));
  // The archive is opened without its own password, since adding entries does not need the old
  // ones decrypted. A true result means that the engine did the edit itself.
  ASSERT_TRUE(engine().edit(zipRef(archive()),
                            {EditOp::add({dir.file(QStringLiteral("more.txt"))}, QString())}, out, options,
                            job));
  const auto entries = engine().list(zipRef(out), job);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("more.txt"))->encrypted);
  // The added entry opens with "other", though the entries around it were encrypted with a
  // different password. ZIP encrypts each entry on its own.
  EXPECT_EQ(
      engine().readEntry(zipRef(out, QStringLiteral("other")), ArchiveEntry(QStringLiteral("more.txt")), job),
      QByteArray("more"));
}

// zip and unzip read at most 80 bytes at their prompt, and the answer ends
// at a line break: such passwords are refused rather than cut short.
TEST(InfoZipPasswordLimits, PasswordsTheTerminalCannotCarryAreRefused) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("f.txt")), "x");
  Job job;
  struct Case {
    const char* name;
    QString password;
    bool taken;
  };
  // The limit counts bytes, not letters. U+00E9 takes two bytes in UTF-8, so 40 of them make
  // exactly 80 and pass, while 41 make 82 and are refused. A line feed or a carriage return would
  // end the answer early at the prompt.
  const std::vector<Case> cases = {
      {"80 bytes", QString(80, 'A'), true},
      {"80 bytes of two-byte letters", QString(40, QChar(0xE9)), true},
      {"81 bytes", QString(81, 'A'), false},
      {"41 two-byte letters", QString(41, QChar(0xE9)), false},
      {"line feed", QStringLiteral("line\nbreak"), false},
      {"carriage return", QStringLiteral("line\rbreak"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CreateOptions options = plainOptions();
    options.password = c.password;
    const QString archive = dir.file(QString::fromUtf8(c.name) + QStringLiteral(".zip"));
    // A password that is taken must also open the entry again, which shows that neither program
    // cut it short.
    if (c.taken) {
      engine().create(archive, ArchiveFormat::zip, {dir.file(QStringLiteral("f.txt"))}, options, job);
      EXPECT_EQ(engine().readEntry(zipRef(archive, c.password), ArchiveEntry(QStringLiteral("f.txt")), job),
                "x");
    } else {
      EXPECT_EQ(errorKindOf([&] {
                  engine().create(archive, ArchiveFormat::zip, {dir.file(QStringLiteral("f.txt"))}, options,
                                  job);
                }),
                K::unsupported);
      // The refusal comes before zip has written anything.
      EXPECT_FALSE(QFileInfo::exists(archive));
      // Reading is refused in the same way. The archive used here is the one made by the first
      // case, so that case has to stay ahead of the refused ones.
      EXPECT_EQ(errorKindOf([&] {
                  engine().readEntry(zipRef(dir.file(QStringLiteral("80 bytes.zip")), c.password),
                                     ArchiveEntry(QStringLiteral("f.txt")), job);
                }),
                K::unsupported);
    }
  }
}

TEST(InfoZipAes, AesEntriesAreUnsupported) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/f.txt")), "x");
  // 7zz makes the archive, since the engine has no way to write AES entries.
  const auto made =
      test::runTool(QStringLiteral("/usr/bin/7zz"),
                    {"a", "-tzip", "-mem=AES256", "-psecret", dir.file("aes.zip"), dir.file("in/f.txt")});
  ASSERT_EQ(made.status, 0) << made.err.toStdString();
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  Job job;
  const QString aes = QStringLiteral("unzip cannot open AES-256 ZIPs. Use libarchive or 7-Zip.");
  // Once without a password and once with the right one. Both must give the same text, because
  // asking for a password, or calling the right one wrong, would send the user in a circle.
  for (const std::optional<QString>& password :
       {std::optional<QString>(), std::optional<QString>(QStringLiteral("secret"))}) {
    SCOPED_TRACE(password.value_or("none").toStdString());
    const ArchiveRef ref = zipRef(dir.file(QStringLiteral("aes.zip")), password);
    EXPECT_EQ(errorTextOf([&] { engine().test(ref, job); }), aes);
    EXPECT_EQ(errorTextOf([&] { engine().extract(ref, std::nullopt, out, job); }), aes);
    // The entry is built from its path alone, so the engine gets no hint from it that AES is in
    // use.
    EXPECT_EQ(errorTextOf([&] { engine().readEntry(ref, ArchiveEntry(QStringLiteral("f.txt")), job); }), aes);
  }
}

// unzip ends with 81 for a method it lacks as for AES, and says the same
// "need PK compat." for both: the text names the method, never AES.
TEST(InfoZipAes, AMethodUnzipLacksIsToldAsThatMethod) {
  TempDir dir;
  // Python's zipfile writes LZMA; a stored ZIP with its method fields
  // (local header and directory) set to 77 stands for a method nobody knows.
  const char* maker =
      "import struct, sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_LZMA) as z:\n"
      "    z.writestr('a.txt', 'hello world\\n' * 100)\n"
      "    z.writestr('b.txt', 'second\\n')\n"
      "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_STORED) as z:\n"
      "    z.writestr('a.txt', 'hello world\\n')\n"
      "d = bytearray(open(sys.argv[2], 'rb').read())\n"
      "for sig, at in ((b'PK\\x03\\x04', 8), (b'PK\\x01\\x02', 10)):\n"
      "    i = d.find(sig)\n"
      "    struct.pack_into('<H', d, i + at, 77)\n"
      "open(sys.argv[2], 'wb').write(d)\n";
  // After -c and the script come its own arguments, so the two paths are sys.argv[1] and
  // sys.argv[2]. The script writes 77 at offset 8 of the local header and at offset 10 of the
  // directory record, where ZIP keeps the method. Both have to agree, or the archive would be
  // damaged rather than merely unsupported.
  const auto made = test::runTool(QStringLiteral("/usr/bin/python3"),
                                  {"-c", maker, dir.file("lzma.zip"), dir.file("m77.zip")});
  ASSERT_EQ(made.status, 0) << made.err.toStdString();
  // An archive and the full message that it must lead to. A known method is told by name and
  // number, an unknown one by its number alone.
  const struct {
    const char* archive;
    const char* told;
  } cases[] = {
      {"lzma.zip",
       "unzip cannot unpack “a.txt”: it is compressed with LZMA (compression method 14), which this unzip "
       "does not have. Use libarchive or 7-Zip."},
      {"m77.zip",
       "unzip cannot unpack “a.txt”: its compression method (77) is none that unzip knows. Use libarchive or "
       "7-Zip."},
  };
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  Job job;
  // The first archive has two LZMA entries, and the message names a.txt, the first of them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    const ArchiveRef ref = zipRef(dir.file(QString::fromUtf8(c.archive)), std::nullopt);
    const QString told = QString::fromUtf8(c.told);
    EXPECT_EQ(errorTextOf([&] { engine().test(ref, job); }), told);
    EXPECT_EQ(errorTextOf([&] { engine().extract(ref, std::nullopt, out, job); }), told);
    EXPECT_EQ(errorTextOf([&] { engine().readEntry(ref, ArchiveEntry(QStringLiteral("a.txt")), job); }),
              told);
    // The text was compared above. The kind has to be right as well, because callers tell errors
    // apart by it.
    EXPECT_EQ(errorKindOf([&] { engine().test(ref, job); }), K::unsupported);
  }
}

TEST(InfoZipFailures, UnzipsMessagesAndStatusesAreClassified) {
  // What a finished unzip run leaves behind: its status, both streams and whether it ended at the
  // password prompt. No program is run here, so outcomes that are hard to bring about can be tried
  // too.
  struct Case {
    const char* name;
    int status;
    const char* err;
    const char* out;
    std::optional<QString> password;
    bool endedAtPrompt;
    K kind;
  };
  // The same status can mean different things. 82 is a wrong password if one was given, and a
  // missing one if it was unset or empty. Status 1 says little by itself, so the text decides:
  // "incorrect password" points to the password and method 99 to AES. The quiet rows have no text,
  // so there the status must be enough. A bad CRC without a password is plain damage.
  const std::vector<Case> cases = {
      {"aes, quiet", 81, "", "", std::nullopt, false, K::unsupported},
      {"aes, told", 81, "   skipping: a b.txt                 need PK compat. v5.1 (can do v4.6)\n", "", "pw",
       false, K::unsupported},
      {"method 99", 1, "   skipping: x   unsupported compression method 99\n", "", std::nullopt, false,
       K::unsupported},
      {"bad password, quiet", 82, "", "", QStringLiteral("pw"), false, K::wrongPassword},
      {"no password, quiet", 82, "", "", std::nullopt, false, K::needsPassword},
      {"empty password", 82, "", "", QString(), false, K::needsPassword},
      {"mixed archive", 1, "   skipping: a b.txt                 incorrect password\n", "Archive:  enc.zip\n",
       QStringLiteral("pw"), false, K::wrongPassword},
      {"test summary", 1, "",
       "No errors detected in enc.zip for the 1 file tested.\n3 files skipped because of incorrect "
       "password.\n",
       std::nullopt, false, K::needsPassword},
      {"refused at the terminal", 143, "[enc.zip] a password: password incorrect--reenter: ", "",
       QStringLiteral("pw"), true, K::wrongPassword},
      {"damaged", 2, "", "a b.txt                 bad CRC 7bf2912b  (should be 363a3020)\n", std::nullopt,
       false, K::failed},
      {"not a zip", 9,
       "  End-of-central-directory signature not found.  Either this file is not\n  a zipfile, or it "
       "constitutes one "
       "disk of a multi-part archive.\n",
       "Archive:  junk.zip\n", std::nullopt, false, K::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Run::Output output;
    output.status = c.status;
    output.err = QString::fromUtf8(c.err);
    output.out = c.out;
    output.endedAtPrompt = c.endedAtPrompt;
    // unzipFailure returns the error instead of throwing it. Only the password of the reference
    // varies between the rows, and /x.zip need not exist.
    EXPECT_EQ(InfoZipEngine::unzipFailure(output, zipRef(QStringLiteral("/x.zip"), c.password)).kind(),
              c.kind);
  }
}

// ---- Changing ----------------------------------------------------------------

class InfoZipEdit : public ::testing::Test {
protected:
  // Each test edits a freshly made archive of the awkward tree, without encryption.
  void SetUp() override {
    tree = makeTree(dir.path());
    engine().create(archive(), ArchiveFormat::zip, {tree}, plainOptions(), job);
  }
  QString archive() const { return dir.file(QStringLiteral("t.zip")); }
  // Applies the edits and gives the sorted paths of the result. The output goes to another file,
  // so archive() stays as it was and one test can call this several times from the same start.
  QStringList pathsAfter(const std::vector<EditOp>& ops, const QString& outName = QStringLiteral("out.zip"),
                         const CreateOptions& options = plainOptions()) {
    const QString out = dir.file(outName);
    // An expectation rather than an assertion, because ASSERT cannot be used in a function that
    // returns a value.
    EXPECT_TRUE(engine().edit(zipRef(archive()), ops, out, options, job));
    QStringList paths = pathsOf(engine().list(zipRef(out), job));
    paths.sort();
    return paths;
  }
  TempDir dir;
  QString tree;
  Job job;
};

TEST_F(InfoZipEdit, DeleteTakesExactlyTheNamedEntries) {
  // The paths are taken from the listing and not written out, so the test still holds when
  // makeTree changes.
  QStringList before = pathsOf(engine().list(zipRef(archive()), job));
  before.sort();
  // `deleted` is what the edit is given, and `gone` is which listed paths must be missing
  // afterwards.
  struct Case {
    QStringList deleted;
    QStringList gone;
  };
  // Removing "Tree/sub" takes everything below it, the link included. A name that is not there and
  // an empty list change nothing, and the edit still has to succeed and write its output.
  const std::vector<Case> cases = {
      {{"Tree/a"}, {"Tree/a"}},
      // zip -d once took "-T" as its test switch.
      {{"Tree/-T"}, {"Tree/-T"}},
      {{"Tree/star*.txt", "Tree/q?.txt", "Tree/br[1].txt"},
       {"Tree/br[1].txt", "Tree/q?.txt", "Tree/star*.txt"}},
      // The raw name goes to zip; the listing shows it in normal form.
      {{"Tree/back\\slash", "Tree/-d"}, {"Tree/-d", "Tree/back/slash"}},
      {{"Tree/sub"},
       {"Tree/sub", "Tree/sub/deeper", "Tree/sub/deeper/leaf.txt", "Tree/sub/inner.txt", "Tree/sub/loop"}},
      {{"Tree/not here"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted.join(',').toStdString());
    QStringList expected = before;
    // Taking paths out keeps the order of the rest, so the expected list stays sorted.
    for (const QString& g : c.gone) expected.removeAll(g);
    EXPECT_EQ(pathsAfter({EditOp::remove(c.deleted)}), expected);
  }
}

// zip drops a leading "./" or "/" from the names it is given: each entry
// is named to it as the archive stores it, whatever path the listing shows.
TEST(InfoZipStoredNames, DeleteTakesEntriesStoredWithLeadingDotsAndSlashes) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("odd.zip"));
  // ZipBuilder stores the names just as given here, which zip itself would not do.
  ZipBuilder()
      .file("./a.txt", "a")
      .file("/abs.txt", "abs")
      .file(".//x.txt", "x")
      .file("a/./b.txt", "b")
      .folder("./d/")
      .file("./d/in.txt", "in")
      .file("keep.txt", "keep")
      .write(archive);
  Job job;
  // `deleted` uses the listed paths, without leading dots and slashes, so the engine has to find
  // the stored name behind each.
  struct Case {
    QStringList deleted;
    QStringList left;
  };
  // "d" is stored as "./d/" and its child as "./d/in.txt", so both must go for the one path.
  // "a/b.txt" is stored with the dot in the middle, as "a/./b.txt".
  const Case cases[] = {
      {{"a.txt"}, {"a/b.txt", "abs.txt", "d", "d/in.txt", "keep.txt", "x.txt"}},
      {{"abs.txt", "x.txt"}, {"a.txt", "a/b.txt", "d", "d/in.txt", "keep.txt"}},
      {{"a/b.txt"}, {"a.txt", "abs.txt", "d", "d/in.txt", "keep.txt", "x.txt"}},
      {{"d"}, {"a.txt", "a/b.txt", "abs.txt", "keep.txt", "x.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deleted.join(',').toStdString());
    const QString out = dir.file(QStringLiteral("out.zip"));
    // The odd archive is only read, so each case starts from the same eight names less nothing,
    // while out.zip is written anew.
    ASSERT_TRUE(engine().edit(zipRef(archive), {EditOp::remove(c.deleted)}, out, plainOptions(), job));
    QStringList left = pathsOf(engine().list(zipRef(out), job));
    left.sort();
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(InfoZipEdit, DeletingEverythingLeavesAnEmptyArchive) {
  // "Tree" is the only top folder, so removing it takes every entry. The output must still be an
  // archive that can be listed.
  EXPECT_TRUE(pathsAfter({EditOp::remove({QStringLiteral("Tree")})}).isEmpty());
}

TEST_F(InfoZipEdit, NewFolderAndAddsIntoAFolderKeepLinks) {
  // The material to be added lies outside the tree, and the end of the test checks that it is left
  // alone.
  const QString more = dir.file(QStringLiteral("more"));
  writeFile(more + QStringLiteral("/Photos/p.txt"), "p");
  writeFile(more + QStringLiteral("/Photos/.DS_Store"), "junk");
  makeLink(QStringLiteral("p.txt"), more + QStringLiteral("/Photos/plink"));
  makeLink(QStringLiteral(".."), more + QStringLiteral("/Photos/loop"));
  writeFile(more + QStringLiteral("/-Report.pdf"), "r");
  CreateOptions leaveOut = plainOptions();
  leaveOut.leaveOutJunk = true;
  // Three edits in one call: an empty folder whose last part starts with "-", two inputs placed
  // under docs/2024, and the same folder once more at the top, which is what the empty QString
  // asks for.
  const QStringList paths =
      pathsAfter({EditOp::newFolder(QStringLiteral("new/-dir")),
                  EditOp::add({more + QStringLiteral("/Photos"), more + QStringLiteral("/-Report.pdf")},
                              QStringLiteral("docs/2024")),
                  EditOp::add({more + QStringLiteral("/Photos")}, QString())},
                 QStringLiteral("out.zip"), leaveOut);
  for (const char* p :
       {"new/-dir", "docs/2024/Photos", "docs/2024/Photos/p.txt", "docs/2024/Photos/plink",
        "docs/2024/Photos/loop", "docs/2024/-Report.pdf", "Photos/p.txt", "Photos/plink", "Tree/a"})
    EXPECT_TRUE(paths.contains(QString::fromUtf8(p))) << p;
  // Leaving out Mac extras has to work for added entries as well as for newly made archives.
  EXPECT_FALSE(paths.contains(QStringLiteral("docs/2024/Photos/.DS_Store")));
  const auto entries = engine().list(zipRef(dir.file(QStringLiteral("out.zip"))), job);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("new/-dir"))->isDirectory);
  // The links must go in as links. "loop" leads to the parent of Photos, so following it would
  // pack the folder into itself.
  EXPECT_TRUE(findEntry(entries, QStringLiteral("docs/2024/Photos/plink"))->isSymlink);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("docs/2024/Photos/loop"))->isSymlink);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Photos/loop"))->isSymlink);
  EXPECT_EQ(engine().readEntry(zipRef(dir.file(QStringLiteral("out.zip"))),
                               ArchiveEntry(QStringLiteral("docs/2024/-Report.pdf")), job),
            QByteArray("r"));
  // The user's files are untouched and no stage is left behind.
  EXPECT_EQ(readFile(more + QStringLiteral("/Photos/p.txt")), "p");
  // The original link is still a link, so adding did not replace it with a copy of its target.
  EXPECT_TRUE(isLink(more + QStringLiteral("/Photos/plink")));
}

TEST_F(InfoZipEdit, AnOutputWithoutExtensionIsWrittenAtItsOwnName) {
  const QStringList paths =
      pathsAfter({EditOp::remove({QStringLiteral("Tree/a")})}, QStringLiteral(".edit-out"));
  EXPECT_FALSE(paths.contains(QStringLiteral("Tree/a")));
  EXPECT_TRUE(paths.contains(QStringLiteral("Tree/ab")));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral(".edit-out.zip"))));
}

TEST_F(InfoZipEdit, RenamesAndSplitArchivesAreLeftToARebuild) {
  const QString out = dir.file(QStringLiteral("out.zip"));
  // A false result tells the caller to rebuild the archive instead. One rename is enough to turn
  // down the whole list, so the removal beside it is not done halfway.
  EXPECT_FALSE(engine().edit(zipRef(archive()),
                             {EditOp::remove({QStringLiteral("Tree/a")}),
                              EditOp::rename(QStringLiteral("Tree/sub"), QStringLiteral("Tree/moved"))},
                             out, plainOptions(), job));
  // The volume list alone marks the archive as split. The .z01 named here is not made in this
  // test, so the engine has to decide from the reference before it opens any part.
  ArchiveRef split = zipRef(archive());
  split.volumes = {dir.file(QStringLiteral("t.z01")), archive()};
  EXPECT_FALSE(engine().edit(split, {EditOp::remove({QStringLiteral("Tree/a")})}, out, plainOptions(), job));
  // Neither refused edit has written an output that could be taken for a result.
  EXPECT_FALSE(QFileInfo::exists(out));
}

// ---- Secrets never on a command line -------------------------------------------

TEST(InfoZipSecrets, NoArgumentVectorHoldsThePassword) {
  TempDir dir;
  // 24 million random bytes packed at level 9 keep zip and unzip running long enough for a watcher
  // of running programs to see them.
  writeFile(dir.file(QStringLiteral("in/big.bin")), randomBytes(24'000'000));
  writeFile(dir.file(QStringLiteral("in/small.txt")), "small");
  const QString password = QStringLiteral("Zz-very-secret-9137");
  CreateOptions options = plainOptions(9);
  options.password = password;
  Job job;
  // Started before the first engine call and told which programs to look for, so that it covers
  // making, testing, unpacking and reading.
  ArgvWatcher watcher(password.toUtf8(), {"/usr/bin/zip", "/usr/bin/unzip"});
  const QString archive = dir.file(QStringLiteral("s.zip"));
  engine().create(archive, ArchiveFormat::zip, {dir.file(QStringLiteral("in"))}, options, job);
  const ArchiveRef ref = zipRef(archive, password);
  engine().test(ref, job);
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(ref, std::nullopt, out, job);
  EXPECT_EQ(engine().readEntry(ref, ArchiveEntry(QStringLiteral("in/small.txt")), job), QByteArray("small"));
  // The watcher is stopped before its findings are read.
  watcher.stop();
  // Without this check the next one would also pass if the watcher had not caught a single run.
  EXPECT_GT(watcher.programSeen(), 0);
  EXPECT_FALSE(watcher.sawSecret());
  // The full size shows that the watched runs did their work and did not fail early.
  EXPECT_EQ(readFile(out + QStringLiteral("/in/big.bin")).size(), 24'000'000);
}

TEST(InfoZipAvailability, NeedsBothPrograms) {
  EXPECT_TRUE(engine().isAvailable());
  EXPECT_EQ(engine().location(), QStringLiteral("/usr/bin/zip, /usr/bin/unzip"));
  // zip is really there and only unzip is missing, which must be enough to make the engine
  // unavailable and leave its location unset.
  const InfoZipEngine missing(ToolInfo{}, QStringLiteral("/usr/bin/zip"),
                              QStringLiteral("/nonexistent/unzip"));
  EXPECT_FALSE(missing.isAvailable());
  EXPECT_FALSE(missing.location());
  for (ArchiveFormat f : {ArchiveFormat::zip, ArchiveFormat::sevenZip, ArchiveFormat::tar}) {
    // All four abilities are tied to the one format, so the other formats are checked for a plain
    // no and not just left out.
    const bool zip = f == ArchiveFormat::zip;
    EXPECT_EQ(engine().canRead(f), zip);
    EXPECT_EQ(engine().canWrite(f), zip);
    EXPECT_EQ(engine().canEncrypt(f), zip);
    EXPECT_EQ(engine().canSplit(f), zip);
  }
}

}  // namespace
}  // namespace tarnwell
