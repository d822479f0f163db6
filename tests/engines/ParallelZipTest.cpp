// A ZIP packed on several threads is the ZIP one writer makes, byte for
// byte where no password puts chance in it; the tools read it; the first
// error in the entries' order is the one told; Stop ends it; and nothing is
// left of a ZIP that was not finished.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/ParallelZip.h"
#include "model/ArchiveError.h"
#include "model/Job.h"
#include "model/NativeNames.h"

namespace tarnwell::test {
namespace {

using writing::Item;

// Repeatable text that packs well but is not uniform: the same seed gives the same bytes. The top
// 12 bits of the state choose one of word0 to word4095 and another bit chooses the blank or line
// end. A round adds at most 9 bytes, which the reserve allows for, and the surplus is cut off at
// the end.
QByteArray textOf(qsizetype size, quint32 seed) {
  QByteArray out;
  out.reserve(size + 32);
  quint32 state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    out += "word" + QByteArray::number(state >> 20) + (state & 0x100 ? "\n" : " ");
  }
  out.truncate(size);
  return out;
}

// Collects the folder once, so that the writers being compared get the same items in the same
// order. The names in the archive start with the folder's own name, such as "tree/small/f1.txt".
std::vector<Item> itemsOf(const QString& folder, Job& job) {
  std::vector<Item> items;
  writing::collectItems(NativeNames::encode(folder), NativeNames::encode(QFileInfo(folder).fileName()), true,
                        items, job);
  return items;
}

// Hidden and system items are included, so that an unfinished file left under a dotted name would
// be noticed.
QStringList everythingIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

class ParallelZipTest : public ::testing::Test {
protected:
  // A tree of files that share the runs unevenly: many small ones, a few
  // of several MiB, empty ones, noise, folders, a link.
  QString makeTree() {
    const QString root = dir.file("tree");
    // The sizes run from 0 to below 5000 bytes: f0 is empty, f1 has 37 bytes and f136 has 5032 %
    // 5000 = 32.
    for (int i = 0; i < 700; ++i)
      writeFile(root + QStringLiteral("/small/f%1.txt").arg(i), textOf(i * 37 % 5000, quint32(i)));
    for (int i = 0; i < 5; ++i)
      writeFile(root + QStringLiteral("/big/b%1.txt").arg(i), textOf(3 << 20, 99u + i));
    // Random bytes hardly shrink, so a large file that does not pack stands beside the large text
    // files that do.
    writeFile(root + "/big/noise.bin", randomBytes(2 << 20));
    writeFile(root + "/empty/nothing.txt", "");
    QDir().mkpath(root + "/empty/folder");
    makeLink("../small/f1.txt", root + "/big/link");
    return root;
  }

