/*
 * Checks the libarchive engine from both sides: what it packs must be read the same by itself and
 * by 7-Zip, bsdtar, gzip, bzip2 or xz, and its edits must give the expected entries. The first
 * fixture builds a source tree for each test; tests pack it with create() and compare listings,
 * unpacked files and single entries with that tree. The editing fixture builds on it, packs small
 * trees of its own and passes them to edit(), which writes a second archive. Failure tests look at
 * the kind of error and also at the disk, since a refused or broken run must leave no output file.
 */
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using Kind = ArchiveError::Kind;

const QString sevenZip = QStringLiteral("/usr/bin/7zz");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");

// The entry names a real tool lists, in normal form, sorted.
QStringList toolListing(const QString& archive, F format,
                        const std::optional<QString>& password = std::nullopt) {
  // A name that normalizeEntryPath gives no value for still adds an item below, so a bad name
  // makes the comparison fail instead of dropping out of it.
  QStringList names;
  if (format == F::zip || format == F::sevenZip) {
    // -slt prints a "Path = " line for an entry and -ba leaves out the heading, which would
    // otherwise add the archive's own path to the names. 7-Zip asks for the password on standard
    // input, hence the line end after it.
    const auto out =
        Run::run(sevenZip, {"l", "-slt", "-ba", "-sccUTF-8", archive}, std::nullopt, Run::Sink::capture(),
                 nullptr, password ? std::optional(password->toUtf8() + "\n") : std::nullopt);
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    // The prefix "Path = " is 7 characters long, so mid(7) turns "Path = Photos/a" into
    // "Photos/a".
    for (const QString& line : out.text().split('\n'))
      if (line.startsWith("Path = ")) names << normalizeEntryPath(line.mid(7)).value_or("");
  } else {
    const auto out = test::runTool(bsdtar, {"-tf", archive});
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    // Tar writes a folder as "Photos/", while the expected lists hold "Photos"; normalizing makes
    // the two comparable.
    for (const QString& line : out.text().split('\n', Qt::SkipEmptyParts))
      names << normalizeEntryPath(line).value_or("");
  }
  // The tools list in archive order. Sorting here lets callers compare with expectedPaths(), which
  // is sorted the same way.
  names.sort();
  return names;
}

// Extracts with the real tool into `dest`.
void toolExtract(const QString& archive, F format, const QString& dest,
                 const std::optional<QString>& password = std::nullopt) {
  // bsdtar's -C changes into the folder and fails if it is not there, so it has to be made first.
  QDir().mkpath(dest);
  // The password reaches only the 7-Zip branch; bsdtar runs without it. -y answers 7-Zip's
  // questions, so a run cannot wait for an overwrite answer, and -o takes its folder with no space
  // between.
  Run::Output out;
  if (format == F::zip || format == F::sevenZip)
    out = Run::run(sevenZip, {"x", "-y", "-bd", "-sccUTF-8", "-o" + dest, archive}, std::nullopt,
                   Run::Sink::capture(), nullptr,
                   password ? std::optional(password->toUtf8() + "\n") : std::nullopt);
  else
    out = test::runTool(bsdtar, {"-xf", archive, "-C", dest});
  EXPECT_EQ(out.status, 0) << out.err.toStdString() << out.text().toStdString();
}

// GoogleTest makes a new fixture object for each test, so a job that one test cancels, or a file
// it adds to the tree, does not reach the next one.
class LibArchiveWrite : public ::testing::Test {
protected:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  // The same job goes into each engine call of a test, so a callback set on it, or a cancel, holds
  // for the calls that come after.
  Job job;
  QString src;

  // Photos/ with a binary file deep down, a non-ASCII name, an empty folder,
  // a link, a hidden file and Mac extras; and a top-level file.
  void SetUp() override {
    src = dir.file("src");
    test::writeFile(src + "/Photos/a/b.jpg", test::randomBytes(300000, 1));
    test::writeFile(src + QString::fromUtf8("/Photos/ünïcødé 名前.txt"), "grüße\n");
    test::writeFile(src + "/Photos/.hidden", "h");
    test::writeFile(src + "/Photos/.DS_Store", "junk");
    test::writeFile(src + "/Photos/__MACOSX/x", "junk");
    test::writeFile(src + "/Photos/a/._b.jpg", "junk");
    QDir().mkpath(src + "/Photos/empty");
    // The link text is relative to Photos/, so it leads to a/b.jpg inside whatever folder the tree
    // is unpacked to. A fatal failure here ends SetUp, and GoogleTest then skips the test body.
    ASSERT_EQ(::symlink("a/b.jpg", QFile::encodeName(src + "/Photos/link").constData()), 0);
    test::writeFile(src + "/top.txt", test::randomBytes(5000, 2));
  }

