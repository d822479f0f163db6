/*
 * Checks a 7-Zip engine at three levels: parsing saved tool output, building argument lists, and
 * running the real program on archives in a temporary folder. The tests with real archives follow
 * one path: files are written, create packs them, refTo wraps the archive with its format and
 * password, and list, test, extract, readEntry or edit work on that reference. Errors are compared
 * by their kind, because unsupported, failed, needsPassword and wrongPassword mean different
 * things to a caller. Tests that change the program's path build engines of their own and put the
 * shared preferences back at the end.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "BsdtarSevenZipTestSupport.h"
#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/SevenZipEngine.h"
#include "model/ArchiveError.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"

namespace tarnwell {
namespace {

using namespace test;
using namespace test::cli;
using F = ArchiveFormat;

// Saved tool outputs are read from here, so what the parser tests expect does not depend on the
// 7-Zip that is installed.
QString dataDir() {
  return engineDataDir(QStringLiteral("7zz"));
}
// Tests share what this returns. A test that resets the cached program path constructs its own
// SevenZipEngine instead, so that the resets stay away from this one.
const SevenZipEngine& engine() {
  return defaultEngine<SevenZipEngine>();
}

// Takes its list by value, so a temporary can be passed and the caller's list keeps its order.
// Used where the order of entries is no part of what is tested.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

// Drops folders but keeps links. QFileInfo::isDir follows a link, so without the isSymLink check a
// link to a folder would vanish from the result. With Tree and Tree/a below the folder, only
// Tree/a comes back.
QStringList filesOnly(const QString& folder) {
  QStringList files;
  for (const QString& f : filesBelow(folder))
    if (!QFileInfo(folder + '/' + f).isDir() || QFileInfo(folder + '/' + f).isSymLink()) files << f;
  return files;
}

// ---- The listing, as the real tool prints it ---------------------------------

struct Expected {
  // UTF-8 text, decoded with fromUtf8 before the comparison, so names such as "ünï.txt" can stand
  // in the table as they are.
  const char* path;
  bool dir;
  bool link;
  // No value is not the same as 0: folders expect no size, while an empty file expects 0.
  std::optional<qint64> size;
  // No value where the tool prints none, as for later members of a solid block. A hard link in a
  // TAR expects a real 0.
  std::optional<qint64> packed;
  bool encrypted;
  const char* modified;  // ISO local time, or nullptr for none
};

struct ListingCase {
  // A file name inside dataDir(), holding the text of one listing.
  const char* fixture;
  F format;
  // Handed to the parser only as text, so no such file has to exist. It matters for one-file
  // formats: "/x/notes.txt.xz" gives the entry name "notes.txt".
  const char* archive;
  std::vector<Expected> entries;
};

class SevenZipListing : public ::testing::TestWithParam<ListingCase> {};

// Parses one saved listing and compares it field by field with the table, in the order of the
// listing. An entry that is right but in another place fails too.
TEST_P(SevenZipListing, GivesTheEntriesOfTheRealToolsBlocks) {
  const ListingCase& c = GetParam();
  const auto entries = SevenZipEngine::parseListing(readFile(dataDir() + '/' + c.fixture), c.format,
                                                    QString::fromUtf8(c.archive));
  // This has to stop the test, since the loop runs over the parsed entries and uses the same index
  // for the expected ones. The joined paths in the message show which entry is extra or lacking.
  ASSERT_EQ(entries.size(), c.entries.size()) << pathsOf(entries).join('|').toStdString();
  for (size_t i = 0; i < entries.size(); ++i) {
    const Expected& x = c.entries[i];
    const ArchiveEntry& e = entries[i];
    SCOPED_TRACE(x.path);
    EXPECT_EQ(e.path, QString::fromUtf8(x.path));
    EXPECT_EQ(e.isDirectory, x.dir);
    EXPECT_EQ(e.isSymlink, x.link);
    EXPECT_EQ(e.size, x.size);
    EXPECT_EQ(e.packed, x.packed);
    EXPECT_EQ(e.encrypted, x.encrypted);
    // The text parser gives an entry neither an index nor the synthesized mark. Each entry here
    // stands for a block the tool printed.
    EXPECT_FALSE(e.index);
    EXPECT_FALSE(e.synthesized);
    // Where the table holds nullptr the entry must have no time at all, so an invalid or zero date
    // in its place would fail.
    if (x.modified)
      EXPECT_EQ(e.modified, local(x.modified));
    else
      EXPECT_FALSE(e.modified);
  }
}

// The fixtures differ in how they tell the same facts. In the solid 7z the first file, "in/a = b",
// carries 30 packed bytes and the files after it carry none, whereas in the plain ZIP each file
// has its own number. In the encrypted ZIP the file is marked encrypted but its folder is not. A
// time with nanoseconds is expected cut to whole seconds.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, SevenZipListing,
    ::testing::Values(
        // Solid members print an empty "Packed Size"; "a = b" splits at the
        // first " = " only.
        ListingCase{"7z-solid.txt",
                    F::sevenZip,
                    "/x/s.7z",
                    {
                        {"in", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/docs", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/sub", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/a = b", false, false, 2, 30, false, "2019-03-03T00:00:00"},
                        {"in/docs/r.txt", false, false, 2, std::nullopt, false, "2014-08-14T10:00:00"},
                        {"in/hard", false, false, 2, std::nullopt, false, "2014-08-14T10:00:00"},
                        {"in/link", false, true, 11, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/my file.txt", false, false, 6, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/sub/ünï.txt", false, false, 2, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/tab\there", false, false, 1, std::nullopt, false, "2026-12-19T03:29:18"},
                    }},
        ListingCase{"zip.txt",
                    F::zip,
                    "/x/z.zip",
                    {
                        {"in", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/a = b", false, false, 2, 2, false, "2019-03-03T00:00:00"},
                        {"in/docs", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/docs/r.txt", false, false, 2, 2, false, "2014-08-14T10:00:00"},
                        {"in/hard", false, false, 2, 2, false, "2014-08-14T10:00:00"},
                        {"in/link", false, true, 11, 11, false, "2026-12-19T03:29:18"},
                        {"in/my file.txt", false, false, 6, 6, false, "2026-12-19T03:29:18"},
                        {"in/sub", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/sub/ünï.txt", false, false, 2, 2, false, "2026-12-19T03:29:18"},
                        {"in/tab\there", false, false, 1, 1, false, "2026-12-19T03:29:18"},
                    }},
        ListingCase{"zip-encrypted.txt",
                    F::zip,
                    "/x/ze.zip",
                    {
                        {"docs", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"docs/r.txt", false, false, 2, 30, true, "2014-08-14T10:00:00"},
                    }},
        // TAR gives modes, not attributes: a link by its "Symbolic Link".
        ListingCase{"tar.txt",
                    F::tar,
                    "/x/t.tar",
                    {
                        {"in", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/a = b", false, false, 2, 512, false, "2019-03-03T00:00:00"},
                        {"in/link", false, true, 11, 0, false, "2026-12-19T03:29:18"},
                        {"in/sub", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/hard", false, false, 2, 512, false, "2014-08-14T10:00:00"},
                        {"in/my file.txt", false, false, 6, 512, false, "2026-12-19T03:29:18"},
                        {"in/docs", true, false, std::nullopt, std::nullopt, false, "2026-12-19T03:29:18"},
                        {"in/tab\there", false, false, 1, 512, false, "2026-12-19T03:29:18"},
                        // A hard link: TAR stores no data for it.
                        {"in/docs/r.txt", false, false, 0, 0, false, "2014-08-14T10:00:00"},
                        // Nanoseconds after the seconds.
                        {"in/sub/ünï.txt", false, false, 2, 512, false, "2026-12-19T03:29:18"},
                    }},
        // FAT-host entries print no permissions: folders by "Folder" and a
        // bare "D".
        ListingCase{"zip-msdos.txt",
                    F::zip,
                    "/x/msdos.zip",
                    {
                        {"abc", false, false, 0, 0, false, "2016-04-03T01:16:32"},
                        {"def", true, false, std::nullopt, std::nullopt, false, "2016-04-03T01:39:31"},
                        {"def/foo", false, false, 0, 0, false, "2016-04-03T01:39:30"},
                        {"ghi", true, false, std::nullopt, std::nullopt, false, "2016-04-03T01:16:44"},
                        {"jkl", true, false, std::nullopt, std::nullopt, false, "2016-04-03T01:40:41"},
                        {"mno", true, false, std::nullopt, std::nullopt, false, "2016-04-03T01:16:44"},
                    }},
        // One-file formats: the archive's name when the block has no path.
        ListingCase{"xz.txt", F::xz, "/x/notes.txt.xz", {{"notes.txt", false, false, 3, 60, false, nullptr}}},
        ListingCase{
            "gz.txt", F::gz, "/x/other.gz", {{"g.txt", false, false, 3, 29, false, "2026-12-19T03:29:38"}}}));

// Covers by hand-written text what the fixtures do not: broken values, a repeated key, a line
// without a separator and a last block that no blank line ends.
TEST(SevenZipListingBlocks, KeysValuesAndFlagsOfABlock) {
  // Blank lines part this into five blocks. The fourth has only a line without " = " and the path
  // "./", which names nothing once the leading "./" is gone, so four entries are left.
  const QByteArray out =
      "Path = a = b\nFolder = +\nSize = 12\nModified = 2021-03-04 05:06:07.1234567\n\n"
      "Path = l\nAttributes = A_ lrwxr-xr-x\nSize = x1\nModified = \n\n"
      "Path = d\nAttributes = D_ drwxr-xr-x\n\n"
      "no separator here\n"
      "Path = ./\n\n"
      "Path = e\nEncrypted = +\nPath = e2\n";
  const auto entries = SevenZipEngine::parseListing(out, F::sevenZip, QStringLiteral("/x/a.7z"));
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].path, QStringLiteral("a = b"));
  EXPECT_TRUE(entries[0].isDirectory);
  // The block says "Size = 12", but it also says it is a folder, and folders report no size.
  EXPECT_FALSE(entries[0].size);
  // The seven digits after the seconds are dropped, leaving 05:06:07.
  EXPECT_EQ(entries[0].modified, local("2021-03-04T05:06:07"));
  // The kind comes from the mode text after the attribute letters: "lrwxr-xr-x" makes a link here,
  // and "drwxr-xr-x" a folder in the next block.
  EXPECT_TRUE(entries[1].isSymlink);
  // "x1" is no number, so the size stays unset. It must not become 0, which would claim an empty
  // file.
  EXPECT_FALSE(entries[1].size);
  EXPECT_FALSE(entries[1].modified);
  EXPECT_TRUE(entries[2].isDirectory);
  // A second "Path" inside one block replaces the first and opens no new entry, so "e" is gone and
  // the Encrypted flag read before it still counts.
  EXPECT_EQ(entries[3].path, QStringLiteral("e2"));
  EXPECT_TRUE(entries[3].encrypted);
  // No path in a format with names: nothing.
  EXPECT_TRUE(SevenZipEngine::parseListing("Size = 3\n\n", F::zip, QStringLiteral("/x/a.zip")).empty());
}

// Whether RAR can be read depends on how the program was built, so it is found out from the
// program's list of formats and not taken for granted.
TEST(SevenZipProbe, DebiansProgramHasNoRarHandler) {
  EXPECT_FALSE(SevenZipEngine::probeListsRar(readFile(dataDir() + QStringLiteral("/probe-debian.txt"))));
  // The same list with the handlers a full 7-Zip carries.
  QByteArray withRar = readFile(dataDir() + QStringLiteral("/probe-debian.txt"));
  // Puts a Rar5 row right below the "Formats:" heading. If the saved text lacked that exact
  // heading, replace would change nothing and the next check would fail.
  withRar.replace("Formats:\n", "Formats:\n ...F....... Rar5     rar r00       R a r ! 1A 07 01 00\n");
  EXPECT_TRUE(SevenZipEngine::probeListsRar(withRar));
  // These two ask the engine itself and not the saved text, so they speak for the program in use.
  EXPECT_FALSE(engine().canRead(F::rar));
  EXPECT_TRUE(engine().canRead(F::arj));
}

// ---- Arguments ---------------------------------------------------------------

TEST(SevenZipArguments, TypeLevelPasswordAndExclusions) {
  // Levels outside 0 to 9 are brought to the nearest end: 12 gives "-mx=9" and -1 gives "-mx=0". A
  // TAR does not compress, so it gets no level switch whatever level is asked for.
  const struct {
    F format;
    int level;
    const char* type;
    const char* levelSwitch;  // nullptr: none
  } cases[] = {
      {F::zip, 12, "-tzip", "-mx=9"}, {F::sevenZip, -1, "-t7z", "-mx=0"}, {F::tar, 5, "-ttar", nullptr},
      {F::gz, 3, "-tgzip", "-mx=3"},  {F::bz2, 9, "-tbzip2", "-mx=9"},    {F::xz, 0, "-txz", "-mx=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const QStringList args = SevenZipEngine::createArguments(c.format, plainOptions(c.level));
    // The type switch comes first, so a case fails if another argument is put before it.
    EXPECT_EQ(args.first(), QString::fromLatin1(c.type));
    // For TAR no "-mx=" of any value may appear, which a search for one exact switch could not
    // show.
    bool anyLevel = false;
    for (const QString& a : args) anyLevel = anyLevel || a.startsWith(QStringLiteral("-mx="));
    if (c.levelSwitch)
      EXPECT_TRUE(args.contains(QString::fromLatin1(c.levelSwitch)));
    else
      EXPECT_FALSE(anyLevel);
    // Wanted for each format. "-snl" stores links as links, "-sae" keeps the archive name exactly
    // as given, the two UTF-8 switches fix the character set of console text and list files, and
    // "-bsp1" sends progress to standard output. Tests further down lean on the first two.
    for (const char* s : {"-bsp1", "-sccUTF-8", "-scsUTF-8", "-snl", "-sae"})
      EXPECT_TRUE(args.contains(QString::fromLatin1(s))) << s;
  }
  CreateOptions secret = plainOptions();
  secret.password = QStringLiteral("pw");
  secret.encryptNames = true;
  QStringList args = SevenZipEngine::createArguments(F::sevenZip, secret);
  // A bare "-p" makes 7-Zip ask for the password, so the arguments show that there is one without
  // showing what it is.
  EXPECT_TRUE(args.contains(QStringLiteral("-p")));
  EXPECT_TRUE(args.contains(QStringLiteral("-mhe=on")));
  // Looks inside each argument, not just for an equal one, so a form such as "-ppw" would be
  // caught as well.
  for (const QString& a : args) EXPECT_FALSE(a.contains(QStringLiteral("pw"))) << a.toStdString();
  // The password stays set. Only the switch that encrypts the names in the header must go.
  secret.encryptNames = false;
  EXPECT_FALSE(SevenZipEngine::createArguments(F::sevenZip, secret).contains(QStringLiteral("-mhe=on")));
  secret.zipEncryption = Prefs::ZipEncryption::zipCrypto;
  // The method for ZIP is spelled out in both cases, so the result does not hang on the tool's
  // default.
  EXPECT_TRUE(SevenZipEngine::createArguments(F::zip, secret).contains(QStringLiteral("-mem=ZipCrypto")));
  secret.zipEncryption = Prefs::ZipEncryption::aes256;
  EXPECT_TRUE(SevenZipEngine::createArguments(F::zip, secret).contains(QStringLiteral("-mem=AES256")));
  // An empty password is none.
  CreateOptions empty = plainOptions();
  // The optional now holds a value, but a null string. Testing only whether the optional is set
  // would wrongly ask for encryption.
  empty.password = QString();
  EXPECT_FALSE(SevenZipEngine::createArguments(F::sevenZip, empty).contains(QStringLiteral("-p")));

  // The options still carry "pw" from above. A TAR cannot hold a password, so this must throw and
  // not quietly make an open archive.
  EXPECT_EQ(errorTextOf([&] { SevenZipEngine::createArguments(F::tar, secret); }),
            F(F::tar).displayName() + QStringLiteral(" archives cannot have a password."));
  EXPECT_EQ(errorTextOf([&] { SevenZipEngine::createArguments(F::cpio, plainOptions()); }),
            QStringLiteral("7-Zip cannot make ") + F(F::cpio).displayName() + QStringLiteral(" archives."));

  CreateOptions junk = plainOptions();
  junk.leaveOutJunk = true;
  args = SevenZipEngine::createArguments(F::zip, junk);
  for (const char* pattern : {"-xr!*/.DS_Store", "-xr!*/._*", "-xr!*/__MACOSX"})
    EXPECT_TRUE(args.contains(QString::fromLatin1(pattern))) << pattern;
}

