// Small files are made by a pool of writers under every unpacking run.
// Whatever the number of writers the tree is the one a single writer in
// the archive's order gives (names, kinds, modes, dates, links, contents);
// entries that depend on earlier ones (a path twice, a file where a folder
// was, a file through a link, a hard link) get what one writer in order
// gives them, errors included; a file that cannot be made fails the run as
// it does for one writer; every writer says which file it begins before the
// file is there; and Stop ends the run with its writers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <chrono>
#include <map>
#include <mutex>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/FileWriters.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using test::RawEntry;

// The number of writers for the runs while it lives.
struct Writers {
  explicit Writers(int count) { FileWriters::setCount(count); }
  ~Writers() { FileWriters::setCount(std::nullopt); }
};

// How a whole archive is unpacked: by extract() (a ZIP on several readers
// when `readers` allow), or listed and unpacked in one read.
enum class Way { extract, listAndExtract };

struct Outcome {
  QString tree;
  QString error;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "error: " << o.error.toStdString() << "\ntree:\n" << o.tree.toStdString();
}

// Sets the folder's dates (seconds), without following a link.
void setDate(const QString& path, qint64 seconds) {
  struct timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW);
}

class WriterPool : public ::testing::Test {
protected:
  // A tree of every kind of entry: files of several modes and sizes (empty,
  // small, just below and above what the writers take, a few MiB), many
  // small files in nested folders, folders with dates of their own, links
  // to a file, a folder and nowhere, hard links, names with spaces and
  // letters beyond ASCII.
  QString everyKind() {
    const QString in = dir.file("kinds");
    test::writeFile(in + "/top/readme.txt", "read me");
    test::writeFile(in + "/top/empty", "");
    test::writeFile(in + "/top/just below", QByteArray(int(FileWriters::largestFile), 'b'));
    test::writeFile(in + "/top/just above", QByteArray(int(FileWriters::largestFile) + 1, 'a'));
    test::writeFile(in + "/top/large.bin", test::randomBytes(3 << 20, 7));
    test::writeFile(in + "/top/größe ünd Ärger.txt", "umlauts");
    const int modes[] = {0644, 0755, 0600, 0640, 0700};
    for (int i = 0; i < 300; ++i) {
      const QString path = in + QStringLiteral("/top/d%1/e%2/f%3.txt").arg(i / 60).arg(i % 3).arg(i);
      test::writeFile(path, QByteArray::number(i).repeated(1 + (i * 37) % 700));
      ::chmod(QFile::encodeName(path).constData(), mode_t(modes[i % 5]));
      setDate(path, 1400000000 + i * 1000);
    }
    test::makeLink("readme.txt", in + "/top/to-file");
    test::makeLink("d1", in + "/top/to-folder");
    test::makeLink("../nowhere", in + "/top/d2/dangling");
    test::hardLink(in + "/top/readme.txt", in + "/top/d3/also-readme.txt");
    test::hardLink(in + "/top/d0/e0/f0.txt", in + "/top/d4/e1/same-as-f0");
    for (int d = 0; d < 5; ++d) {
      for (int e = 0; e < 3; ++e) setDate(in + QStringLiteral("/top/d%1/e%2").arg(d).arg(e), 1300000000 + e);
      setDate(in + QStringLiteral("/top/d%1").arg(d), 1350000000 + d);
    }
    setDate(in + "/top", 1360000000);
    return in;
  }

  Outcome unpack(const QString& archive, F format, Way way, const QString& name, int readers = 1,
                 const LibArchiveInProcess::Writing& onWriting = {}, Job* given = nullptr) {
    const QString out = dir.file(name);
    QDir().mkpath(out);
    if (prepare) prepare(out);
    Job own;
    Job& job = given ? *given : own;
    Outcome outcome;
    const ArchiveRef ref = test::refTo(archive, format);
    try {
      if (way == Way::extract)
        engine.extract(ref, std::nullopt, out, job, readers, onWriting);
      else
        engine.listAndExtract(ref, out, std::nullopt, job, onWriting);
    } catch (const ArchiveError& e) {
      outcome.error = e.description();
    } catch (const FileSystemError& e) {
      outcome.error = e.description().replace(out, QStringLiteral("DEST"));
    }
    outcome.tree = test::unpackedTree(out, false);
    return outcome;
  }

