// A changed TAR, plain or compressed, is the archive it was in all the
// change did not ask for: its pax global header in front, its "./" entry,
// every untouched entry's header blocks and data (times to the nanosecond,
// access and change times, pax records), its compression; a cpio keeps its
// dialect. Damage the decompression finds fails the change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <map>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TarParts.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/streams/Decompressor.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

// Outside programs make the archives and judge the results, so the engine is not measured by its
// own reading alone.
const QString gnuTar = QStringLiteral("/usr/bin/tar");
const QString bsdtar = QStringLiteral("/usr/bin/bsdtar");
const QString git = QStringLiteral("/usr/bin/git");

// The compressions a TAR comes in, with the program that makes and reads
// each.
struct Compression {
  // Ends the archive's file name, while the format is what the engine is told; the zstd sample has
  // both of a plain TAR and differs in its bytes alone.
  const char* suffix;
  F format;
  QString program;  // empty: none
};
const Compression plain{".tar", F::tar, {}};
const Compression gz{".tar.gz", F::tgz, "/usr/bin/gzip"};
const Compression xz{".tar.xz", F::txz, "/usr/bin/xz"};
const Compression bz2{".tar.bz2", F::tbz2, "/usr/bin/bzip2"};
// A zstd stream under a plain TAR's name: read by its content.
const Compression zst{".tar", F::tar, "/usr/bin/zstd"};

// The TAR inside an archive, unpacked by the compression's own program. A failing program is noted
// as a test failure, but what it wrote is still returned, so the checks that follow may fail as
// well.
QByteArray plainBytes(const QString& path, const Compression& c) {
  if (c.program.isEmpty()) return test::readFile(path);
  const Run::Output run = test::runTool(c.program, {"-dc", path});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  return run.out;
}

// Writes the TAR at one path, compressed, to another; without a program the bytes are copied as
// they are. The output is written even when the program fails, so callers have to look at the
// result.
bool compress(const QString& tar, const QString& into, const Compression& c) {
  if (c.program.isEmpty()) {
    test::writeFile(into, test::readFile(tar));
    return true;
  }
  const Run::Output run = test::runTool(c.program, {"-c", tar});
  test::writeFile(into, run.out);
  return run.status == 0;
}

using Read = test::TarParts;

Read readTar(const QByteArray& plain) {
  return test::tarPartsOf(plain);
}

// bsdtar -tvvf, one line per entry.
QStringList bsdtarLines(const QString& path) {
  // These lines are compared before and after a change, so the closing summary on format and
  // compression is taken out and the entries alone are left.
  const Run::Output run = test::runTool(bsdtar, {"-tvvf", path});
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  QStringList lines = QString::fromUtf8(run.out).split('\n', Qt::SkipEmptyParts);
  lines.removeIf([](const QString& line) { return line.startsWith(QLatin1String("Archive Format:")); });
  return lines;
}

// GoogleTest builds this anew for each test, so every test starts with its own directory and
// source files and may add to them freely.
class TarChangeKeeps : public ::testing::Test {
public:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;
  QString src;

