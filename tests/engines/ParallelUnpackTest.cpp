// A ZIP unpacked by several workers side by side gives exactly the tree one
// reader in order gives (content, dates, modes, links), and the same first
// error for a hostile entry, with nothing written outside the destination
// whichever worker meets it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <ctime>
#include <mutex>
#include <set>
#include <thread>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "ZipBuilder.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/LibArchiveZipSlices.h"
#include "formats/zip/ZipListing.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using test::RawEntry;

// Everything below `folder` as text: per item its path, kind, mode, date
// and content or link text, sorted by path. A folder the archive only
// implies has the date of its making, not compared.
QString describeTree(const QString& folder) {
  const qint64 recent = qint64(::time(nullptr)) - 3600;
  QStringList lines;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) continue;
    QString line = path.mid(folder.size() + 1) + QStringLiteral(" mode=%1").arg(st.st_mode, 0, 8);
    if (S_ISLNK(st.st_mode)) {
      char text[4096];
      const ssize_t n = ::readlink(QFile::encodeName(path).constData(), text, sizeof text);
      line += " link=" + QString::fromUtf8(text, int(std::max<ssize_t>(n, 0)));
    } else {
      if (!S_ISDIR(st.st_mode) || qint64(st.st_mtim.tv_sec) < recent)
        line += QStringLiteral(" mtime=%1").arg(qint64(st.st_mtim.tv_sec));
      if (S_ISREG(st.st_mode))
        line += QStringLiteral(" size=%1 crc=%2")
                    .arg(qint64(st.st_size))
                    .arg(test::ZipBuilder::crc32(test::readFile(path)));
    }
    lines << line;
  }
  lines.sort();
  return lines.join('\n');
}

// A ZIP of `files` files in nested folders with their own dates and modes,
// links to files, folders and nowhere, empty files and a few large ones.
std::vector<RawEntry> manyKinds(int files) {
  std::vector<RawEntry> entries;
  entries.emplace_back("top/", RawEntry::folder, QByteArray(), QByteArray(), 0755, 1500000000);
  for (int i = 0; i < files; ++i) {
    const QByteArray folder = "top/d" + QByteArray::number(i / 25) + "/";
    if (i % 25 == 0)
      entries.emplace_back(folder, RawEntry::folder, QByteArray(), QByteArray(), 0750, 1500000000 + i);
    const int kind = i % 10;
    QByteArray data;
    if (kind == 3)
      data = test::randomBytes(300000 + i, quint32(i));  // large, not packable
    else if (kind != 7)
      data = QByteArray::number(i).repeated(1 + i % 40);
    const int modes[] = {0644, 0755, 0600, 0400, 0, 0640, 0666, 0700, 0444, 0644};
    entries.emplace_back(folder + "f" + QByteArray::number(i) + ".bin", RawEntry::file, data, QByteArray(),
                         modes[kind], 1400000000 + i * 37);
    if (i % 17 == 0)
      entries.emplace_back(folder + "link" + QByteArray::number(i), RawEntry::symlink, QByteArray(),
                           "f" + QByteArray::number(i) + ".bin", 0777, 1400000000);
    if (i % 41 == 0)
      entries.emplace_back(folder + "nowhere" + QByteArray::number(i), RawEntry::symlink, QByteArray(),
                           "../../missing", 0777, 1400000000);
  }
  entries.emplace_back("implied/only/by/this.txt", RawEntry::file, "deep", QByteArray(), 0644, 1300000000);
  return entries;
}

class ParallelUnpack : public ::testing::Test {
protected:
  QString unpack(const QString& zip, int workers, const QString& name, Job* job = nullptr) {
    const QString out = dir.file(name);
    QDir().mkpath(out);
    Job own;
    engine.extract(test::refTo(zip, F::zip), std::nullopt, out, job ? *job : own, workers);
    return out;
  }

  test::TempDir dir;
  const LibArchiveInProcess engine{ToolInfo{}};
};