// These formats have room for a single stream, so two inputs must be refused with a clear message
// and leave nothing at the target.
TEST(SevenZipCreate, OneFileFormatsTakeExactlyOneInput) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("a")), "a");
  writeFile(dir.file(QStringLiteral("b")), "b");
  Job job;
  EXPECT_EQ(errorTextOf([&] {
              engine().create(dir.file(QStringLiteral("x.bz2")), F::bz2,
                              {dir.file(QStringLiteral("a")), dir.file(QStringLiteral("b"))}, plainOptions(),
                              job);
            }),
            F(F::bz2).displayName() + QStringLiteral(" holds exactly one file."));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.bz2"))));
}

// ---- Round trips -------------------------------------------------------------

struct TripCase {
  F format;
  const char* extension;
  // Passed on as the 7-Zip level. The cases use both ends, 0 and 9, and values between.
  int level;
  const char* password;  // nullptr: none
};

class SevenZipRoundTrip : public ::testing::TestWithParam<TripCase> {};

// Sends a tree of difficult names through create, list, test, extract and readEntry. Each step
// hands names to the program or takes them from its output, so a quoting error in one of them
// shows up as a missing, extra or wrong file.
TEST_P(SevenZipRoundTrip, KeepsEveryNameTheLinksAndTheContent) {
  const TripCase& c = GetParam();
  TempDir dir;
  // 7-Zip unpacks no link whose text climbs with "..": the loop has a test
  // of its own.
  const QString tree = makeTree(dir.path(), false);
  const QString archive = dir.file(QStringLiteral("Tree.") + c.extension);
  CreateOptions options = plainOptions(c.level);
  std::optional<QString> password;
  if (c.password) password = QString::fromUtf8(c.password);
  // The same optional goes to create and into the reference, so packing and reading cannot drift
  // apart. With no value the archive is plain.
  options.password = password;
  Job job;
  engine().create(archive, c.format, {tree}, options, job);
  const ArchiveRef ref = refTo(archive, c.format, password);

  const auto entries = engine().list(ref, job);
  for (const QString& name : awkwardNames()) {
    const ArchiveEntry* e = findEntry(entries, QStringLiteral("Tree/") + name);
    ASSERT_TRUE(e) << name.toStdString() << " in " << pathsOf(entries).join('|').toStdString();
    // Each of these files holds its own name as UTF-8 text, so size and content can be worked out
    // from the name. A file called "br[1].txt" would hold 9 bytes.
    EXPECT_EQ(e->size, name.toUtf8().size());
    EXPECT_EQ(e->encrypted, password.has_value());
  }
  ASSERT_TRUE(findEntry(entries, QStringLiteral("Tree/sub/deeper/leaf.txt")));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/sub"))->isDirectory);
  EXPECT_TRUE(findEntry(entries, QStringLiteral("Tree/link"))->isSymlink);

  // There is no result to compare: test reports damage by throwing, which would fail this test.
  engine().test(ref, job);

  const QString all = dir.file(QStringLiteral("all"));
  QDir().mkpath(all);
  // std::nullopt asks for the whole archive. A list of entries, even an empty one, asks for just
  // those entries.
  engine().extract(ref, std::nullopt, all, job);
  for (const QString& name : awkwardNames())
    EXPECT_EQ(readFile(all + QStringLiteral("/Tree/") + name), name.toUtf8()) << name.toStdString();
  EXPECT_TRUE(isLink(all + QStringLiteral("/Tree/link")));
  // The text of the link must come back as it was, not only the fact that it is a link.
  EXPECT_EQ(linkText(all + QStringLiteral("/Tree/link")), QStringLiteral("a"));

  // Names that a command line could misread: "*", "?" and "[1]" as wildcards, "-sdel" as a switch,
  // "@list" as a list file, and outer spaces or quotes as something to strip.
  const QStringList chosen = {QStringLiteral("Tree/a"),         QStringLiteral("Tree/q*?.txt"),
                              QStringLiteral("Tree/br[1].txt"), QStringLiteral("Tree/-sdel"),
                              QStringLiteral("Tree/ lead"),     QStringLiteral("Tree/trail "),
                              QStringLiteral("Tree/@list"),     QStringLiteral("Tree/\"quoted\"")};
  std::vector<ArchiveEntry> picked;
  // Takes the entries from the listing, so whatever the engine recorded about a name there goes
  // along to extract.
  for (const QString& path : chosen) picked.push_back(*findEntry(entries, path));
  const QString some = dir.file(QStringLiteral("some"));
  QDir().mkpath(some);
  engine().extract(ref, picked, some, job);
  // Must be exactly the chosen files. If "q*?.txt" worked as a pattern, other matching files would
  // turn up as well. filesOnly leaves out the folder Tree, which had to be made on the way.
  EXPECT_EQ(filesOnly(some), sorted(chosen));

  for (const QString& name : awkwardNames()) {
    const ArchiveEntry* e = findEntry(entries, QStringLiteral("Tree/") + name);
    // Reads one file at a time by its entry. A name taken as a pattern could join the bytes of
    // several files and so differ from the expected text.
    EXPECT_EQ(engine().readEntry(ref, *e, job), name.toUtf8()) << name.toStdString();
  }
  // The inputs are all still there ("-sdel" was no switch).
  for (const QString& name : awkwardNames())
    EXPECT_TRUE(QFileInfo::exists(tree + '/' + name)) << name.toStdString();
}