  void SetUp() override {
    src = dir.file("src");
    test::writeFile(src + "/first.txt", "the first file\n");
    test::writeFile(src + "/docs/report.txt", QByteArray(20000, 'r'));
    test::writeFile(src + "/docs/notes.txt", "notes");
    test::writeFile(src + "/photo.bin", test::randomBytes(7000, 5));
    // Kept outside the source tree, so that no sample holds it before a change adds it.
    test::writeFile(dir.file("add/new.txt"), "added here");
    // Times with fractions of a second, access times apart from them.
    for (const QString& f : {"first.txt", "docs/report.txt", "docs/notes.txt", "photo.bin"}) {
      // The first is the access time, the second the time of modification. The odd nanoseconds
      // make a change that rounds to whole seconds show up, and the different seconds one that
      // puts one time in place of the other.
      const struct timespec times[2] = {{1500000000, 111111111}, {1600000000, 123456789}};
      // Set after all the writing, which would otherwise move the times to now.
      ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(src + '/' + f).constData(), times, 0), 0);
    }
  }

  // A repository of the source files, archived as git archive does it.
  bool gitArchive(const QString& tar) {
    // The repository is a copy beside the archive. Made in the source tree itself, its .git
    // directory would end up in the samples that pack "." there.
    const QString repo = tar + ".repo";
    QDir().mkpath(repo);
    for (const QString& f : {"first.txt", "docs/report.txt", "docs/notes.txt", "photo.bin"})
      test::writeFile(repo + '/' + f, test::readFile(src + '/' + f));
    // git refuses to commit without a name and an address; given on the command line, they do not
    // depend on the machine's settings.
    const QStringList identity{"-c", "user.name=Test", "-c", "user.email=test@example.invalid"};
    // Each step needs the one before it, and the chain stops at the first that fails. Archiving a
    // commit, here HEAD, is what makes git write the global header with the commit's id; a bare
    // tree would have none.
    return test::runMaker(git, {"init", "-q"}, repo) && test::runMaker(git, {"add", "."}, repo) &&
           test::runMaker(git, identity + QStringList{"commit", "-q", "-m", "files"}, repo) &&
           test::runMaker(git, {"archive", "-o", tar, "HEAD"}, repo);
  }
};

struct Sample {
  const char* name;
  Compression compression;
  // Makes the plain TAR.
  std::function<bool(TarChangeKeeps&, const QString&)> make;
  // Its first entry, which the changes delete and rename.
  QString first;
  // Set where the archive comes straight from git, so that git itself can read the commit's id
  // back after the change. The samples of paxTar leave it unset and have their global headers
  // compared like the others.
  bool gitCommit = false;
};

// GNU tar's pax entries (times to the nanosecond, access and change
// times) behind the global header git archive writes.
bool paxTar(TarChangeKeeps& t, const QString& tar) {
  // Two archives are made and joined: the global headers are taken from git's and put before the
  // whole of GNU tar's. Headers fill whole 512-byte blocks, so the result is still a well-formed
  // TAR.
  if (!t.gitArchive(tar + ".git") ||
      !test::runMaker(gnuTar, {"--format=pax", "-cf", tar + ".pax", "first.txt", "docs", "photo.bin"}, t.src))
    return false;
  QByteArray fromGit = test::readFile(tar + ".git");
  QByteArray globals;
  for (const QByteArray& g : test::takeGlobalHeaders(fromGit)) globals += g;
  test::writeFile(tar, globals + test::readFile(tar + ".pax"));
  // Without a global header the sample would not test what its name says, so that counts as a
  // failure to make it.
  return !globals.isEmpty();
}

// Packing "." stores the names as "./" and "./first.txt", as the data of a package has them. The
// GNU format writes no pax headers, so this sample has no global header to compare.
bool packageTar(TarChangeKeeps& t, const QString& tar) {
  return test::runMaker(gnuTar, {"--format=gnu", "-cf", tar, "."}, t.src);
}

// Built once and kept, so its elements stay in place: the test takes a sample's number from its
// address within this list.
const std::vector<Sample>& samples() {
  static const std::vector<Sample> list = {
      {"git archive", plain, [](TarChangeKeeps& t, const QString& tar) { return t.gitArchive(tar); }, "docs",
       true},
      {"git archive, gzip", gz, [](TarChangeKeeps& t, const QString& tar) { return t.gitArchive(tar); },
       "docs", true},
      {"pax with times and a global header, gzip", gz, paxTar, "first.txt"},
      {"pax with times and a global header, xz", xz, paxTar, "first.txt"},
      {"pax with times and a global header, bzip2", bz2, paxTar, "first.txt"},
      {"pax with times and a global header, zstd", zst, paxTar, "first.txt"},
      {"a package's data with its ./ entry, xz", xz, packageTar, "first.txt"},
  };
  return list;
}