  // Unpacks with no writers, then with several, and expects the same; with
  // `moreAfterAFailure`, a run that failed may also hold whole files that
  // other writers were making when it failed.
  void expectTheSameWhateverTheWriters(const QString& archive, F format, Way way, int readers,
                                       const QString& name, const QString& expectedError = QString(),
                                       bool moreAfterAFailure = false) {
    Outcome one;
    {
      const Writers none(0);
      one = unpack(archive, format, way, name + "-none", readers);
    }
    EXPECT_EQ(one.error, expectedError);
    EXPECT_FALSE(one.tree.isEmpty());
    for (const int count : {1, 3, 8}) {
      SCOPED_TRACE(count);
      const Writers writers(count);
      const Outcome several = unpack(archive, format, way, name + "-" + QString::number(count), readers);
      if (!moreAfterAFailure) {
        EXPECT_EQ(several, one);
        continue;
      }
      EXPECT_EQ(several.error, one.error);
      const QStringList lines = several.tree.split('\n');
      for (const QString& line : one.tree.split('\n'))
        EXPECT_TRUE(lines.contains(line)) << line.toStdString();
    }
  }

  test::TempDir dir;
  const LibArchiveInProcess engine{ToolInfo{}, DecompressorTools::current()};
  std::function<void(const QString& dest)> prepare;
};

TEST_F(WriterPool, GivesTheTreeOneWriterGivesInEveryFormat) {
  const QString in = everyKind();
  const struct Case {
    const char* name;
    QStringList bsdtar;  // options that make it; empty: Info-ZIP's zip -y
    F format;
    Way way;
    int readers;
  } cases[] = {
      {"tar", {"-cf"}, F::tar, Way::extract, 1},
      {"tar.gz in one read", {"-czf"}, F::tgz, Way::listAndExtract, 1},
      {"tar.gz", {"-czf"}, F::tgz, Way::extract, 1},
      {"tar.xz", {"-cJf"}, F::txz, Way::listAndExtract, 1},
      {"newc cpio", {"--format", "newc", "-cf"}, F::cpio, Way::extract, 1},
      {"zip, one reader", {}, F::zip, Way::extract, 1},
      {"zip, four readers", {}, F::zip, Way::extract, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = dir.file(QStringLiteral("kinds.") + c.format.extensions().first());
    if (!QFile::exists(archive)) {
      if (c.bsdtar.isEmpty())
        ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qry", archive, "top"}, in));
      else
        ASSERT_TRUE(test::runMaker("/usr/bin/bsdtar", c.bsdtar + QStringList{archive, "top"}, in));
    }
    expectTheSameWhateverTheWriters(archive, c.format, c.way, c.readers,
                                    QString::fromLatin1(c.name).replace(' ', '_').replace(',', '_'));
  }
}

TEST_F(WriterPool, AnEntryThatDependsOnAnEarlierOneGetsWhatOneWriterGivesIt) {
  // Small files before and after, so that the writers are busy when the
  // entry comes.
  const auto around = [](std::vector<RawEntry> middle) {
    std::vector<RawEntry> entries;
    for (int i = 0; i < 60; ++i)
      entries.emplace_back("before/f" + QByteArray::number(i), RawEntry::file,
                           QByteArray::number(i).repeated(50));
    entries.insert(entries.end(), middle.begin(), middle.end());
    for (int i = 0; i < 60; ++i)
      entries.emplace_back("after/f" + QByteArray::number(i), RawEntry::file,
                           QByteArray::number(i).repeated(50));
    return entries;
  };
  const struct Case {
    const char* what;
    std::vector<RawEntry> entries;
    QString error;
  } cases[] = {
      {"a path twice",
       {RawEntry("twice.txt", RawEntry::file, "one"), RawEntry("twice.txt", RawEntry::file, "two")},
       {}},
      {"a file where a folder was",
       {RawEntry("d/x", RawEntry::file, "x"), RawEntry("d/y", RawEntry::file, "y"),
        RawEntry("d", RawEntry::file, "d")},
       {}},
      {"a folder where a file was",
       {RawEntry("d", RawEntry::file, "d"), RawEntry("d/", RawEntry::folder)},
       "Could not create the folder “DEST/d”: File exists"},
      {"a file below a file",
       {RawEntry("a", RawEntry::file, "a"), RawEntry("a/x", RawEntry::file, "x")},
       "Could not create the folder “DEST/a”: Not a directory"},
      {"a file through a link",
       {RawEntry("sub/", RawEntry::folder), RawEntry("l", RawEntry::symlink, {}, "sub"),
        RawEntry("l/x", RawEntry::file, "x")},
       ArchiveError::unsafePath("l/x").description()},
      {"a link that a folder replaces, then filled",
       {RawEntry("l", RawEntry::symlink, {}, "elsewhere"), RawEntry("l/", RawEntry::folder),
        RawEntry("l/x", RawEntry::file, "x")},
       {}},
      {"a hard link to a file just handed over",
       {RawEntry("f", RawEntry::file, "shared"), RawEntry("h", RawEntry::hardlink, {}, "f")},
       {}},
      {"folders after their content",
       {RawEntry("a/b/c.txt", RawEntry::file, "c", {}, 0644, 1200000000),
        RawEntry("a/b/", RawEntry::folder, {}, {}, 0755, 1250000000),
        RawEntry("a/", RawEntry::folder, {}, {}, 0755, 1260000000)},
       {}},
      {"an early file again at the end",
       {RawEntry("early", RawEntry::file, "first"), RawEntry("x/", RawEntry::folder),
        RawEntry("early", RawEntry::file, "last")},
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString archive = dir.file(QStringLiteral("case%1.tar").arg(++n));
    test::writeRawArchive(archive, "paxr", "", around(c.entries));
    expectTheSameWhateverTheWriters(archive, F::tar, Way::extract, 1, QStringLiteral("case%1").arg(n),
                                    c.error);
  }
}

TEST_F(WriterPool, AFileThatCannotBeMadeFailsTheRunAsOneWriterWould) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 200; ++i) {
    const QByteArray folder = i == 120 ? "blocked/" : "open/";
    entries.emplace_back(folder + "f" + QByteArray::number(i), RawEntry::file,
                         QByteArray::number(i).repeated(20));
  }
  const QString archive = dir.file("blocked.tar");
  test::writeRawArchive(archive, "paxr", "", entries);
  // Where the file's folder should be, the destination already holds a file.
  prepare = [](const QString& dest) {
    test::writeFile(dest + "/blocked", "in the way");
    setDate(dest + "/blocked", 1500000000);
  };
  expectTheSameWhateverTheWriters(archive, F::tar, Way::extract, 1, "blocked",
                                  "Could not create the folder “DEST/blocked”: Not a directory", true);
}