// The password with umlauts is used for 7z only, because the engine refuses to make a ZIP with
// one, as a later test shows. The ZIP case has spaces and "!" in its password instead.
INSTANTIATE_TEST_SUITE_P(
    Formats, SevenZipRoundTrip,
    ::testing::Values(TripCase{F::zip, "zip", 0, nullptr}, TripCase{F::zip, "zip", 9, nullptr},
                      TripCase{F::zip, "zip", 5, "Pass word 1!"}, TripCase{F::sevenZip, "7z", 0, nullptr},
                      TripCase{F::sevenZip, "7z", 9, nullptr}, TripCase{F::sevenZip, "7z", 5, "Pässwörd 1"},
                      TripCase{F::tar, "tar", 6, nullptr}),
    [](const auto& info) {
      // GoogleTest wants unique names of letters, digits and underscores. The third ZIP case
      // becomes "zip_level5_password", which keeps the password's own characters out of the name.
      return std::string(info.param.extension) + "_level" + std::to_string(info.param.level) +
             (info.param.password ? "_password" : "");
    });

// Formats that hold one stream still have to act like archives with a single entry, named after
// the file that was packed.
TEST(SevenZipOneFile, GzBz2AndXzHoldTheirFile) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/notes.txt")), "notes and more notes");
  writeFile(dir.file(QStringLiteral("in/empty.txt")), "");
  Job job;
  for (F format : {F::gz, F::bz2, F::xz}) {
    SCOPED_TRACE(format.rawValue().toStdString());
    // The archive is called after its content, so "notes.txt" is the right entry name whether it
    // is stored inside or taken from the archive's own name.
    const QString archive = dir.file(QStringLiteral("notes.txt.") + format.extensions().first());
    engine().create(archive, format, {dir.file(QStringLiteral("in/notes.txt"))}, plainOptions(), job);
    const ArchiveRef ref = refTo(archive, format);
    const auto entries = engine().list(ref, job);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, QStringLiteral("notes.txt"));
    EXPECT_EQ(engine().readEntry(ref, entries[0], job), QByteArray("notes and more notes"));
    engine().test(ref, job);
    // A folder for each format, so a file unpacked in an earlier round cannot stand in for one
    // that is missing now.
    const QString out = dir.file(QStringLiteral("out-") + format.rawValue());
    QDir().mkpath(out);
    engine().extract(ref, std::nullopt, out, job);
    EXPECT_EQ(readFile(out + QStringLiteral("/notes.txt")), QByteArray("notes and more notes"));
    // An empty file is empty bytes, not a missing entry.
    const QString empty = dir.file(QStringLiteral("empty.txt.") + format.extensions().first());
    engine().create(empty, format, {dir.file(QStringLiteral("in/empty.txt"))}, plainOptions(), job);
    // The entry is built by hand, without a listing. QByteArray treats null and empty as equal, so
    // what counts here is that readEntry returns and does not throw.
    EXPECT_EQ(engine().readEntry(refTo(empty, format), ArchiveEntry(QStringLiteral("empty.txt")), job),
              QByteArray());
  }
}

