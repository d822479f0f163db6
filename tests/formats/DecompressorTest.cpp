// Compressed TARs and single compressed files read through a decompressing
// program (igzip, pigz, xz, lbzip2, zstd), or for gzip inflated by ISA-L in
// the helper itself, give what reading without them gives (zlib, or
// libarchive's own filters, on the reader's thread): the same listing, the
// same files (content, modes, dates, links), and for a damaged or truncated
// stream a failure told as damage either way, the stream read to its end.
// Stop ends the program with the helper, and a stream that goes on without
// end is bounded as it is without the programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <thread>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/streams/Decompressor.h"
#include "model/ArchiveError.h"
#include "model/Job.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;

QString treeOf(const QString& folder) { return test::treeOf(folder, {.links = true}); }

QStringList leftIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// A program, its compression, and how the test compresses with it.
struct Program {
  const char* name;      // the decompressing program
  const char* compress;  // the program that makes the input
  QStringList compressArgs;
  const char* suffix;
  F tarFormat;
  std::optional<F> singleFormat;  // none: no single-file format of it
  bool here = false;              // no program: inflated in the helper by ISA-L
};

const std::vector<Program>& programs() {
  static const std::vector<Program> list = {
      {"igzip", "gzip", {"-6", "-c"}, "gz", F::tgz, F::gz},
      {"ISA-L", "gzip", {"-6", "-c"}, "gz", F::tgz, F::gz, true},
      {"pigz", "gzip", {"-6", "-c"}, "gz", F::tgz, F::gz},
      {"xz", "xz", {"-T0", "-6", "-c"}, "xz", F::txz, F::xz},
      {"lbzip2", "bzip2", {"-9", "-c"}, "bz2", F::tbz2, F::bz2},
      // A tar.zst opens as a TAR (libarchive finds the compression).
      {"zstd", "zstd", {"-q", "-c"}, "zst", F::tar, std::nullopt},
  };
  return list;
}

std::optional<QString> realTool(const char* name) {
  return Run::findTool({QString::fromLatin1(name)}, std::nullopt, false,
                       Run::ToolPlaces{{}, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}});
}

// What one reading gave.
struct Outcome {
  std::vector<ArchiveEntry> listing;
  QString tree;
  bool unpacked = false;
  QString error;
  ArchiveError::Kind kind = ArchiveError::Kind::failed;
  bool operator==(const Outcome& o) const {
    return listing == o.listing && tree == o.tree && unpacked == o.unpacked && error == o.error &&
           kind == o.kind;
  }
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{" << o.listing.size() << " entries, error \"" << o.error.toStdString() << "\", tree\n"
      << o.tree.toStdString() << "}";
}

class Decompressing : public ::testing::Test {
protected:
  void TearDown() override { DecompressorTools::setPlaces(std::nullopt); }

  // The programs hidden: libarchive alone.
  static void hide() { DecompressorTools::setPlaces(Run::ToolPlaces{}); }
  // The program (for gzip inflated in the helper itself) serves.
  void serve(const Program& p, const QString& real) {
    if (p.here)
      DecompressorTools::setPlaces(Run::ToolPlaces{}, true);
    else
      offer(p.name, real);
  }
  static std::optional<QString> realFor(const Program& p) {
    return p.here ? std::optional<QString>(QString()) : realTool(p.name);
  }
  // Only this program, as a stand-in that notes each run and then runs the
  // real one.
  void offer(const char* name, const QString& real) {
    const QString folder = dir.file(QStringLiteral("tools-") + name);
    QDir().mkpath(folder);
    const QString standIn = folder + '/' + name;
    test::writeFile(standIn,
                    ("#!/bin/sh\necho \"$@\" >> '" + log() + "'\nexec '" + real + "' \"$@\"\n").toUtf8());
    ::chmod(QFile::encodeName(standIn).constData(), 0755);
    DecompressorTools::setPlaces(Run::ToolPlaces{{}, {folder}});
  }
  QString log() const { return dir.file("runs.log"); }
  int runs() const { return int(test::readFile(log()).count('\n')); }