  // The tree less its Mac extras, which create() leaves out by default. The list is sorted, so a
  // listing has to be sorted before it is compared with this one.
  QStringList expectedPaths() const {
    QStringList p = {
        "Photos",         "Photos/a",     "Photos/a/b.jpg", QString::fromUtf8("Photos/ünïcødé 名前.txt"),
        "Photos/.hidden", "Photos/empty", "Photos/link",    "top.txt"};
    p.sort();
    return p;
  }
  // Both are absolute paths, yet entries are named from the last part on: src + "/Photos" becomes
  // "Photos" and what lies below it.
  QStringList inputs() const { return {src + "/Photos", src + "/top.txt"}; }

  // The unpacked tree holds the sources byte for byte.
  void expectSameTree(const QString& unpacked) {
    EXPECT_EQ(test::readFile(unpacked + "/Photos/a/b.jpg"), test::readFile(src + "/Photos/a/b.jpg"));
    EXPECT_EQ(test::readFile(unpacked + QString::fromUtf8("/Photos/ünïcødé 名前.txt")), "grüße\n");
    EXPECT_EQ(test::readFile(unpacked + "/top.txt"), test::readFile(src + "/top.txt"));
    EXPECT_EQ(test::readFile(unpacked + "/Photos/.hidden"), "h");
    // No file lies in this folder, so it exists after unpacking only if the archive holds an entry
    // for the folder itself.
    EXPECT_TRUE(QFileInfo(unpacked + "/Photos/empty").isDir());
    // symLinkTarget() gives an absolute path, so the link text "a/b.jpg" must come out as the file
    // in the unpacked tree. A link rewritten to point into the source tree would fail here.
    EXPECT_EQ(QFileInfo(unpacked + "/Photos/link").symLinkTarget(),
              QFileInfo(unpacked + "/Photos/a/b.jpg").absoluteFilePath());
    EXPECT_FALSE(QFileInfo::exists(unpacked + "/Photos/.DS_Store"));
    EXPECT_FALSE(QFileInfo::exists(unpacked + "/Photos/__MACOSX"));
    EXPECT_FALSE(QFileInfo::exists(unpacked + "/Photos/a/._b.jpg"));
  }

  // Turns a thrown ArchiveError into a value, so a test can look at its kind and text. An empty
  // result means that the call returned normally; an exception of another type passes through and
  // fails the test.
  template <typename Call>
  std::optional<ArchiveError> errorOf(Call call) {
    try {
      call();
    } catch (const ArchiveError& e) {
      return e;
    }
    return std::nullopt;
  }
};

// Each row is packed once and then read by two independent readers, so a mistake that the engine
// makes alike in writing and reading still shows up in the tool's listing or files.
TEST_F(LibArchiveWrite, EveryArchiveFormatRoundTrips) {
  struct Row {
    F::Value format;
    const char* name;
    int level;
  };
  // Level 0 stores without compression in ZIP and 7z. For tbz2 it is raised to 1, as the writer
  // plan test below shows, so that row covers a level the format lacks.
  const Row rows[] = {
      {F::zip, "r.zip", 6},         {F::zip, "store.zip", 0}, {F::sevenZip, "r.7z", 6},
      {F::sevenZip, "store.7z", 0}, {F::tar, "r.tar", 6},     {F::tgz, "r.tgz", 9},
      {F::tbz2, "r.tbz2", 0},       {F::txz, "r.txz", 1},     {F::cpio, "r.cpio", 6},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString archive = dir.file(r.name);
    CreateOptions options;
    options.level = r.level;
    lib.create(archive, r.format, inputs(), options, job);
    const auto ref = test::refTo(archive, r.format);
    QStringList ours = test::pathsOf(lib.list(ref, job));
    // Entries come back in the order they were packed, which need not be the sorted order of
    // expectedPaths().
    ours.sort();
    EXPECT_EQ(ours, expectedPaths());
    EXPECT_EQ(toolListing(archive, r.format), expectedPaths());
    // The two unpackings go to folders of their own; in a shared one, files from the first could
    // hide what the second failed to write.
    const QString mine = dir.file(QString("mine-") + r.name);
    QDir().mkpath(mine);
    lib.extract(ref, std::nullopt, mine, job);
    expectSameTree(mine);
    const QString theirs = dir.file(QString("theirs-") + r.name);
    toolExtract(archive, r.format, theirs);
    expectSameTree(theirs);
    EXPECT_NO_THROW(lib.test(ref, job));
    // An entry made from its path alone is enough for readEntry(), so it has to find the data by
    // name.
    EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("top.txt"), job), test::readFile(src + "/top.txt"));
  }
}

// These formats hold the data of one file and no folder tree. The engine is expected to list a
// single entry named after the archive less its extension: "top.txt.gz" gives "top.txt".
TEST_F(LibArchiveWrite, SingleFileFormatsRoundTrip) {
  struct Row {
    F::Value format;
    const char* ext;
    const char* tool;
  };
  for (const Row& r : {Row{F::gz, "gz", "/usr/bin/gzip"}, Row{F::bz2, "bz2", "/usr/bin/bzip2"},
                       Row{F::xz, "xz", "/usr/bin/xz"}}) {
    SCOPED_TRACE(r.ext);
    const QString archive = dir.file(QString("top.txt.") + r.ext);
    lib.create(archive, r.format, {src + "/top.txt"}, CreateOptions{}, job);
    // -dc unpacks to standard output, so the bytes can be compared without writing a file beside
    // the archive.
    const auto out = test::runTool(r.tool, {"-dc", archive});
    ASSERT_EQ(out.status, 0);
    EXPECT_EQ(out.out, test::readFile(src + "/top.txt"));
    const auto ref = test::refTo(archive, r.format);
    const auto entries = lib.list(ref, job);
    // This has to be fatal, because entries[0] is read right after it.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].path, "top.txt");
    EXPECT_EQ(lib.readEntry(ref, entries[0], job), test::readFile(src + "/top.txt"));
  }
}

