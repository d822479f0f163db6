/*
 * Checks Splitter on files in temporary folders: recognising a split set from the name of one
 * part, reporting gaps, joining parts into one file and cutting a file into parts. Tests mostly
 * start with Splitter::find, whose result (kind, ordered parts, joined name, missing names) is
 * then handed to Splitter::join or checkComplete. Small helpers create files whose content is
 * irrelevant or reproducible, strip folders from paths and turn a thrown ArchiveError into a value
 * to compare. The last group runs real 7zz, rar, zip and unzip from /usr/bin and fails, rather
 * than skips, if one cannot run.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Run.h"
#include "model/Splitter.h"

using namespace tarnwell;

namespace {

// Being qint64, it makes products such as 25 * MiB 64-bit. It is also the unit of the size given
// to Splitter::writeParts.
constexpr qint64 MiB = 1024 * 1024;

// Returns the same bytes for the same seed, so a failure can be repeated. Random content also
// hardly compresses, which keeps the sizes of archives made from it predictable, and a swapped or
// repeated part shows up in a comparison.
QByteArray randomBytes(qint64 size, quint32 seed) {
  QRandomGenerator generator(seed);
  QByteArray bytes(size, Qt::Uninitialized);
  // The count is in 32-bit words, not bytes. The loop below fills the remainder: for 3 MiB + 17
  // bytes the words leave one byte over. The array starts uninitialised, so both steps are needed
  // to set every byte.
  generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  for (qint64 i = size / 4 * 4; i < size; ++i) bytes[i] = char(generator.generate());
  return bytes;
}

// Each file holds its own name, so none is empty and no two in a folder are alike. That is enough
// for searches, which go by name, and still gives joins something to copy.
void touch(const test::TempDir& dir, const QStringList& names) {
  for (const QString& name : names) test::writeFile(dir.file(name), name.toUtf8());
}

// Keeps the order, so comparing the result with a list of names also checks how the parts are
// sorted.
QStringList namesOf(const QStringList& paths) {
  QStringList names;
  for (const QString& path : paths) names.append(QFileInfo(path).fileName());
  return names;
}

// Both ends are included, and the width is only a minimum: with width 3, 7 becomes 007 while 1001
// stays 1001. That is how sets running past 999 or .z99 are built.
QStringList numberedNames(const QString& pattern, int first, int last, int width) {
  QStringList names;
  for (int n = first; n <= last; ++n) names.append(pattern.arg(n, width, 10, QChar('0')));
  return names;
}

QByteArray concatenation(const QStringList& paths) {
  QByteArray all;
  for (const QString& path : paths) all += test::readFile(path);
  return all;
}

// The hidden flag is needed because the names start with a dot, and the system flag also lets
// through entries that are not regular files. An empty result means no join has left its working
// file behind.
QStringList hiddenJoinFiles(const QString& folder) {
  return QDir(folder).entryList(QStringList{".tarnwell-join-*"}, QDir::Files | QDir::Hidden | QDir::System);
}

// Only ArchiveError is caught; another exception escapes and fails the test. If nothing is thrown,
// ADD_FAILURE marks the test as failed before the fallback is returned, so a caller that expects
// Kind::failed cannot pass by accident.
ArchiveError::Kind errorKind(const std::function<void()>& work) {
  try {
    work();
  } catch (const ArchiveError& error) {
    return error.kind();
  }
  ADD_FAILURE() << "no ArchiveError was thrown";
  return ArchiveError::Kind::failed;
}

// Works like errorKind but returns the message. A test that wants both kind and text runs the work
// twice, so the work must fail the same way a second time.
QString errorText(const std::function<void()>& work) {
  try {
    work();
  } catch (const ArchiveError& error) {
    return error.description();
  }
  ADD_FAILURE() << "no ArchiveError was thrown";
  return {};
}

// Runs a real tool the way the application does; fails the test unless it
// ends with status 0.
Run::Output runTool(const QString& tool, const QStringList& args, const QString& folder) {
  const Run::Output output = Run::run(tool, args, folder, Run::Sink::capture());
  // EXPECT rather than ASSERT, because a function that returns a value cannot use the fatal form.
  // The test is marked as failed but goes on with whatever the tool produced.
  EXPECT_EQ(output.status, 0) << tool.toStdString() << " " << args.join(' ').toStdString() << "\n"
                              << output.err.toStdString() << output.text().toStdString();
  return output;
}

}  // namespace

// ---- finding the parts from names alone

struct FindCase {
  // Becomes the last piece of the test's name, so it must be unique and made of letters, digits
  // and underscores only.
  const char* title;
  QStringList present;
  QString given;
  std::optional<Splitter::Kind> kind;  // none: no set
  QStringList parts;
  QString name;
  // Bare names in ascending order; the comparison is exact, order included.
  QStringList missing;
};

// The table's cases run under the suite name Split/SplitFind, so the plain TESTs further down that
// also say SplitFind form a separate suite and do not use this fixture.
class SplitFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(SplitFind, FindsPartsAndNamesTheMissingOnes) {
  const FindCase& c = GetParam();
  test::TempDir dir;
  touch(dir, c.present);
  const auto set = Splitter::find(dir.file(c.given));
  // Once this holds, the result and the expected kind are both present or both absent. The early
  // return then covers every "no set" case, and *c.kind below can be read.
  ASSERT_EQ(set.has_value(), c.kind.has_value());
  if (!set) return;
  EXPECT_EQ(set->kind, *c.kind);
  EXPECT_EQ(namesOf(set->parts), c.parts);
  // namesOf drops the folder, so this separately checks that the parts come back as full paths
  // inside the searched folder.
  for (const QString& part : set->parts) EXPECT_EQ(QFileInfo(part).absolutePath(), dir.path());
  EXPECT_EQ(set->name, c.name);
  EXPECT_EQ(set->missing, c.missing);
}

const QStringList movie = {"Movie.MKV.001", "Movie.MKV.002", "Movie.MKV.003"};
// Twelve parts, so that the numbers need two digits: b.part01.rar to b.part12.rar.
const QStringList rar12 = numberedNames("b.part%1.rar", 1, 12, 2);

// Gaps are counted up to the highest part present: x.005 alone lacks 001 to 004, while a lone
// backup.7z.001 lacks nothing, as names cannot tell how many should follow. A lone x.part1.rar is
// no set, but a lone x.part2.rar is one without its first part. The .zip comes last in its set,
// the old-style .rar first. A RAR number of 100000 is refused when given, and a neighbour with an
// oversized number is left out without spoiling the set. The joined name takes its case from the
// given file.
INSTANTIATE_TEST_SUITE_P(
    Split, SplitFind,
    ::testing::Values(
        FindCase{"numbered_first", movie, "Movie.MKV.001", Splitter::Kind::numbered, movie, "Movie.MKV", {}},
        FindCase{"numbered_middle", movie, "Movie.MKV.002", Splitter::Kind::numbered, movie, "Movie.MKV", {}},
        FindCase{"numbered_last", movie, "Movie.MKV.003", Splitter::Kind::numbered, movie, "Movie.MKV", {}},
        FindCase{"numbered_gap",
                 {"Movie.MKV.001", "Movie.MKV.003"},
                 "Movie.MKV.003",
                 Splitter::Kind::numbered,
                 {"Movie.MKV.001", "Movie.MKV.003"},
                 "Movie.MKV",
                 {"Movie.MKV.002"}},
        FindCase{"numbered_lone_first",
                 {"backup.7z.001"},
                 "backup.7z.001",
                 Splitter::Kind::numbered,
                 {"backup.7z.001"},
                 "backup.7z",
                 {}},
        FindCase{"numbered_lone_fifth",
                 {"x.005"},
                 "x.005",
                 Splitter::Kind::numbered,
                 {"x.005"},
                 "x",
                 {"x.001", "x.002", "x.003", "x.004"}},
        FindCase{"numbered_other_case",
                 {"A.ZIP.001", "a.zip.002"},
                 "a.zip.002",
                 Splitter::Kind::numbered,
                 {"A.ZIP.001", "a.zip.002"},
                 "a.zip",
                 {}},
        FindCase{"numbered_year_is_no_part", {"report.2024"}, "report.2024", std::nullopt, {}, {}, {}},
        FindCase{"zip_from_zip",
                 {"a.z01", "a.z02", "a.zip"},
                 "a.zip",
                 Splitter::Kind::zipParts,
                 {"a.z01", "a.z02", "a.zip"},
                 "a.zip",
                 {}},
        FindCase{"zip_from_part",
                 {"a.z01", "a.z02", "a.zip"},
                 "a.z02",
                 Splitter::Kind::zipParts,
                 {"a.z01", "a.z02", "a.zip"},
                 "a.zip",
                 {}},
        FindCase{"zip_without_last",
                 {"a.z01", "a.z02"},
                 "a.z01",
                 Splitter::Kind::zipParts,
                 {"a.z01", "a.z02"},
                 "a.zip",
                 {"a.zip"}},
        FindCase{"zip_alone", {"a.zip"}, "a.zip", std::nullopt, {}, {}, {}},
        FindCase{"rar_two_digits", rar12, "b.part07.rar", Splitter::Kind::rarParts, rar12, "b.rar", {}},
        FindCase{"rar_lone_first", {"x.part1.rar"}, "x.part1.rar", std::nullopt, {}, {}, {}},
        FindCase{"rar_lone_second",
                 {"x.part2.rar"},
                 "x.part2.rar",
                 Splitter::Kind::rarParts,
                 {"x.part2.rar"},
                 "x.rar",
                 {"x.part1.rar"}},
        FindCase{"rar_number_too_large",
                 {"x.part2147483647.rar"},
                 "x.part2147483647.rar",
                 std::nullopt,
                 {},
                 {},
                 {}},
        FindCase{"rar_number_above_limit",
                 {"x.part1.rar", "x.part100000.rar"},
                 "x.part100000.rar",
                 std::nullopt,
                 {},
                 {},
                 {}},
        FindCase{"rar_huge_neighbour_ignored",
                 {"x.part1.rar", "x.part2.rar", "x.part99999999999999999999.rar"},
                 "x.part1.rar",
                 Splitter::Kind::rarParts,
                 {"x.part1.rar", "x.part2.rar"},
                 "x.rar",
                 {}},
        FindCase{"old_rar",
                 {"c.r01", "c.rar", "c.r00"},
                 "c.r01",
                 Splitter::Kind::rarParts,
                 {"c.rar", "c.r00", "c.r01"},
                 "c.rar",
                 {}},
        FindCase{"old_rar_from_rar",
                 {"c.r01", "c.rar", "c.r00"},
                 "c.rar",
                 Splitter::Kind::rarParts,
                 {"c.rar", "c.r00", "c.r01"},
                 "c.rar",
                 {}},
        FindCase{"old_rar_alone", {"c.rar"}, "c.rar", std::nullopt, {}, {}, {}},
        FindCase{"old_rar_without_first",
                 {"c.r00"},
                 "c.r00",
                 Splitter::Kind::rarParts,
                 {"c.r00"},
                 "c.rar",
                 {"c.rar"}},
        FindCase{"plain_file", {"notes.txt"}, "notes.txt", std::nullopt, {}, {}, {}},
        FindCase{"gone_file", {}, "gone.001", std::nullopt, {}, {}, {}}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.title); });

// Of 1001 names one is removed, which leaves 1000 parts and one gap. The last part must be 1001,
// so the order is by number: sorted as text, big.bin.999 would come last.
TEST(SplitFind, NumbersPastNineHundredNinetyNineContinueTheSet) {
  test::TempDir dir;
  QStringList names = numberedNames("big.bin.%1", 1, 1001, 3);
  names.removeAll("big.bin.500");
  touch(dir, names);
  // A four-digit name works as the starting point here, whereas report.2024 on its own is no part.
  for (const QString& given : {QString("big.bin.001"), QString("big.bin.1001")}) {
    SCOPED_TRACE(given.toStdString());
    const auto set = Splitter::find(dir.file(given));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->parts.size(), 1000);
    EXPECT_EQ(QFileInfo(set->parts.last()).fileName(), "big.bin.1001");
    EXPECT_EQ(set->missing, QStringList{"big.bin.500"});
  }
}

// The numbers have at least two digits, so the set runs from e.z99 to e.z100 and on to e.z102. The
// list ends with e.zip, and the comparison demands that same order although the search starts at
// e.z101.
TEST(SplitFind, ZipPartsPastNinetyNineContinueTheSet) {
  test::TempDir dir;
  QStringList names = numberedNames("e.z%1", 1, 102, 2);
  names.append("e.zip");
  touch(dir, names);
  const auto set = Splitter::find(dir.file("e.z101"));
  ASSERT_TRUE(set);
  EXPECT_EQ(namesOf(set->parts), names);
  EXPECT_TRUE(set->missing.isEmpty());
}

// Needs a file system that tells case apart. The table's A.ZIP.001 and a.zip.002 do form one set,
// so differing case is accepted only where no exact match exists.
TEST(SplitFind, PrefersTheExactCaseWhereBothCasesExist) {
  test::TempDir dir;
  touch(dir, {"Backup.001", "Backup.002", "backup.001", "backup.002"});
  for (const QString& given : {QString("Backup.002"), QString("backup.001")}) {
    SCOPED_TRACE(given.toStdString());
    const auto set = Splitter::find(dir.file(given));
    ASSERT_TRUE(set);
    // "Backup" and "backup" are both six characters long.
    const QString base = given.left(6);
    EXPECT_EQ(namesOf(set->parts), (QStringList{base + ".001", base + ".002"}));
    EXPECT_EQ(set->name, base);
  }
}

TEST(SplitFind, NamesThatGrowWhenLowercasedKeepTheirBase) {
  // "İ" lowercases to two characters; the base must still be cut from the
  // name itself.
  test::TempDir dir;
  const QString stem = QString::fromUtf8("İstanbul");
  const struct {
    QStringList names;
    QString given;
    QString name;
  } cases[] = {
      {{stem + ".mkv.001", stem + ".mkv.002"}, stem + ".mkv.002", stem + ".mkv"},
      {{stem + ".part1.rar", stem + ".part2.rar"}, stem + ".part2.rar", stem + ".rar"},
      {{stem + "-b.z01", stem + "-b.zip"}, stem + "-b.z01", stem + "-b.zip"},
      {{stem + "-c.rar", stem + "-c.r00"}, stem + "-c.r00", stem + "-c.rar"},
  };
  // All four sets share one folder and pile up there, so the stems ending in -b and -c keep the
  // later sets from being mixed with the earlier ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given.toStdString());
    touch(dir, c.names);
    const auto set = Splitter::find(dir.file(c.given));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->name, c.name);
    EXPECT_EQ(namesOf(set->parts), c.names);
    EXPECT_TRUE(set->missing.isEmpty());
  }
}

// Opening a FIFO for reading blocks until something opens it for writing, so code that opened each
// candidate would hang here. A FIFO with a part's name counts as missing instead.
TEST(SplitFind, AFifoInTheFolderNeitherHangsNorCountsAsAPart) {
  test::TempDir dir;
  touch(dir, {"x.001", "x.003"});
  ASSERT_EQ(::mkfifo(QFile::encodeName(dir.file("x.002")).constData(), 0600), 0);
  auto set = Splitter::find(dir.file("x.001"));
  ASSERT_TRUE(set);
  EXPECT_EQ(namesOf(set->parts), (QStringList{"x.001", "x.003"}));
  EXPECT_EQ(set->missing, QStringList{"x.002"});
  EXPECT_TRUE(Splitter::find(dir.file("x.002")));  // the FIFO's own name is fine too

  // Handed a FIFO as a part anyway, the join refuses it rather than wait.
  EXPECT_ANY_THROW(
      Splitter::concatenate({dir.file("x.001"), dir.file("x.002")}, dir.file("joined"), nullptr));
  // Puts the FIFO back among the parts and clears the missing list, so that the join gets past its
  // completeness check and has to deal with the FIFO itself.
  Splitter::Split forged = *set;
  forged.parts = QStringList{dir.file("x.001"), dir.file("x.002"), dir.file("x.003")};
  forged.missing.clear();
  EXPECT_ANY_THROW(Splitter::join(forged, dir.path(), nullptr));
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
}

// ---- the missing-part message

TEST(SplitCheck, NamesTheFirstEightMissingParts) {
  // An empty list means the set is complete, and the call simply returns.
  EXPECT_NO_THROW(Splitter::checkComplete("a.zip", {}));
  EXPECT_EQ(errorText([] { Splitter::checkComplete("a.zip", {"a.z02"}); }),
            "“a.zip” is split into parts, and a part is missing: a.z02.\n"
            "Put every part in the same folder, then try again.");
  // Eight is the largest number listed in full. With twelve missing, the message names the first
  // eight, and the 12 in it counts all of them, not the four left out.
  const QStringList eight = numberedNames("m.%1", 1, 8, 3);
  EXPECT_EQ(errorText([&] { Splitter::checkComplete("m", eight); }),
            "“m” is split into parts, and parts are missing: " + eight.join(", ") +
                ".\nPut every part in the same folder, then try again.");
  const QStringList twelve = numberedNames("m.%1", 1, 12, 3);
  EXPECT_EQ(errorText([&] { Splitter::checkComplete("m", twelve); }),
            "“m” is split into parts, and parts are missing: " + twelve.mid(0, 8).join(", ") +
                " … (12 in all).\nPut every part in the same folder, then try again.");
  EXPECT_EQ(errorKind([] { Splitter::checkComplete("a.zip", {"a.z02"}); }), ArchiveError::Kind::failed);
}

// ---- what a tool wrote

TEST(SplitWritten, FindsEveryWayAToolNamesItsParts) {
  // Here output is the name the tool was asked to write, which often does not exist afterwards:
  // asked for x.7z, it may leave x.7z.001 and x.7z.002. The last case gives an empty list, because
  // a lone first RAR part is not taken for a set.
  struct Case {
    const char* title;
    QStringList present;
    QString output;
    QStringList expected;
  };
  const Case cases[] = {
      {"numbered", {"x.7z.001", "x.7z.002"}, "x.7z", {"x.7z.001", "x.7z.002"}},
      {"whole", {"x.7z"}, "x.7z", {"x.7z"}},
      {"nothing", {}, "x.7z", {}},
      {"zip", {"x.z01", "x.zip"}, "x.zip", {"x.z01", "x.zip"}},
      {"old_rar", {"x.rar", "x.r00"}, "x.rar", {"x.rar", "x.r00"}},
      {"rar_one_digit", {"x.part1.rar", "x.part2.rar"}, "x.rar", {"x.part1.rar", "x.part2.rar"}},
      {"rar_two_digits", numberedNames("x.part%1.rar", 1, 10, 2), "x.rar",
       numberedNames("x.part%1.rar", 1, 10, 2)},
      {"rar_three_digits", numberedNames("x.part%1.rar", 1, 3, 3), "x.rar",
       numberedNames("x.part%1.rar", 1, 3, 3)},
      {"rar_lone_first", {"x.part01.rar"}, "x.rar", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    test::TempDir dir;
    touch(dir, c.present);
    EXPECT_EQ(namesOf(Splitter::partsWritten(dir.file(c.output))), c.expected);
  }
}

// Unlike partsWritten, this finds the first part even when it stands alone, whether its number has
// one, two or three digits. With no such file the result is empty.
TEST(SplitWritten, FirstRarPartTakesAnyWidth) {
  for (const QString& first : {QString("x.part1.rar"), QString("x.part01.rar"), QString("x.part001.rar")}) {
    SCOPED_TRACE(first.toStdString());
    test::TempDir dir;
    touch(dir, {first});
    EXPECT_EQ(Splitter::firstRarPart(dir.file("x.rar")), dir.file(first));
  }
  test::TempDir empty;
  EXPECT_FALSE(Splitter::firstRarPart(empty.file("x.rar")));
}

// ---- appending and cutting

TEST(SplitJoin, ConcatenateCopiesOnePartByteForByte) {
  // The 17 extra bytes keep the length off any round block size, so a last, partly filled block
  // has to be copied correctly too.
  test::TempDir dir;
  const QByteArray bytes = randomBytes(3 * MiB + 17, 1);
  test::writeFile(dir.file("one"), bytes);
  // The target already exists, so concatenate must replace its content rather than append to it.
  // The null job shows that progress reporting is optional.
  test::writeFile(dir.file("into"), "old content that must go");
  Splitter::concatenate({dir.file("one")}, dir.file("into"), nullptr);
  EXPECT_EQ(test::readFile(dir.file("into")), bytes);
}

TEST(SplitJoin, NumberedJoinTakesAFreeNameAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const QByteArray bytes = randomBytes(9 * MiB + 5, 2);
  test::writeFile(dir.file("movie.mkv"), "the user's own movie.mkv");
  // Cuts the 9 MiB + 5 bytes at multiples of 4 MiB. The third mid() reaches past the end and is
  // shortened, giving parts of 4 MiB, 4 MiB and 1 MiB + 5 bytes.
  for (int i = 0; i < 3; ++i)
    test::writeFile(dir.file(QString("movie.mkv.%1").arg(i + 1, 3, 10, QChar('0'))),
                    bytes.mid(i * 4 * MiB, 4 * MiB));
  const auto set = Splitter::find(dir.file("movie.mkv.002"));
  ASSERT_TRUE(set);
  Job job;
  QStringList statuses;
  // Runs in the middle of the join, once for each part; the exact list of statuses checked below
  // proves that the test inside it ran three times.
  job.onStatus = [&](const QString& text) {
    statuses.append(text);
    EXPECT_EQ(hiddenJoinFiles(dir.path()).size(), 1);  // only the hidden file grows
  };
  const QString joined = Splitter::join(*set, dir.path(), &job);
  // movie.mkv is taken by the user's file, so the number goes in before the extension and that
  // file stays as it was.
  EXPECT_EQ(joined, dir.file("movie 2.mkv"));
  EXPECT_EQ(test::readFile(joined), bytes);
  EXPECT_EQ(test::readFile(dir.file("movie.mkv")), "the user's own movie.mkv");
  EXPECT_EQ(statuses, (QStringList{"Joining part 1 of 3", "Joining part 2 of 3", "Joining part 3 of 3"}));
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
}

TEST(SplitJoin, StopDuringAJoinLeavesNeitherTemporaryFileNorTarget) {
  test::TempDir dir;
  touch(dir, {"movie.mkv.001", "movie.mkv.002", "movie.mkv.003"});
  const auto set = Splitter::find(dir.file("movie.mkv.001"));
  ASSERT_TRUE(set);
  Job job;
  // Cancels from inside the join, at the moment the second part is announced, when the work is
  // already under way. The second half of the test cancels before the join starts; both must end
  // the same way.
  job.onStatus = [&](const QString& text) {
    if (text.startsWith("Joining part 2")) job.cancel();
  };
  EXPECT_EQ(errorKind([&] { Splitter::join(*set, dir.path(), &job); }), ArchiveError::Kind::cancelled);
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.file("movie.mkv")));

  Job stopped;
  stopped.cancel();
  EXPECT_EQ(errorKind([&] { Splitter::join(*set, dir.path(), &stopped); }), ArchiveError::Kind::cancelled);
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(dir.file("movie.mkv")));
}

TEST(SplitJoin, RarSetsAreRefusedAndMissingPartsComeFirst) {
  test::TempDir dir;
  touch(dir, {"b.part1.rar", "b.part2.rar"});
  const auto set = Splitter::find(dir.file("b.part1.rar"));
  ASSERT_TRUE(set);
  EXPECT_EQ(errorKind([&] { Splitter::join(*set, dir.path(), nullptr); }), ArchiveError::Kind::unsupported);
  EXPECT_TRUE(errorText([&] { Splitter::join(*set, dir.path(), nullptr); }).contains("“b.rar”"));

  // Without its first part the set is both incomplete and a RAR set. The message must name the
  // missing part, so completeness has to be checked before the kind is refused.
  QFile::remove(dir.file("b.part1.rar"));
  const auto broken = Splitter::find(dir.file("b.part2.rar"));
  ASSERT_TRUE(broken);
  EXPECT_TRUE(
      errorText([&] { Splitter::join(*broken, dir.path(), nullptr); }).contains("missing: b.part1.rar"));
}

TEST(SplitCut, CutsIntoPartsAndRemovesTheFileOnlyAtTheEnd) {
  struct Case {
    qint64 size;
    int sizeMB;
    QList<qint64> partSizes;
  };
  // 25 MiB cut at 10 gives 10, 10 and 5. An exact multiple must not add an empty third part, and a
  // file smaller than one part still becomes a single .001.
  const Case cases[] = {
      {25 * MiB, 10, {10 * MiB, 10 * MiB, 5 * MiB}},
      {20 * MiB, 10, {10 * MiB, 10 * MiB}},
      {MiB / 2, 10, {MiB / 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    test::TempDir dir;
    const QByteArray bytes = randomBytes(c.size, 3);
    test::writeFile(dir.file("a.7z"), bytes);
    Job job;
    QStringList statuses;
    job.onStatus = [&](const QString& text) { statuses.append(text); };
    const QStringList parts = Splitter::writeParts(dir.file("a.7z"), c.sizeMB, &job);
    // Fatal, because the loop below uses the same index for the expected sizes. statuses.value(i)
    // needs no such guard: it gives an empty string when there are too few.
    ASSERT_EQ(parts.size(), c.partSizes.size());
    for (int i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i], dir.file(QString("a.7z.%1").arg(i + 1, 3, 10, QChar('0'))));
      EXPECT_EQ(QFileInfo(parts[i]).size(), c.partSizes[i]);
      EXPECT_EQ(statuses.value(i), "Writing part " + QString::number(i + 1));
    }
    EXPECT_EQ(concatenation(parts), bytes);
    EXPECT_FALSE(QFileInfo::exists(dir.file("a.7z")));
  }
}

// When nothing is cut, the returned list holds the file's own path, with no .001 added, and the
// file stays in place.
TEST(SplitCut, NothingIsCutBelowOneMegabyteOrFromAnEmptyFile) {
  test::TempDir dir;
  test::writeFile(dir.file("a.7z"), "archive");
  EXPECT_EQ(Splitter::writeParts(dir.file("a.7z"), 0, nullptr), QStringList{dir.file("a.7z")});
  EXPECT_EQ(test::readFile(dir.file("a.7z")), "archive");
  test::writeFile(dir.file("empty"), "");
  EXPECT_EQ(Splitter::writeParts(dir.file("empty"), 1, nullptr), QStringList{dir.file("empty")});
  EXPECT_TRUE(QFileInfo::exists(dir.file("empty")));
}

TEST(SplitCut, AFailedPartKeepsTheFile) {
  test::TempDir dir;
  const QByteArray bytes = randomBytes(3 * MiB, 4);
  test::writeFile(dir.file("a.7z"), bytes);
  QDir().mkpath(dir.file("a.7z.002"));  // the second part cannot be made
  EXPECT_THROW(Splitter::writeParts(dir.file("a.7z"), 1, nullptr), FileSystemError);
  EXPECT_EQ(test::readFile(dir.file("a.7z")), bytes);
  // The first part was finished before the second failed, and it is left behind; only the source
  // file is guaranteed to survive a failure.
  EXPECT_EQ(QFileInfo(dir.file("a.7z.001")).size(), MiB);

  // The folder named a.7z.002 is still in the way, so an answer of cancelled shows that the stop
  // is noticed before the second part is tried.
  Job stopped;
  stopped.cancel();
  EXPECT_EQ(errorKind([&] { Splitter::writeParts(dir.file("a.7z"), 1, &stopped); }),
            ArchiveError::Kind::cancelled);
  EXPECT_EQ(test::readFile(dir.file("a.7z")), bytes);
}

// ---- split sets made by the real tools

TEST(SplitTools, SevenZipVolumesAreFoundAndJoinByteForByte) {
  test::TempDir dir;
  test::writeFile(dir.file("in/data.bin"), randomBytes(700 * 1024, 5));
  // The same command without -v gives the reference: the joined volumes must equal this archive
  // byte for byte.
  runTool("/usr/bin/7zz", {"a", "-bd", "-mx1", "../whole.7z", "data.bin"}, dir.file("in"));
  QDir().mkpath(dir.file("vol"));
  runTool("/usr/bin/7zz", {"a", "-bd", "-mx1", "-v100k", "../vol/set.7z", "data.bin"}, dir.file("in"));
  const QStringList expected = QDir(dir.file("vol")).entryList(QDir::Files);
  ASSERT_GE(expected.size(), 5);
  // Both lists are in name order, so this confirms that the tool left an unbroken series starting
  // at 001 before Splitter is judged by it.
  ASSERT_EQ(expected, numberedNames("set.7z.%1", 1, int(expected.size()), 3));
  for (const QString& given : {expected.first(), expected[3], expected.last()}) {
    SCOPED_TRACE(given.toStdString());
    const auto set = Splitter::find(dir.file("vol/" + given));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->kind, Splitter::Kind::numbered);
    EXPECT_EQ(namesOf(set->parts), expected);
    EXPECT_EQ(set->name, "set.7z");
  }
  EXPECT_EQ(namesOf(Splitter::partsWritten(dir.file("vol/set.7z"))), expected);

  const auto set = Splitter::find(dir.file("vol/set.7z.001"));
  const QString joined = Splitter::join(*set, dir.file("vol"), nullptr);
  // No set.7z exists in the folder yet, so the name is used without a number.
  EXPECT_EQ(joined, dir.file("vol/set.7z"));
  EXPECT_EQ(test::readFile(joined), test::readFile(dir.file("whole.7z")));

  QFile::remove(dir.file("vol/set.7z.004"));
  const auto gap = Splitter::find(dir.file("vol/" + expected.last()));
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->missing, QStringList{"set.7z.004"});
}

TEST(SplitTools, RarVolumesAreFoundFromAnyPart) {
  test::TempDir dir;
  test::writeFile(dir.file("in/data.bin"), randomBytes(700 * 1024, 6));
  // -m0 stores the data uncompressed, so 700 KiB in volumes of 50 KiB needs at least fourteen of
  // them and therefore two-digit numbers.
  runTool("/usr/bin/rar", {"a", "-idq", "-m0", "-v50k", "../r.rar", "data.bin"}, dir.file("in"));
  const QStringList expected = QDir(dir.path()).entryList(QDir::Files);
  ASSERT_GE(expected.size(), 12);  // rar writes two digits from ten volumes on
  ASSERT_EQ(expected, numberedNames("r.part%1.rar", 1, int(expected.size()), 2));
  for (const QString& given : {expected.first(), expected[6], expected.last()}) {
    SCOPED_TRACE(given.toStdString());
    const auto set = Splitter::find(dir.file(given));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->kind, Splitter::Kind::rarParts);
    EXPECT_EQ(namesOf(set->parts), expected);
    EXPECT_EQ(set->name, "r.rar");
  }
  EXPECT_EQ(Splitter::firstRarPart(dir.file("r.rar")), dir.file("r.part01.rar"));
  EXPECT_EQ(namesOf(Splitter::partsWritten(dir.file("r.rar"))), expected);

  QFile::remove(dir.file("r.part05.rar"));
  QFile::remove(dir.file("r.part09.rar"));
  const auto gap = Splitter::find(dir.file(expected.last()));
  ASSERT_TRUE(gap);
  EXPECT_EQ(gap->missing, (QStringList{"r.part05.rar", "r.part09.rar"}));
  EXPECT_TRUE(errorText([&] {
                Splitter::checkComplete(gap->name, gap->missing);
              }).contains("parts are missing: r.part05.rar, r.part09.rar."));
}

TEST(SplitTools, ZipPartsAreFoundAndJoinedByZip) {
  test::TempDir dir;
  const QByteArray first = randomBytes(100 * 1024, 7), second = randomBytes(60 * 1024, 8);
  test::writeFile(dir.file("in/one.bin"), first);
  test::writeFile(dir.file("in/two.bin"), second);
  // -0 stores the 160 KiB uncompressed, so pieces of 64 KiB give three parts. Each member crosses
  // one boundary: one.bin at 64 KiB, two.bin at 128 KiB. No member touches all three parts.
  runTool("/usr/bin/zip", {"-q", "-0", "-s", "64k", "../a.zip", "one.bin", "two.bin"}, dir.file("in"));
  const QStringList expected = {"a.z01", "a.z02", "a.zip"};
  ASSERT_EQ(QDir(dir.path()).entryList({"a.*"}, QDir::Files), expected);
  for (const QString& given : expected) {
    SCOPED_TRACE(given.toStdString());
    const auto set = Splitter::find(dir.file(given));
    ASSERT_TRUE(set);
    EXPECT_EQ(set->kind, Splitter::Kind::zipParts);
    EXPECT_EQ(namesOf(set->parts), expected);
    EXPECT_EQ(set->name, "a.zip");
  }

  const auto set = Splitter::find(dir.file("a.z01"));
  Job job;
  QStringList statuses;
  job.onStatus = [&](const QString& text) { statuses.append(text); };
  const QString joined = Splitter::join(*set, dir.path(), &job);
  // a.zip is itself the last part of the set, so the result gets a name of its own. Its content is
  // checked by unpacking it, not by comparing archives.
  EXPECT_EQ(joined, dir.file("a (joined).zip"));
  EXPECT_TRUE(statuses.contains("Joining 3 ZIP parts"));
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
  runTool("/usr/bin/unzip", {"-q", joined, "-d", dir.file("out")}, dir.path());
  EXPECT_EQ(test::readFile(dir.file("out/one.bin")), first);
  EXPECT_EQ(test::readFile(dir.file("out/two.bin")), second);

  // A second join finds its name taken.
  EXPECT_EQ(Splitter::join(*set, dir.path(), nullptr), dir.file("a (joined) 2.zip"));

  QFile::remove(dir.file("a.zip"));
  const auto noLast = Splitter::find(dir.file("a.z02"));
  ASSERT_TRUE(noLast);
  EXPECT_EQ(noLast->missing, QStringList{"a.zip"});
}

TEST(SplitTools, AMemberSpanningThreePartsIsNotPassedOffAsJoined) {
  test::TempDir dir;
  // Two full parts hold 2097152 bytes, so this one stored member of 3000000 bytes runs through all
  // three parts. The join must report failure and leave neither a result nor a temporary file.
  test::writeFile(dir.file("in/big.bin"), randomBytes(3000000, 9));
  runTool("/usr/bin/zip", {"-q", "-0", "-s", "1m", "../span.zip", "big.bin"}, dir.file("in"));
  const auto set = Splitter::find(dir.file("span.zip"));
  ASSERT_TRUE(set);
  ASSERT_EQ(namesOf(set->parts), (QStringList{"span.z01", "span.z02", "span.zip"}));
  EXPECT_EQ(errorKind([&] { Splitter::join(*set, dir.path(), nullptr); }), ArchiveError::Kind::failed);
  EXPECT_TRUE(errorText([&] { Splitter::join(*set, dir.path(), nullptr); }).contains("“span.zip”"));
  EXPECT_FALSE(QFileInfo::exists(dir.file("span (joined).zip")));
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
}

TEST(SplitTools, AFailingZipRunLeavesNothingBehind) {
  test::TempDir dir;
  // The search goes by name alone and accepts the pair, so the failure arises only when the join
  // works on the content.
  touch(dir, {"bad.z01", "bad.zip"});  // not ZIP data at all
  const auto set = Splitter::find(dir.file("bad.zip"));
  ASSERT_TRUE(set);
  // Written out instead of using errorKind, because two other properties of the same error are
  // checked: that another engine may be tried, and that the text mentions zip.
  try {
    Splitter::join(*set, dir.path(), nullptr);
    FAIL() << "joining garbage succeeded";
  } catch (const ArchiveError& error) {
    EXPECT_TRUE(error.triesNextEngine()) << error.description().toStdString();
    EXPECT_TRUE(error.description().contains("zip")) << error.description().toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(dir.file("bad (joined).zip")));
  EXPECT_TRUE(hiddenJoinFiles(dir.path()).isEmpty());
}
