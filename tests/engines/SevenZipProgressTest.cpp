/*
 * Follows 7zz's percent figures from single pieces of text up to the status a job shows. Table
 * rows fix what counts as a figure and what name it carries; a made-up run of output is then fed
 * in pieces of several sizes, since a reader keeps an unfinished figure between calls. Last, a
 * real archive is made and edited, and the texts the job was told are matched against the same
 * wording. A change to that wording has to be made in the status test and in the pattern there.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/SevenZipEngine.h"
#include "engines/SevenZipProgress.h"
#include "model/EditOp.h"
#include "model/Job.h"

namespace tarnwell {
namespace {

using namespace test;
using Reading = SevenZipProgress::Reading;

}  // namespace

// GoogleTest finds this by the namespace of Reading's enclosing class, which is why the unnamed
// namespace is closed before it and opened again after: inside, the lookup by argument would miss
// it and failures would print raw bytes.
void PrintTo(const SevenZipProgress::Reading& r, std::ostream* os) {
  *os << r.percent << "% \"" << r.name.toStdString() << '"';
}

namespace {

// ---- The figures, as 7zz writes them on a pipe -------------------------------

struct Figure {
  const char* what;
  QByteArray text;
  // No value means the text must not be taken for a figure.
  std::optional<Reading> reading;
};

// The count of files and the mark before the name are dropped: " 20% 2 + two.txt" gives 20 and
// "two.txt". A percent sign alone is not enough, as the rows without a reading show: the number
// has to lead the text and be no more than 100.
TEST(SevenZipProgressFigures, PercentFilesAndName) {
  const Figure figures[] = {
      {"the first", "  0%", Reading{0, {}}},
      {"a file added", " 45% + big.txt", Reading{45, QStringLiteral("big.txt")}},
      {"with the count of files", " 20% 2 + two.txt", Reading{20, QStringLiteral("two.txt")}},
      {"a file updated", " 47% U one.txt", Reading{47, QStringLiteral("one.txt")}},
      {"packed again", "  7% R big.txt", Reading{7, QStringLiteral("big.txt")}},
      {"a name with spaces and a folder", " 99% 3 + in dir/a b.txt  ",
       Reading{99, QStringLiteral("in dir/a b.txt")}},
      {"a name beyond ASCII", " 12% + \xc3\xa9t\xc3\xa9.txt", Reading{12, QStringLiteral("été.txt")}},
      {"the end", "100%", Reading{100, {}}},
      {"the archive moved into place", "100%  : 0% : 0 MiB / 1 MiB : temporary archive moving ...",
       Reading{100, {}}},
      {"a count alone", " 30% 12", Reading{30, {}}},
      {"the blanks that clear it", "              ", std::nullopt},
      {"another line", "Scanning the drive:", std::nullopt},
      {"a count of bytes", "1 file, 40526316 bytes (39 MiB)", std::nullopt},
      {"more than whole", "250% + x", std::nullopt},
      {"a percent sign inside a name only", "Adding 5% more.txt", std::nullopt},
  };
  for (const Figure& f : figures) {
    SCOPED_TRACE(f.what);
    EXPECT_EQ(SevenZipProgress::parse(f.text), f.reading);
  }
}

TEST(SevenZipProgressFigures, StatusTexts) {
  EXPECT_EQ(SevenZipProgress::statusText(Reading{45, QStringLiteral("big.txt")}),
            QStringLiteral("Packing big.txt… 45%"));
  // Without a name the blank before it goes too, so no gap is left in front of the ellipsis.
  EXPECT_EQ(SevenZipProgress::statusText(Reading{0, {}}), QStringLiteral("Packing… 0%"));
}

// What 7zz wrote while it packed one file: each figure, then backspaces
// over it, blanks, and backspaces again.
QByteArray packingOutput() {
  QByteArray out = "\n7-Zip (z) 26.02 (x64)\n\nScanning the drive:\n1 file, 40526316 bytes (39 MiB)\n\n"
                   "Creating archive: t.7z\n\n";
  // 4% stands here twice on purpose: five figures are written, but a reader that tells news alone
  // gives four.
  for (const QByteArray figure : {QByteArray("  0%"), QByteArray("  1% + big.txt"), QByteArray("  4% + big.txt"),
                                  QByteArray("  4% + big.txt"), QByteArray(" 99% + big.txt")}) {
    // One backspace per byte of the figure, so "  1% + big.txt" takes 14 bytes four times over, 56
    // in all.
    const QByteArray back(figure.size(), '\b');
    out += figure + back + QByteArray(figure.size(), ' ') + back;
  }
  out += "\nFiles read from disk: 1\nArchive size: 123 bytes (1 KiB)\nEverything is Ok\n";
  return out;
}

TEST(SevenZipProgressFeed, EachNewFigureOnceHoweverTheOutputIsCut) {
  const QByteArray out = packingOutput();
  const std::vector<Reading> expected = {{0, {}},
                                         {1, QStringLiteral("big.txt")},
                                         {4, QStringLiteral("big.txt")},
                                         {99, QStringLiteral("big.txt")}};
  // Pieces shorter than one figure with its backspaces and blanks.
  for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(3), qsizetype(7), qsizetype(11)}) {
    SCOPED_TRACE(piece);
    // A new reader for each size, as the old one remembers its last figure and would hold back a
    // repeat.
    SevenZipProgress progress;
    std::vector<Reading> seen;
    // At most one reading comes back per call. The shortest figure takes 16 bytes with its
    // clearing, more than the largest piece, so none is skipped here.
    for (qsizetype at = 0; at < out.size(); at += piece)
      if (auto r = progress.feed(out.constData() + at, std::min(piece, out.size() - at))) seen.push_back(*r);
    EXPECT_EQ(seen, expected);
  }
  // In one piece, only the newest figure is told: the panel shows no more.
  SevenZipProgress whole;
  EXPECT_EQ(whole.feed(out.constData(), out.size()), (Reading{99, QStringLiteral("big.txt")}));
}

TEST(SevenZipProgressFeed, AFigureThatNeverEndsIsDropped) {
  SevenZipProgress progress;
  const QByteArray endless = " 50% + " + QByteArray(100000, 'x');
  // The first backspace of the next feed ends this figure, and 51% is read from the bytes after
  // it.
  EXPECT_EQ(progress.feed(endless.constData(), endless.size()), std::nullopt);
  // What follows its end is read again.
  const QByteArray next = "\b 51% + y\b";
  EXPECT_EQ(progress.feed(next.constData(), next.size()), (Reading{51, QStringLiteral("y")}));
}

// ---- The real tool ------------------------------------------------------------

TEST(SevenZipPackingProgress, ShowsAsTheJobsStatusWhenMakingAndDeleting) {
  TempDir dir;
  writeFile(dir.file(QStringLiteral("in/a.txt")), "a");
  writeFile(dir.file(QStringLiteral("in/b.txt")), "b");
  const SevenZipEngine& engine = defaultEngine<SevenZipEngine>();
  Job job;
  QStringList told;
  job.onStatus = [&](const QString& text) { told << text; };
  // However quickly 7zz is done, it tells at least one figure ("0%" as it
  // starts), and the newest one is told last.
  static const QRegularExpression figure(QStringLiteral("^Packing.*… \\d{1,3}%$"));
  const QString archive = dir.file(QStringLiteral("p.7z"));
  engine.create(archive, ArchiveFormat::sevenZip, {dir.file(QStringLiteral("in"))}, plainOptions(), job);
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(figure.match(told.last()).hasMatch()) << told.join('|').toStdString();
  // Emptied so that the checks below rest on what the edit told, not on what is left from making
  // the archive.
  told.clear();
  const QString changed = dir.file(QStringLiteral("q.7z"));
  ASSERT_TRUE(engine.edit(refTo(archive, ArchiveFormat::sevenZip), {EditOp::remove({QStringLiteral("in/a.txt")})},
                          changed, plainOptions(), job));
  ASSERT_FALSE(told.isEmpty());
  EXPECT_TRUE(figure.match(told.last()).hasMatch()) << told.join('|').toStdString();
  // The listing shows that the edit did its work and did not merely report progress.
  EXPECT_EQ(pathsOf(engine.list(refTo(changed, ArchiveFormat::sevenZip), job)),
            (QStringList{QStringLiteral("in"), QStringLiteral("in/b.txt")}));
}

}  // namespace
}  // namespace tarnwell