TEST(SevenZipCreate, SplitsIntoNumberedParts) {
  TempDir dir;
  // Random bytes do not shrink. 3,500,000 of them in parts of 1 MB fill three parts and start a
  // fourth, whether a megabyte is counted as 1,000,000 or 1,048,576 bytes.
  writeFile(dir.file(QStringLiteral("in/big.bin")), randomBytes(3'500'000));
  Job job;
  for (F format : {F::zip, F::sevenZip}) {
    SCOPED_TRACE(format.rawValue().toStdString());
    CreateOptions options = plainOptions(0);
    options.splitMB = 1;
    const QString archive = dir.file(QStringLiteral("big.") + format.extensions().first());
    engine().create(archive, format, {dir.file(QStringLiteral("in"))}, options, job);
    // With splitting on, only the numbered parts exist. A caller that looks for the plain name
    // finds nothing.
    EXPECT_FALSE(QFileInfo::exists(archive));
    for (const char* part : {".001", ".002", ".003", ".004"})
      EXPECT_TRUE(QFileInfo::exists(archive + QString::fromLatin1(part))) << part;
    // Opening starts at the first part, and 7-Zip finds the following ones by their numbers.
    const ArchiveRef first = refTo(archive + QStringLiteral(".001"), format);
    EXPECT_EQ(pathsOf(engine().list(first, job)),
              (QStringList{QStringLiteral("in"), QStringLiteral("in/big.bin")}));
    engine().test(first, job);
  }
}

// Inputs that share no parent folder go through a stage, a temporary folder below tempRoot(). The
// archive must show each input at its top under its own name, with no trace of "one" or "two".
TEST(SevenZipCreate, InputsFromSeveralFoldersStayUnderTheirOwnNamesAndKeepLinks) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("one/-sdel")), "s");
  writeFile(dir.file(QStringLiteral("two/deep/@x")), "x");
  writeFile(dir.file(QStringLiteral("two/deep/.DS_Store")), "junk");
  // Links to the parent and to the folder itself would never come to an end if packing followed
  // them.
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("two/deep/up")));
  makeLink(QStringLiteral("."), dir.file(QStringLiteral("two/deep/self")));
  CreateOptions options = plainOptions();
  options.leaveOutJunk = true;
  Job job;
  // Compared before and after the run, so stage folders that were already there do not matter.
  auto stages = [] { return QDir(tempRoot()).entryList({QStringLiteral("stage-*")}, QDir::Dirs); };
  const QStringList stagesBefore = stages();
  const QString archive = dir.file(QStringLiteral("t.7z"));
  engine().create(archive, F::sevenZip,
                  {dir.file(QStringLiteral("one/-sdel")), dir.file(QStringLiteral("two/deep"))}, options,
                  job);
  const auto entries = engine().list(refTo(archive, F::sevenZip), job);
  // "two/deep" is stored as "deep", and its .DS_Store is left out. "-sdel" comes first because "-"
  // sorts before letters.
  EXPECT_EQ(sorted(pathsOf(entries)),
            (QStringList{QStringLiteral("-sdel"), QStringLiteral("deep"), QStringLiteral("deep/@x"),
                         QStringLiteral("deep/self"), QStringLiteral("deep/up")}));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("deep/up"))->isSymlink);
  // "-sdel" is also the 7-Zip switch that deletes files after packing. The source still being
  // there shows that it was handled as a name.
  EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("one/-sdel"))));
  // The stage went away.
  EXPECT_EQ(stages(), stagesBefore);
}

// Started without file names, 7-Zip packs whatever the current folder holds, so an empty input
// list must not simply become an empty argument list.
TEST(SevenZipCreate, NoInputsMakeAnEmptyArchiveAndPackNothingElse) {
  TempDir dir;
  Job job;
  const QString archive = dir.file(QStringLiteral("e.7z"));
  engine().create(archive, F::sevenZip, {}, plainOptions(), job);
  EXPECT_TRUE(engine().list(refTo(archive, F::sevenZip), job).empty());
}

TEST(SevenZipCreate, ReplacesAFileAtTheTargetAndKeepsANameWithoutExtension) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/new.txt")), "new");
  writeFile(dir.file(QStringLiteral("old/old.txt")), "old");
  Job job;
  const QString archive = dir.file(QStringLiteral("target"));
  // The target deliberately has no extension. 7-Zip on its own would add ".zip" to such a name.
  engine().create(archive, F::zip, {dir.file(QStringLiteral("old"))}, plainOptions(), job);
  // Adding to an existing archive is what 7-Zip does by default, so without a replacement step
  // "old/old.txt" would still be listed next to the new file.
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  EXPECT_EQ(pathsOf(engine().list(refTo(archive, F::zip), job)),
            (QStringList{QStringLiteral("in"), QStringLiteral("in/new.txt")}));
  EXPECT_FALSE(QFileInfo::exists(archive + QStringLiteral(".zip")));
}

// An input that does not exist makes create throw, and nothing may stay at the target that a
// caller could take for a finished archive.
TEST(SevenZipCreate, AFailedRunLeavesNoFile) {
  TempDir dir;
  Job job;
  const QString archive = dir.file(QStringLiteral("f.zip"));
  EXPECT_EQ(errorKindOf([&] {
              engine().create(archive, F::zip, {dir.file(QStringLiteral("missing"))}, plainOptions(), job);
            }),
            K::failed);
  EXPECT_FALSE(QFileInfo::exists(archive));
}

TEST(SevenZipCreate, LeavesOutMacExtrasByTheirWholeNameBelowTheInputs) {
  TempDir dir;
  // Real extras mixed with lookalikes: "x.DS_Store" and "a._b.txt" only contain the marks and must
  // stay. The file "z" inside __MACOSX has a harmless name and goes only because its folder goes.
  for (const char* name :
       {"in/.DS_Store", "in/sub/.DS_Store", "in/sub/deep/.DS_Store", "in/sub/x.DS_Store", "in/sub/a._b.txt",
        "in/sub/._c", "in/sub/deep/._d", "in/sub/__MACOSX/z", "in/sub/deep/__MACOSX/y", "in/sub/keep",
        "elsewhere/sub2/.DS_Store", "elsewhere/sub2/k"})
    writeFile(dir.file(QString::fromLatin1(name)), "1");
  CreateOptions options = plainOptions();
  options.leaveOutJunk = true;
  Job job;
  const QString archive = dir.file(QStringLiteral("j.7z"));
  // "in/.DS_Store" is given as an input by name and is therefore kept, while "sub/.DS_Store" below
  // another input is left out.
  engine().create(archive, F::sevenZip,
                  {dir.file(QStringLiteral("in/.DS_Store")), dir.file(QStringLiteral("in/sub"))}, options,
                  job);
  // "sub/deep" stays as an empty folder: all three things in it, .DS_Store, ._d and __MACOSX, are
  // left out.
  const QStringList kept = {QStringLiteral(".DS_Store"),    QStringLiteral("sub"),
                            QStringLiteral("sub/a._b.txt"), QStringLiteral("sub/deep"),
                            QStringLiteral("sub/keep"),     QStringLiteral("sub/x.DS_Store")};
  EXPECT_EQ(sorted(pathsOf(engine().list(refTo(archive, F::sevenZip), job))), kept);
  // The same through a stage (inputs from two folders).
  const QString staged = dir.file(QStringLiteral("s.7z"));
  engine().create(staged, F::sevenZip,
                  {dir.file(QStringLiteral("in/.DS_Store")), dir.file(QStringLiteral("in/sub")),
                   dir.file(QStringLiteral("elsewhere/sub2"))},
                  options, job);
  EXPECT_EQ(sorted(pathsOf(engine().list(refTo(staged, F::sevenZip), job))),
            sorted(kept + QStringList{QStringLiteral("sub2"), QStringLiteral("sub2/k")}));
}

