// What 7-Zip takes in memory to write, as the engine reckons it, against
// what the real 7zz takes under a data ceiling; and a 7zz that runs as many
// threads as fit, or is refused before it starts.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <thread>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/SevenZipEngine.h"
#include "engines/SevenZipMemory.h"
#include "model/ArchiveError.h"
#include "model/Run.h"
#include "model/RunLimits.h"

namespace tarnwell {
namespace {

using namespace test;
using F = ArchiveFormat;

constexpr qint64 KiB = qint64(1) << 10;
constexpr qint64 MiB = qint64(1) << 20;
constexpr qint64 GiB = qint64(1) << 30;

bool have7zz() {
  return QFileInfo(QStringLiteral("/usr/bin/7zz")).isExecutable();
}

// A file of `size` zero bytes that takes no room on the disk.
QString zeros(const TempDir& dir, const char* name, qint64 size) {
  QFile f(dir.file(name));
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  EXPECT_TRUE(f.resize(size));
  return f.fileName();
}

// Sets the runs' memory ceiling for the life of the object.
class Ceiling {
public:
  explicit Ceiling(qint64 bytes) : saved_(RunLimits::current()) {
    RunLimits limits = saved_;
    limits.memoryBytes = bytes;
    RunLimits::set(limits);
  }
  ~Ceiling() { RunLimits::set(saved_); }

private:
  RunLimits saved_;
};

TEST(SevenZipMemory, VersionFromTheProbe) {
  const struct {
    const char* text;
    std::optional<int> version;
  } cases[] = {
      {"\n7-Zip (z) 26.02 (x64) : Copyright (c) 1999-2026 Igor Pavlov : 2026-06-25\n", 2602},
      {"7-Zip 22.01 (x64) : Copyright (c) 1999-2022 Igor Pavlov : 2022-07-15\n", 2201},
      {"7-Zip (a) 24.09 (x64) : Copyright\n", 2409},
      {"p7zip Version 16.02 (locale=utf8,Utf16=on,HugeFiles=on,64 bits,15 CPUs)\n", 1602},
      {"Formats:\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SevenZipMemory::version(c.text), c.version);
  }
}

TEST(SevenZipMemory, DictionaryByLevelVersionAndInput) {
  const struct {
    int level;
    std::optional<qint64> input;
    std::optional<int> version;
    qint64 dictionary;
  } cases[] = {
      {9, std::nullopt, 2602, 256 * MiB},
      {9, std::nullopt, std::nullopt, 256 * MiB},
      {9, std::nullopt, 2201, 64 * MiB},
      {7, std::nullopt, 2602, 128 * MiB},
      {5, std::nullopt, 2602, 32 * MiB},
      {4, std::nullopt, 2408, 8 * MiB},
      {1, std::nullopt, 2602, 256 * KiB},
      {0, std::nullopt, 2602, 0},
      {12, std::nullopt, 2602, 256 * MiB},
      {9, 200000000, 2602, 192 * MiB},
      {9, 50000000, 2602, 48 * MiB},
      {9, 64 * MiB, 2602, 64 * MiB},
      {9, 10, 2602, 4 * KiB},
      {3, 100 * MiB, 2602, 4 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " input " << c.input.value_or(-1));
    EXPECT_EQ(SevenZipMemory::dictionary(c.level, c.input, c.version), c.dictionary);
  }
}

TEST(SevenZipMemory, SevenZipIsToldWhatItMayUse) {
  EXPECT_EQ(SevenZipMemory::switches(8 * GiB), QStringList{"-mmemuse=6144m"});
  EXPECT_EQ(SevenZipMemory::switches(2 * GiB), QStringList{"-mmemuse=1536m"});
  EXPECT_EQ(SevenZipMemory::switches(0), QStringList{});
  Ceiling ceiling(4 * GiB);
  for (const F format : {F::sevenZip, F::zip, F::xz, F::gz, F::bz2}) {
    SCOPED_TRACE(format.rawValue().toStdString());
    EXPECT_TRUE(SevenZipEngine::createArguments(format, plainOptions(9)).contains("-mmemuse=3072m"));
  }
  EXPECT_FALSE(SevenZipEngine::createArguments(F::tar, plainOptions(9)).contains("-mmemuse=3072m"));
}

TEST(SevenZipMemory, ALevelOneThreadCannotReachIsRefused) {
  const struct {
    const char* name;
    F format;
    int level;
    std::optional<qint64> input;
    std::optional<int> version;
    qint64 ceiling;
    const char* refusal;  // nullptr: it fits
  } cases[] = {
      {"level 9 on a machine of 16 GB", F::sevenZip, 9, 1 * GiB, 2602, 8 * GiB, nullptr},
      {"level 9 on a machine of 4 GB", F::sevenZip, 9, 1 * GiB, 2602, 2 * GiB,
       "7-Zip needs about 3 GB of memory to pack this at level 9, more than Tarnwell allows (2.15 GB). "
       "Choose level 7 or lower."},
      {"level 9 of a small input", F::sevenZip, 9, 50 * 1000 * 1000, 2602, 2 * GiB, nullptr},
      {"level 9 of an older 7-Zip", F::sevenZip, 9, 1 * GiB, 2201, 2 * GiB, nullptr},
      {"level 9 of xz", F::xz, 9, std::nullopt, 2602, 2 * GiB,
       "7-Zip needs about 3 GB of memory to pack this at level 9, more than Tarnwell allows (2.15 GB). "
       "Choose level 7 or lower."},
      {"level 9 of a ZIP", F::zip, 9, 1 * GiB, 2602, 2 * GiB, nullptr},
      {"no ceiling", F::sevenZip, 9, 1 * GiB, 2602, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<QString> refusal =
        SevenZipMemory::refusal(c.format, c.level, c.input, c.version, c.ceiling);
    if (c.refusal)
      EXPECT_EQ(refusal.value_or(QString()).toStdString(), c.refusal);
    else
      EXPECT_EQ(refusal, std::nullopt) << refusal->toStdString();
  }
}

TEST(SevenZipMemory, OneThreadIsNoLessThanWhat7zzTakes) {
  // 7zz on one thread, under a data ceiling of what the engine reckons it
  // needs, makes the archive.
  if (!have7zz()) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  const struct {
    int level;
    qint64 input;
  } cases[] = {{4, 256 * MiB}, {6, 50 * 1000 * 1000}, {9, 50 * 1000 * 1000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    const QString input = zeros(dir, "zeros.bin", c.input);
    const QString archive = dir.file("one.7z");
    QFile::remove(archive);
    Ceiling ceiling(SevenZipMemory::oneThread(F::sevenZip, c.level, c.input, 2602));
    const Run::Output out =
        Run::run(QStringLiteral("/usr/bin/7zz"),
                 {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=%1").arg(c.level),
                  QStringLiteral("-mmt1"), archive, input},
                 std::nullopt, Run::Sink::discard());
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
  }
}

TEST(SevenZipMemory, SevenZipRunsAsManyThreadsAsTheCeilingHolds) {
  // Level 4 of 256 MiB on one thread per core needs about 900 MiB; told
  // the ceiling, 7zz makes it within 400 MiB, as it could not on its own.
  if (!have7zz()) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  const QString input = zeros(dir, "zeros.bin", 256 * MiB);
  Ceiling ceiling(400 * MiB);
  Job job;
  defaultEngine<SevenZipEngine>().create(dir.file("fitted.7z"), F::sevenZip, {input}, plainOptions(4), job);
  EXPECT_TRUE(QFileInfo(dir.file("fitted.7z")).size() > 0);
  if (std::thread::hardware_concurrency() >= 4) {
    const QString text = errorTextOf([&] {
      Run::run(QStringLiteral("/usr/bin/7zz"),
               {QStringLiteral("a"), QStringLiteral("-bd"), QStringLiteral("-mx=4"), dir.file("unfitted.7z"),
                input},
               std::nullopt, Run::Sink::discard());
    });
    EXPECT_EQ(text, QStringLiteral("7zz needed more memory than Tarnwell allows."));
  }
}

TEST(SevenZipMemory, APackThatReadsNothingForAWhileIsNotTakenForStuck) {
  // On several threads 7zz reads a block of its input for each at once and
  // packs them for a while without reading or writing a byte (seconds even
  // on a fast machine, for blocks of 128 MiB at level 5); its progress keeps
  // the run alive.
  if (!have7zz()) GTEST_SKIP() << "7zz is not installed";
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "7zz packs on one thread here";
  TempDir dir;
  writeFile(dir.file("in/random.bin"), randomBytes(256 * MiB));
  const RunLimits saved = RunLimits::current();
  RunLimits limits = saved;
  limits.stallTimeout = std::chrono::milliseconds(2000);
  RunLimits::set(limits);
  Job job;
  try {
    defaultEngine<SevenZipEngine>().create(dir.file("slow.7z"), F::sevenZip, {dir.file("in/random.bin")},
                                           plainOptions(5), job);
  } catch (const ArchiveError& e) {
    ADD_FAILURE() << e.description().toStdString();
  }
  RunLimits::set(saved);
  EXPECT_GT(QFileInfo(dir.file("slow.7z")).size(), 256 * MiB);
}

TEST(SevenZipMemory, AnArchiveNoThreadCanMakeIsRefusedBeforeAnythingRuns) {
  if (!have7zz()) GTEST_SKIP() << "7zz is not installed";
  TempDir dir;
  const QString input = zeros(dir, "zeros.bin", 1 * GiB);
  Ceiling ceiling(2 * GiB);
  const SevenZipEngine& engine = defaultEngine<SevenZipEngine>();
  CreateOptions options = plainOptions(9);
  const QString text = errorTextOf([&] { engine.checkWriting(F::sevenZip, options, 1 * GiB); });
  EXPECT_TRUE(text.startsWith(QStringLiteral("7-Zip needs about "))) << text.toStdString();
  EXPECT_TRUE(text.endsWith(QStringLiteral("Choose level 7 or lower."))) << text.toStdString();
  options.level = 7;
  engine.checkWriting(F::sevenZip, options, 1 * GiB);
}

}  // namespace
}  // namespace tarnwell
