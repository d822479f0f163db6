// Joining split sets: each set once, beside its parts, in one job that
// reports itself, and the completion called exactly once.
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTest>

#include "WindowTestSupport.h"
#include "window/JoinSplitParts.h"

namespace tarnwell::test {
namespace {

// Each test writes pieces under dir, hands some of their paths to joinSplitParts and compares the
// result on disk with the bytes that numbered() returned. join() keeps the event loop turning
// until the completion has come, so files, alerts and revealed paths can be read as soon as it
// returns.
class JoinParts : public WindowTest {
protected:
  // Writes `parts` numbered parts of `name` in `folder`; answers the whole.
  QByteArray numbered(const QString& folder, const QString& name, int parts, int skip = 0) {
    QByteArray whole;
    // Each piece is 1000 bytes of one letter, 'b' for part 1, 'c' for part 2 and so on, so a lost,
    // repeated or swapped part shows up in the comparison.
    for (int i = 1; i <= parts; ++i) {
      const QByteArray piece = QByteArray(1000, char('a' + i));
      whole += piece;
      // The bytes join the whole before the part is skipped, so the answer still describes the
      // complete file. Parts count from 1, so the default of 0 skips none.
      if (i == skip) continue;
      // The number is padded to three digits: part 2 of a.7z becomes a.7z.002.
      writeFile(dir.file(folder + '/' + name + QString(".%1").arg(i, 3, 10, QChar('0'))), piece);
    }
    return whole;
  }
  // Runs the join and waits for its completion; answers how often it came.
  int join(const QStringList& files, const std::optional<QString>& destination = std::nullopt) {
    int completions = 0;
    joinSplitParts(files, destination, [&] { ++completions; });
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that answers an int. After a timeout the caller gets 0.
    EXPECT_TRUE(waitFor([&] { return completions > 0; }));
    // Turning the loop a little longer lets a second completion arrive and be counted; without it,
    // a callback made twice could still be reported as 1.
    QTest::qWait(50);
    return completions;
  }
};

TEST_F(JoinParts, ThreePartsOfOneSetMakeOneFileBesideThem) {
  const QByteArray whole = numbered("set", "a.7z", 3);
  const QStringList files{dir.file("set/a.7z.001"), dir.file("set/a.7z.002"), dir.file("set/a.7z.003")};
  const auto sets = joinParts::setsOf(files);
  ASSERT_EQ(sets.size(), 1u);
  EXPECT_EQ(joinParts::jobTitle(sets), "Joining a.7z");
  EXPECT_EQ(join(files), 1);
  EXPECT_EQ(readFile(dir.file("set/a.7z")), whole);
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{dir.file("set/a.7z")});
  EXPECT_TRUE(alerts.shown.isEmpty());

  // Again: the joined file is there, so the new one takes another name.
  EXPECT_EQ(join({dir.file("set/a.7z.002")}), 1);
  // One part, .002, was enough to find the whole set. The number for the second result goes before
  // the extension: a.7z, then "a 2.7z".
  EXPECT_EQ(readFile(dir.file("set/a.7z")), whole);
  EXPECT_EQ(readFile(dir.file("set/a 2.7z")), whole);
}

TEST_F(JoinParts, SetsInTwoFoldersAreJoinedEachBesideItsParts) {
  const QByteArray one = numbered("one", "data.bin", 2);
  const QByteArray two = numbered("two", "data.bin", 3);
  // The folder belongs to a set's identity, as both sets are called data.bin. The sets keep the
  // order in which their first file appears, here "one" and then "two", whatever the part numbers
  // are.
  const QStringList files{dir.file("one/data.bin.002"), dir.file("two/data.bin.001"),
                          dir.file("one/data.bin.001")};
  const auto sets = joinParts::setsOf(files);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(joinParts::jobTitle(sets), "Joining 2 split sets");
  EXPECT_EQ(join(files), 1);
  EXPECT_EQ(readFile(dir.file("one/data.bin")), one);
  EXPECT_EQ(readFile(dir.file("two/data.bin")), two);
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], (QStringList{dir.file("one/data.bin"), dir.file("two/data.bin")}));
}