// Runs the same steps for both ZIP encryptions: check the method with 7-Zip, unpack with the
// password there, then try the engine with no password, wrong ones and the right one.
TEST_F(LibArchiveWrite, ZipPasswordsAes256AndZipCrypto) {
  struct Row {
    Prefs::ZipEncryption kind;
    const char* method;
  };
  for (const Row& r :
       {Row{Prefs::ZipEncryption::aes256, "AES-256"}, Row{Prefs::ZipEncryption::zipCrypto, "ZipCrypto"}}) {
    SCOPED_TRACE(r.method);
    const QString archive = dir.file(QString("p-") + r.method + ".zip");
    CreateOptions options;
    // The é is two bytes in UTF-8 and the tool helpers send the password as UTF-8, so the archive
    // opens there only if the engine used the same bytes.
    options.password = QString::fromUtf8("sésame 1");
    options.zipEncryption = r.kind;
    lib.create(archive, F::zip, inputs(), options, job);

    // 7-Zip sees the method and opens it with the password.
    const auto listing =
        Run::run(sevenZip, {"l", "-slt", "-ba", archive}, std::nullopt, Run::Sink::capture());
    // No password was given for this listing: ZIP encrypts the contents of entries and leaves
    // their names and methods readable. One match anywhere in the text is enough here; the loop
    // over the engine's listing looks at the entries one by one.
    EXPECT_TRUE(listing.text().contains(QString("Method = ") + r.method)) << listing.text().toStdString();
    EXPECT_TRUE(listing.text().contains("Encrypted = +"));
    EXPECT_EQ(toolListing(archive, F::zip, options.password), expectedPaths());
    const QString theirs = dir.file(QString("theirs-") + r.method);
    toolExtract(archive, F::zip, theirs, options.password);
    expectSameTree(theirs);

    const auto locked = test::refTo(archive, F::zip);
    const auto entries = lib.list(locked, job);
    for (const ArchiveEntry& e : entries)
      // libarchive stores link texts without encryption.
      if (!e.isDirectory && !e.isSymlink) {
        EXPECT_TRUE(e.encrypted) << e.path.toStdString();
      }
    // With no password at all the kind must be needsPassword, which keeps that case apart from
    // wrongPassword for one that was tried and refused.
    EXPECT_EQ(errorOf([&] { lib.readEntry(locked, ArchiveEntry("top.txt"), job); })->kind(),
              Kind::needsPassword);
    // ZipCrypto's check byte lets about one wrong password in 256 through, to
    // fail later as damage: of three wrong passwords none opens the archive
    // and at least one is refused outright.
    int refused = 0;
    for (const char* wrong : {"wrong", "nope", "bad"}) {
      const auto error = errorOf([&] { lib.test(test::refTo(archive, F::zip, wrong), job); });
      // Fatal, because the error is dereferenced in the next step; it also catches a wrong
      // password that seems to work.
      ASSERT_TRUE(error.has_value()) << wrong;
      if (error->kind() == Kind::wrongPassword)
        ++refused;
      else
        EXPECT_EQ(error->kind(), Kind::failed) << wrong;
    }
    // With a chance of 1 in 256 for each, all three slip past the ZipCrypto check about once in
    // 16.7 million runs (256 x 256 x 256). Asking for three refusals would fail about once in 85
    // runs.
    EXPECT_GE(refused, 1);
    const auto open = test::refTo(archive, F::zip, options.password);
    const QString mine = dir.file(QString("mine-") + r.method);
    QDir().mkpath(mine);
    lib.extract(open, std::nullopt, mine, job);
    expectSameTree(mine);
  }
}

// The option is set here but holds an empty text, which is not the same as an unset option. Both
// must give an archive that opens with no password.
TEST_F(LibArchiveWrite, EmptyPasswordMeansNone) {
  CreateOptions options;
  options.password = QString();
  lib.create(dir.file("e.zip"), F::zip, inputs(), options, job);
  EXPECT_EQ(lib.readEntry(test::refTo(dir.file("e.zip"), F::zip), ArchiveEntry("top.txt"), job),
            test::readFile(src + "/top.txt"));
  // A real password on a TAR is refused, so this also shows that an empty one does not set off
  // that refusal.
  EXPECT_FALSE(LibArchiveEngine::writerPlan(F::tar, options).passphrase);
}