// Each sample is read apart once, then changed three times from the same source into separate
// outputs. The outputs are read apart in the same way and compared entry by entry, after which
// bsdtar, git and GNU tar have their say. A failure that only one of them shows points to what the
// others overlook.
TEST_F(TarChangeKeeps, EverythingTheChangeDidNotTouch) {
  for (const Sample& sample : samples()) {
    const QString base = dir.file(QString("sample-%1").arg(&sample - samples().data()));
    // The uncompressed TAR is kept next to the archive, because the commit's id is read from it
    // again further down.
    ASSERT_TRUE(sample.make(*this, base + ".plain")) << sample.name;
    const QString archive = base + sample.compression.suffix;
    ASSERT_TRUE(compress(base + ".plain", archive, sample.compression)) << sample.name;
    const QByteArray original = test::readFile(archive);
    const Read before = readTar(plainBytes(archive, sample.compression));
    // Guards the loops below, which would pass without checking anything if the reader found no
    // entries.
    ASSERT_GE(before.fields.size(), 4u) << sample.name;
    const bool package = before.fields.count("./") == 1;
    if (!package) ASSERT_FALSE(before.globals.empty()) << sample.name;
    const QStringList listedBefore = bsdtarLines(archive);

    // The change is asked for with "first.txt" even where the archive stores "./first.txt", so the
    // engine has to match the two; the checks need the name as stored.
    const QString firstStored = package ? "./" + sample.first : sample.first;
    const struct {
      const char* name;
      std::vector<EditOp> ops;
      // Entries (as stored) the change touches.
      QString touched;
    } changes[] = {
        {"delete", {EditOp::remove({sample.first})}, firstStored},
        {"rename", {EditOp::rename(sample.first, sample.first + "-renamed")}, firstStored},
        {"add", {EditOp::add({dir.file("add/new.txt")}, "docs")}, {}},
    };
    for (const auto& change : changes) {
      SCOPED_TRACE(std::string(sample.name) + ": " + change.name);
      const QString output = base + "-" + change.name + sample.compression.suffix;
      ASSERT_TRUE(lib.edit(test::refTo(archive, sample.compression.format), change.ops, output,
                           test::plainOptions(), job));
      // The change writes to a new file and must leave its source as it was, byte for byte; the
      // next change starts from it again.
      EXPECT_EQ(test::readFile(archive), original);
      // The kind is told from the first 16 bytes and not from the name, which would say nothing
      // for the zstd sample called ".tar".
      EXPECT_EQ(Decompressor::kindOf(test::readFile(output).left(16)),
                Decompressor::kindOf(original.left(16)))
          << "compressed as it was";

      const Read after = readTar(plainBytes(output, sample.compression));
      EXPECT_EQ(after.globals, before.globals) << "the global headers, in front";
      for (const auto& [name, fields] : before.fields) {
        // With "docs" touched, "docs/" and "docs/report.txt" are too, but "docs2" would not be, as
        // the slash is part of the comparison.
        const bool touched =
            !change.touched.isEmpty() && (name == change.touched || name.startsWith(change.touched + "/"));
        if (touched) {
          // Holds for the rename as well as for the delete: the old name must not stay behind.
          EXPECT_EQ(after.fields.count(name), 0u) << name.toStdString();
          continue;
        }
        // Stops the test here if the entry is gone, since at() below would throw.
        ASSERT_EQ(after.fields.count(name), 1u) << name.toStdString();
        EXPECT_EQ(after.fields.at(name), fields) << name.toStdString();
        // Compared inside EXPECT_TRUE, so that a failure prints the name and not thousands of
        // bytes of header and data.
        EXPECT_TRUE(after.bytes.at(name) == before.bytes.at(name)) << name.toStdString() << ": its blocks";
      }
      // The comparison above shows that the headers are the same, this one that the first of them
      // still opens the file.
      if (!before.globals.empty())
        EXPECT_TRUE(plainBytes(output, sample.compression).startsWith(before.globals[0]));

      const QStringList listedAfter = bsdtarLines(output);
      // A second reader's view of the same rule. The blank before the name keeps "docs" from
      // matching the end of a longer name. Only presence is checked, not the order of the lines.
      for (const QString& line : listedBefore) {
        const bool touched = !change.touched.isEmpty() && (line.endsWith(' ' + change.touched) ||
                                                           line.contains(' ' + change.touched + '/'));
        if (!touched) EXPECT_TRUE(listedAfter.contains(line)) << line.toStdString();
      }

      if (sample.gitCommit) {
        // git get-tar-commit-id reads a plain TAR from its standard input, so the output is
        // decompressed first. The path goes to the shell as an argument and not as part of the
        // command, so it needs no quoting.
        const QString plainOut = output + ".plain";
        test::writeFile(plainOut, plainBytes(output, sample.compression));
        const Run::Output id =
            test::runTool("/bin/sh", {"-c", "git get-tar-commit-id < \"$1\"", "sh", plainOut});
        const Run::Output idBefore =
            test::runTool("/bin/sh", {"-c", "git get-tar-commit-id < \"$1\"", "sh", base + ".plain"});
        EXPECT_EQ(id.status, 0);
        EXPECT_EQ(id.out, idBefore.out);
        // A SHA-1 id has 40 hex digits. Without this, two empty answers would count as equal.
        EXPECT_EQ(id.out.trimmed().size(), 40);
      }
      // GNU tar finds the compression from the content when it reads, so the same call does for
      // every sample.
      const Run::Output tested = test::runTool(gnuTar, {"-tf", output});
      EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
    }
  }
}

