// The libarchive engine through its helper program: what a hostile archive
// does to the helper (a loop, a refused allocation, a crash, a kill) ends
// the operation with an error the session can answer, Stop ends it at once,
// and nothing is left half written.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "BadArchives.h"
#include "EngineTestSupport.h"
#include "FixtureMakers.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "engines/libarchive/LibArchiveWire.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/ListingLimits.h"
#include "model/RunLimits.h"

namespace tarnwell {
namespace {

namespace W = LibArchiveWire;
using F = ArchiveFormat;
using Kind = ArchiveError::Kind;
using Clock = std::chrono::steady_clock;

// The helpers this test program started that are still running.
std::vector<pid_t> runningHelpers() {
  // Reads a snapshot of /proc. The result is empty when the folder can't be opened, because the
  // loop condition then yields null at once.
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (const dirent* item = proc ? ::readdir(proc) : nullptr) {
    // Names that aren't numbers, such as "self" or "meminfo", come out of atol as 0 and are
    // skipped. Only process folders go on.
    const pid_t pid = pid_t(std::atol(item->d_name));
    if (pid <= 0) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A process can end between the directory read and this open, so a missing stat file is no
    // error.
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The command name stands in parentheses and may hold spaces or a ')' itself, so the split
    // starts after the last one. Skipping ") " leaves the state letter in fields[0].
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    // The kernel keeps 15 characters of a command name, so "tarnwell-libarchive" shows up as
    // "tarnwell-libarc". A zombie (Z) has already ended and just waits to be reaped, so it doesn't
    // count as running.
    if (fields.size() > 2 && test::startedHere(long(pid)) && fields[0] != "Z" &&
        line.contains("(tarnwell-libarc"))
      found.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return found;
}

// SIGKILL can't be caught, so a helper stuck in a loop goes too. The result of kill is ignored
// because a helper may end by itself after the snapshot.
void killHelpers() {
  for (pid_t pid : runningHelpers()) ::kill(pid, SIGKILL);
}

// A tar.gz of one file `name` of `size` zero bytes, deflated as it is made.
void writeZerosTarGz(const QString& path, const QByteArray& name, qint64 size) {
  // One 512-byte ustar header block. It starts as zeros, so whatever isn't filled in below is
  // already terminated. Each replacement must be as long as the field it covers, or the later
  // offsets shift. A name has to fit in the 100 bytes before the mode.
  QByteArray header(512, '\0');
  header.replace(0, name.size(), name);
  header.replace(100, 7, "0000644");
  header.replace(108, 7, "0000000");
  header.replace(116, 7, "0000000");
  // The size is 11 octal digits: 1 << 30 becomes "10000000000", which just fills them. From 8 GiB
  // on there would be 12 digits and the header would grow.
  header.replace(124, 11, QByteArray::number(size, 8).rightJustified(11, '0'));
  header.replace(136, 11, "14415157000");
  header[156] = '0';
  // The length is given because the magic includes its closing NUL, which a plain literal
  // conversion would drop.
  header.replace(257, 6, QByteArray("ustar\0", 6));
  header.replace(263, 2, "00");
  // The checksum is defined over the header with its own field read as eight spaces, so they must
  // be in place before the sum and are overwritten after it.
  header.replace(148, 8, "        ");
  quint32 sum = 0;
  for (char c : header) sum += quint8(c);
  // Six octal digits, a NUL and a space make up the eight bytes of the field.
  header.replace(148, 8, QByteArray::number(sum, 8).rightJustified(6, '0') + QByteArray("\0 ", 2));

  // Level 1 favours speed, which matters for the gigabyte a caller asks for.
  gzFile out = ::gzopen(QFile::encodeName(path).constData(), "wb1");
  // A fatal assertion leaves just this function. The calling test carries on with the failure
  // recorded.
  ASSERT_NE(out, nullptr);
  ::gzwrite(out, header.constData(), unsigned(header.size()));
  // The same megabyte is written again and again, so memory use stays at one block whatever the
  // size. The last round writes what is left.
  const QByteArray block(1 << 20, '\0');
  for (qint64 left = size; left > 0; left -= block.size())
    ::gzwrite(out, block.constData(), unsigned(std::min<qint64>(left, block.size())));
  // Pads the data to a full 512-byte block and adds the two zero blocks that end a tar. A size of
  // 1000 gives 24 + 1024 bytes; a multiple of 512 gives just 1024.
  const QByteArray end((512 - size % 512) % 512 + 1024, '\0');
  ::gzwrite(out, end.constData(), unsigned(end.size()));
  ::gzclose(out);
}

// A program standing in for the helper.
QString standIn(const test::TempDir& dir, const QString& name, const QByteArray& script) {
  // Tests that pass the same name again get the same path, so a new script takes the place of the
  // one before it.
  const QString path = dir.file(name);
  test::writeFile(path, "#!/bin/sh\n" + script);
  ::chmod(QFile::encodeName(path).constData(), 0755);
  // The path goes to the engine's constructor as the helper to start.
  return path;
}

// Run limits are shared by the whole process, so the fixture saves them before each test and puts
// them back after. It also kills leftover helpers, because several tests expect runningHelpers()
// to be empty.
class LibArchiveHelper : public ::testing::Test {
protected:
  void SetUp() override { saved_ = RunLimits::current(); }
  void TearDown() override {
    RunLimits::set(saved_);
    killHelpers();
  }
  // Starts from default limits and changes two of them, so nothing carries over from an earlier
  // call in the same test.
  static void limit(qint64 memory, std::chrono::milliseconds stall) {
    RunLimits limits;
    limits.memoryBytes = memory;
    limits.stallTimeout = stall;
    RunLimits::set(limits);
  }

  // The error an operation ends with (an ArchiveError is expected).
  template <typename Call>
  ArchiveError errorOf(Call call) {
    // Other exception types pass through and are reported by the test framework.
    try {
      call();
    } catch (const ArchiveError& e) {
      return e;
    }
    // FAIL() returns without a value and so can't be used in a function that returns an error. The
    // failure is recorded here, and the placeholder below lets the caller finish its other checks.
    ADD_FAILURE() << "the operation did not fail";
    return ArchiveError::failed({});
  }

  // Fresh for each test, since the framework builds a new fixture object every time.
  test::TempDir dir;
  // Built without a helper path, so it has to find the real helper by itself. Tests that need
  // another one build their own engine with a path.
  LibArchiveEngine lib{ToolInfo{}};
  // Shared by all operations of one test. A status callback set on it stays in place until it is
  // replaced.
  Job job;

private:
  RunLimits saved_;
};

TEST_F(LibArchiveHelper, IsFoundBesideThisProgram) {
  ASSERT_TRUE(lib.isAvailable());
  EXPECT_EQ(QFileInfo(*lib.helper()).fileName(), QStringLiteral("tarnwell-libarchive"));
  // The expected folder comes from the running executable, not the working directory, so the test
  // can be started from anywhere.
  EXPECT_EQ(QFileInfo(*lib.helper()).absolutePath(),
            QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/self/exe"))).absolutePath() +
                QStringLiteral("/helpers"));
  // a.zip doesn't exist either. The error must still be about the helper, so failing to start it
  // has to show before any complaint about the archive.
  const LibArchiveEngine missing(ToolInfo{}, dir.file("no-such-helper"));
  const ArchiveError e = errorOf([&] { missing.list(test::refTo(dir.file("a.zip"), F::zip), job); });
  EXPECT_EQ(e.kind(), Kind::toolMissing);
  EXPECT_TRUE(e.description().startsWith(QStringLiteral("Could not start no-such-helper: ")));
}

// Talks to the helper directly, without the engine, and feeds it broken input on stdin. In every
// case it must greet, answer with one error frame and exit with status 2, not die from a signal.
TEST_F(LibArchiveHelper, RefusesADamagedRequestWithoutCrashing) {
  const QString helper = *lib.helper();
  // Lowest byte first, as in the frame's length field: 0x7FFFFFFF becomes FF FF FF 7F.
  auto le32 = [](quint32 v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char((v >> (8 * i)) & 0xFF);
    return b;
  };
  QByteArray hello;
  W::appendFrame(hello, W::FrameKind::hello, W::helloPayload());
  QByteArray badOperation = hello;
  W::appendFrame(badOperation, W::FrameKind::requestPart, QByteArray(1, char(77)));
  W::appendFrame(badOperation, W::FrameKind::requestEnd, {});
  // Well formed as a frame, but it comes where the greeting should be.
  QByteArray noGreeting;
  W::appendFrame(noGreeting, W::FrameKind::requestEnd, {});
  const struct {
    const char* what;
    QByteArray input;
  } cases[] = {
      {"nothing", {}},
      {"text", "list everything please\n"},
      {"a greeting only", hello},
      {"a request without a greeting", noGreeting},
      {"an unknown operation", badOperation},
      {"a frame larger than allowed", hello + le32(0x7FFFFFFF) + char(W::FrameKind::requestPart)},
      {"a greeting of another version",
       [&] {
         QByteArray other;
         // The greeting payload is the magic followed by the version, four bytes each. Just the
         // version differs here, so the refusal can't come from the magic.
         W::appendFrame(other, W::FrameKind::hello, le32(W::magic) + le32(W::version + 7));
         return other;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Run::Output out = Run::run(helper, {}, std::nullopt, Run::Sink::capture(), nullptr, c.input);
    EXPECT_EQ(out.status, 2) << out.err.toStdString();
    W::FrameReader frames;
    frames.feed(out.out.constData(), out.out.size());
    const auto first = frames.next();
    ASSERT_TRUE(first.has_value());
    // The helper greets first even when it got no input at all, so the other side can check the
    // version before reading the error.
    EXPECT_EQ(first->kind, W::FrameKind::hello);
    const auto second = frames.next();
    ASSERT_TRUE(second.has_value());
    ASSERT_EQ(second->kind, W::FrameKind::error);
    try {
      W::throwError(second->payload);
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), Kind::failed);
    }
    // The output has to stop at the end of a frame, with no cut-off piece after the error.
    EXPECT_TRUE(frames.atBoundary());
  }
}

TEST_F(LibArchiveHelper, AHelperThatFailsOrTalksNonsenseFailsEveryOperation) {
  // Greeting bytes of this protocol's version, then what each stand-in does.
  const auto greetingOf = [](quint32 version) {
    // Spells a greeting frame as octal escapes: length 8 in four bytes, kind 1, then "TWLA" and
    // the version in four bytes. The version fills just the lowest byte, so this works up to 255.
    // Version 1 would be written as \001\000\000\000.
    return "printf '\\010\\000\\000\\000\\001TWLA\\" + QByteArray::number(version, 8).rightJustified(3, '0') +
           "\\000\\000\\000'\n";
  };
  const QByteArray greeting = greetingOf(W::version);
  // The broken frames differ in one point each: a length of 0x7FFFFFFF, a kind of 63 (octal 077),
  // and a length of 64 followed by three bytes. `says` is the text the error must contain.
  const struct {
    const char* what;
    QByteArray script;
    const char* says;
  } helpers[] = {
      {"crashes", "kill -SEGV $$\n", "ended before it answered (signal 11"},
      {"is killed", greeting + "kill -KILL $$\n", "ended before it answered (signal 9"},
      {"ends without answering", greeting + "exit 0\n", "ended before it answered (status 0)"},
      {"prints text", "echo 'everything is fine'\n", "damaged"},
      {"announces a frame too large", greeting + "printf '\\377\\377\\377\\177\\005'\n", "damaged"},
      {"sends a frame of no kind", greeting + "printf '\\000\\000\\000\\000\\077'\n", "damaged"},
      {"cuts a frame short", greeting + "printf '\\100\\000\\000\\000\\005abc'\n", "damaged"},
      {"speaks another version", greetingOf(W::version + 1), "another build of Tarnwell"},
  };
  test::writeFile(dir.file("in/a.txt"), "a");
  const ArchiveRef ref = test::refTo(dir.file("a.tar"), F::tar);
  for (const auto& h : helpers) {
    SCOPED_TRACE(h.what);
    const LibArchiveEngine engine(ToolInfo{}, standIn(dir, QStringLiteral("helper"), h.script));
    const std::function<void()> operations[] = {
        [&] { engine.list(ref, job); },
        [&] { engine.extract(ref, std::nullopt, dir.path(), job); },
        [&] { engine.readEntry(ref, ArchiveEntry(QStringLiteral("a.txt")), job); },
        [&] { engine.test(ref, job); },
        [&] { engine.create(dir.file("new.tar"), F::tar, {dir.file("in/a.txt")}, CreateOptions{}, job); },
        [&] { engine.edit(ref, {EditOp::remove({QStringLiteral("a.txt")})}, dir.file("out.tar"), {}, job); },
    };
    for (const auto& operation : operations) {
      const ArchiveError e = errorOf(operation);
      EXPECT_EQ(e.kind(), Kind::failed);
      EXPECT_TRUE(e.description().contains(QLatin1String(h.says))) << e.description().toStdString();
    }
  }
}

TEST_F(LibArchiveHelper, ThePasswordGoesOverThePipeOnly) {
  // The stand-in keeps what it was given and gives up.
  const QString seen = dir.file("seen");
  // In the script, $$ is the shell's own process, so its arguments and environment land in
  // seen.args, while everything sent over stdin lands in seen.input. It exits without a greeting,
  // which makes the operation fail.
  const LibArchiveEngine engine(
      ToolInfo{},
      standIn(dir, QStringLiteral("helper"),
              QStringLiteral("cat /proc/$$/cmdline /proc/$$/environ > '%1.args'; cat > '%1.input'\n")
                  .arg(seen)
                  .toUtf8()));
  const QString password = QStringLiteral("s3cret-pass-phrase");
  EXPECT_EQ(errorOf([&] { engine.list(test::refTo(dir.file("a.zip"), F::zip, password), job); }).kind(),
            Kind::failed);
  EXPECT_FALSE(test::readFile(seen + ".args").contains(password.toUtf8()));
  // Shows that the password really was sent. Without this, the check above would also pass if it
  // had been lost on the way.
  EXPECT_TRUE(test::readFile(seen + ".input").contains(password.toUtf8()));
}

TEST_F(LibArchiveHelper, AHelperStuckInALoopStopsMakingProgressAndGoes) {
  // One second without progress is enough here. The 60 seconds below leave room for a slow
  // machine.
  limit(qint64(1) << 30, std::chrono::milliseconds(1000));
  test::writeFile(dir.file("loop.xar"), test::BadArchives::xarLinkingTwice());
  const auto started = Clock::now();
  const ArchiveError e = errorOf([&] { lib.list(test::refTo(dir.file("loop.xar"), F::xar), job); });
  EXPECT_EQ(e.kind(), Kind::failed);
  EXPECT_EQ(e.description(), QStringLiteral("libarchive stopped making progress."));
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(60));
  // By the time the error reaches the caller, the helper must be gone, not just told to go.
  EXPECT_TRUE(runningHelpers().empty());
}

TEST_F(LibArchiveHelper, StopEndsAHelperStuckInALoopAtOnce) {
  test::writeFile(dir.file("loop.xar"), test::BadArchives::xarLinkingTwice());
  std::thread stopper([&] {
    // Once the helper runs (its loop never reaches a checkpoint).
    const auto until = Clock::now() + std::chrono::seconds(15);
    // The time limit keeps this thread from waiting forever if no helper ever starts.
    while (runningHelpers().empty() && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Gives the helper time to get from its start into the loop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Cancels from this thread while the test's own thread is blocked inside lib.test().
    job.cancel();
  });
  const auto started = Clock::now();
  const ArchiveError e = errorOf([&] { lib.test(test::refTo(dir.file("loop.xar"), F::xar), job); });
  stopper.join();
  // Tells a stop from a stall, which would end with Kind::failed as in the test above.
  EXPECT_EQ(e.kind(), Kind::cancelled);
  // Well before the 30 s a run may go without progress.
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  EXPECT_TRUE(runningHelpers().empty());
}

TEST_F(LibArchiveHelper, AHelperThatNeedsMoreMemoryThanAllowedFails) {
  // Reading a whole entry takes as much memory as the entry is large.
  gzFile out = ::gzopen(QFile::encodeName(dir.file("big.gz")).constData(), "wb1");
  ASSERT_NE(out, nullptr);
  // 256 blocks of 1 MiB make an entry of 256 MiB that deflates to a small file.
  const QByteArray block(1 << 20, 'a');
  for (int i = 0; i < 256; ++i) ::gzwrite(out, block.constData(), unsigned(block.size()));
  ::gzclose(out);
  const ArchiveRef ref = test::refTo(dir.file("big.gz"), F::gz);
  // Listed before the limit is lowered, so the refusal below belongs to reading the entry alone.
  const std::vector<ArchiveEntry> entries = lib.list(ref, job);
  ASSERT_EQ(entries.size(), 1u);
  const ArchiveEntry big = entries.front();
  // 64 MiB is a quarter of what the entry needs. The 30 seconds keep the stall limit from ending
  // the run first.
  limit(qint64(64) << 20, std::chrono::seconds(30));
  const ArchiveError e = errorOf([&] { lib.readEntry(ref, big, job); });
  EXPECT_EQ(e.kind(), Kind::failed);
  EXPECT_EQ(e.description(), QStringLiteral("libarchive needed more memory than Tarnwell allows."));
  // Within the ceiling the same work is done.
  limit(qint64(1) << 30, std::chrono::seconds(30));
  EXPECT_EQ(lib.readEntry(ref, big, job).size(), qint64(256) << 20);
}

TEST_F(LibArchiveHelper, AHelperKilledWhileItWritesLeavesNoPartialFile) {
  writeZerosTarGz(dir.file("big.tgz"), "big", qint64(1) << 30);
  const QString out = dir.file("out");
  QDir().mkpath(out);
  test::writeFile(out + "/kept.txt", "the user's");
  bool killed = false;
  // Runs while the extraction is under way and holds on until the file has some bytes, then kills
  // the helper in the middle of the write.
  job.onStatus = [&](const QString& text) {
    if (text != QStringLiteral("Unpacking big")) return;
    // Once the file is being written.
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (QFileInfo(out + "/big").size() == 0 && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // True just when the file was caught partly written. An empty or complete file would prove
    // nothing about cleaning up.
    killed = QFileInfo(out + "/big").size() > 0 && QFileInfo(out + "/big").size() < (qint64(1) << 30);
    killHelpers();
  };
  const ArchiveError e =
      errorOf([&] { lib.extract(test::refTo(dir.file("big.tgz"), F::tgz), std::nullopt, out, job); });
  ASSERT_TRUE(killed) << "the helper was not caught while it wrote";
  EXPECT_EQ(e.kind(), Kind::failed);
  // Signal 9 is SIGKILL, so the failure is the one this test caused.
  EXPECT_TRUE(e.description().contains(QLatin1String("signal 9"))) << e.description().toStdString();
  EXPECT_FALSE(QFileInfo::exists(out + "/big"));
  EXPECT_EQ(test::readFile(out + "/kept.txt"), QByteArray("the user's"));
}

TEST_F(LibArchiveHelper, AHelperKilledWhileItPacksLeavesNoArchive) {
  // A sparse file reads as zeros and takes no room.
  {
    // Naming the file doesn't open it, so its folder can still be made on the next line.
    QFile big(dir.file("in/big"));
    QDir().mkpath(dir.file("in"));
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    ASSERT_TRUE(big.resize(qint64(1) << 30));
  }
  test::writeFile(dir.file("kept.zip"), "an archive of the user's");
  const struct {
    const char* what;
    QString target;
    // The target is there while the big file is packed (a change packs what
    // it adds into a file of its own first, one without a name).
    bool targetWhilePacking;
    std::function<void(const QString&)> work;
  } cases[] = {
      {"making", dir.file("new.zip"), true,
       [&](const QString& target) {
         lib.create(target, F::zip, {dir.file("in/big")}, CreateOptions{}, job);
       }},
      {"changing", dir.file("changed.zip"), false,
       [&](const QString& target) {
         test::writeRawArchive(dir.file("small.zip"), "zip", "",
                               {test::RawEntry("a.txt", test::RawEntry::file, "a")});
         lib.edit(test::refTo(dir.file("small.zip"), F::zip), {EditOp::add({dir.file("in/big")}, {})}, target,
                  CreateOptions{}, job);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool killed = false;
    job.onStatus = [&](const QString& text) {
      if (text != QStringLiteral("Packing big")) return;
      // Also checks where the work stood: a new archive must already be at its target while
      // packing, a changed one must not be there yet.
      killed = QFileInfo::exists(c.target) == c.targetWhilePacking;
      killHelpers();
    };
    const ArchiveError e = errorOf([&] { c.work(c.target); });
    ASSERT_TRUE(killed);
    EXPECT_EQ(e.kind(), Kind::failed);
    EXPECT_FALSE(QFileInfo::exists(c.target));
    // The trailing * and the Hidden filter also catch a leftover whose name starts with the
    // target's, not just the target itself.
    EXPECT_EQ(
        QDir(dir.path()).entryList({QFileInfo(c.target).fileName() + "*"}, QDir::AllEntries | QDir::Hidden),
        QStringList());
  }
  EXPECT_EQ(test::readFile(dir.file("kept.zip")), QByteArray("an archive of the user's"));
}


// A listing of many payloads, read and sent batch by batch: the entries,
// their order and their facts are those of the reader in this process,
// hard links far from their files included, and the entry limit holds for
// the whole listing, not for each batch.
struct ManyEntries {
  // Serves three purposes: the suffix of the archive file, the text printed for a failing case
  // and, with dots replaced, the test's name.
  const char* name;
  const char* format;
  const char* filter;
  F type;
};
// The test framework finds this by its name and signature and prints the case's name instead of
// its raw bytes.
void PrintTo(const ManyEntries& m, std::ostream* os) {
  *os << m.name;
}

class LibArchiveHelperListing : public LibArchiveHelper, public ::testing::WithParamInterface<ManyEntries> {
protected:
  // Listing limits are process-wide as well and go back to their defaults. The base version must
  // be called by hand, or the run limits would stay changed and helpers could be left behind.
  void TearDown() override {
    ListingLimits::set(ListingLimits{});
    LibArchiveHelper::TearDown();
  }
  // 5,000 files in folders of 1,000, links to the first of them at the end.
  QString write() {
    // One folder, 5,000 files and two links make 5,003 entries, the count both tests below rely
    // on.
    std::vector<test::RawEntry> entries;
    entries.emplace_back("top", test::RawEntry::folder);
    for (int i = 0; i < 5000; ++i)
      entries.emplace_back(QByteArray("top/d") + QByteArray::number(i / 1000) + "/f" + QByteArray::number(i),
                           test::RawEntry::file, QByteArray(i % 7 + 1, 'x'));
    // A hard link names its target by the full path in the archive, a symlink relative to its own
    // folder, so both lead to top/d0/f3.
    entries.emplace_back("top/hard", test::RawEntry::hardlink, QByteArray(), "top/d0/f3");
    entries.emplace_back("top/soft", test::RawEntry::symlink, QByteArray(), "d0/f3");
    const QString path = dir.file(QStringLiteral("many.") + QString::fromLatin1(GetParam().name));
    test::writeRawArchive(path, GetParam().format, GetParam().filter, entries);
    return path;
  }
};

TEST_P(LibArchiveHelperListing, ComesAsTheReaderInThisProcessGivesIt) {
  const ArchiveRef ref = test::refTo(write(), GetParam().type);
  const std::vector<ArchiveEntry> here = LibArchiveInProcess(ToolInfo{}).list(ref, job);
  const std::vector<ArchiveEntry> there = lib.list(ref, job);
  // Checks the count on its own first, so that two equally short listings can't pass as equal.
  ASSERT_EQ(there.size(), size_t(5003));
  EXPECT_TRUE(there == here);
  const ArchiveEntry* hard = test::findEntry(there, QStringLiteral("top/hard"));
  ASSERT_NE(hard, nullptr);
  // The link's size is that of its target: file 3 holds 3 % 7 + 1 = 4 bytes. The target comes
  // thousands of entries earlier, so the reader has to remember it across batches.
  EXPECT_EQ(hard->size, std::optional<qint64>(4));
}

TEST_P(LibArchiveHelperListing, TheEntryLimitCountsEveryBatch) {
  const QString path = write();
  ListingLimits limits;
  // One less than the 5,003 entries. Only a count kept across the batches gets past it when each
  // batch is smaller than that.
  limits.maxEntries = 5002;
  ListingLimits::set(limits);
  const ArchiveError error = errorOf([&] { lib.list(test::refTo(path, GetParam().type), job); });
  EXPECT_EQ(error.kind(), Kind::failed);
}

INSTANTIATE_TEST_SUITE_P(Formats, LibArchiveHelperListing,
                         ::testing::Values(ManyEntries{"tar.gz", "paxr", "gzip", F::tgz},
                                           ManyEntries{"tar", "ustar", "", F::tar}),
                         [](const auto& info) {
                           // Test names may hold letters, digits and underscores, so "tar.gz"
                           // becomes "tar_gz".
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

TEST_F(LibArchiveHelper, NothingADecompressorStartsOutlivesTheRun) {
  // A stand-in for lbzip2 that leaves a process of a session of its own
  // behind, then decompresses or hangs; its id goes to a file first.
  test::writeFile(dir.file("in/a.txt"), "a");
  ASSERT_TRUE(test::runMaker(QStringLiteral("/usr/bin/bsdtar"),
                             {QStringLiteral("-cjf"), dir.file("a.tar.bz2"), QStringLiteral("a.txt")},
                             dir.file("in")));
  const QString folder = dir.file("programs");
  QDir().mkpath(folder);
  const QString idFile = dir.file("left.pid");
  // `then` is the last line of the script, and its exec makes the shell become that program.
  // `lists` says whether the listing should succeed.
  const struct {
    const char* what;
    const char* then;
    bool lists;
  } cases[] = {
      {"decompresses", "exec /usr/bin/lbzip2 \"$@\"", true},
      {"hangs", "exec sleep 600", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the id of the round before, so a script that never ran can't pass on an old one.
    QFile::remove(idFile);
    // A session of its own puts the sleeper outside the script's process group, so a signal to
    // that group would miss it. Its streams go to /dev/null so that it doesn't hold the
    // decompressor's pipes open.
    test::writeFile(folder + "/lbzip2", QStringLiteral("#!/bin/sh\nsetsid sleep 600 </dev/null >/dev/null 2>&1 &\n"
                                                       "echo $! > '%1'\n%2\n")
                                            .arg(idFile, QString::fromLatin1(c.then))
                                            .toUtf8());
    ::chmod(QFile::encodeName(folder + "/lbzip2").constData(), 0755);
    DecompressorTools::setPlaces(Run::ToolPlaces{{}, {folder}});
    limit(qint64(1) << 30, std::chrono::milliseconds(1500));
    const auto work = [&] { return lib.list(test::refTo(dir.file("a.tar.bz2"), F::tbz2), job); };
    if (c.lists) {
      EXPECT_EQ(work().size(), 1u);
    } else {
      EXPECT_EQ(errorOf(work).description(), QStringLiteral("libarchive stopped making progress."));
    }
    DecompressorTools::setPlaces(std::nullopt);
    const pid_t left = pid_t(test::readFile(idFile).trimmed().toLongLong());
    // An empty or missing id file reads as 0, which would make the check below look at no real
    // process.
    ASSERT_GT(left, 0);
    QFile stat(QStringLiteral("/proc/%1/stat").arg(left));
    // Passes when the process is gone or is a zombie, which has ended but hasn't been reaped yet.
    EXPECT_FALSE(stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z ")) << "left running";
    EXPECT_TRUE(runningHelpers().empty());
  }
}

}  // namespace
}  // namespace tarnwell