TEST_F(ParallelUnpack, TreesAreTheSameAsOneReadersInOrder) {
  test::writeRawArchive(dir.file("kinds.zip"), "zip", "", manyKinds(400));
  // Info-ZIP's own archive of a tree with links.
  test::writeTree(dir.file("tree"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deeper/c", ""}});
  for (int i = 0; i < 120; ++i)
    test::writeFile(dir.file("tree/many/n" + QString::number(i)), QByteArray::number(i).repeated(i));
  test::makeLink("sub", dir.file("tree/to-sub"));
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qry", dir.file("infozip.zip"), "."}, dir.file("tree")));
  for (const QString zip : {dir.file("kinds.zip"), dir.file("infozip.zip")}) {
    SCOPED_TRACE(zip.toStdString());
    const QString one = describeTree(unpack(zip, 1, QFileInfo(zip).baseName() + "-one"));
    ASSERT_FALSE(one.isEmpty());
    for (const int workers : {2, 3, 8}) {
      SCOPED_TRACE(workers);
      EXPECT_EQ(describeTree(unpack(zip, workers, QFileInfo(zip).baseName() + QString::number(workers))),
                one);
    }
  }
}

// Each reader holds what libarchive keeps of its own slice's headers: the
// directory once between them, so that a ZIP of many entries is read by
// several readers under a ceiling that would hold only one reader of the
// whole directory.
TEST_F(ParallelUnpack, TheReadersAreCountedByWhatEachHoldsOfTheDirectory) {
  std::vector<RawEntry> entries;
  for (int i = 0; i < 60000; ++i)
    entries.emplace_back("d" + QByteArray::number(i / 500) + "/f" + QByteArray::number(i), RawEntry::file,
                         QByteArray::number(i % 13));
  test::writeRawArchive(dir.file("many.zip"), "zip", "", entries);
  Job job;
  const std::optional<ZipListing::Listing> listing = ZipListing::read(dir.file("many.zip"), job);
  ASSERT_TRUE(listing);
  const struct Case {
    qint64 ceiling;
    size_t readers;
  } cases[] = {
      {qint64(256) << 20, 8},
      // A quarter of the ceiling, 25 MiB, holds the directory (about 15 MB
      // of what libarchive keeps) once, with room for the readers' own
      // buffers, where readers of the whole directory would fit one.
      {qint64(100) << 20, 8},
      {qint64(72) << 20, 3},
      // Not even the directory once.
      {qint64(48) << 20, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ceiling);
    const std::vector<zipslices::Slice> slices = zipslices::slicesOf(*listing, std::nullopt, 8, c.ceiling);
    EXPECT_EQ(slices.size(), c.readers);
    if (slices.size() > 1)
      for (const zipslices::Slice& slice : slices) EXPECT_TRUE(slice.view);
  }
}

TEST_F(ParallelUnpack, TheWorkIsSharedBetweenThreads) {
  test::writeRawArchive(dir.file("kinds.zip"), "zip", "", manyKinds(400));
  std::mutex lock;
  std::set<std::thread::id> threads;
  Job job;
  job.onStatus = [&](const QString&) {
    std::lock_guard guard(lock);
    threads.insert(std::this_thread::get_id());
  };
  unpack(dir.file("kinds.zip"), 4, "out", &job);
  EXPECT_GE(threads.size(), 2u);
}

TEST_F(ParallelUnpack, ChosenEntriesOnly) {
  test::writeRawArchive(dir.file("kinds.zip"), "zip", "", manyKinds(200));
  Job listing;
  const auto listed = engine.list(test::refTo(dir.file("kinds.zip"), F::zip), listing);
  std::vector<ArchiveEntry> chosen;
  for (size_t i = 0; i < listed.size(); i += 3) chosen.push_back(listed[i]);
  QString trees[2];
  for (const int workers : {1, 8}) {
    const QString out = dir.file("chosen" + QString::number(workers));
    QDir().mkpath(out);
    Job job;
    engine.extract(test::refTo(dir.file("kinds.zip"), F::zip), chosen, out, job, workers);
    trees[workers == 1 ? 0 : 1] = describeTree(out);
  }
  EXPECT_FALSE(trees[0].isEmpty());
  EXPECT_EQ(trees[1], trees[0]);
}

TEST_F(ParallelUnpack, AHostileEntryIsRefusedWhicheverWorkerMeetsItAndNothingLandsOutside) {
  // The hostile entries at the start, in the middle and at the end, in
  // archives large enough for every worker to have a share.
  const struct Case {
    const char* what;
    std::vector<RawEntry> hostile;
    QString refused;
  } cases[] = {
      {"a name that leads up", {RawEntry("../escaped.txt", RawEntry::file, "out")}, "../escaped.txt"},
      {"a name deeper that leads up",
       {RawEntry("a/../../escaped.txt", RawEntry::file, "out")},
       "a/../../escaped.txt"},
      {"a link out, then a file through it",
       {RawEntry("lnk", RawEntry::symlink, {}, ".."), RawEntry("lnk/escaped.txt", RawEntry::file, "out")},
       "lnk/escaped.txt"},
  };
  for (const Case& c : cases) {
    for (const int at : {0, 150, 299}) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      std::vector<RawEntry> entries;
      for (int i = 0; i < 300; ++i) {
        if (i == at) entries.insert(entries.end(), c.hostile.begin(), c.hostile.end());
        entries.emplace_back("f" + QByteArray::number(i), RawEntry::file,
                             QByteArray::number(i).repeated(100));
      }
      // The link and the file through it far apart, in different shares.
      if (c.hostile.size() == 2 && at == 0) {
        entries.erase(entries.begin() + 1);
        entries.push_back(c.hostile[1]);
      }
      const QString base =
          dir.file("hostile-" + QString::number(at) + "-" + QString::number(c.refused.size()));
      const QString zip = base + ".zip";
      test::writeRawArchive(zip, "zip", "", entries);
      for (const int workers : {1, 8}) {
        SCOPED_TRACE(workers);
        const QString outside = base + "-" + QString::number(workers);
        const QString out = outside + "/dest";
        QDir().mkpath(out);
        Job job;
        try {
          engine.extract(test::refTo(zip, F::zip), std::nullopt, out, job, workers);
          ADD_FAILURE() << "not refused";
        } catch (const ArchiveError& e) {
          EXPECT_EQ(e.kind(), ArchiveError::Kind::unsafePath);
          EXPECT_EQ(e.description(), ArchiveError::unsafePath(c.refused).description());
        }
        EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{"dest"});
        EXPECT_FALSE(QFileInfo::exists(outside + "/escaped.txt"));
      }
    }
  }
}