// Deleting one entry of a compressed TAR never makes it larger, whatever
// level the last new archive was made with: the level a change is given
// goes to the compression it has.
TEST_F(TarChangeKeeps, ACompressedTarStaysCompressed) {
  for (const Compression& c : {gz, xz, bz2}) {
    SCOPED_TRACE(c.suffix);
    const QString tar = dir.file(QString("big%1").arg(c.suffix));
    // 400000 equal bytes shrink to almost nothing, so an output written without compression would
    // be far larger than the source and fail the comparison below.
    test::writeFile(src + "/text.txt", QByteArray(400000, 'x'));
    ASSERT_TRUE(test::runMaker(gnuTar, {"-cf", tar + ".plain", "text.txt", "docs", "photo.bin"}, src));
    ASSERT_TRUE(compress(tar + ".plain", tar, c));
    const QString output = dir.file(QString("big-out%1").arg(c.suffix));
    // The entry removed is random data, which hardly compresses: its 7000 bytes count nearly in
    // full, so a properly compressed output has to come out smaller.
    ASSERT_TRUE(lib.edit(test::refTo(tar, c.format), {EditOp::remove({"photo.bin"})}, output,
                         test::plainOptions(6), job));
    EXPECT_LT(QFileInfo(output).size(), QFileInfo(tar).size());
  }
}