// The plan is the set of libarchive names and option strings for one format, level and password.
// It is worked out without writing an archive, so its edge cases can be checked as plain values.
TEST_F(LibArchiveWrite, WriterPlanPerFormatAndLevel) {
  struct Row {
    F::Value format;
    int level;
    std::optional<QString> password;
    Prefs::ZipEncryption encryption;
    QString formatName, filter;
    QStringList options;
  };
  // Rows without a password carry this value too, and their expected options name no encryption:
  // the setting counts only together with a password.
  const auto aes = Prefs::ZipEncryption::aes256;
  // Levels are brought into range first: for ZIP 12 becomes 9, and -3 becomes 0, which means
  // store. bzip2 has no level 0, so tbz2 raises 0 to 1. Plain tar and cpio do not compress, so
  // their level leaves no option behind.
  const Row rows[] = {
      {F::zip, 0, {}, aes, "zip", "", {"zip:compression=store"}},
      {F::zip, 12, {}, aes, "zip", "", {"zip:compression-level=9"}},
      {F::zip, -3, {}, aes, "zip", "", {"zip:compression=store"}},
      {F::zip,
       5,
       "pw",
       Prefs::ZipEncryption::zipCrypto,
       "zip",
       "",
       {"zip:compression-level=5", "zip:encryption=traditional"}},
      {F::zip, 5, "pw", aes, "zip", "", {"zip:compression-level=5", "zip:encryption=aes256"}},
      {F::sevenZip, 0, {}, aes, "7zip", "", {"7zip:compression=store"}},
      {F::sevenZip, 7, {}, aes, "7zip", "", {"7zip:compression=lzma2,7zip:compression-level=7"}},
      {F::tar, 3, {}, aes, "paxr", "", {}},
      {F::tgz, 0, {}, aes, "paxr", "gzip", {"gzip:compression-level=0"}},
      {F::tbz2, 0, {}, aes, "paxr", "bzip2", {"bzip2:compression-level=1"}},
      {F::txz, 0, {}, aes, "paxr", "xz", {"xz:compression-level=0"}},
      {F::gz, 4, {}, aes, "raw", "gzip", {"gzip:compression-level=4"}},
      {F::bz2, 4, {}, aes, "raw", "bzip2", {"bzip2:compression-level=4"}},
      {F::xz, 9, {}, aes, "raw", "xz", {"xz:compression-level=9"}},
      {F::cpio, 9, {}, aes, "cpio", "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(F(r.format).rawValue().toStdString() + " " + std::to_string(r.level));
    CreateOptions o;
    o.level = r.level;
    o.password = r.password;
    o.zipEncryption = r.encryption;
    const auto plan = LibArchiveEngine::writerPlan(r.format, o);
    EXPECT_EQ(plan.format, r.formatName);
    EXPECT_EQ(plan.filter, r.filter);
    // The lists must match in the order and grouping of their strings as well: ZIP's encryption is
    // a second string, while 7z joins its two settings with a comma in one.
    EXPECT_EQ(plan.options, r.options);
    EXPECT_EQ(plan.passphrase, r.password.has_value());
  }
}

// A mistyped or refused option is an error, not a warning to pass over.
TEST_F(LibArchiveWrite, EveryOptionStringIsChecked) {
  // Options can be set on a writer that has a format but no open file, so this test needs no
  // archive on disk.
  archive* w = archive_write_new();
  ASSERT_EQ(archive_write_set_format_zip(w), ARCHIVE_OK);
  EXPECT_NO_THROW(
      LibArchiveEngine::setWriterOptions(w, {"zip:compression-level=6", "zip:encryption=aes256"}));
  // The four fail for different reasons: a value that ZIP does not know, a format this writer was
  // not given, a key that does not exist, and a compression filter that was never added.
  for (const char* option : {"zip:encryption=rot13", "7zip:compression=lzma2", "zip:no-such-option=1",
                             "gzip:compression-level=4"}) {
    SCOPED_TRACE(option);
    EXPECT_THROW(LibArchiveEngine::setWriterOptions(w, {QString(option)}), ArchiveError);
  }
  archive_write_free(w);
}

// A request that cannot be met must be turned down before the target is opened; otherwise an empty
// or partial file would be left under the name the user chose.
TEST_F(LibArchiveWrite, RefusalsComeBeforeTheFileExists) {
  struct Row {
    F::Value format;
    std::optional<QString> password;
    QStringList inputs;
    QString text;
  };
  // The rows cover three reasons: a password the format or libarchive cannot take, a format
  // libarchive cannot write, and single-file formats given two files or a folder. The path that
  // ends in a slash must count as a folder too.
  const Row rows[] = {
      {F::sevenZip,
       "pw",
       {src + "/top.txt"},
       QString::fromUtf8(
           "libarchive cannot put a password on 7z archives. Choose 7-Zip in Settings ▸ Tools.")},
      {F::tar, "pw", {src + "/top.txt"}, "TAR archives cannot have a password."},
      {F::gz, "pw", {src + "/top.txt"}, "GZ (one file) archives cannot have a password."},
      {F::iso, {}, {src + "/top.txt"}, "libarchive cannot make ISO disk image archives."},
      {F::rar, {}, {src + "/top.txt"}, "libarchive cannot make RAR archives."},
      {F::gz,
       {},
       {src + "/top.txt", src + "/Photos/a/b.jpg"},
       "GZ (one file) holds exactly one file. Choose ZIP, 7z or TAR for folders or several files."},
      {F::xz,
       {},
       {src + "/Photos"},
       "XZ (one file) holds exactly one file. Choose ZIP, 7z or TAR for folders or several files."},
      {F::bz2,
       {},
       {src + "/Photos/a/"},
       "BZ2 (one file) holds exactly one file. Choose ZIP, 7z or TAR for folders or several files."},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text.toStdString());
    CreateOptions o;
    o.password = r.password;
    // The rows can share one target name, because each of them must leave it absent.
    const QString target = dir.file("refused");
    const auto error = errorOf([&] { lib.create(target, r.format, r.inputs, o, job); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::unsupported);
    // The whole text is compared, so a change to the engine's wording has to be made here as well.
    EXPECT_EQ(error->description(), r.text);
    EXPECT_FALSE(QFileInfo::exists(target));
  }
}

// A gz holds only the bytes of a file and has no place for a link. The create still succeeds, and
// the link is not followed: otherwise the 300000 bytes of b.jpg would come out below.
TEST_F(LibArchiveWrite, GzOfOneLinkWritesNoEntry) {
  EXPECT_NO_THROW(lib.create(dir.file("l.gz"), F::gz, {src + "/Photos/link"}, CreateOptions{}, job));
  const auto out = test::runTool("/usr/bin/gzip", {"-dc", dir.file("l.gz")});
  EXPECT_TRUE(out.out.isEmpty());
}

TEST_F(LibArchiveWrite, MacExtrasLeftOutOnlyInsideFoldersAndWhenAsked) {
  CreateOptions keep;
  // Turns off the default that the round trip tests rely on, so the three kinds of extras inside
  // Photos/ must now appear.
  keep.leaveOutJunk = false;
  lib.create(dir.file("keep.tar"), F::tar, {src + "/Photos"}, keep, job);
  const QStringList kept = test::pathsOf(lib.list(test::refTo(dir.file("keep.tar"), F::tar), job));
  EXPECT_TRUE(kept.contains("Photos/.DS_Store"));
  EXPECT_TRUE(kept.contains("Photos/__MACOSX/x"));
  EXPECT_TRUE(kept.contains("Photos/a/._b.jpg"));
  // A folder before its contents.
  EXPECT_LT(kept.indexOf("Photos/a"), kept.indexOf("Photos/a/b.jpg"));
  EXPECT_EQ(kept.first(), "Photos");

  // The default options leave out extras met while walking a folder. A file that is named as an
  // input itself was asked for, so it is packed whatever it is called.
  lib.create(dir.file("top.tar"), F::tar, {src + "/Photos/.DS_Store"}, CreateOptions{}, job);
  EXPECT_EQ(test::pathsOf(lib.list(test::refTo(dir.file("top.tar"), F::tar), job)), QStringList{".DS_Store"});
}

// A tar records who owns each item, by number and by name, as tar does; an
// owner this system has no name for is kept by number.
TEST_F(LibArchiveWrite, TarsRecordTheOwnersOfWhatTheyPack) {
  test::writeTree(dir.file("owned"), {{"mine.txt", "mine"}, {"theirs.txt", "theirs"}});
  // Only root may give a file to another user, so the check of a foreign owner runs for root
  // alone; the check of the own files runs for anyone.
  const bool root = ::geteuid() == 0;
  if (root) ASSERT_EQ(::chown(QFile::encodeName(dir.file("owned/theirs.txt")).constData(), 54321, 54321), 0);
  lib.create(dir.file("owned.tar"), F::tar, {dir.file("owned")}, CreateOptions{}, job);

  struct Owner {
    qint64 uid, gid;
    QString user, group;
  };
  QMap<QString, Owner> owners;
  // The archive is read with libarchive itself, so the owners seen are those in the file and do
  // not pass through the engine's own reading.
  archive* a = archive_read_new();
  archive_read_support_format_all(a);
  ASSERT_EQ(archive_read_open_filename(a, QFile::encodeName(dir.file("owned.tar")).constData(), 65536),
            ARCHIVE_OK);
  // The reader owns this entry and reuses it for the next header, so names and numbers are copied
  // into the map before the loop goes on.
  archive_entry* e = nullptr;
  while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
    // libarchive gives a null pointer when the header holds no name, which is why both names are
    // tested before they are converted.
    const char* user = archive_entry_uname(e);
    const char* group = archive_entry_gname(e);
    owners.insert(QString::fromUtf8(archive_entry_pathname(e)),
                  {archive_entry_uid(e), archive_entry_gid(e), QString::fromUtf8(user ? user : ""),
                   QString::fromUtf8(group ? group : "")});
  }
  archive_read_free(a);

  const Owner mine = owners.value("owned/mine.txt");
  EXPECT_EQ(mine.uid, qint64(::geteuid()));
  EXPECT_EQ(mine.gid, qint64(::getegid()));
  EXPECT_EQ(mine.user, QString::fromLocal8Bit(::getpwuid(::geteuid())->pw_name));
  EXPECT_EQ(mine.group, QString::fromLocal8Bit(::getgrgid(::getegid())->gr_name));
  if (root) {
    const Owner theirs = owners.value("owned/theirs.txt");
    EXPECT_EQ(theirs.uid, 54321);
    EXPECT_EQ(theirs.gid, 54321);
    // The number is kept while the name stays empty, since the system has none to record for it.
    EXPECT_EQ(theirs.user, QString());
  }
}