// A ZIP whose local headers name an entry otherwise than the directory: the
// directory calls "a/" a folder, the local header (which the reader follows)
// calls it "a", a link or a file. Taken for a folder, the entries below it
// would seem independent of it; one reader in order refuses the file
// through the link or fails on the file in the way, and several must not
// instead replace a folder already filled and report success.
TEST_F(ParallelUnpack, AnEntryThatIsAFolderOnlyInTheDirectoryIsNotSharedOut) {
  const struct Case {
    const char* what;
    bool link;
  } cases[] = {{"a link", true}, {"a file", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::ZipBuilder zip;
    // Much to read before the entry, in the first worker's share; the file
    // below it first in the second's.
    for (int i = 0; i < 40; ++i)
      zip.file("big" + QByteArray::number(i), test::randomBytes(200000, quint32(i)));
    if (c.link)
      zip.symlink("a/", dir.file("outside").toUtf8()).localName("a");
    else
      zip.file("a/", "not a folder").localName("a");
    zip.file("a/file", "through it");
    for (int i = 0; i < 40; ++i)
      zip.file("small" + QByteArray::number(i), test::randomBytes(200000, quint32(i)));
    const QString path = dir.file(QStringLiteral("folder-in-directory-only-%1.zip").arg(c.link));
    zip.write(path);
    QDir().mkpath(dir.file("outside"));
    for (const int workers : {1, 2}) {
      SCOPED_TRACE(workers);
      const QString out = dir.file(QStringLiteral("out-%1-%2").arg(c.link).arg(workers));
      QDir().mkpath(out);
      Job job;
      EXPECT_ANY_THROW(engine.extract(test::refTo(path, F::zip), std::nullopt, out, job, workers));
      EXPECT_EQ(QDir(dir.file("outside")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{});
    }
  }
}

TEST_F(ParallelUnpack, StopEndsEveryWorker) {
  test::writeRawArchive(dir.file("kinds.zip"), "zip", "", manyKinds(400));
  Job job;
  int seen = 0;
  std::mutex lock;
  job.onStatus = [&](const QString&) {
    std::lock_guard guard(lock);
    if (++seen == 20) job.cancel();
  };
  EXPECT_EQ(test::errorKindOf([&] { unpack(dir.file("kinds.zip"), 8, "stopped", &job); }),
            ArchiveError::Kind::cancelled);
}

// Through the helper, as the application unpacks: the same tree.
TEST_F(ParallelUnpack, TheHelperUnpacksTheSameTree) {
  test::writeRawArchive(dir.file("kinds.zip"), "zip", "", manyKinds(300));
  const QString one = describeTree(unpack(dir.file("kinds.zip"), 1, "one"));
  const LibArchiveEngine helper{ToolInfo{}};
  const QString out = dir.file("helper");
  QDir().mkpath(out);
  Job job;
  helper.extract(test::refTo(dir.file("kinds.zip"), F::zip), std::nullopt, out, job);
  EXPECT_EQ(describeTree(out), one);
}

}  // namespace
}  // namespace tarnwell