TEST_F(TarChangeKeeps, DamageFoundWhileDecompressingFailsTheChange) {
  // 3 MiB of random data make up nearly all of the archive, compressed or not. Damage in the
  // middle therefore falls into this file's content, where the TAR's headers stay readable and the
  // compression's own checks have to find it.
  test::writeFile(src + "/big.bin", test::randomBytes(3 << 20, 9));
  ASSERT_TRUE(test::runMaker(gnuTar, {"-cf", dir.file("d.tar"), "first.txt", "big.bin", "docs"}, src));
  ASSERT_TRUE(compress(dir.file("d.tar"), dir.file("d.tar.gz"), gz));
  ASSERT_TRUE(compress(dir.file("d.tar"), dir.file("d.tar.xz"), xz));
  const QByteArray good = test::readFile(dir.file("d.tar.gz"));
  const QByteArray goodXz = test::readFile(dir.file("d.tar.xz"));
  struct Row {
    const char* name;
    QByteArray bytes;
    F format;
  };
  std::vector<Row> rows;
  {
    QByteArray b = good;
    b[b.size() * 6 / 10] = char(b[b.size() * 6 / 10] ^ 0x10);
    rows.push_back({"a bit flipped at 60 %", b, F::tgz});
  }
  {
    QByteArray b = good;
    // A gzip file ends with four bytes of CRC and four of length, so the sixth byte from the end
    // belongs to the CRC. All the content unpacks correctly here, and the damage shows only once
    // the stream is read to its very end.
    b[b.size() - 6] = char(b[b.size() - 6] ^ 0xFF);
    rows.push_back({"the trailer's checksum", b, F::tgz});
  }
  {
    QByteArray b = goodXz;
    // xz stores a check of its own with the data, so a single changed bit is enough.
    b[b.size() / 2] = char(b[b.size() / 2] ^ 0x01);
    rows.push_back({"xz, a bit flipped", b, F::txz});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The name has no suffix; the format is handed over with the row.
    const QString damaged = dir.file(QString("damaged-%1").arg(&row - rows.data()));
    test::writeFile(damaged, row.bytes);
    const QString output = damaged + "-out";
    try {
      // The entry removed lies before the damage, so the error has to come from copying what
      // follows, after part of the output may have been produced.
      lib.edit(test::refTo(damaged, row.format), {EditOp::remove({"first.txt"})}, output,
               test::plainOptions(), job);
      ADD_FAILURE() << "the change went through";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed) << e.description().toStdString();
    }
    // A failed change leaves neither half an output nor a touched source.
    EXPECT_FALSE(QFileInfo::exists(output));
    EXPECT_EQ(test::readFile(damaged), row.bytes);
  }
}

// An SVR4 cpio stays one, an old one stays old; a new cpio is an old one.
TEST_F(TarChangeKeeps, ACpioKeepsItsDialect) {
  const struct {
    const char* dialect;
    // The digits a cpio header opens with; they tell the dialects apart in the very first bytes.
    QByteArray magic;
  } rows[] = {{"newc", "070701"}, {"odc", "070707"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.dialect);
    const QString cpio = dir.file(QString("a-%1.cpio").arg(row.dialect));
    // cpio takes the names to pack from its standard input, one per line. The directory, dialect
    // and output reach the shell as $1 to $3, with "sh" filling $0.
    const Run::Output made = test::runTool(
        "/bin/sh",
        {"-c", "cd \"$1\" && printf 'first.txt\\ndocs\\ndocs/notes.txt\\n' | cpio -o -H \"$2\" > \"$3\"",
         "sh", src, row.dialect, cpio});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    ASSERT_TRUE(test::readFile(cpio).startsWith(row.magic));
    // One change of each kind. The kind's number goes into the output's name, so the three do not
    // overwrite each other.
    for (const auto& ops : {std::vector<EditOp>{EditOp::remove({"first.txt"})},
                            std::vector<EditOp>{EditOp::rename("docs/notes.txt", "docs/n.txt")},
                            std::vector<EditOp>{EditOp::add({dir.file("add/new.txt")}, "")}}) {
      const QString output = cpio + QString("-%1").arg(int(ops[0].kind));
      ASSERT_TRUE(lib.edit(test::refTo(cpio, F::cpio), ops, output, test::plainOptions(), job));
      EXPECT_TRUE(test::readFile(output).startsWith(row.magic));
      // GNU cpio reads the result as well, since the right magic says nothing about the headers
      // behind it.
      const Run::Output listed = test::runTool("/bin/sh", {"-c", "cpio -it < \"$1\"", "sh", output});
      EXPECT_EQ(listed.status, 0) << listed.err.toStdString();
    }
  }
  const QString made = dir.file("new.cpio");
  lib.create(made, F::cpio, {src + "/first.txt"}, test::plainOptions(), job);
  EXPECT_TRUE(test::readFile(made).startsWith("070707"));
}

