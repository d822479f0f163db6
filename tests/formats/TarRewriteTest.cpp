// A changed tar keeps the headers of the entries the change leaves alone:
// owner names and ids, modes, times to the nanosecond (access and change
// times too), extended header fields and extended attributes, whichever tool
// wrote it.
#include <gtest/gtest.h>

#include <sys/xattr.h>

#include <QFile>
#include <map>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TarParts.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

using Read = test::TarParts;

// Loads the whole file into memory and splits it into maps keyed by entry name, so two archives
// can be compared entry by entry.
Read readTar(const QString& path) {
  return test::tarPartsOf(test::readFile(path));
}

class TarRewrite : public ::testing::Test {
protected:
  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
  Job job;
};

TEST_F(TarRewrite, UntouchedEntriesKeepTheirHeaders) {
  const QString src = dir.file("src");
  test::writeFile(src + "/d/one.txt", "one\n");
  test::writeFile(src + "/two.txt", "two\n");
  test::writeFile(src + "/gone.txt", "gone\n");
  // 3000 bytes take six 512-byte TAR blocks (3072), so this entry's data spans several blocks and
  // ends in 72 bytes of padding.
  test::writeFile(src + "/d/deep/three.txt", QByteArray(3000, 't'));
  const QByteArray two = QFile::encodeName(src + "/two.txt");
  // The length 9 leaves out the terminating null. A refusal is remembered rather than asserted, so
  // only the row that needs attributes is skipped.
  const bool xattrs = ::setxattr(two.constData(), "user.note", "kept note", 9, 0) == 0;

  struct Row {
    const char* name;
    QString tool;
    QStringList args;
    bool needsXattrs;
  };
  // The archive path must directly follow "-cf", because the loop below finds it there. Member
  // names are relative to src.
  const Row rows[] = {
      {"GNU tar",
       "/usr/bin/tar",
       {"--format=gnu", "--owner=alice:1234", "--group=staff:567", "-cf", dir.file("gnu.tar"), "d", "two.txt",
        "gone.txt"},
       false},
      {"bsdtar pax with extended attributes",
       "/usr/bin/bsdtar",
       {"--format", "pax", "--xattrs", "--uid", "4321", "--uname", "bob", "--gid", "765", "--gname", "crew",
        "-cf", dir.file("pax.tar"), "d", "two.txt", "gone.txt"},
       true},
  };
  // `touched` lists the original names that must be gone afterwards. A rename lists only its old
  // name; adding leaves it empty, since every original entry must survive.
  const struct {
    const char* name;
    std::vector<EditOp> ops;
    QStringList touched;
  } changes[] = {
      {"delete", {EditOp::remove({"gone.txt"})}, {"gone.txt"}},
      {"rename", {EditOp::rename("d/one.txt", "d/uno.txt")}, {"d/one.txt"}},
      {"new folder", {EditOp::newFolder("fresh")}, {}},
      {"add", {EditOp::add({src + "/gone.txt"}, "d")}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.needsXattrs && !xattrs) {
      std::cout << "[ INFO ] " << row.name << " left out: the file system of TMPDIR refuses user extended "
                << "attributes\n";
      continue;
    }
    ASSERT_TRUE(test::runMaker(row.tool, row.args, src));
    const QString tar = row.args[row.args.indexOf("-cf") + 1];
    const Read before = readTar(tar);
    // The six are d, d/one.txt, d/deep, d/deep/three.txt, two.txt and gone.txt. A parse that found
    // fewer would let the comparisons below pass unnoticed.
    ASSERT_EQ(before.fields.size(), 6u);
    if (row.needsXattrs) ASSERT_TRUE(before.fields.at("two.txt").contains("user.note=")) << "bsdtar kept it";
    for (const auto& change : changes) {
      SCOPED_TRACE(change.name);
      // Each change starts from the same tar and writes its own output, so no change builds on
      // another.
      const QString output = tar + "-" + change.name + ".tar";
      ASSERT_TRUE(lib.edit(test::refTo(tar, F::tar), change.ops, output, CreateOptions{}, job));
      const Read after = readTar(output);
      for (const auto& [name, fields] : before.fields) {
        if (change.touched.contains(name)) {
          EXPECT_EQ(after.fields.count(name), 0u) << name.toStdString();
          continue;
        }
        // Must stop the test here, as at() below throws for a missing name.
        ASSERT_EQ(after.fields.count(name), 1u) << name.toStdString();
        EXPECT_EQ(after.fields.at(name), fields) << name.toStdString();
        // Comparing inside EXPECT_TRUE keeps raw block bytes out of the failure message.
        EXPECT_TRUE(after.bytes.at(name) == before.bytes.at(name)) << name.toStdString() << ": its blocks";
      }
      // Wrapped in QString to compare text; two plain char pointers would compare addresses.
      if (QString(change.name) == "rename")
        EXPECT_EQ(lib.readEntry(test::refTo(output, F::tar), ArchiveEntry("d/uno.txt"), job), "one\n");
      if (QString(change.name) == "add")
        EXPECT_EQ(lib.readEntry(test::refTo(output, F::tar), ArchiveEntry("d/gone.txt"), job), "gone\n");
      // GNU tar must also be able to list the result, a check independent of the engine that wrote
      // it.
      const auto tested = test::runTool("/usr/bin/tar", {"-tf", output});
      EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
    }
  }
}

}  // namespace
}  // namespace tarnwell