  TempDir dir;
};

TEST_F(ParallelZipTest, IsTheZipOneWriterMakesByteForByteAtEveryLevel) {
  const QString tree = makeTree();
  Job job;
  const std::vector<Item> items = itemsOf(tree, job);
  for (const int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    const QString one = dir.file(QStringLiteral("one-%1.zip").arg(level));
    const QString many = dir.file(QStringLiteral("many-%1.zip").arg(level));
    // The last argument is the number of threads: the first archive is the single writer's, the
    // second that of six.
    ParallelZip::write(one, one, items, plainOptions(level), job, 1);
    ParallelZip::write(many, many, items, plainOptions(level), job, 6);
    const QByteArray a = readFile(one);
    const QByteArray b = readFile(many);
    // The sizes are compared first for a readable message. The contents are compared as a bool,
    // because EXPECT_EQ would print megabytes when they differ.
    EXPECT_EQ(a.size(), b.size());
    EXPECT_TRUE(a == b);
    // Equal bytes alone would also pass if both archives were broken alike, so an independent tool
    // tests the entries and their checksums.
    const Run::Output tested = runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tq"), many});
    EXPECT_EQ(tested.status, 0) << tested.out.toStdString();
    if (QFileInfo::exists(QStringLiteral("/usr/bin/7zz"))) {
      const Run::Output seven = runTool(QStringLiteral("/usr/bin/7zz"), {QStringLiteral("t"), many});
      EXPECT_EQ(seven.status, 0) << seven.out.toStdString();
    }
  }
}

TEST_F(ParallelZipTest, AZipWithAPasswordHoldsTheSameEntriesAndOpensWithIt) {
  const QString tree = makeTree();
  Job job;
  const std::vector<Item> items = itemsOf(tree, job);
  for (const Prefs::ZipEncryption encryption :
       {Prefs::ZipEncryption::zipCrypto, Prefs::ZipEncryption::aes256}) {
    SCOPED_TRACE(int(encryption));
    CreateOptions options = plainOptions(6);
    options.password = QStringLiteral("sesame");
    options.zipEncryption = encryption;
    const QString many = dir.file(QStringLiteral("locked-%1.zip").arg(int(encryption)));
    ParallelZip::write(many, many, items, options, job, 6);
    const LibArchiveInProcess engine{ToolInfo{}};
    const ArchiveRef ref = refTo(many, ArchiveFormat::zip, QStringLiteral("sesame"));
    engine.test(ref, job);
    const QString out = dir.file(QStringLiteral("out-%1").arg(int(encryption)));
    QDir().mkpath(out);
    engine.extract(ref, std::nullopt, out, job);
    // With chance in the encryption there is no second archive to compare bytes with, so the
    // unpacked tree is compared instead: every path, and the content of one file of 3 MiB.
    EXPECT_EQ(filesBelow(out + "/tree"), filesBelow(tree));
    EXPECT_TRUE(readFile(out + "/tree/big/b3.txt") == readFile(tree + "/big/b3.txt"));
    EXPECT_EQ(
        errorKindOf([&] { engine.test(refTo(many, ArchiveFormat::zip, QStringLiteral("wrong")), job); }),
        ArchiveError::Kind::wrongPassword);
  }
}

TEST_F(ParallelZipTest, TheFirstErrorInTheEntriesOrderIsToldAndNothingIsLeft) {
  const QString tree = makeTree();
  Job job;
  std::vector<Item> items = itemsOf(tree, job);
  // Names a ZIP cannot hold (no UTF-8), one early and one late; a file gone.
  const QByteArray early(
      "tree/small/\xff"
      "early");
  // Both literals are split after the escape because a hex escape takes in every hex digit that
  // follows: in "\xffearly" the e and the a would belong to it.
  const QByteArray late(
      "tree/small/\xfe"
      "late");
  // The order of these insertions matters: early goes to index 300, late to the end and the
  // missing file to index 600, which leaves early the first of the three. Several workers may meet
  // another one sooner.
  items.insert(items.begin() + 300, Item{NativeNames::encode(tree + "/small/f3.txt"), early, 0});
  items.push_back(Item{NativeNames::encode(tree + "/small/f4.txt"), late, 0});
  items.insert(items.begin() + 600, Item{NativeNames::encode(tree + "/gone.txt"), "tree/gone.txt", 0});
  const QString target = dir.file("out/bad.zip");
  QDir().mkpath(dir.file("out"));
  QString text;
  try {
    ParallelZip::write(target, target, items, plainOptions(6), job, 8);
  } catch (const ArchiveError& e) {
    text = e.description();
  }
  // If nothing is thrown, text stays empty and this fails as well.
  EXPECT_TRUE(text.contains(QLatin1String("early"))) << text.toStdString();
  // Neither the target nor any file used on the way to it may remain.
  EXPECT_EQ(everythingIn(dir.file("out")), QStringList{});
}

TEST_F(ParallelZipTest, StopEndsEveryWorkerAndLeavesNothing) {
  const QString tree = makeTree();
  Job job;
  const std::vector<Item> items = itemsOf(tree, job);
  // Stopped while the workers pack: the first status of a big file.
  job.onStatus = [&](const QString& text) {
    // Waits for a status that names a path below /big/, so the job is stopped in the middle of the
    // work and not before it starts.
    if (text.contains(QLatin1String("/big/"))) job.cancel();
  };
  const QString target = dir.file("out/stopped.zip");
  QDir().mkpath(dir.file("out"));
  EXPECT_EQ(errorKindOf([&] { ParallelZip::write(target, target, items, plainOptions(6), job, 8); }),
            ArchiveError::Kind::cancelled);
  EXPECT_EQ(everythingIn(dir.file("out")), QStringList{});
}

TEST_F(ParallelZipTest, TheEngineMakesAndChangesZipsTheToolsRead) {
  const QString tree = makeTree();
  Job job;
  const Engine& engine = defaultEngine<LibArchiveEngine>();
  const QString zip = dir.file("made.zip");
  engine.create(zip, ArchiveFormat::zip, {tree}, plainOptions(6), job);
  writeFile(dir.file("add/more/m.txt"), textOf(3 << 20, 5));
  writeFile(dir.file("add/more/n.txt"), textOf(2 << 20, 6));
  const QString changed = dir.file("changed.zip");
  // One edit carries all three changes: a large file goes, a folder with two new large files comes
  // in below "tree", and an empty folder is made.
  ASSERT_TRUE(engine.edit(refTo(zip, ArchiveFormat::zip),
                          {EditOp::remove({QStringLiteral("tree/big/b1.txt")}),
                           EditOp::add({dir.file("add/more")}, QStringLiteral("tree")),
                           EditOp::newFolder(QStringLiteral("tree/new"))},
                          changed, plainOptions(6), job));
  for (const QString& archive : {zip, changed}) {
    SCOPED_TRACE(archive.toStdString());
    const Run::Output tested = runTool(QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-tq"), archive});
    EXPECT_EQ(tested.status, 0) << tested.out.toStdString();
  }
  const QStringList listed = pathsOf(engine.list(refTo(changed, ArchiveFormat::zip), job));
  EXPECT_TRUE(listed.contains(QStringLiteral("tree/more/m.txt")));
  EXPECT_TRUE(listed.contains(QStringLiteral("tree/new")));
  EXPECT_FALSE(listed.contains(QStringLiteral("tree/big/b1.txt")));
  // The expected list is the first archive's own, less the removed file and plus the four new
  // paths. Comparing whole lists also shows an entry that was lost or written twice.
  QStringList before = pathsOf(engine.list(refTo(zip, ArchiveFormat::zip), job));
  before.removeAll(QStringLiteral("tree/big/b1.txt"));
  before << QStringLiteral("tree/more") << QStringLiteral("tree/more/m.txt")
         << QStringLiteral("tree/more/n.txt") << QStringLiteral("tree/new");
  before.sort();
  QStringList after = listed;
  after.sort();
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace tarnwell::test
