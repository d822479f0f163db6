// The ceilings every run gets: memory, time without progress, listing size;
// and the runner's streaming output and extra environment.
#include <gtest/gtest.h>
#include <QFile>
#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "model/ArchiveError.h"
#include "model/ListingLimits.h"
#include "model/Run.h"
#include "model/RunLimits.h"

using namespace tarnwell;

namespace {

constexpr qint64 gib = qint64(1) << 30;
constexpr qint64 mib = qint64(1) << 20;

const QString sh = QStringLiteral("/bin/sh");

// Every test here sets the limits it needs and gets the standard ones back.
class RunCeilings : public ::testing::Test {
protected:
  void SetUp() override { saved_ = RunLimits::current(); }
  void TearDown() override {
    RunLimits::set(saved_);
    ListingLimits::set(ListingLimits{});
  }
  static void limit(qint64 memory, std::chrono::milliseconds stall) {
    RunLimits limits;
    limits.memoryBytes = memory;
    limits.stallTimeout = stall;
    RunLimits::set(limits);
  }
  static Run::Output script(const QString& text, const Run::Sink& sink = Run::Sink::capture(),
                            const Run::Options& options = {}) {
    return Run::run(sh, {QStringLiteral("-c"), text}, std::nullopt, sink, nullptr, options);
  }
  // The failure text of a run that must fail.
  template <typename Work>
  static QString failureOf(Work work) {
    try {
      work();
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::failed) << e.description().toStdString();
      return e.description();
    }
    ADD_FAILURE() << "the run did not fail";
    return {};
  }

private:
  RunLimits saved_;
};

TEST(MemoryCeiling, IsHalfThePhysicalMemoryBetweenTwoAndEightGiB) {
  const struct {
    qint64 physical, ceiling;
  } cases[] = {
      {0, 2 * gib},       {1 * gib, 2 * gib},  {4 * gib, 2 * gib},  {5 * gib, 2 * gib + gib / 2},
      {6 * gib, 3 * gib}, {12 * gib, 6 * gib}, {16 * gib, 8 * gib}, {64 * gib, 8 * gib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.physical);
    EXPECT_EQ(memoryCeiling(c.physical), c.ceiling);
  }
  EXPECT_GE(memoryCeiling(), 2 * gib);
  EXPECT_LE(memoryCeiling(), 8 * gib);
  EXPECT_EQ(RunLimits::standard().memoryBytes, memoryCeiling());
  EXPECT_EQ(RunLimits::standard().stallTimeout, std::chrono::seconds(30));
}

TEST_F(RunCeilings, EveryToolRunsUnderTheDataCeiling) {
  limit(300 * mib, std::chrono::seconds(30));
  const Run::Output out = script(QStringLiteral("cat /proc/self/limits"));
  ASSERT_EQ(out.status, 0);
  QString line;
  for (const QString& l : out.text().split('\n'))
    if (l.startsWith(QLatin1String("Max data size"))) line = l.simplified();
  EXPECT_EQ(line, QStringLiteral("Max data size %1 %1 bytes").arg(300 * mib));
}

TEST_F(RunCeilings, TheRunNamesTheToolAsAsked) {
  limit(256 * mib, std::chrono::seconds(30));
  Run::Options options;
  options.name = QStringLiteral("libarchive");
  const QString text = failureOf([&] {
    Run::run(QStringLiteral("/usr/bin/awk"), {QStringLiteral("BEGIN { s = \"x\"; while (1) s = s s }")},
             std::nullopt, Run::Sink::discard(), nullptr, options);
  });
  EXPECT_EQ(text, QStringLiteral("libarchive needed more memory than Tarnwell allows."));
}