  // A tree with folders, modes, dates, a link, a hard link and a few MB of
  // data, as a TAR made by bsdtar.
  QString makeTar() {
    const QString in = dir.file("in");
    QByteArray text;
    for (int i = 0; i < 40000; ++i)
      text += "line " + QByteArray::number(i * 7919 % 100003) + " of the text\n";
    test::writeFile(in + "/docs/readme.txt", "read me");
    test::writeFile(in + "/docs/big.txt", text);
    test::writeFile(in + "/bin/run", "#!/bin/sh\n");
    ::chmod(QFile::encodeName(in + "/bin/run").constData(), 0750);
    for (int i = 0; i < 30; ++i)
      test::writeFile(in + QStringLiteral("/many/f%1.txt").arg(i), text.mid(i * 997, 20000 + i * 300));
    QFile::link("readme.txt", in + "/docs/link");
    ::link(QFile::encodeName(in + "/docs/big.txt").constData(),
           QFile::encodeName(in + "/hard.txt").constData());
    for (const char* p : {"docs/readme.txt", "docs/big.txt", "bin/run", "docs", "bin", "many"}) {
      struct timespec t[2] = {{1500000000, 0}, {1500000000 + qint64(std::strlen(p)) * 1000, 0}};
      ::utimensat(AT_FDCWD, QFile::encodeName(in + '/' + p).constData(), t, AT_SYMLINK_NOFOLLOW);
    }
    const QString tar = dir.file("plain.tar");
    const Run::Output out =
        test::runTool(QStringLiteral("/usr/bin/bsdtar"), {"-cf", tar, "docs", "bin", "many", "hard.txt"}, in);
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    return tar;
  }

  // `file` compressed by the program's maker into `into`.
  void compress(const Program& p, const QString& file, const QString& into) {
    const std::optional<QString> maker = realTool(p.compress);
    ASSERT_TRUE(maker) << p.compress;
    QStringList args = p.compressArgs;
    args << file;
    const Run::Output out = Run::run(*maker, args, std::nullopt, Run::Sink::file(into));
    ASSERT_EQ(out.status, 0) << out.err.toStdString();
  }

  // Lists and unpacks in one read (as opening and unpacking does), lists,
  // and unpacks everything, each through the helper.
  std::vector<Outcome> read(const QString& archive, F format, const QString& name) {
    const ArchiveRef ref = test::refTo(archive, format);
    std::vector<Outcome> outcomes(3);
    for (int step = 0; step < 3; ++step) {
      Outcome& o = outcomes[size_t(step)];
      const QString dest = dir.file(name + QStringLiteral("-%1").arg(step));
      QDir(dest).removeRecursively();
      QDir().mkpath(dest);
      Job job;
      try {
        if (step == 0) {
          const auto made = lib.listAndExtract(ref, dest, std::nullopt, job);
          o.listing = made.entries;
          o.unpacked = made.unpacked;
        } else if (step == 1) {
          o.listing = lib.list(ref, job);
        } else {
          lib.extract(ref, std::nullopt, dest, job);
        }
      } catch (const ArchiveError& e) {
        o.error = e.description();
        o.kind = e.kind();
      }
      o.tree = treeOf(dest);
    }
    return outcomes;
  }