TEST_F(WriterPool, EachWriterSaysWhichFileItBeginsBeforeTheFileIsThere) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 400; ++i)
    entries.emplace_back("d" + QByteArray::number(i % 7) + "/f" + QByteArray::number(i), RawEntry::file,
                         QByteArray::number(i).repeated(10));
  const QString archive = dir.file("many.tar");
  test::writeRawArchive(archive, "paxr", "", entries);
  const Writers writers(4);
  const QString out = dir.file("out");
  std::mutex lock;
  std::map<int, QStringList> begun;  // worker → paths
  QStringList there;                 // files that were there when they were announced
  const LibArchiveInProcess::Writing onWriting = [&](int worker, const QString& path) {
    std::lock_guard guard(lock);
    struct stat st {};
    if (::lstat(QFile::encodeName(out + '/' + path).constData(), &st) == 0) there << path;
    begun[worker] << path;
  };
  const Outcome outcome = unpack(archive, F::tar, Way::extract, "out", 1, onWriting);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_EQ(there, QStringList());
  QSet<QString> all;
  for (const auto& [worker, paths] : begun) {
    EXPECT_GE(worker, 1) << "the reader is worker 0; the writers come after it";
    for (const QString& path : paths) {
      EXPECT_FALSE(all.contains(path)) << path.toStdString() << " begun twice";
      all.insert(path);
    }
  }
  EXPECT_EQ(all.size(), 400);
}

TEST_F(WriterPool, StopEndsTheRunAndEveryFileThereWasAnnounced) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 3000; ++i)
    entries.emplace_back("d" + QByteArray::number(i % 11) + "/f" + QByteArray::number(i), RawEntry::file,
                         QByteArray::number(i).repeated(30));
  const QString archive = dir.file("many.tar");
  test::writeRawArchive(archive, "paxr", "", entries);
  for (const Way way : {Way::extract, Way::listAndExtract}) {
    SCOPED_TRACE(int(way));
    const Writers writers(4);
    Job job;
    std::mutex lock;
    QSet<QString> announced;
    const LibArchiveInProcess::Writing onWriting = [&](int, const QString& path) {
      std::lock_guard guard(lock);
      announced.insert(path);
      if (announced.size() == 100) job.cancel();
    };
    const QString name = way == Way::extract ? "stopped" : "stopped-in-one-read";
    const Outcome outcome = unpack(archive, F::tar, way, name, 1, onWriting, &job);
    EXPECT_EQ(outcome.error, ArchiveError::cancelled().description());
    const QStringList files = test::filesBelow(dir.file(name));
    qsizetype count = 0;
    for (const QString& file : files) {
      if (!QFileInfo(dir.file(name) + '/' + file).isFile()) continue;
      ++count;
      EXPECT_TRUE(announced.contains(file)) << file.toStdString() << " was made without a word";
    }
    EXPECT_LT(count, 3000);
  }
}

}  // namespace
}  // namespace tarnwell