TEST_F(JoinParts, FilesOfNoSetAreNotSplitParts) {
  writeFile(dir.file("plain.txt"), "plain");
  int completions = 0;
  // Called directly instead of through join(), which turns the event loop: the refusal has to call
  // the completion before joinSplitParts returns. The name ending in .001x shows that the digits
  // must close the name.
  joinSplitParts({dir.file("plain.txt"), dir.file("missing.001x")}, std::nullopt, [&] { ++completions; });
  EXPECT_EQ(completions, 1);  // at once
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "These are not split parts.");
  EXPECT_EQ(
      alerts.shown[0].informative,
      "Split parts end in .001, .002 … or .z01, .z02 … (with the .zip), or .r00 … / .part1.rar … (RAR).");
  EXPECT_TRUE(desktop->revealed.isEmpty());
}

TEST_F(JoinParts, ASetWithAMissingPartStopsTheJobAfterTheFirstIsJoined) {
  const QByteArray first = numbered("first", "a.bin", 2);
  // Part 3 is written, so the set has a gap in the middle and is not merely shorter.
  numbered("second", "b.bin", 3, 2);  // b.bin.002 is missing
  EXPECT_EQ(join({dir.file("first/a.bin.001"), dir.file("second/b.bin.001")}), 1);
  EXPECT_EQ(readFile(dir.file("first/a.bin")), first);
  EXPECT_FALSE(QFileInfo::exists(dir.file("second/b.bin")));
  ASSERT_EQ(alerts.shown.size(), 1);
  EXPECT_EQ(alerts.shown[0].message, "The parts could not be joined.");
  EXPECT_TRUE(alerts.shown[0].informative.contains("b.bin.002")) << alerts.shown[0].informative.toStdString();
  // The set joined before the failure is kept and still revealed, although the job ends with an
  // alert.
  ASSERT_EQ(desktop->revealed.size(), 1);
  EXPECT_EQ(desktop->revealed[0], QStringList{dir.file("first/a.bin")});
  // No hidden work file is left beside the parts.
  EXPECT_EQ(treeOf(dir.file("second")), (QStringList{"b.bin.001", "b.bin.003"}));
}

TEST_F(JoinParts, AZipSplitByZipIsJoinedIntoTheJoinedZip) {
  // Members of 40 KB in parts of 64 KB: none spans three parts, which zip
  // cannot join.
  QRandomGenerator random(7);
  QStringList names;
  QList<QByteArray> contents;
  // Four members of 40,000 random bytes hardly shrink, so about 160,000 bytes in parts of 65,536
  // make three parts: x.z01, x.z02 and x.zip. The fixed seed gives the same bytes on each run.
  for (int i = 0; i < 4; ++i) {
    QByteArray noise(40'000, '\0');
    for (char& c : noise) c = char(random.generate() & 0xff);
    names << QString("noise%1.bin").arg(i);
    contents << noise;
    writeFile(dir.file("zipset/in/" + names.last()), noise);
  }
  runTool("/usr/bin/zip", QStringList{"-q", "-s", "64k", dir.file("zipset/x.zip")} + names,
          dir.file("zipset/in"));
  // The .z01 file is there only if zip really split the archive, so this stops the test before it
  // could pass or fail for another reason.
  ASSERT_TRUE(QFileInfo::exists(dir.file("zipset/x.z01")));
  EXPECT_EQ(join({dir.file("zipset/x.z01")}), 1);
  EXPECT_TRUE(alerts.shown.isEmpty());
  // x.zip is itself the last part of the set, so the result cannot take that name without
  // overwriting its own input.
  ASSERT_TRUE(QFileInfo::exists(dir.file("zipset/x (joined).zip")));
  // The last member starts near byte 120,000 and ends past 131,072, where the third part begins,
  // so reading it back crosses a seam between parts.
  EXPECT_EQ(entryBytes(dir.file("zipset/x (joined).zip"), "noise3.bin"), contents[3]);
}

// This needs a file system that keeps upper and lower case apart; elsewhere the second set of
// parts would overwrite the first.
TEST_F(JoinParts, NamesThatDifferOnlyInCaseAreTwoSets) {
  const QByteArray upper = numbered("case", "A.7z", 2);
  const QByteArray lower = numbered("case", "a.7z", 2);
  const QStringList files{dir.file("case/A.7z.001"), dir.file("case/a.7z.002"), dir.file("case/A.7z.002")};
  const auto sets = joinParts::setsOf(files);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(join(files), 1);
  EXPECT_EQ(readFile(dir.file("case/A.7z")), upper);
  EXPECT_EQ(readFile(dir.file("case/a.7z")), lower);
  // The same part given twice, once through a path with "..": one set.
  EXPECT_EQ(joinParts::setsOf({dir.file("case/A.7z.001"), dir.file("case/../case/A.7z.002")}).size(), 1u);
}

}  // namespace
}  // namespace tarnwell::test
