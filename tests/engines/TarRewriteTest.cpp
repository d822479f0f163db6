// A changed tar keeps the headers of the entries the change leaves alone:
// owner names and ids, modes, times to the nanosecond (access and change
// times too), extended header fields and extended attributes, whichever tool
// wrote it.
#include <gtest/gtest.h>

#include <archive.h>
#include <archive_entry.h>
#include <sys/xattr.h>

#include <QFile>
#include <map>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/LibArchiveEngine.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

// Every field libarchive reads from an entry's headers, as text, and the
// entry's bytes in the tar (header blocks, extended headers, data), by path.
struct Read {
  // Keyed by the path as stored in the tar, so a path stored twice keeps only its last entry. The
  // text is a run of "key=value;" pairs in a fixed order, which lets two entries be compared as
  // plain strings.
  std::map<QString, QString> fields;
  std::map<QString, QByteArray> bytes;
};

// Loads the whole tar into memory and cuts it at the header positions libarchive reports. An
// entry's end is known only when the next header is read, so each turn of the loop stores the
// bytes of the entry before it. With headers at 0 and 1024, the first entry gets bytes 0 to 1023.
Read readTar(const QString& path) {
  Read out;
  const QByteArray whole = test::readFile(path);
  archive* a = archive_read_new();
  archive_read_support_format_tar(a);
  EXPECT_EQ(archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240), ARCHIVE_OK);
  archive_entry* e = nullptr;
  QString previous;
  // -1 stands for "no entry yet", since 0 is the valid position of the first header.
  qint64 previousAt = -1;
  for (;;) {
    const int r = archive_read_next_header(a, &e);
    const qint64 at = archive_read_header_position(a);
    // Comes before the check for the end, because the last entry gets its bytes in the turn that
    // finds no further header. The position is taken before extended headers are read, so those
    // blocks count to the entry they describe.
    if (previousAt >= 0) out.bytes[previous] = whole.mid(previousAt, at - previousAt);
    if (r != ARCHIVE_OK) break;
    const QString name = QString::fromUtf8(archive_entry_pathname(e));
    QString f;
    const auto add = [&](const char* key, const QString& value) { f += QString(key) + "=" + value + ";"; };
    add("uname", QString::fromUtf8(archive_entry_uname(e)));
    add("gname", QString::fromUtf8(archive_entry_gname(e)));
    add("uid", QString::number(archive_entry_uid(e)));
    add("gid", QString::number(archive_entry_gid(e)));
    add("mode", QString::number(archive_entry_mode(e), 8));
    add("size", QString::number(archive_entry_size(e)));
    add("mtime", QString("%1.%2").arg(archive_entry_mtime(e)).arg(archive_entry_mtime_nsec(e)));
    // Added only when the header holds it, so a time that a rewrite drops or invents changes the
    // text.
    if (archive_entry_atime_is_set(e))
      add("atime", QString("%1.%2").arg(archive_entry_atime(e)).arg(archive_entry_atime_nsec(e)));
    if (archive_entry_ctime_is_set(e))
      add("ctime", QString("%1.%2").arg(archive_entry_ctime(e)).arg(archive_entry_ctime_nsec(e)));
    // libarchive walks the attributes with a cursor kept in the entry, and the reset puts it on
    // the first one. Values go in as hex because they may hold any byte.
    archive_entry_xattr_reset(e);
    const char* key = nullptr;
    const void* value = nullptr;
    size_t size = 0;
    while (archive_entry_xattr_next(e, &key, &value, &size) == ARCHIVE_OK)
      add(key, QString::fromLatin1(QByteArray(static_cast<const char*>(value), qsizetype(size)).toHex()));
    QByteArray data;
    char buffer[4096];
    for (la_ssize_t n; (n = archive_read_data(a, buffer, sizeof buffer)) > 0;) data.append(buffer, n);
    add("data", QString::fromLatin1(data.toHex()));
    out.fields[name] = f;
    previous = name;
    previousAt = at;
  }
  archive_read_free(a);
  return out;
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
  // 3000 bytes need six blocks of 512, the last one padded, so the comparison of bytes also covers
  // data longer than one block.
  test::writeFile(src + "/d/deep/three.txt", QByteArray(3000, 't'));
  const QByteArray two = QFile::encodeName(src + "/two.txt");
  // 9 is the length of "kept note" without its closing NUL. A file system may refuse the call, and
  // then the rows that need the attribute are passed over.
  const bool xattrs = ::setxattr(two.constData(), "user.note", "kept note", 9, 0) == 0;

  struct Row {
    const char* name;
    QString tool;
    QStringList args;
    bool needsXattrs;
  };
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
  const struct {
    const char* name;
    std::vector<EditOp> ops;
    // Paths of the original tar that must be gone afterwards. A rename lists only the old path,
    // and a change that merely adds something lists none.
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
    // The tar's path is the argument right after "-cf", so each row has to keep those two
    // together.
    const QString tar = row.args[row.args.indexOf("-cf") + 1];
    const Read before = readTar(tar);
    // Two folders, d and d/deep, and four files.
    ASSERT_EQ(before.fields.size(), 6u);
    if (row.needsXattrs) ASSERT_TRUE(before.fields.at("two.txt").contains("user.note=")) << "bsdtar kept it";
    for (const auto& change : changes) {
      SCOPED_TRACE(change.name);
      // Each change writes a file of its own, for example gnu.tar-delete.tar, so all of them start
      // from the same untouched tar.
      const QString output = tar + "-" + change.name + ".tar";
      ASSERT_TRUE(lib.edit(test::refTo(tar, F::tar), change.ops, output, CreateOptions{}, job));
      const Read after = readTar(output);
      // Walks the old entries only, so what a change adds is not compared here.
      for (const auto& [name, fields] : before.fields) {
        if (change.touched.contains(name)) {
          EXPECT_EQ(after.fields.count(name), 0u) << name.toStdString();
          continue;
        }
        // Has to stop the test on failure, as the calls of at() below throw for a path that is
        // missing.
        ASSERT_EQ(after.fields.count(name), 1u) << name.toStdString();
        EXPECT_EQ(after.fields.at(name), fields) << name.toStdString();
        // Stricter than the line above: equal values written in another header layout would pass
        // there and fail here.
        EXPECT_TRUE(after.bytes.at(name) == before.bytes.at(name)) << name.toStdString() << ": its blocks";
      }
      if (QString(change.name) == "rename")
        EXPECT_EQ(lib.readEntry(test::refTo(output, F::tar), ArchiveEntry("d/uno.txt"), job), "one\n");
      if (QString(change.name) == "add")
        EXPECT_EQ(lib.readEntry(test::refTo(output, F::tar), ArchiveEntry("d/gone.txt"), job), "gone\n");
      // GNU tar reads the result as a second opinion, independent of the library that wrote it.
      const auto tested = test::runTool("/usr/bin/tar", {"-tf", output});
      EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
    }
  }
}

}  // namespace
}  // namespace tarnwell