// Packing must store links and never walk through them, either around a loop or into a folder
// outside the inputs.
TEST(SevenZipCreate, ALinkLoopOrALinkToAPrivateFolderStaysALink) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("private/secret.txt")), "secret");
  writeFile(dir.file(QStringLiteral("in/f")), "f");
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("in/up")));
  makeLink(QStringLiteral("."), dir.file(QStringLiteral("in/self")));
  // An absolute link to a folder outside the input. Following it would put secret.txt into the
  // archive.
  makeLink(dir.file(QStringLiteral("private")), dir.file(QStringLiteral("in/private")));
  Job job;
  for (F format : {F::zip, F::sevenZip, F::tar}) {
    const QString archive = dir.file(QStringLiteral("loop.") + format.extensions().first());
    engine().create(archive, format, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
    const auto entries = engine().list(refTo(archive, format), job);
    // The five are "in", "in/f" and the three links. Any entry below a link would raise the count.
    EXPECT_EQ(entries.size(), 5u) << pathsOf(entries).join('|').toStdString();
    for (const char* link : {"in/up", "in/self", "in/private"}) {
      const ArchiveEntry* e = findEntry(entries, QString::fromLatin1(link));
      ASSERT_TRUE(e) << link;
      EXPECT_TRUE(e->isSymlink) << link;
    }
  }
}

// ---- Passwords -----------------------------------------------------------------

TEST(SevenZipPasswords, WrongAndMissingPasswordsAreToldApart) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/one.txt")), "one");
  Job job;
  const QString password = QStringLiteral("right one");
  // With hidden names the listing itself is encrypted, so list fails too. With readable names only
  // the content is closed.
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "names encrypted" : "names readable");
    CreateOptions options = plainOptions();
    options.password = password;
    options.encryptNames = hidden;
    const QString archive = dir.file(hidden ? QStringLiteral("h.7z") : QStringLiteral("v.7z"));
    engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, options, job);
    const ArchiveRef right = refTo(archive, F::sevenZip, password);
    const ArchiveRef wrong = refTo(archive, F::sevenZip, QStringLiteral("wrong"));
    const ArchiveRef none = refTo(archive, F::sevenZip);
    // Built from its path, since in the round with encrypted names a listing could not supply it
    // without the password.
    const ArchiveEntry one(QStringLiteral("in/one.txt"));
    EXPECT_EQ(engine().readEntry(right, one, job), QByteArray("one"));
    EXPECT_EQ(errorKindOf([&] { engine().readEntry(wrong, one, job); }), K::wrongPassword);
    EXPECT_EQ(errorKindOf([&] { engine().readEntry(none, one, job); }), K::needsPassword);
    EXPECT_EQ(errorKindOf([&] { engine().test(wrong, job); }), K::wrongPassword);
    EXPECT_EQ(errorKindOf([&] { engine().test(none, job); }), K::needsPassword);
    const QString out = dir.file(QStringLiteral("out"));
    QDir().mkpath(out);
    // Must throw and not end quietly with an empty or half-filled folder.
    EXPECT_EQ(errorKindOf([&] { engine().extract(none, std::nullopt, out, job); }), K::needsPassword);
    if (hidden) {
      EXPECT_EQ(errorKindOf([&] { engine().list(none, job); }), K::needsPassword);
      EXPECT_EQ(errorKindOf([&] { engine().list(wrong, job); }), K::wrongPassword);
    } else {
      // Listing works without a password here, and gives the folder and the file as usual.
      EXPECT_EQ(pathsOf(engine().list(none, job)),
                (QStringList{QStringLiteral("in"), QStringLiteral("in/one.txt")}));
    }
  }
  // A WinZip AES ZIP written outside the engine.
  const QString aes = dir.file(QStringLiteral("aes.zip"));
  // Made by a test helper and not by create, so the engine has to cope with encryption it did not
  // write itself.
  ASSERT_TRUE(test::makeWinZipAes(aes, dir.file(QStringLiteral("in")), {QStringLiteral("one.txt")},
                                  QStringLiteral("password")));
  const auto entries = engine().list(refTo(aes, F::zip), job);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].encrypted);
  EXPECT_EQ(engine().readEntry(refTo(aes, F::zip, QStringLiteral("password")), entries[0], job),
            QByteArray("one"));
  EXPECT_EQ(errorKindOf([&] { engine().readEntry(refTo(aes, F::zip), entries[0], job); }), K::needsPassword);
  EXPECT_EQ(
      errorKindOf([&] { engine().readEntry(refTo(aes, F::zip, QStringLiteral("nope")), entries[0], job); }),
      K::wrongPassword);
}

// Looks into the finished archive, because the right switch in the argument list does not prove
// which method was used.
TEST(SevenZipPasswords, ZipMethodsReachTheArchive) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a.txt")), "a");
  Job job;
  for (const auto method : {Prefs::ZipEncryption::aes256, Prefs::ZipEncryption::zipCrypto}) {
    CreateOptions options = plainOptions();
    options.password = QStringLiteral("pw");
    options.zipEncryption = method;
    // Both rounds write to the same path, so the second also relies on create replacing the first
    // archive.
    const QString archive = dir.file(QStringLiteral("m.zip"));
    engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, options, job);
    // Runs the program directly, so the engine's parser plays no part in the check. "-pxx" is not
    // the password, but it keeps the tool from stopping to ask, and the listing of a ZIP needs no
    // right one.
    const QString listing =
        QString::fromUtf8(test::runTool(QStringLiteral("/usr/bin/7zz"), {"l", "-slt", "-pxx", archive}).out);
    EXPECT_TRUE(listing.contains(method == Prefs::ZipEncryption::aes256 ? QStringLiteral("AES-256")
                                                                        : QStringLiteral("ZipCrypto")));
    EXPECT_EQ(engine().readEntry(refTo(archive, F::zip, QStringLiteral("pw")),
                                 ArchiveEntry(QStringLiteral("in/a.txt")), job),
              QByteArray("a"));
  }
}

TEST(SevenZipPasswords, AZipPasswordBeyondPlainAsciiIsLeftToAnotherEngine) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  // One password has letters outside ASCII and the other a control character. Either is refused as
  // unsupported, before any archive exists, so that another engine can take over. For 7z the round
  // trips do use umlauts.
  for (const char* password : {"Pässwörd", "tab\there"}) {
    CreateOptions options = plainOptions();
    options.password = QString::fromUtf8(password);
    EXPECT_EQ(errorKindOf([&] {
                engine().create(dir.file(QStringLiteral("x.zip")), F::zip, {dir.file(QStringLiteral("in"))},
                                options, job);
              }),
              K::unsupported)
        << password;
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.zip"))));
  }
}

// The program reads the password as one line, so "first\nsecond" would end after "first" and the
// archive would open with a password the user never chose. A refusal must come before any file is
// made.
TEST(SevenZipPasswords, APasswordWithALineBreakIsRefusedRatherThanCutShort) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  CreateOptions options = plainOptions();
  options.password = QStringLiteral("first\nsecond");
  Job job;
  EXPECT_EQ(errorKindOf([&] {
              engine().create(dir.file(QStringLiteral("x.7z")), F::sevenZip, {dir.file(QStringLiteral("in"))},
                              options, job);
            }),
            K::unsupported);
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("x.7z"))));
}

// Watches the arguments of running 7zz processes while each kind of operation works with the
// password, since other users of the machine can read such arguments.
TEST(SevenZipSecrets, NoArgumentVectorHoldsThePassword) {
  TempDir dir;
  // 40 MB keep the program busy long enough for the watcher to catch it. A tiny input could be
  // finished between two looks.
  writeFile(dir.file(QStringLiteral("in/big.bin")), randomBytes(40'000'000));
  writeFile(dir.file(QStringLiteral("in/small.txt")), "small");
  const QString password = QStringLiteral("Ww-very-secret-5531");
  CreateOptions options = plainOptions(1);
  options.password = password;
  Job job;
  // Has to start before the first run and stop only after the last, or some operation would go
  // unwatched.
  ArgvWatcher watcher(password.toUtf8(), {"7zz"});
  const QString archive = dir.file(QStringLiteral("s.7z"));
  engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, options, job);
  const ArchiveRef ref = refTo(archive, F::sevenZip, password);
  engine().list(ref, job);
  engine().test(ref, job);
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(ref, std::nullopt, out, job);
  EXPECT_EQ(engine().readEntry(ref, ArchiveEntry(QStringLiteral("in/small.txt")), job), QByteArray("small"));
  const QString edited = dir.file(QStringLiteral("e.7z"));
  ASSERT_TRUE(engine().edit(ref, {EditOp::remove({QStringLiteral("in/small.txt")})}, edited, options, job));
  watcher.stop();
  // Without this, a watcher that never saw 7zz would pass the next check while proving nothing.
  EXPECT_GT(watcher.programSeen(), 0);
  EXPECT_FALSE(watcher.sawSecret());
  EXPECT_EQ(QFileInfo(out + QStringLiteral("/in/big.bin")).size(), 40'000'000);
}