TEST_F(RunCeilings, EveryRunLongOrShortIsHeldToTheMemoryCeiling) {
  // A tool that ends before its first sample is judged on what it took as
  // much as one that runs for a while; a tool that fits gets its own status
  // and the memory it took, however briefly.
  const QString taker = QStringLiteral(MEMORY_TAKER);
  const QString awk = QStringLiteral("/usr/bin/awk");
  const QString inAChild = QStringLiteral("\"$0\" \"$@\"; exit $?");
  const QString doubling = QStringLiteral("BEGIN { s = \"x\"; while (1) s = s s }");
  const QString fitting =
      QStringLiteral("BEGIN { s = \"x\"; for (i = 0; i < 26; i++) s = s s; print length(s); exit 3 }");
  const struct {
    const char* name;
    qint64 ceiling;
    QStringList command;
    // Set: the run fails, naming this tool as needing more memory.
    // Otherwise it ends with `status` having held at least `peak`, and
    // prints `out` when that is set.
    const char* over;
    int status;
    qint64 peak;
    const char* out = nullptr;
  } cases[] = {
      {"runs out and says so", 256 * mib, {awk, doubling}, "awk", 0, 0},
      {"runs out silently at once", 128 * mib, {taker, "0", "3"}, "memory-taker", 0, 0},
      {"runs out silently, later", 128 * mib, {taker, "0", "3", "500"}, "memory-taker", 0, 0},
      {"a child runs out silently", 128 * mib, {sh, "-c", inAChild, taker, "0", "3"}, "sh", 0, 0},
      {"fits, prints, fails at once", 256 * mib, {awk, fitting}, nullptr, 3, 64 * mib, "67108864\n"},
      {"fits and fails at once", 256 * mib, {taker, "96", "3"}, nullptr, 3, 96 * mib},
      {"fits and fails later", 256 * mib, {taker, "96", "3", "500"}, nullptr, 3, 96 * mib},
      {"a child fits and fails", 256 * mib, {sh, "-c", inAChild, taker, "96", "3"}, nullptr, 3, 96 * mib},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    limit(c.ceiling, std::chrono::seconds(30));
    auto work = [&] {
      return Run::run(c.command.first(), c.command.mid(1), std::nullopt, Run::Sink::capture());
    };
    if (c.over) {
      EXPECT_EQ(failureOf(work).toStdString(),
                std::string(c.over) + " needed more memory than Tarnwell allows.");
      continue;
    }
    const Run::Output out = work();
    EXPECT_EQ(out.status, c.status);
    if (c.out) {
      EXPECT_EQ(out.text().toStdString(), c.out);
    }
    EXPECT_GE(out.peakDataBytes, c.peak);
    EXPECT_LT(out.peakDataBytes, c.ceiling - c.ceiling / 8);
  }
}

TEST_F(RunCeilings, OurOwnMemoryIsNotCountedAsTheTools) {
  // The kernel starts a process's account with the memory of the process it
  // was exec'd from: once this process has held more than the ceiling, a
  // small tool that fails is still only a tool that failed, and one that
  // runs out at once still ran out, as they are when nothing ran before.
  {
    std::vector<char> held(size_t(384 * mib));
    for (size_t i = 0; i < held.size(); i += 4096) held[i] = char(i);
    volatile char last = held.back();
    (void)last;
  }
  limit(256 * mib, std::chrono::seconds(30));
  const QString taker = QStringLiteral(MEMORY_TAKER);
  const Run::Output out =
      Run::run(taker, {QStringLiteral("16"), QStringLiteral("5")}, std::nullopt, Run::Sink::capture());
  EXPECT_EQ(out.status, 5);
  EXPECT_GE(out.peakDataBytes, 16 * mib);
  EXPECT_LT(out.peakDataBytes, 128 * mib);
  limit(128 * mib, std::chrono::seconds(30));
  EXPECT_EQ(failureOf([&] {
              Run::run(taker, {QStringLiteral("0"), QStringLiteral("3")}, std::nullopt, Run::Sink::capture());
            }).toStdString(),
            "memory-taker needed more memory than Tarnwell allows.");
}

