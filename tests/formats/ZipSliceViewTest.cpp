// A run of a ZIP's headers seen as a ZIP of its own reads, through
// libarchive, as exactly those headers of the whole file read: the same
// names, kinds, modes, dates, sizes, link texts and data, and nothing
// else; for the ZIPs of every writer here, one in front of which a program
// stands (offsets mended or not), and one of more than 65,535 entries whose
// slices need Zip64 records of their own or none.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "formats/archive/ArchiveReading.h"
#include "formats/zip/ZipListing.h"
#include "formats/zip/ZipSliceView.h"
#include "model/ArchiveError.h"

namespace tarnwell {
namespace {

// What a reader gives of each header it meets, its data included.
QStringList walk(archive* a) {
  QStringList lines;
  archive_entry* e = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a, &e);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) {
      lines << QStringLiteral("error %1").arg(QString::fromUtf8(archive_error_string(a)));
      break;
    }
    QByteArray data;
    char buffer[65536];
    la_ssize_t n;
    while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) data.append(buffer, qsizetype(n));
    const char* link = archive_entry_symlink(e);
    lines << QStringLiteral("%1 type=%2 perm=%3 mtime=%4 size=%5 link=%6 data=%7 read=%8")
                 .arg(QString::fromUtf8(archive_entry_pathname(e)))
                 .arg(archive_entry_filetype(e), 0, 8)
                 .arg(archive_entry_perm(e), 0, 8)
                 .arg(qint64(archive_entry_mtime(e)))
                 .arg(qint64(archive_entry_size(e)))
                 .arg(QString::fromUtf8(link ? link : ""))
                 .arg(qHash(data), 0, 16)
                 .arg(n);
  }
  return lines;
}

QStringList wholeWalk(const ArchiveRef& ref) {
  reading::Reader reader = reading::openReader(ref);
  return walk(reader.get());
}

// Cuts the listing's headers into `count` runs and reads each through its
// view; the runs' readings one after another.
std::optional<QStringList> slicedWalk(const ArchiveRef& ref, const ZipListing::Listing& listing, int count) {
  const std::vector<qint64> ends = ZipSliceView::headerEnds(listing);
  const qint64 headers = qint64(listing.headers.size());
  QStringList lines;
  for (int k = 0; k < count; ++k) {
    const qint64 begin = headers * k / count, end = headers * (k + 1) / count;
    if (begin == end) continue;
    const std::optional<ZipSliceView> view = ZipSliceView::of(listing, ends, begin, end);
    if (!view) return std::nullopt;
    reading::ViewedReader viewed = reading::openReader(ref, *view);
    const QStringList part = walk(viewed.reader.get());
    EXPECT_EQ(part.size(), end - begin) << "slice " << k << " of " << count;
    lines << part;
  }
  return lines;
}

class ZipSliceViewTest : public ::testing::Test {
protected:
  test::TempDir dir;
};

TEST_F(ZipSliceViewTest, EachRunReadsAsThoseHeadersOfTheWholeFileRead) {
  QStringList zips = test::makeSampleSet(dir.file("samples")).filter(QRegularExpression("\\.zip$"));
  zips.removeIf([](const QString& p) { return QFileInfo(p).fileName().startsWith("cut-"); });
  // A program in front, the offsets left as they were.
  test::writeTree(dir.file("tree"), {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}, {"sub/deeper/c", ""}});
  for (int i = 0; i < 40; ++i)
    test::writeFile(dir.file("tree/many/n" + QString::number(i)), QByteArray::number(i).repeated(i * 10));
  test::makeLink("a.txt", dir.file("tree/link"));
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qry", dir.file("plain.zip"), "."}, dir.file("tree")));
  test::writeFile(dir.file("unmended.zip"),
                  QByteArray("#!/bin/sh\nexit 0\n").repeated(300) + test::readFile(dir.file("plain.zip")));
  zips << dir.file("plain.zip") << dir.file("unmended.zip");
  // More than 65,535 entries: a run that long needs Zip64 records.
  std::vector<test::RawEntry> many;
  for (int i = 0; i < 70000; ++i)
    many.emplace_back("d" + QByteArray::number(i / 1000) + "/f" + QByteArray::number(i), test::RawEntry::file,
                      QByteArray::number(i % 97));
  test::writeRawArchive(dir.file("many.zip"), "zip", "", many);
  zips << dir.file("many.zip");
  int viewed = 0;
  for (const QString& zip : zips) {
    SCOPED_TRACE(zip.toStdString());
    Job job;
    const std::optional<ZipListing::Listing> listing = ZipListing::read(zip, job);
    if (!listing || listing->headers.size() < 2) continue;
    const ArchiveRef ref = test::refTo(zip, ArchiveFormat::zip, QStringLiteral("password"));
    const QStringList whole = wholeWalk(ref);
    ASSERT_EQ(qsizetype(listing->headers.size()), whole.size());
    for (const int count : {1, 2, 3, 7}) {
      SCOPED_TRACE(count);
      const std::optional<QStringList> sliced = slicedWalk(ref, *listing, count);
      if (!sliced) continue;
      ++viewed;
      EXPECT_EQ(*sliced, whole);
    }
  }
  EXPECT_GE(viewed, 4 * 10);
}

TEST_F(ZipSliceViewTest, RecordedOffsetsThatDataInFrontCannotExplainGiveNoView) {
  test::writeTree(dir.file("tree"), {{"a.txt", "alpha"}, {"b.txt", "beta"}});
  ASSERT_TRUE(test::runMaker("/usr/bin/zip", {"-qr", dir.file("plain.zip"), "."}, dir.file("tree")));
  Job job;
  std::optional<ZipListing::Listing> listing = ZipListing::read(dir.file("plain.zip"), job);
  ASSERT_TRUE(listing);
  listing->correction = -10;
  EXPECT_FALSE(ZipSliceView::of(*listing, ZipSliceView::headerEnds(*listing), 0, 1));
  listing->correction = 0;
  EXPECT_TRUE(ZipSliceView::of(*listing, ZipSliceView::headerEnds(*listing), 0, 1));
  EXPECT_FALSE(ZipSliceView::of(*listing, ZipSliceView::headerEnds(*listing), 1, 1));
  EXPECT_FALSE(ZipSliceView::of(*listing, ZipSliceView::headerEnds(*listing), 0, 3));
}

}  // namespace
}  // namespace tarnwell