// ---- Unpacking and reading safely ------------------------------------------------

TEST(SevenZipExtract, AnEmptyNameListUnpacksNothing) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.zip"));
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  // A synthesized entry stands for a folder that the archive does not store itself. Choosing only
  // such an entry leaves no stored name to ask for.
  ArchiveEntry synthesized(QStringLiteral("in"));
  synthesized.isDirectory = true;
  synthesized.synthesized = true;
  const QString out = dir.file(QStringLiteral("out"));
  QDir().mkpath(out);
  engine().extract(refTo(archive, F::zip), std::vector<ArchiveEntry>{}, out, job);
  engine().extract(refTo(archive, F::zip), std::vector<ArchiveEntry>{synthesized}, out, job);
  EXPECT_TRUE(filesBelow(out).isEmpty());
}

// In its output path 7-Zip replaces "*" with the archive's name, so "out*" for t.7z could become
// "outt". The folder must be taken literally.
TEST(SevenZipExtract, AStarInTheDestinationIsJustAName) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.7z"));
  engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  const QString out = dir.file(QStringLiteral("box/out*"));
  QDir().mkpath(out);
  engine().extract(refTo(archive, F::sevenZip), std::nullopt, out, job);
  EXPECT_EQ(filesBelow(dir.file(QStringLiteral("box"))),
            (QStringList{QStringLiteral("out*"), QStringLiteral("out*/in"), QStringLiteral("out*/in/a")}));
}

// First come names that climb out, then a link followed by a file that is written through it. The
// listing of the enclosing folder shows where things really landed.
TEST(SevenZipExtract, NothingLandsOutsideTheDestination) {
  TempDir dir;
  const QString archive = dir.file(QStringLiteral("evil.tar"));
  test::writeRawArchive(archive, "paxr", "",
                        {test::RawEntry("ok.txt", test::RawEntry::file, "ok"),
                         test::RawEntry("../evil.txt", test::RawEntry::file, "bad"),
                         test::RawEntry("sub/../../evil2.txt", test::RawEntry::file, "bad")});
  // The destination lies one level inside "box". "../evil.txt" and "sub/../../evil2.txt" both lead
  // one step up, so an escaped file would land in "box", where the check finds it.
  const QString out = dir.file(QStringLiteral("box/out"));
  QDir().mkpath(out);
  Job job;
  const ArchiveRef ref = refTo(archive, F::tar);
  try {
    // Either way of ending is allowed, an error or an archive unpacked in part. What counts is
    // that nothing lies beside "out".
    engine().extract(ref, std::nullopt, out, job);
  } catch (const ArchiveError&) {
  }
  for (const QString& f : filesBelow(dir.file(QStringLiteral("box"))))
    EXPECT_TRUE(f == QStringLiteral("out") || f.startsWith(QStringLiteral("out/"))) << f.toStdString();
  const auto entries = engine().list(ref, job);
  const ArchiveEntry* evil = findEntry(entries, QStringLiteral("../evil.txt"));
  ASSERT_TRUE(evil);
  // When the entry is chosen on its own, leaving it out silently would look like success, so the
  // error has to name the path as the reason.
  EXPECT_EQ(errorKindOf([&] { engine().extract(ref, std::vector<ArchiveEntry>{*evil}, out, job); }),
            K::unsafePath);

  const QString links = dir.file(QStringLiteral("links/out"));
  QDir().mkpath(links);
  writeFile(dir.file(QStringLiteral("links.zip")), test::linkThenFileThroughItZip());
  writeFile(dir.file(QStringLiteral("links.tar")), test::linkThenFileThroughItTar());
  // The same trick in two formats, unpacked into one shared folder. Again only the place of the
  // files is judged, not whether the run fails.
  for (const auto& [name, format] : {std::pair{"links.zip", F::zip}, std::pair{"links.tar", F::tar}}) {
    SCOPED_TRACE(name);
    try {
      engine().extract(refTo(dir.file(QString::fromLatin1(name)), format), std::nullopt, links, job);
    } catch (const ArchiveError&) {
    }
    for (const QString& f : filesBelow(dir.file(QStringLiteral("links"))))
      EXPECT_TRUE(f == QStringLiteral("out") || f.startsWith(QStringLiteral("out/"))) << f.toStdString();
  }
}

// 7-Zip makes no link whose text climbs with "..", even one that stays
// inside: the run fails (so the next engine can try), the rest is unpacked.
TEST(SevenZipExtract, ALinkThatClimbsIsRefusedAndTheRestUnpacked) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/sub/f")), "f");
  // Points from "in/sub" to "in", so it never leaves the unpacked tree and is refused for its text
  // alone.
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("in/sub/loop")));
  Job job;
  const QString archive = dir.file(QStringLiteral("l.7z"));
  engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  const QString out = dir.file(QStringLiteral("box/out"));
  QDir().mkpath(out);
  EXPECT_EQ(errorKindOf([&] { engine().extract(refTo(archive, F::sevenZip), std::nullopt, out, job); }),
            K::failed);
  // The run failed as a whole, yet what was unpacked before or after the link stays. A caller that
  // tries another engine has to expect files in the folder.
  EXPECT_EQ(readFile(out + QStringLiteral("/in/sub/f")), QByteArray("f"));
  EXPECT_FALSE(isLink(out + QStringLiteral("/in/sub/loop")));
  for (const QString& f : filesBelow(dir.file(QStringLiteral("box"))))
    EXPECT_TRUE(f == QStringLiteral("out") || f.startsWith(QStringLiteral("out/"))) << f.toStdString();
}

TEST(SevenZipEditLimits, AFolderThatLeadsOutIsRefused) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  Job job;
  const QString archive = dir.file(QStringLiteral("t.zip"));
  engine().create(archive, F::zip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  // "x/../../up" goes one step down and two up, so it ends one level above its start. A check of
  // the first part alone would miss it.
  for (const EditOp& op : {EditOp::add({dir.file(QStringLiteral("in/a"))}, QStringLiteral("x/../../up")),
                           EditOp::newFolder(QStringLiteral("../../made"))}) {
    EXPECT_EQ(errorKindOf([&] {
                engine().edit(refTo(archive, F::zip), {op}, dir.file(QStringLiteral("o.zip")), plainOptions(),
                              job);
              }),
              K::unsafePath);
  }
  // Stage folders lie directly in tempRoot(), so one step up from a stage would put "up" right
  // here. The error must come before anything is made there.
  EXPECT_FALSE(QFileInfo::exists(tempRoot() + QStringLiteral("/made")));
  EXPECT_FALSE(QFileInfo::exists(tempRoot() + QStringLiteral("/up")));
}

// Asked for a name it does not hold, the program prints no content, just as it does for an empty
// file. readEntry has to keep the two apart: notFound for the first, empty bytes for the second.
TEST(SevenZipRead, AMissingNameIsNotFoundAndAnEmptyFileIsEmpty) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  writeFile(dir.file(QStringLiteral("in/empty")), "");
  Job job;
  for (F format : {F::zip, F::sevenZip}) {
    const QString archive = dir.file(QStringLiteral("t.") + format.extensions().first());
    engine().create(archive, format, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
    const ArchiveRef ref = refTo(archive, format);
    EXPECT_EQ(errorKindOf([&] { engine().readEntry(ref, ArchiveEntry(QStringLiteral("in/b")), job); }),
              K::notFound);
    EXPECT_EQ(engine().readEntry(ref, ArchiveEntry(QStringLiteral("in/empty")), job), QByteArray());
  }
}

TEST(SevenZipTest, DamageFails) {
  TempDir dir;
  // Base64 turns the 300,000 random bytes into 400,000 characters that can be packed to roughly
  // their old size, so the archive is large and mostly packed data.
  writeFile(dir.file(QStringLiteral("in/big.txt")), randomBytes(300000).toBase64());
  Job job;
  const QString archive = dir.file(QStringLiteral("d.7z"));
  engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  QByteArray bytes = readFile(archive);
  // Flips four bits of the byte in the middle. A 7z file has its headers at both ends, so the
  // damage falls on packed data, which only a checksum or the decoder can notice.
  bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x55);
  writeFile(archive, bytes);
  const auto kind = errorKindOf([&] { engine().test(refTo(archive, F::sevenZip), job); });
  // Either kind is accepted, because it does not matter here how the damage is classed, only that
  // test does not report success.
  EXPECT_TRUE(kind == K::failed || kind == K::unsupported) << int(kind);
  // Not an archive at all: the next engine's turn.
  writeFile(dir.file(QStringLiteral("plain.zip")), "just text");
  EXPECT_EQ(errorKindOf([&] { engine().list(refTo(dir.file(QStringLiteral("plain.zip")), F::zip), job); }),
            K::unsupported);
}