TEST_F(LibArchiveWrite, SocketsInAFolderArePassedOver) {
  // A socket has no contents to pack. One inside a folder must be left out without failing the
  // rest of the create.
  const QString sock = src + "/Photos/s.sock";
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const QByteArray p = QFile::encodeName(sock);
  // sun_path is a small fixed array. A size strictly below it leaves room for the ending zero,
  // which is already there because addr was zeroed.
  ASSERT_LT(size_t(p.size()), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
  // Binding is what creates the socket file at that path; socket() alone leaves nothing on disk.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  lib.create(dir.file("s.zip"), F::zip, {src + "/Photos"}, CreateOptions{}, job);
  ::close(fd);
  EXPECT_FALSE(
      test::pathsOf(lib.list(test::refTo(dir.file("s.zip"), F::zip), job)).contains("Photos/s.sock"));
}

// Linux allows file names that are not UTF-8; a format that cannot store
// such a name must fail the create rather than store a garbled one.
TEST_F(LibArchiveWrite, NameThatCannotBeStoredFailsTheCreate) {
  // The bytes ff and fe never occur in valid UTF-8. The name is put together as bytes and goes to
  // open() directly, because a QString could not carry them unchanged.
  const QByteArray bad = QFile::encodeName(src + "/Photos/") + "bad\xff\xfe.txt";
  {
    const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  // ZIP and 7z store names as Unicode; a TAR keeps the bytes as they are.
  {
    const QString target = dir.file("kept.tar");
    lib.create(target, F::tar, {src + "/Photos"}, CreateOptions{}, job);
    const Run::Output out = test::runTool("/usr/bin/bsdtar", {"-tf", target});
    // bsdtar prints bytes it cannot show as octal: ff is 377 and fe is 376. Seeing both means that
    // the name was stored byte for byte.
    EXPECT_TRUE(out.out.contains("Photos/bad\\377\\376.txt")) << out.out.toStdString();
  }
  for (const auto& [format, name] : {std::pair{F::zip, "bad.zip"}, std::pair{F::sevenZip, "bad.7z"}}) {
    SCOPED_TRACE(name);
    const QString target = dir.file(name);
    const auto error = errorOf([&] { lib.create(target, format, {src + "/Photos"}, CreateOptions{}, job); });
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Kind::failed);
    // Only the readable start of the name is looked for, as the bytes after it have no certain
    // form in a message.
    EXPECT_TRUE(error->description().contains("Photos/bad")) << error->description().toStdString();
    EXPECT_FALSE(QFileInfo::exists(target));
  }
}

TEST_F(LibArchiveWrite, StopWhilePackingRemovesTheFile) {
  // The cancel comes from inside create(), when the engine reports that it is packing, so the
  // target may already be partly written. The test depends on that status text: if its start
  // changed, nothing would cancel the job and no error would come.
  job.onStatus = [&](const QString& s) {
    if (s.startsWith("Packing")) job.cancel();
  };
  const auto error = errorOf([&] { lib.create(dir.file("c.zip"), F::zip, inputs(), CreateOptions{}, job); });
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), Kind::cancelled);
  EXPECT_FALSE(QFileInfo::exists(dir.file("c.zip")));
}