// A TAR compressed in a way no decompressor here reads (lz4) is copied
// through libarchive alone, which cannot move a linked entry's data: a
// change that would empty a link is refused, and the archive stays.
TEST_F(TarChangeKeeps, ALinkThatWouldLoseItsContentStopsTheChange) {
  const QString tree = dir.file("lz4links");
  test::writeFile(tree + "/t/hard", "linked\n");
  test::hardLink(tree + "/t/hard", tree + "/t/a.txt");
  const QString tar = dir.file("links-lz4.tar");
  // t/hard is packed first and so holds the data, while t/a.txt is a link to it. Removing t/hard
  // would leave the link without content.
  ASSERT_TRUE(test::runMaker(bsdtar, {"--lz4", "-cf", tar, "t/hard", "t/a.txt"}, tree));
  const QByteArray before = test::readFile(tar);
  const QString output = tar + "-out";
  try {
    lib.edit(test::refTo(tar, F::tar), {EditOp::remove({"t/hard"})}, output, test::plainOptions(), job);
    ADD_FAILURE() << "the change went through";
  } catch (const ArchiveError& e) {
    EXPECT_TRUE(e.description().contains("hard link")) << e.description().toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(output));
  EXPECT_EQ(test::readFile(tar), before);
  // What does not touch the link goes through.
  ASSERT_TRUE(lib.edit(test::refTo(tar, F::tar), {EditOp::rename("t/hard", "t/h")}, output,
                       test::plainOptions(), job));
  // The rename has to reach the link too: if t/a.txt still pointed at t/hard, which is no longer
  // in the archive, it could not be unpacked with its content.
  const QString into = dir.file("lz4-unpacked");
  QDir().mkpath(into);
  EXPECT_EQ(test::runTool(bsdtar, {"-xf", output, "-C", into}).status, 0);
  EXPECT_EQ(test::readFile(into + "/t/a.txt"), "linked\n");
}

// A cpio's hard link that holds the data itself stays whole when the entry
// it names is deleted, in either dialect.
TEST_F(TarChangeKeeps, ACpioLinkKeepsItsContentWhenItsTargetGoes) {
  const QString tree = dir.file("cpiolinks");
  test::writeFile(tree + "/t/first", "linked\n");
  test::writeFile(tree + "/t/o", "other\n");
  test::hardLink(tree + "/t/first", tree + "/t/second");
  for (const char* dialect : {"newc", "odc"}) {
    SCOPED_TRACE(dialect);
    const QString cpio = dir.file(QString("links-%1.cpio").arg(dialect));
    // The unrelated t/o stands between the two links, so they are not neighbours in the archive.
    const Run::Output made = test::runTool(
        "/bin/sh", {"-c", "cd \"$1\" && printf 't/first\\nt/o\\nt/second\\n' | cpio -o -H \"$2\" > \"$3\"",
                    "sh", tree, dialect, cpio});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    const QString output = cpio + "-out";
    ASSERT_TRUE(lib.edit(test::refTo(cpio, F::cpio), {EditOp::remove({"t/first"})}, output,
                         test::plainOptions(), job));
    const QString into = output + "-unpacked";
    QDir().mkpath(into);
    const Run::Output run = test::runTool(bsdtar, {"-xf", output, "-C", into});
    EXPECT_EQ(run.status, 0) << run.err.toStdString();
    // In both dialects the second name brings its own copy of the data, so it unpacks whole with
    // the first one gone.
    EXPECT_EQ(test::readFile(into + "/t/second"), "linked\n");
    EXPECT_FALSE(QFileInfo::exists(into + "/t/first"));
  }
}