// ---- Changing archives -------------------------------------------------------------

// An archive to change: its format, and whether bsdtar made it from "."
// (every name stored with a leading "./") rather than 7-Zip.
struct EditedArchive {
  F format;
  bool dotNames;
};

// GoogleTest finds this through the type's own namespace and uses it to describe the parameter.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const EditedArchive& a, std::ostream* os) {
  *os << a.format.rawValue().toStdString() << (a.dotNames ? " with bsdtar's ./ names" : " of 7-Zip");
}

// Runs each edit on six archives, three formats made by two programs. The names stored inside may
// start with "./", but edits are written without it and must work all the same.
class SevenZipEdit : public ::testing::TestWithParam<EditedArchive> {
protected:
  // Builds one tree of eleven entries: "in", its four folders "a x", "dir", "dir/sub" and itself
  // aside, plus the six files at the levels given below.
  void SetUp() override {
    writeFile(dir.file(QStringLiteral("in/a")), "a");
    writeFile(dir.file(QStringLiteral("in/ab")), "ab");
    // "a", "ab" and "a x" share their first letter on purpose. An edit of "in/a" that compares
    // only the beginning of names would hit all three.
    writeFile(dir.file(QStringLiteral("in/a x/inner")), "inner");
    writeFile(dir.file(QStringLiteral("in/dir/x")), "x");
    writeFile(dir.file(QStringLiteral("in/dir/sub/y")), "y");
    writeFile(dir.file(QStringLiteral("in/ lead")), "lead");
    writeFile(dir.file(QStringLiteral("in/-x")), "-x");
    archive = dir.file(QStringLiteral("e.") + format().extensions().first());
    if (GetParam().dotNames) {
      const std::optional<QString> bsdtar = Run::findTool({QStringLiteral("bsdtar")}, std::nullopt, false);
      if (!bsdtar) GTEST_SKIP() << "bsdtar is not installed";
      // The names bsdtar uses for the formats differ from those of 7-Zip. "ustar" writes the plain
      // TAR form.
      const char* kind = format() == F::zip ? "zip" : format() == F::sevenZip ? "7zip" : "ustar";
      const Run::Output made = runTool(*bsdtar,
                                       {QStringLiteral("--format"), QString::fromLatin1(kind),
                                        QStringLiteral("-cf"), archive, QStringLiteral("./in")},
                                       dir.path());
      ASSERT_EQ(made.status, 0) << made.err.toStdString();
      // Makes sure the stored name really has the "./", which raw keeps. Otherwise these cases
      // would repeat the 7-Zip ones without notice.
      ASSERT_TRUE(engine().list(refTo(archive, format()), job).front().raw->startsWith(QStringLiteral("./")));
    } else {
      engine().create(archive, format(), {dir.file(QStringLiteral("in"))}, plainOptions(), job);
    }
    ::chmod(QFile::encodeName(archive).constData(), 0600);
  }
  F format() const { return GetParam().format; }
  // Sorted, because an edit may move entries inside the archive and only the set of names is
  // compared.
  QStringList pathsIn(const QString& path) {
    return sorted(pathsOf(engine().list(refTo(path, format()), job)));
  }

  TempDir dir;
  Job job;
  // Set by SetUp. Edits write their result to another path and must leave this file as it is.
  QString archive;
};

TEST_P(SevenZipEdit, DeleteTakesExactlyTheNamedEntriesAndKeepsThePermissions) {
  const QString out = dir.file(QStringLiteral("out"));
  // True means the engine made the change itself and the result is at the output path. False would
  // leave the work to others.
  ASSERT_TRUE(engine().edit(refTo(archive, format()),
                            {EditOp::remove({QStringLiteral("in/a"), QStringLiteral("in/dir"),
                                             QStringLiteral("in/ lead"), QStringLiteral("in/-x")})},
                            out, plainOptions(), job));
  // Of eleven entries seven go: "in/a", "in/ lead", "in/-x", and "in/dir" with its three children.
  // The four left include "in/ab" and "in/a x", which only look like "in/a".
  EXPECT_EQ(pathsIn(out), (QStringList{QStringLiteral("in"), QStringLiteral("in/a x"),
                                       QStringLiteral("in/a x/inner"), QStringLiteral("in/ab")}));
  // SetUp closed the archive to other users with mode 0600. An edited copy with default
  // permissions would open it to them.
  EXPECT_EQ(modeOf(out), 0600);
  // The archive itself is untouched.
  EXPECT_EQ(pathsIn(archive).size(), 11);
  // Nothing matching runs nothing; the empty path takes everything.
  const QString same = dir.file(QStringLiteral("same"));
  // No entry matches, so nothing has to be rewritten. The call still counts as done, and the
  // output is the same byte for byte.
  ASSERT_TRUE(engine().edit(refTo(archive, format()), {EditOp::remove({QStringLiteral("in/zz")})}, same,
                            plainOptions(), job));
  EXPECT_EQ(readFile(same), readFile(archive));
}

TEST_P(SevenZipEdit, RenamingAFolderMovesItsChildren) {
  const QString out = dir.file(QStringLiteral("out"));
  // The new names start with "-" and "@", which the program could take for a switch and a list
  // file. Renaming "in/a" must leave "in/ab" and "in/a x" alone, and the children of "in/dir" move
  // along: "in/dir/sub/y" becomes "in/-renamed/sub/y".
  ASSERT_TRUE(engine().edit(refTo(archive, format()),
                            {EditOp::rename(QStringLiteral("in/dir"), QStringLiteral("in/-renamed")),
                             EditOp::rename(QStringLiteral("in/a"), QStringLiteral("in/@b"))},
                            out, plainOptions(), job));
  EXPECT_EQ(pathsIn(out), sorted({QStringLiteral("in"), QStringLiteral("in/@b"), QStringLiteral("in/ab"),
                                  QStringLiteral("in/a x"), QStringLiteral("in/a x/inner"),
                                  QStringLiteral("in/-renamed"), QStringLiteral("in/-renamed/x"),
                                  QStringLiteral("in/-renamed/sub"), QStringLiteral("in/-renamed/sub/y"),
                                  QStringLiteral("in/ lead"), QStringLiteral("in/-x")}));
  // A listing shows only names. Reading the moved file proves that the content came along under
  // the new path.
  EXPECT_EQ(engine().readEntry(refTo(out, format()), ArchiveEntry(QStringLiteral("in/-renamed/sub/y")), job),
            QByteArray("y"));
  EXPECT_EQ(modeOf(out), 0600);
}

TEST_P(SevenZipEdit, AddsIntoAFolderAndMakesNewFoldersKeepingLinks) {
  writeFile(dir.file(QStringLiteral("more/new.txt")), "new");
  writeFile(dir.file(QStringLiteral("more/folder/deep.txt")), "deep");
  makeLink(QStringLiteral(".."), dir.file(QStringLiteral("more/folder/up")));
  const QString out = dir.file(QStringLiteral("out"));
  // Five changes in one call. The same file goes once into "in/dir" and once, by the empty
  // destination, to the top. The last one adds nothing and must neither fail nor pack anything
  // unasked.
  ASSERT_TRUE(engine().edit(
      refTo(archive, format()),
      {EditOp::add({dir.file(QStringLiteral("more/new.txt")), dir.file(QStringLiteral("more/folder"))},
                   QStringLiteral("in/dir")),
       EditOp::add({dir.file(QStringLiteral("more/new.txt"))}, QString()),
       EditOp::newFolder(QStringLiteral("in/-empty")), EditOp::newFolder(QStringLiteral("top")),
       EditOp::add({}, QStringLiteral("in"))},
      out, plainOptions(), job));
  const auto entries = engine().list(refTo(out, format()), job);
  for (const char* path : {"in/dir/new.txt", "in/dir/folder/deep.txt", "new.txt", "in/-empty", "top", "in/a"})
    EXPECT_TRUE(findEntry(entries, QString::fromLatin1(path))) << path;
  EXPECT_TRUE(findEntry(entries, QStringLiteral("in/-empty"))->isDirectory);
  // The loop to the parent folder has to arrive as a link. Followed, it would pull in everything
  // beside "folder" again and again.
  ASSERT_TRUE(findEntry(entries, QStringLiteral("in/dir/folder/up")));
  EXPECT_TRUE(findEntry(entries, QStringLiteral("in/dir/folder/up"))->isSymlink);
  EXPECT_EQ(modeOf(out), 0600);
}