TEST_F(RunCeilings, AToolThatMakesNoProgressIsEnded) {
  limit(gib, std::chrono::milliseconds(800));
  const struct {
    const char* name;
    const char* script;
  } cases[] = {
      {"sleeps", "sleep 600"},
      {"loops without reading or writing", "while :; do :; done"},
      {"leaves a child that sleeps", "sleep 600 & wait"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(failureOf([&] { script(QString::fromLatin1(c.script)); }),
              QStringLiteral("sh stopped making progress."));
    // It would run for ten minutes otherwise.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
  }
}

TEST_F(RunCeilings, SlowWorkThatMakesProgressIsNeverCut) {
  // Each step comes well within the time a run may go without progress, the
  // whole takes longer than it.
  limit(gib, std::chrono::milliseconds(1200));
  test::TempDir dir;
  const QString file = dir.file("written");
  const struct {
    const char* name;
    QString script;
    Run::Sink sink;
  } cases[] = {
      {"prints", QStringLiteral("for i in 1 2 3 4 5 6; do echo $i; sleep 0.3; done"), Run::Sink::capture()},
      {"writes a file", QStringLiteral("for i in 1 2 3 4 5 6; do echo $i >> '%1'; sleep 0.3; done").arg(file),
       Run::Sink::discard()},
      {"reads a file", QStringLiteral("for i in 1 2 3 4 5 6; do read x < /proc/self/stat; sleep 0.3; done"),
       Run::Sink::discard()},
      {"has a child that does the work",
       QStringLiteral("(for i in 1 2 3 4 5 6; do echo $i >> '%1'; sleep 0.3; done) & wait").arg(file),
       Run::Sink::discard()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(file);
    EXPECT_EQ(script(c.script, c.sink).status, 0);
  }
}

TEST_F(RunCeilings, ACapturedListingPastItsLimitFails) {
  ListingLimits listing;
  listing.maxTextBytes = mib;
  ListingLimits::set(listing);
  EXPECT_EQ(failureOf([] {
              Run::run(QStringLiteral("/usr/bin/head"),
                       {QStringLiteral("-c"), QStringLiteral("5000000"), QStringLiteral("/dev/zero")},
                       std::nullopt, Run::Sink::capture());
            }),
            QStringLiteral("head gave a listing larger than 1 MB, larger than any archive really needs."));
  // Up to the limit is fine.
  EXPECT_EQ(Run::run(QStringLiteral("/usr/bin/head"),
                     {QStringLiteral("-c"), QString::number(mib), QStringLiteral("/dev/zero")}, std::nullopt,
                     Run::Sink::capture())
                .out.size(),
            mib);
}

TEST_F(RunCeilings, StreamedOutputArrivesWholeAndInOrder) {
  Run::Options options;
  QByteArray seen;
  int pieces = 0;
  options.onOutput = [&](const char* data, qsizetype size) {
    seen.append(data, size);
    ++pieces;
  };
  const Run::Output out = script(QStringLiteral("seq 1 200000"), Run::Sink::capture(), options);
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.out.isEmpty());
  QByteArray expected;
  for (int i = 1; i <= 200000; ++i) expected += QByteArray::number(i) + '\n';
  EXPECT_EQ(seen, expected);
  EXPECT_GE(pieces, 1);
}

TEST_F(RunCeilings, AStreamReaderThatThrowsEndsTheTool) {
  Run::Options options;
  options.onOutput = [](const char*, qsizetype) { throw std::runtime_error("enough"); };
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(script(QStringLiteral("echo start; sleep 600"), Run::Sink::capture(), options),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
}

TEST_F(RunCeilings, ExtraVariablesReachTheToolAndReplaceOurs) {
  Run::Options options;
  options.environment = {QByteArrayLiteral("TARNWELL_EXTRA=yes"), QByteArrayLiteral("HOME=/elsewhere")};
  const Run::Output out = script(QStringLiteral("echo \"$TARNWELL_EXTRA $HOME\"; env | grep -c '^HOME='"),
                                 Run::Sink::capture(), options);
  EXPECT_EQ(out.text(), QStringLiteral("yes /elsewhere\n1\n"));
}

}  // namespace