// ---- Editing ----------------------------------------------------------------

class LibArchiveEdit : public LibArchiveWrite {
protected:
  // dir/a.txt, dir/sub/b.txt, dir2/c.txt, ab/d.txt, a/x, docs/x.txt
  QString makeArchive(F format, const QString& name, const CreateOptions& options = {}) {
    // The tree is named after the archive, so a test that makes several archives gets a separate
    // tree for each.
    const QString tree = dir.file("tree-" + name);
    test::writeFile(tree + "/dir/a.txt", "A");
    test::writeFile(tree + "/dir/sub/b.txt", "B");
    // dir and dir2, like a and ab, share their first letters, so an edit that compared only the
    // start of a path would also hit the wrong folder.
    test::writeFile(tree + "/dir2/c.txt", "C");
    test::writeFile(tree + "/ab/d.txt", "D");
    test::writeFile(tree + "/a/x", "X");
    test::writeFile(tree + "/docs/x.txt", "old");
    const QString archive = dir.file(name);
    // The order of these inputs is the order of the entries, and the tests that compare unsorted
    // listings rely on it.
    lib.create(archive, format, {tree + "/dir", tree + "/dir2", tree + "/ab", tree + "/a", tree + "/docs"},
               options, job);
    return archive;
  }
  // Keeps the order of the archive, so a test that compares names only has to sort the result
  // itself.
  QStringList listed(const QString& archive, F format, std::optional<QString> password = std::nullopt) {
    return test::pathsOf(lib.list(test::refTo(archive, format, std::move(password)), job));
  }
};