  test::TempDir dir;
  LibArchiveEngine lib{ToolInfo{}};
};

TEST_F(Decompressing, TheProgramsGiveTheSameListingAndTreeAsLibarchiveAlone) {
  const QString tar = makeTar();
  int tried = 0;
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const std::optional<QString> real = realFor(p);
    if (!real || !realTool(p.compress)) {
      std::printf("%s is not installed: not tried\n", p.name);
      continue;
    }
    ++tried;
    struct Input {
      QString file;
      F format;
    };
    std::vector<Input> inputs{{dir.file(QStringLiteral("a.tar.") + p.suffix), p.tarFormat}};
    compress(p, tar, inputs[0].file);
    if (p.singleFormat) {
      inputs.push_back({dir.file(QStringLiteral("big.txt.") + p.suffix), *p.singleFormat});
      compress(p, dir.file("in/docs/big.txt"), inputs[1].file);
    }
    for (const Input& input : inputs) {
      SCOPED_TRACE(input.file.toStdString());
      hide();
      const std::vector<Outcome> alone = read(input.file, input.format, "alone");
      QFile::remove(log());
      serve(p, *real);
      const std::vector<Outcome> through = read(input.file, input.format, "through");
      // Each of the three readings ran the program, fed on its standard
      // input: nothing but options on its command line.
      EXPECT_EQ(runs(), p.here ? 0 : 3);
      EXPECT_FALSE(test::readFile(log()).contains(QFile::encodeName(input.file)));
      for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        EXPECT_EQ(alone[size_t(step)].error, QString());
        EXPECT_EQ(through[size_t(step)], alone[size_t(step)]);
      }
      EXPECT_FALSE(alone[0].listing.empty());
      EXPECT_FALSE(alone[0].tree.isEmpty());
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the decompressing programs is installed";
}

TEST_F(Decompressing, ADamagedOrTruncatedStreamFailsAsDamagedWithOrWithoutThePrograms) {
  const QString tar = makeTar();
  int tried = 0;
  for (const Program& p : programs()) {
    SCOPED_TRACE(p.name);
    const std::optional<QString> real = realFor(p);
    if (!real || !realTool(p.compress)) continue;
    ++tried;
    const QString whole = dir.file(QStringLiteral("whole.tar.") + p.suffix);
    compress(p, tar, whole);
    const QByteArray bytes = test::readFile(whole);
    QByteArray damaged = bytes;
    damaged.replace(bytes.size() / 3, 64, QByteArray(64, '\xff'));
    QByteArray start = bytes;
    start[2] = '\x07';
    start[3] = '\xff';
    // The stream's last bytes: its check and length, read after the TAR's
    // end; the stream is read on to them, with or without the program.
    QByteArray tail = bytes;
    for (int i = 2; i < 6; ++i) tail[bytes.size() - i] = char(~tail[bytes.size() - i]);
    const struct {
      const char* what;
      QByteArray bytes;
      bool damage;  // else it is not this stream's kind at all
    } cases[] = {
        {"cut in half", bytes.left(bytes.size() / 2), true},
        {"cut short by a few bytes", bytes.left(bytes.size() - 3), true},
        {"damaged in the middle", damaged, true},
        {"damaged in its header", start, false},
        {"damaged at its end", tail, true},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const QString file = dir.file(QStringLiteral("case.tar.") + p.suffix);
      test::writeFile(file, c.bytes);
      hide();
      const std::vector<Outcome> alone = read(file, p.tarFormat, "alone");
      serve(p, *real);
      const std::vector<Outcome> through = read(file, p.tarFormat, "through");
      for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE(step);
        const Outcome& a = alone[size_t(step)];
        const Outcome& t = through[size_t(step)];
        EXPECT_NE(a.error, QString());
        if (c.damage) {
          // Told as damage either way, in the words of what found it.
          EXPECT_TRUE(a.error.startsWith("The archive is damaged: ")) << a.error.toStdString();
          EXPECT_TRUE(t.error.startsWith("The archive is damaged: ")) << t.error.toStdString();
          EXPECT_EQ(t.kind, a.kind);
          EXPECT_TRUE(t.listing == a.listing);
        } else {
          EXPECT_EQ(t, a);
        }
      }
    }
  }
  if (tried == 0) GTEST_SKIP() << "none of the decompressing programs is installed";
}