// New-style cpio carries the content of three links with the last one:
// whichever link is deleted or replaced, every name that stays is listed
// with the content's size and unpacks with it (bsdtar and GNU cpio); the
// old style carries it with each link.
TEST_F(TarChangeKeeps, ACpioKeepsTheContentOfItsLinksWhicheverGoes) {
  const QString tree = dir.file("cpiothree");
  const QByteArray content = "shared by three names\n";
  test::writeFile(tree + "/t/a", content);
  test::writeFile(tree + "/t/o", "other\n");
  test::hardLink(tree + "/t/a", tree + "/t/b");
  test::hardLink(tree + "/t/a", tree + "/t/c");
  test::writeFile(dir.file("replacement/c"), "new c\n");
  const struct {
    const char* what;
    std::vector<EditOp> change;
    // The names that must still unpack with the shared content. A replaced t/c is not among them,
    // as it has content of its own.
    QStringList stay;
  } changes[] = {
      {"the first goes", {EditOp::remove({"t/a"})}, {"t/b", "t/c"}},
      {"the middle one goes", {EditOp::remove({"t/b"})}, {"t/a", "t/c"}},
      {"the last goes", {EditOp::remove({"t/c"})}, {"t/a", "t/b"}},
      {"the last two go", {EditOp::remove({"t/b", "t/c"})}, {"t/a"}},
      {"the last is replaced",
       {EditOp::remove({"t/c"}), EditOp::add({dir.file("replacement/c")}, "t")},
       {"t/a", "t/b"}},
  };
  for (const char* dialect : {"newc", "odc"}) {
    const QString cpio = dir.file(QString("three-%1.cpio").arg(dialect));
    // The order matters: in the new style t/c, packed last, carries the 22 bytes, and t/a and t/b
    // have a size of zero in their headers. Removing t/c thus forces the content over to another
    // name.
    const Run::Output made = test::runTool(
        "/bin/sh", {"-c", "cd \"$1\" && printf 't/a\\nt/o\\nt/b\\nt/c\\n' | cpio -o -H \"$2\" > \"$3\"", "sh",
                    tree, dialect, cpio});
    ASSERT_EQ(made.status, 0) << made.err.toStdString();
    // Every name is listed with the content's size.
    for (const ArchiveEntry& e : lib.list(test::refTo(cpio, F::cpio), job))
      if (e.path.startsWith("t/") && e.path != "t/o")
        EXPECT_EQ(e.size, content.size()) << e.path.toStdString();
    for (const auto& c : changes) {
      SCOPED_TRACE(std::string(dialect) + ": " + c.what);
      const QString output = cpio + "-" + QString::number(&c - changes);
      ASSERT_TRUE(lib.edit(test::refTo(cpio, F::cpio), c.change, output, test::plainOptions(), job));
      EXPECT_TRUE(test::readFile(output).startsWith(QByteArray(dialect) == "newc" ? "070701" : "070707"));
      // The engine's listing has to give 22 bytes for a link even where its own header says zero.
      for (const ArchiveEntry& e : lib.list(test::refTo(output, F::cpio), job))
        if (c.stay.contains(e.path)) EXPECT_EQ(e.size, content.size()) << e.path.toStdString();
      const struct {
        const char* tool;
        QString program;
        // Neither call names a target directory, so both unpack into the directory they are run
        // in. cpio needs -d, because the archive has no entry for "t" itself.
        QStringList args;
      } unpackers[] = {{"bsdtar", bsdtar, {"-xf", output}},
                       {"GNU cpio", "/bin/sh", {"-c", "cpio -id < \"$1\"", "sh", output}}};
      for (const auto& u : unpackers) {
        SCOPED_TRACE(u.tool);
        const QString into = output + "-" + u.tool;
        QDir().mkpath(into);
        const Run::Output run = Run::run(u.program, u.args, into, Run::Sink::capture(), nullptr);
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        for (const QString& name : c.stay)
          EXPECT_EQ(test::readFile(into + '/' + name), content) << name.toStdString();
        // The entry between the links must not be given their content or lose its own.
        EXPECT_EQ(test::readFile(into + "/t/o"), "other\n");
      }
    }
  }
}