TEST_F(LibArchiveEdit, DeleteRenameNewFolderAndAddPerFormat) {
  struct Row {
    F::Value format;
    const char* name;
  };
  const Row rows[] = {{F::zip, "e.zip"},   {F::sevenZip, "e.7z"}, {F::tar, "e.tar"},  {F::tgz, "e.tgz"},
                      {F::tbz2, "e.tbz2"}, {F::txz, "e.txz"},     {F::cpio, "e.cpio"}};
  // Has the same name as docs/x.txt in the archive but other contents, so adding it to docs must
  // replace the old entry and not leave two.
  test::writeFile(dir.file("new/x.txt"), "new content");
  test::writeFile(dir.file("new/folder/inner.txt"), "inner");
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString archive = makeArchive(r.format, r.name);
    const QByteArray original = test::readFile(archive);
    const QString output = dir.file(QString("out-") + r.name);
    // Later steps see the result of earlier ones: a/x becomes b/x and then c/x. The first step
    // removes dir with all below it and leaves dir2 alone.
    const std::vector<EditOp> ops = {
        EditOp::remove({"dir"}),       EditOp::rename("a", "b"),
        EditOp::rename("b", "c"),      EditOp::add({dir.file("new/x.txt"), dir.file("new/folder")}, "docs"),
        EditOp::newFolder("docs/new"),
    };
    ASSERT_TRUE(lib.edit(test::refTo(archive, r.format), ops, output, CreateOptions{}, job));
    // edit() writes its result to the output path only; the archive it reads must stay as it was,
    // byte for byte.
    EXPECT_EQ(test::readFile(archive), original);
    const QStringList after = listed(output, r.format);
    // Copied entries first, then new folders, then added items; libarchive's
    // 7z writer puts the entries without data last, so 7z is compared as a set.
    QStringList expected = {
        "dir2",        "dir2/c.txt",           "ab", "ab/d.txt", "c", "c/x", "docs", "docs/new", "docs/x.txt",
        "docs/folder", "docs/folder/inner.txt"};
    QStringList got = after;
    if (r.format == F::sevenZip) {
      expected.sort();
      got.sort();
    }
    EXPECT_EQ(got.join(' ').toStdString(), expected.join(' ').toStdString());
    const auto ref = test::refTo(output, r.format);
    // The old entry held "old", so this tells a replaced file from one that was merely kept.
    EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("docs/x.txt"), job), "new content");
    EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("c/x"), job), "X");
    EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("dir2/c.txt"), job), "C");
    QStringList theirs = toolListing(output, r.format);
    QStringList ours = after;
    ours.sort();
    EXPECT_EQ(theirs, ours);
    EXPECT_NO_THROW(lib.test(ref, job));

    // The new folder: 0755 and about now.
    const QString unpacked = dir.file(QString("u-") + r.name);
    QDir().mkpath(unpacked);
    lib.extract(ref, std::nullopt, unpacked, job);
    const QFileInfo made(unpacked + "/docs/new");
    EXPECT_TRUE(made.isDir());
    // Two minutes either way leave room for slow runs and for formats that round their times.
    EXPECT_LE(std::abs(made.lastModified().secsTo(QDateTime::currentDateTime())), 120);
  }
}

// The folder itself and paths below "dir/" change, so dir/sub/b.txt becomes renamed/sub/b.txt.
// dir2 only begins with the same letters and keeps its name.
TEST_F(LibArchiveEdit, RenameOfAFolderLeavesLookAlikesAlone) {
  const QString archive = makeArchive(F::tar, "r.tar");
  ASSERT_TRUE(lib.edit(test::refTo(archive, F::tar), {EditOp::rename("dir", "renamed")}, dir.file("o.tar"),
                       CreateOptions{}, job));
  QStringList after = listed(dir.file("o.tar"), F::tar);
  after.sort();
  EXPECT_EQ(after, (QStringList{"a", "a/x", "ab", "ab/d.txt", "dir2", "dir2/c.txt", "docs", "docs/x.txt",
                                "renamed", "renamed/a.txt", "renamed/sub", "renamed/sub/b.txt"}));
}