// A tar.gz large enough to be inflated on several threads in the helper:
// the same listing, tree and errors as libarchive alone gives.
TEST_F(Decompressing, ALargeTarGzInflatedOnSeveralThreadsGivesWhatLibarchiveAloneGives) {
  QByteArray noise(qsizetype(24) << 20, Qt::Uninitialized);
  quint64 x = 88172645463325252ULL;
  for (qsizetype i = 0; i < noise.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(noise.data() + i, &x, 8);
  }
  test::writeFile(dir.file("in/docs/noise.bin"), noise);
  const QString tar = makeTar();
  const QString whole = dir.file("large.tar.gz");
  compress(programs()[0], tar, whole);
  const QByteArray bytes = test::readFile(whole);
  ASSERT_GT(bytes.size(), qsizetype(16) << 20);
  QByteArray damaged = bytes;
  damaged.replace(bytes.size() / 3, 64, QByteArray(64, '\xff'));
  QByteArray tail = bytes;
  for (int i = 2; i < 6; ++i) tail[bytes.size() - i] = char(~tail[bytes.size() - i]);
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"whole", bytes},
      {"cut in half", bytes.left(bytes.size() / 2)},
      {"damaged in the middle", damaged},
      {"damaged at its end", tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = dir.file("case.tar.gz");
    test::writeFile(file, c.bytes);
    hide();
    const std::vector<Outcome> alone = read(file, F::tgz, "alone");
    DecompressorTools::setPlaces(Run::ToolPlaces{}, true);
    const std::vector<Outcome> through = read(file, F::tgz, "through");
    for (int step = 0; step < 3; ++step) {
      SCOPED_TRACE(step);
      EXPECT_EQ(through[size_t(step)], alone[size_t(step)]);
    }
    if (c.bytes == bytes) {
      EXPECT_EQ(alone[0].error, QString());
      EXPECT_TRUE(alone[0].tree.contains("noise.bin"));
    }
  }
}

// The process is gone (a zombie counts as gone): waited for through its
// process file descriptor, never by looking again and again.
bool ends(pid_t pid) {
  const int fd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, 30000);
  ::close(fd);
  return r == 1;
}

TEST_F(Decompressing, StopEndsTheProgramAndTheHelperAtOnce) {
  const QString tar = makeTar();
  const QString archive = dir.file("a.tar.gz");
  compress(programs()[0], tar, archive);
  // A program that tells who it and its parent are and then waits.
  const QString fifo = dir.file("started");
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  const QString folder = dir.file("stuck");
  QDir().mkpath(folder);
  test::writeFile(folder + "/igzip",
                  ("#!/bin/sh\necho $$ $PPID > '" + fifo + "'\nexec sleep 600\n").toUtf8());
  ::chmod(QFile::encodeName(folder + "/igzip").constData(), 0755);
  DecompressorTools::setPlaces(Run::ToolPlaces{{}, {folder}});

  for (int operation = 0; operation < 2; ++operation) {
    SCOPED_TRACE(operation);
    Job job;
    std::optional<ArchiveError::Kind> kind;
    const QString dest = dir.file(QStringLiteral("dest-%1").arg(operation));
    QDir().mkpath(dest);
    std::thread worker([&] {
      try {
        if (operation == 0)
          lib.listAndExtract(test::refTo(archive, F::tgz), dest, std::nullopt, job);
        else
          lib.list(test::refTo(archive, F::tgz), job);
      } catch (const ArchiveError& e) {
        kind = e.kind();
      }
    });
    // Waits for the program (a minute at most, so that a run that never
    // starts it fails instead of hanging).
    const int readEnd = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(readEnd, 0);
    QByteArray said;
    for (;;) {
      pollfd ready{readEnd, POLLIN, 0};
      if (::poll(&ready, 1, 60000) <= 0) break;
      char piece[64];
      const ssize_t n = ::read(readEnd, piece, sizeof piece);
      if (n > 0) said.append(piece, n);
      if (n == 0 || said.contains('\n')) break;
    }
    ::close(readEnd);
    if (!said.contains('\n')) {
      job.cancel();
      worker.join();
      FAIL() << "the program was never started";
    }
    const QList<QByteArray> ids = said.trimmed().split(' ');
    ASSERT_EQ(ids.size(), 2);
    const pid_t program = pid_t(ids[0].toInt());
    const pid_t helper = pid_t(ids[1].toInt());
    job.cancel();
    worker.join();
    EXPECT_EQ(kind, ArchiveError::Kind::cancelled);
    EXPECT_TRUE(ends(program));
    EXPECT_TRUE(ends(helper));
    EXPECT_EQ(leftIn(dest), QStringList{});
  }
}