// Deleting or replacing the entry hard links point at: the first link that
// remains holds the content, the others link to it; GNU tar and bsdtar
// unpack every one of them with it.
TEST_F(TarChangeKeeps, HardLinksKeepTheirContent) {
  const QString tree = dir.file("links");
  test::writeFile(tree + "/t/hard", "the linked content\n");
  test::writeFile(tree + "/t/other.txt", "other\n");
  test::hardLink(tree + "/t/hard", tree + "/t/a.txt");
  test::hardLink(tree + "/t/hard", tree + "/t/b.txt");
  // Has the same file name as the entry it replaces, so that adding it to "t" gives t/hard again.
  test::writeFile(dir.file("replacement/hard"), "new content\n");
  const struct {
    const char* name;
    QString tool;
    // "OUT" holds the place of the archive's path, which is filled in for each compression.
    QStringList args;
  } makers[] = {
      {"GNU tar", gnuTar, {"--format=gnu", "-cf", "OUT", "t/hard", "t/other.txt", "t/a.txt", "t/b.txt"}},
      {"bsdtar pax",
       bsdtar,
       {"--format", "pax", "-cf", "OUT", "t/hard", "t/other.txt", "t/a.txt", "t/b.txt"}},
  };
  for (const auto& maker : makers) {
    for (const Compression& c : {plain, gz}) {
      const QString tar = dir.file(QString("links-%1%2").arg(&maker - makers).arg(c.suffix));
      QStringList args = maker.args;
      args[args.indexOf("OUT")] = tar + ".plain";
      ASSERT_TRUE(test::runMaker(maker.tool, args, tree));
      ASSERT_TRUE(compress(tar + ".plain", tar, c));
      // Makes sure that the maker really stored a link; with full copies of the file the checks
      // below would pass without testing anything.
      ASSERT_TRUE(readTar(plainBytes(tar, c)).fields.at("t/a.txt").contains("hardlink=t/hard")) << maker.name;
      const struct {
        const char* name;
        std::vector<EditOp> ops;
        // What t/hard must contain after the change; empty means that it must not be there at all.
        QByteArray hard;
      } changes[] = {
          {"delete", {EditOp::remove({"t/hard"})}, {}},
          {"replace",
           {EditOp::remove({"t/hard"}), EditOp::add({dir.file("replacement/hard")}, "t")},
           "new content\n"},
          {"delete the first link too", {EditOp::remove({"t/hard", "t/a.txt"})}, {}},
      };
      for (const auto& change : changes) {
        SCOPED_TRACE(std::string(maker.name) + c.suffix + ": " + change.name);
        const QString output = tar + "-" + QString(change.name).replace(' ', '-') + c.suffix;
        ASSERT_TRUE(lib.edit(test::refTo(tar, c.format), change.ops, output, test::plainOptions(), job));
        const Read after = readTar(plainBytes(output, c));
        // Read from the row's name, so a row that also removes t/a.txt has to keep "first link" in
        // its name.
        const bool firstGone = QString(change.name).contains("first link");
        const QString holder = firstGone ? "t/b.txt" : "t/a.txt";
        EXPECT_FALSE(after.fields.at(holder).contains("hardlink=")) << "a regular entry now";
        if (!firstGone) EXPECT_TRUE(after.fields.at("t/b.txt").contains("hardlink=t/a.txt"));
        for (const QString& unpacker : {gnuTar, bsdtar}) {
          const QString into = output + "-" + QFileInfo(unpacker).fileName();
          QDir().mkpath(into);
          const Run::Output run = test::runTool(unpacker, {"-xf", output, "-C", into});
          EXPECT_EQ(run.status, 0) << unpacker.toStdString() << ": " << run.err.toStdString();
          for (const QString& name : {QString("t/a.txt"), QString("t/b.txt")}) {
            if (firstGone && name == "t/a.txt") continue;
            // This holds for the replacement too: the links keep the old content although a new
            // t/hard exists. A link left pointing at that name would unpack with "new content".
            EXPECT_EQ(test::readFile(into + '/' + name), "the linked content\n")
                << unpacker.toStdString() << ": " << name.toStdString();
          }
          EXPECT_EQ(QFileInfo::exists(into + "/t/hard"), !change.hard.isEmpty());
          if (!change.hard.isEmpty()) EXPECT_EQ(test::readFile(into + "/t/hard"), change.hard);
          EXPECT_EQ(test::readFile(into + "/t/other.txt"), "other\n");
        }
      }
    }
  }
}

}  // namespace
}  // namespace tarnwell