TEST_F(LibArchiveEdit, EncryptedZipStaysEncrypted) {
  CreateOptions options;
  options.password = "pw";
  const QString archive = makeArchive(F::zip, "enc.zip", options);
  // The password is needed twice: the one in the archive reference opens the old entries, the one
  // in the options encrypts the new archive.
  ASSERT_TRUE(lib.edit(test::refTo(archive, F::zip, "pw"), {EditOp::remove({"ab"})}, dir.file("o.zip"),
                       options, job));
  const auto ref = test::refTo(dir.file("o.zip"), F::zip);
  EXPECT_EQ(errorOf([&] { lib.readEntry(ref, ArchiveEntry("dir/a.txt"), job); })->kind(),
            Kind::needsPassword);
  EXPECT_EQ(lib.readEntry(test::refTo(dir.file("o.zip"), F::zip, "pw"), ArchiveEntry("dir/a.txt"), job), "A");
  EXPECT_FALSE(listed(dir.file("o.zip"), F::zip).contains("ab"));
}

// For an archive that edit() cannot rewrite, the answer is false and not an exception, so a caller
// can tell "not possible here" from a failure.
TEST_F(LibArchiveEdit, AnswersFalseWithoutWritingWhatItCannotChange) {
  test::writeFile(dir.file("one.txt"), "1");
  lib.create(dir.file("one.txt.gz"), F::gz, {dir.file("one.txt")}, CreateOptions{}, job);
  const QString zip = makeArchive(F::zip, "split.zip");
  auto split = test::refTo(zip, F::zip);
  // The file is an ordinary ZIP; filling in volumes is enough for the engine to treat it as a
  // split archive and decline.
  split.volumes = {zip};
  test::writeFile(dir.file("disk/one.txt"), "1");
  ASSERT_TRUE(test::makeIso(dir.file("disk.iso"), dir.file("disk")));
  struct Row {
    ArchiveRef ref;
    const char* name;
  };
  std::vector<Row> rows = {
      {test::refTo(dir.file("one.txt.gz"), F::gz), "gz"},
      {split, "split zip"},
      {test::refTo(dir.file("disk.iso"), F::iso), "iso"},
  };
  // The rar program may not be installed, so its row is added only where it is present, and the
  // others run regardless.
  if (QFileInfo::exists("/usr/bin/rar")) {
    ASSERT_TRUE(
        test::runMaker("/usr/bin/rar", {"a", "-idq", dir.file("r.rar"), "one.txt"}, dir.file("disk")));
    rows.push_back({test::refTo(dir.file("r.rar"), F::rar), "rar"});
  }
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const QString output = dir.file("never");
    EXPECT_FALSE(lib.edit(r.ref, {EditOp::newFolder("x")}, output, CreateOptions{}, job));
    EXPECT_FALSE(QFileInfo::exists(output));
  }
}

TEST_F(LibArchiveEdit, AFailureLeavesNoOutputAndTheOriginalUntouched) {
  const QString archive = makeArchive(F::tgz, "f.tgz");
  const QByteArray original = test::readFile(archive);
  // All three failures use this one output path, so it has to be absent after each of them for the
  // next check to mean anything.
  const QString output = dir.file("o.tgz");
  // An item to add that is not there.
  EXPECT_THROW(lib.edit(test::refTo(archive, F::tgz), {EditOp::add({dir.file("missing")}, "")}, output,
                        CreateOptions{}, job),
               FileSystemError);
  EXPECT_FALSE(QFileInfo::exists(output));
  // A damaged archive, found halfway.
  test::writeFile(dir.file("cut.tgz"), original.left(original.size() / 2));
  // Half of the compressed stream is missing, so the damage may show only after reading has begun.
  // Whatever was written up to then has to be removed again.
  EXPECT_THROW(lib.edit(test::refTo(dir.file("cut.tgz"), F::tgz), {EditOp::remove({"dir"})}, output,
                        CreateOptions{}, job),
               ArchiveError);
  EXPECT_FALSE(QFileInfo::exists(output));
  // A password on a format that takes none: refused, nothing written.
  CreateOptions withPassword;
  withPassword.password = "pw";
  EXPECT_THROW(lib.edit(test::refTo(archive, F::tgz), {EditOp::remove({"dir"})}, output, withPassword, job),
               ArchiveError);
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_EQ(test::readFile(archive), original);
}

// A tar stores the second name as a link that holds the path of the first. If only entry names
// were renamed, the link would still point into a/, which is gone from the output.
TEST_F(LibArchiveEdit, HardLinksFollowARenamedTarget) {
  test::writeFile(dir.file("h/a/first"), "shared");
  ASSERT_EQ(::link(QFile::encodeName(dir.file("h/a/first")).constData(),
                   QFile::encodeName(dir.file("h/a/second")).constData()),
            0);
  ASSERT_EQ(test::runTool(bsdtar, {"-cf", dir.file("h.tar"), "-C", dir.file("h"), "a"}).status, 0);
  ASSERT_TRUE(lib.edit(test::refTo(dir.file("h.tar"), F::tar), {EditOp::rename("a", "b")}, dir.file("o.tar"),
                       CreateOptions{}, job));
  const auto ref = test::refTo(dir.file("o.tar"), F::tar);
  EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("b/first"), job), "shared");
  // Which of the two names carries the data depends on the order in which bsdtar met them, so both
  // are read.
  EXPECT_EQ(lib.readEntry(ref, ArchiveEntry("b/second"), job), "shared");
}

}  // namespace
}  // namespace tarnwell