INSTANTIATE_TEST_SUITE_P(Archives, SevenZipEdit,
                         ::testing::Values(EditedArchive{F::zip, false}, EditedArchive{F::sevenZip, false},
                                           EditedArchive{F::tar, false}, EditedArchive{F::zip, true},
                                           EditedArchive{F::sevenZip, true}, EditedArchive{F::tar, true}),
                         [](const auto& info) {
                           // Each format appears twice, so the maker is added to keep the test
                           // names unique.
                           return info.param.format.rawValue().toStdString() +
                                  (info.param.dotNames ? "_DotNamesOfBsdtar" : "_Of7Zip");
                         });

TEST(SevenZipEditLimits, OneFileFormatsAndVolumesAreLeftToARebuild) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("n.txt")), "n");
  Job job;
  const QString xz = dir.file(QStringLiteral("n.txt.xz"));
  engine().create(xz, F::xz, {dir.file(QStringLiteral("n.txt"))}, plainOptions(), job);
  // False, and not an error, says that this engine cannot change the archive in place. That holds
  // even for an empty list of changes.
  EXPECT_FALSE(engine().edit(refTo(xz, F::xz), {}, dir.file(QStringLiteral("o1")), plainOptions(), job));
  ArchiveRef parts = refTo(dir.file(QStringLiteral("v.7z.001")), F::sevenZip);
  // These parts are never written, so the answer has to come from the reference alone, before any
  // file is opened.
  parts.volumes = {dir.file(QStringLiteral("v.7z.001")), dir.file(QStringLiteral("v.7z.002"))};
  EXPECT_FALSE(engine().edit(parts, {EditOp::remove({QStringLiteral("a")})}, dir.file(QStringLiteral("o2")),
                             plainOptions(), job));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("o1"))));
  EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("o2"))));
}

// Deleting, renaming and adding each have to open the encrypted header first, so the password must
// reach every one of these steps.
TEST(SevenZipEditLimits, AHeaderEncryptedArchiveChangesWithItsPassword) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a")), "a");
  writeFile(dir.file(QStringLiteral("in/ab")), "ab");
  writeFile(dir.file(QStringLiteral("more/c")), "c");
  CreateOptions options = plainOptions();
  options.password = QStringLiteral("pw pw");
  Job job;
  const QString archive = dir.file(QStringLiteral("h.7z"));
  engine().create(archive, F::sevenZip, {dir.file(QStringLiteral("in"))}, options, job);
  const ArchiveRef ref = refTo(archive, F::sevenZip, options.password);
  const QString out = dir.file(QStringLiteral("out.7z"));
  ASSERT_TRUE(engine().edit(ref,
                            {EditOp::remove({QStringLiteral("in/a")}),
                             EditOp::rename(QStringLiteral("in/ab"), QStringLiteral("in/b")),
                             EditOp::add({dir.file(QStringLiteral("more/c"))}, QStringLiteral("in"))},
                            out, options, job));
  EXPECT_EQ(sorted(pathsOf(engine().list(refTo(out, F::sevenZip, options.password), job))),
            (QStringList{QStringLiteral("in"), QStringLiteral("in/b"), QStringLiteral("in/c")}));
  // The changed archive must be as closed as the one it came from. If its names could be listed
  // now, the edit would have lost the header encryption.
  EXPECT_EQ(errorKindOf([&] { engine().list(refTo(out, F::sevenZip), job); }), K::needsPassword);
  // Without the password nothing can change: a password question, not a failure.
  EXPECT_EQ(errorKindOf([&] {
              engine().edit(refTo(archive, F::sevenZip), {EditOp::remove({QStringLiteral("in/a")})},
                            dir.file(QStringLiteral("o.7z")), plainOptions(), job);
            }),
            K::needsPassword);
}

// ---- The program ---------------------------------------------------------------------

TEST(SevenZipTool, FoundOnceAndLookedUpAgainAfterAReset) {
  // Goes through three states of one engine: the installed program, a custom one, and a custom one
  // that cannot start. The path is cached, so a changed preference takes effect only after
  // resetToolCache.
  TempDir dir;
  EXPECT_TRUE(engine().isAvailable());
  const SevenZipEngine fresh{ToolInfo{}};
  ASSERT_TRUE(fresh.toolPath());
  EXPECT_TRUE(fresh.toolPath()->endsWith(QStringLiteral("/7zz")));

  // A custom program of the user's: used after a reset, once it starts.
  const QString custom = dir.file(QStringLiteral("my7zz"));
  // A script that ends with success whatever it is asked. It is enough here, since the test only
  // wants to see it accepted as a program that starts.
  writeFile(custom, "#!/bin/sh\nexit 0\n");
  ::chmod(QFile::encodeName(custom).constData(), 0755);
  Prefs& prefs = Prefs::shared();
  // The preferences are shared by the whole process, so the old paths are kept and set again at
  // the end.
  const Prefs::StringMap before = prefs.customPaths();
  Prefs::StringMap paths = before;
  paths.insert(QStringLiteral("7zz"), custom);
  prefs.setCustomPaths(paths);
  EXPECT_NE(fresh.location(), custom);  // still the cached answer
  fresh.resetToolCache();
  EXPECT_EQ(fresh.location(), custom);

  // One that cannot start falls back to the system's.
  const QString broken = dir.file(QStringLiteral("broken7zz"));
  // Begins like a Linux program but is none, so starting it fails although it exists and may be
  // executed. The literal is in two pieces because "\x7fE" would read the E as another hex digit.
  writeFile(broken,
            "\x7f"
            "ELFnot really");
  ::chmod(QFile::encodeName(broken).constData(), 0755);
  paths.insert(QStringLiteral("7zz"), broken);
  prefs.setCustomPaths(paths);
  fresh.resetToolCache();
  ASSERT_TRUE(fresh.location());
  // A broken custom path must not leave the user without 7-Zip while the system has one.
  EXPECT_NE(fresh.location(), broken);
  EXPECT_TRUE(fresh.location()->endsWith(QStringLiteral("/7zz")));

  prefs.setCustomPaths(before);
  // Restoring the preference alone would not do, because the engine would go on with its cached
  // answer.
  fresh.resetToolCache();
  EXPECT_TRUE(fresh.isAvailable());
}

// One thread keeps clearing the cached path while the other asks for it. Each question must get a
// whole answer, found again if need be, and never a half-cleared one.
TEST(SevenZipTool, ResetsFromAnotherThreadAreSafe) {
  const SevenZipEngine fresh{ToolInfo{}};
  std::atomic<bool> done{false};
  std::thread resetter([&] {
    while (!done) fresh.resetToolCache();
  });
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(fresh.isAvailable());
  // Has to come before join, since the other thread loops until it sees this.
  done = true;
  resetter.join();
}

// Goes through all formats, so one that is added later must fit these rules or the test fails.
TEST(SevenZipEngineFacts, Capabilities) {
  for (F f : F::all()) {
    SCOPED_TRACE(f.rawValue().toStdString());
    // Reading RAR depends on the handlers of the installed program, so it has no fixed answer
    // here.
    if (f != F::rar) {
      // For a compressed TAR, 7-Zip opens only the outer layer and would show a single .tar in
      // place of the files, so tgz, tbz2 and txz count as unreadable.
      EXPECT_EQ(engine().canRead(f), f != F::tgz && f != F::tbz2 && f != F::txz && f != F::xar);
    }
    EXPECT_EQ(engine().canWrite(f),
              f == F::zip || f == F::sevenZip || f == F::tar || f == F::gz || f == F::bz2 || f == F::xz);
    // Passwords and splitting go with the same two formats. TAR and the one-file formats can be
    // written, but without either.
    EXPECT_EQ(engine().canEncrypt(f), f == F::zip || f == F::sevenZip);
    EXPECT_EQ(engine().canSplit(f), f == F::zip || f == F::sevenZip);
  }
}

}  // namespace
}  // namespace tarnwell