TEST_F(Decompressing, AStreamThatGoesOnWithoutEndIsBoundedAsWithLibarchiveAlone) {
  const std::optional<QString> igzip = realTool("igzip");
  const std::optional<QString> gzip = realTool("gzip");
  if (!igzip || !gzip) GTEST_SKIP() << "igzip or gzip is not installed";
  // 16 MiB of zeros as one gzip member, to be repeated.
  const QString zeros = dir.file("zeros");
  {
    QFile f(zeros);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(qint64(16) << 20);
  }
  compress(programs()[0], zeros, zeros + ".gz");
  const QByteArray member = test::readFile(zeros + ".gz");

  // A TAR whose one file says it holds 256 MiB of zeros (4 MB packed), and
  // a TAR followed by 512 MiB of zeros after its end.
  QByteArray header(512, '\0');
  std::memcpy(header.data(), "bomb", 4);
  std::memcpy(header.data() + 100, "0000644", 7);
  std::memcpy(header.data() + 108, "0001750", 7);
  std::memcpy(header.data() + 116, "0001750", 7);
  std::memcpy(header.data() + 124, "02000000000", 11);  // 256 MiB
  std::memcpy(header.data() + 136, "13000000000", 11);
  header[156] = '0';
  std::memcpy(header.data() + 257,
              "ustar\0"
              "00",
              8);
  std::memset(header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : header) sum += uchar(c);
  std::snprintf(header.data() + 148, 8, "%06o", sum);
  header[155] = ' ';
  test::writeFile(dir.file("header"), header);
  compress(programs()[0], dir.file("header"), dir.file("header.gz"));
  const QByteArray bomb = test::readFile(dir.file("header.gz")) + member.repeated(17);
  test::writeFile(dir.file("bomb.tar.gz"), bomb);
  const QString tar = makeTar();
  compress(programs()[0], tar, dir.file("plain.tar.gz"));
  test::writeFile(dir.file("long.tar.gz"), test::readFile(dir.file("plain.tar.gz")) + member.repeated(32));

  for (const char* name : {"bomb.tar.gz", "long.tar.gz"}) {
    SCOPED_TRACE(name);
    const ArchiveRef ref = test::refTo(dir.file(name), F::tgz);
    Outcome outcomes[3];
    for (int through = 0; through < 3; ++through) {
      if (through == 2)
        DecompressorTools::setPlaces(Run::ToolPlaces{}, true);
      else if (through == 1)
        offer("igzip", *igzip);
      else
        hide();
      const QString dest = dir.file(QStringLiteral("%1-%2").arg(name).arg(through));
      QDir().mkpath(dest);
      Job job;
      // Room for 1 MiB: nothing is written past it.
      const auto made = lib.listAndExtract(ref, dest, qint64(1) << 20, job);
      outcomes[through].listing = made.entries;
      outcomes[through].unpacked = made.unpacked;
      outcomes[through].tree = treeOf(dest);
    }
    EXPECT_EQ(outcomes[1], outcomes[0]);
    EXPECT_EQ(outcomes[2], outcomes[0]);
  }
  EXPECT_EQ(test::readFile(log()).count('\n'), 2);
}

}  // namespace
}  // namespace tarnwell
