// The compressors a compressed archive's stream is written through: what
// they write is one standard stream that the tools read back to the very
// bytes given, for sizes around their blocks and at every level; its size
// stays near one stream's; and a compressor that fails fails the write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <chrono>
#include <cstring>
#include <memory>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "formats/streams/ParallelDeflate.h"
#include "formats/streams/StreamCompressor.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"

namespace tarnwell::test {
namespace {

using Kind = StreamCompressor::Kind;

// Text with repeats from as far back as `reach` (everything before by
// default), so that matches cross the blocks' cuts, and stretches of noise.
QByteArray textLike(qsizetype size, quint32 seed = 7, qsizetype reach = 0) {
  static const char* const words[] = {"archive ", "folder ", "entry ", "packed ", "level ",    "stream ",
                                      "block ",   "header ", "data ",  "name\n",  "tarnwell ", "test "};
  QByteArray out;
  out.reserve(size + 64);
  quint32 state = seed;
  while (out.size() < size) {
    state = state * 1103515245u + 12345u;
    const quint32 r = state >> 8;
    if (r % 11 == 0 && out.size() > 5000) {
      // A stretch from earlier on: a back-reference for the compressor.
      const qsizetype span = reach > 0 ? std::min<qsizetype>(reach, out.size() - 4000) : out.size() - 4000;
      const qsizetype from = out.size() - 4000 - qsizetype(r % quint32(span));
      out += out.mid(from, 200 + qsizetype(r % 1800));
    } else if (r % 13 == 0) {
      out += randomBytes(64, r);
    } else {
      out += words[r % 12];
    }
  }
  out.truncate(size);
  return out;
}

int openForWriting(const QString& path) {
  return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

// The plain bytes of a gzip file, read with zlib as one member: none when
// it is not exactly one whole member.
std::optional<QByteArray> inflateOneMember(const QByteArray& gz) {
  z_stream z{};
  if (inflateInit2(&z, 31) != Z_OK) return std::nullopt;
  QByteArray out;
  QByteArray piece(1 << 16, Qt::Uninitialized);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.constData()));
  z.avail_in = uInt(gz.size());
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(piece.data());
    z.avail_out = uInt(piece.size());
    result = inflate(&z, Z_NO_FLUSH);
    out.append(piece.constData(), piece.size() - qsizetype(z.avail_out));
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  const bool whole = result == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// The size of one zlib stream of `data` at `level`, as one thread writes it.
qsizetype oneStreamSize(const QByteArray& data, int level) {
  uLongf size = compressBound(uLong(data.size()));
  QByteArray out(qsizetype(size), Qt::Uninitialized);
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                      reinterpret_cast<const Bytef*>(data.constData()), uLong(data.size()), level),
            Z_OK);
  return qsizetype(size);
}

QByteArray deflateInParallel(const QString& path, const QByteArray& data, int level, int workers,
                             const ParallelDeflate::Tuning& tuning, size_t piece) {
  const int fd = openForWriting(path);
  EXPECT_GE(fd, 0);
  {
    ParallelDeflate deflate(fd, path, level, workers, tuning);
    for (qsizetype at = 0; at < data.size(); at += qsizetype(piece))
      deflate.write(data.constData() + at, size_t(std::min<qsizetype>(qsizetype(piece), data.size() - at)));
    deflate.finish();
  }
  ::close(fd);
  return readFile(path);
}

TEST(ParallelDeflate, GivesOneGzipMemberOfTheBytesForEverySizeAndLevel) {
  TempDir dir;
  ParallelDeflate::Tuning tuning;
  tuning.blockBytes = 4096;
  const qsizetype b = qsizetype(tuning.blockBytes);
  const qsizetype sizes[] = {0, 1, b - 1, b, b + 1, 2 * b, 2 * b + 1, 37 * b + 5};
  const QByteArray all = textLike(37 * b + 5);
  for (const qsizetype size : sizes) {
    for (const int level : {0, 1, 6, 9}) {
      for (const size_t piece : {size_t(1000), size_t(1) << 20}) {
        SCOPED_TRACE(
            QStringLiteral("size %1, level %2, pieces of %3").arg(size).arg(level).arg(piece).toStdString());
        const QByteArray data = all.left(size);
        const QString path = dir.file(QStringLiteral("s%1-l%2-p%3.gz").arg(size).arg(level).arg(piece));
        const QByteArray gz = deflateInParallel(path, data, level, 4, tuning, piece);
        ASSERT_GE(gz.size(), 18);
        EXPECT_EQ(gz.left(4), QByteArray("\x1f\x8b\x08\x00", 4));
        EXPECT_EQ(gz.at(9), '\x03');
        const std::optional<QByteArray> back = inflateOneMember(gz);
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == data);
      }
    }
  }
  // The tool itself reads them back.
  QStringList args{QStringLiteral("-t")};
  for (const QString& name : QDir(dir.path()).entryList({QStringLiteral("*.gz")})) args << dir.file(name);
  const Run::Output tested = runTool(QStringLiteral("/usr/bin/gzip"), args);
  EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
}

TEST(ParallelDeflate, IsAtMostOnePercentLargerThanOneStreamAtTheSameLevel) {
  TempDir dir;
  const QByteArray data = textLike(qsizetype(6) << 20, 99);
  for (const int level : {1, 6, 9}) {
    SCOPED_TRACE(level);
    const QByteArray gz = deflateInParallel(dir.file(QStringLiteral("l%1.gz").arg(level)), data, level, 8,
                                            ParallelDeflate::Tuning{}, size_t(1) << 20);
    const qsizetype one = oneStreamSize(data, level);
    // The gzip file's header and trailer against zlib's own two and four bytes.
    const double ratio = double(gz.size() - 18) / double(one - 6);
    EXPECT_LT(ratio, 1.01) << gz.size() << " against " << one;
    EXPECT_GT(ratio, 0.95) << gz.size() << " against " << one;
    EXPECT_TRUE(inflateOneMember(gz) == data);
  }
}

TEST(ParallelDeflate, AFileThatCannotBeWrittenFailsTheStream) {
  if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full here";
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ParallelDeflate::Tuning tuning;
  tuning.blockBytes = 4096;
  const QByteArray data = textLike(100000);
  int error = 0;
  try {
    ParallelDeflate deflate(fd, QStringLiteral("/dev/full"), 6, 3, tuning);
    deflate.write(data.constData(), size_t(data.size()));
    deflate.finish();
  } catch (const FileSystemError& e) {
    error = e.errorNumber();
  }
  ::close(fd);
  EXPECT_EQ(error, ENOSPC);
}

struct Way {
  const char* name;
  Kind kind;
  const char* tool;  // reads the stream back
  bool program;      // lbzip2 compresses
};

class StreamCompressors : public ::testing::Test {
protected:
  void TearDown() override { CompressorTools::setPlaces(std::nullopt); }

  // The tools for one way: lbzip2 alone for the program, else none.
  static std::optional<CompressorTools> toolsFor(const Way& way) {
    CompressorTools tools;
    tools.here = true;
    if (way.program) {
      tools.bzip2 = Run::findTool({QStringLiteral("lbzip2")}, std::nullopt, false,
                                  Run::ToolPlaces{{}, {QStringLiteral("/usr/bin")}});
      if (!tools.bzip2) return std::nullopt;
    }
    return tools;
  }

  static QByteArray compress(const QString& path, Kind kind, int level, const CompressorTools& tools,
                             const QByteArray& data, QString* compressor = nullptr) {
    const int fd = openForWriting(path);
    EXPECT_GE(fd, 0);
    {
      std::unique_ptr<StreamCompressor> c = StreamCompressor::start(kind, level, fd, path, tools);
      EXPECT_TRUE(c);
      if (!c) return {};
      if (compressor) *compressor = c->compressor();
      constexpr qsizetype piece = qsizetype(1) << 20;
      for (qsizetype at = 0; at < data.size(); at += piece)
        c->write(data.constData() + at, size_t(std::min(piece, data.size() - at)));
      c->finish();
    }
    ::close(fd);
    return readFile(path);
  }

  TempDir dir;
};

TEST_F(StreamCompressors, EveryWayGivesAStreamTheToolsReadBackToTheBytes) {
  const Way ways[] = {{"gzip here", Kind::gzip, "gzip", false},
                      {"xz here", Kind::xz, "xz", false},
                      {"bzip2 by lbzip2", Kind::bzip2, "bzip2", true},
                      {"bzip2 here", Kind::bzip2, "bzip2", false}};
  // Around gzip's blocks of 1 MiB, bzip2's of 100 to 900 kB and more.
  const qsizetype sizes[] = {0, 1, 900001, (qsizetype(1) << 20) + 1, qsizetype(3) << 20};
  const QByteArray all = textLike(qsizetype(3) << 20, 3);
  int tried = 0;
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const std::optional<CompressorTools> tools = toolsFor(way);
    if (!tools) continue;
    ++tried;
    for (const qsizetype size : sizes) {
      for (const int level : {0, 1, 6, 9}) {
        // xz's largest presets take hundreds of megabytes: its own tests cover them.
        if (way.kind == Kind::xz && level == 9) continue;
        SCOPED_TRACE(QStringLiteral("size %1, level %2").arg(size).arg(level).toStdString());
        const QString path = dir.file(QStringLiteral("%1-%2-%3.out").arg(way.name).arg(size).arg(level));
        QString by;
        compress(path, way.kind, level, *tools, all.left(size), &by);
        if (way.program)
          EXPECT_TRUE(by.endsWith(QLatin1String("lbzip2"))) << by.toStdString();
        else
          EXPECT_FALSE(by.contains('/')) << by.toStdString();
        const Run::Output tested =
            runTool(QStringLiteral("/usr/bin/") + QLatin1String(way.tool), {QStringLiteral("-t"), path});
        EXPECT_EQ(tested.status, 0) << tested.err.toStdString();
        const Run::Output back =
            runTool(QStringLiteral("/usr/bin/") + QLatin1String(way.tool), {QStringLiteral("-dc"), path});
        EXPECT_EQ(back.status, 0) << back.err.toStdString();
        EXPECT_TRUE(back.out == all.left(size)) << back.out.size() << " bytes back of " << size;
        if (way.kind == Kind::xz) {
          // One stream, however many blocks.
          const Run::Output listed =
              runTool(QStringLiteral("/usr/bin/xz"), {QStringLiteral("--robot"), QStringLiteral("-l"), path});
          EXPECT_TRUE(listed.out.contains("\nfile\t1\t")) << listed.out.toStdString();
        }
      }
    }
  }
  EXPECT_GT(tried, 0);
}

// bzip2's blocks are independent in any case; xz's blocks each start
// without the dictionary of the one before, as xz on every core makes them.
TEST_F(StreamCompressors, AreAtMostOnePercentLargerThanTheToolsOwnStreams) {
  // Several of xz's blocks at level 1 (3 MiB each) and of bzip2's.
  const QByteArray data = textLike(qsizetype(12) << 20, 5);
  const struct {
    Way way;
    int level;
    const char* threads;  // the tool's own
  } cases[] = {{{"xz", Kind::xz, "xz", false}, 1, "-T0"},
               {{"lbzip2", Kind::bzip2, "bzip2", true}, 9, nullptr}};
  const QString plain = dir.file(QStringLiteral("plain"));
  writeFile(plain, data);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way.name);
    const std::optional<CompressorTools> tools = toolsFor(c.way);
    if (!tools) continue;
    const QByteArray ours = compress(dir.file(QStringLiteral("ours")), c.way.kind, c.level, *tools, data);
    QStringList args{QStringLiteral("-%1").arg(c.level), QStringLiteral("-c"), plain};
    if (c.threads) args.prepend(QString::fromLatin1(c.threads));
    const Run::Output theirs = runTool(QStringLiteral("/usr/bin/") + QLatin1String(c.way.tool), args);
    ASSERT_EQ(theirs.status, 0);
    const double ratio = double(ours.size()) / double(theirs.out.size());
    EXPECT_LT(ratio, 1.01) << ours.size() << " against " << theirs.out.size();
    EXPECT_GT(ratio, 0.95) << ours.size() << " against " << theirs.out.size();
  }
}

TEST_F(StreamCompressors, AProgramThatFailsFailsTheStream) {
  const struct {
    const char* what;
    const char* script;
    const char* says;
  } programs[] = {
      {"ends with an error once it read everything", "#!/bin/sh\ncat >/dev/null\nexit 2\n", "status 2"},
      {"ends at once", "#!/bin/sh\nexit 1\n", "status 1"},
      {"is killed", "#!/bin/sh\nkill -KILL $$\n", "signal 9"},
      {"says the disk is full",
       "#!/bin/sh\ncat >/dev/null\necho 'lbzip2: write: No space left on device' >&2\nexit 1\n",
       "disk is full"},
  };
  const QByteArray data = textLike(qsizetype(4) << 20);
  for (const auto& p : programs) {
    SCOPED_TRACE(p.what);
    const QString folder = dir.file(QStringLiteral("tools-%1").arg(qHash(QByteArray(p.what))));
    writeFile(folder + QStringLiteral("/lbzip2"), p.script);
    ::chmod(QFile::encodeName(folder + QStringLiteral("/lbzip2")).constData(), 0755);
    CompressorTools tools;
    tools.bzip2 = folder + QStringLiteral("/lbzip2");
    const QString path = dir.file(QStringLiteral("out.bz2"));
    const int fd = openForWriting(path);
    ASSERT_GE(fd, 0);
    QString error;
    try {
      std::unique_ptr<StreamCompressor> c = StreamCompressor::start(Kind::bzip2, 9, fd, path, tools);
      ASSERT_TRUE(c);
      c->write(data.constData(), size_t(data.size()));
      c->finish();
    } catch (const ArchiveError& e) {
      error = e.description();
    }
    ::close(fd);
    EXPECT_TRUE(error.contains(QLatin1String(p.says))) << error.toStdString();
  }
}

// While xz's threads compress a block, nothing is read or written until the
// block is done (at level 6 a block is 24 MiB): the work is told meanwhile,
// as bytes compressed of those given, rising, and as the job's status.
TEST_F(StreamCompressors, XzTellsItsWorkWhileABlockIsCompressed) {
  StreamCompressor::setProgressInterval(std::chrono::milliseconds(1));
  struct Restore {
    ~Restore() { StreamCompressor::setProgressInterval(std::nullopt); }
  } restore;
  CompressorTools tools;
  tools.here = true;
  const QByteArray data = textLike(qsizetype(6) << 20, 11);
  // Told as numbers, and as the job's status.
  for (const bool asStatus : {false, true}) {
    SCOPED_TRACE(asStatus ? "as the job's status" : "as numbers");
    const QString path = dir.file(asStatus ? QStringLiteral("status.xz") : QStringLiteral("told.xz"));
    const int fd = openForWriting(path);
    ASSERT_GE(fd, 0);
    std::vector<std::pair<quint64, quint64>> told;
    Job job;
    QStringList statuses;
    job.onStatus = [&](const QString& text) { statuses << text; };
    {
      std::unique_ptr<StreamCompressor> c = StreamCompressor::start(Kind::xz, 6, fd, path, tools);
      ASSERT_TRUE(c);
      ASSERT_EQ(c->compressor(), QStringLiteral("liblzma"));
      if (asStatus)
        c->reportTo(job);
      else
        c->onProgress([&](quint64 done, quint64 given) { told.emplace_back(done, given); });
      c->write(data.constData(), data.size());
      // All of it went into the one block: nothing has come out yet.
      EXPECT_EQ(QFileInfo(path).size(), 0);
      c->finish();
    }
    ::close(fd);
    if (asStatus) {
      ASSERT_FALSE(statuses.empty()) << "nothing told while the block was compressed";
      for (const QString& status : statuses)
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^Compressing… \\d{1,3}%$")).match(status).hasMatch())
            << status.toStdString();
    } else {
      ASSERT_FALSE(told.empty()) << "nothing told while the block was compressed";
      for (size_t i = 0; i < told.size(); ++i) {
        EXPECT_EQ(told[i].second, quint64(data.size()));
        EXPECT_LE(told[i].first, quint64(data.size()));
        if (i > 0) EXPECT_GT(told[i].first, told[i - 1].first) << "told without more work";
      }
      EXPECT_LT(told.front().first, quint64(data.size())) << "told only once the block was done";
    }
    const Run::Output back = runTool(QStringLiteral("/usr/bin/xz"), {QStringLiteral("-dc"), path});
    EXPECT_EQ(back.status, 0) << back.err.toStdString();
    EXPECT_TRUE(back.out == data);
  }
}

// A disk that is full part way: the write that meets it fails (as a full
// disk), and the compressor is abandoned after the bytes it was given are
// gone, without reading them again.
TEST_F(StreamCompressors, AFullDiskFailsTheStreamAndTheCompressorIsLetGo) {
  if (!QFileInfo::exists(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no /dev/full here";
  CompressorTools here;
  here.here = true;
  const struct {
    const char* name;
    Kind kind;
    CompressorTools tools;
  } ways[] = {
      {"gzip by libarchive's filter", Kind::gzip, {}},   {"xz by libarchive's filter", Kind::xz, {}},
      {"bzip2 by libarchive's filter", Kind::bzip2, {}}, {"gzip here", Kind::gzip, here},
      {"xz here", Kind::xz, here},                       {"bzip2 here", Kind::bzip2, here},
  };
  const QByteArray data = randomBytes(qsizetype(4) << 20, 3);
  for (const auto& way : ways) {
    SCOPED_TRACE(way.name);
    const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::unique_ptr<StreamCompressor> c = StreamCompressor::start(way.kind, 6, fd, "/dev/full", way.tools);
    ASSERT_TRUE(c);
    bool full = false;
    try {
      for (qsizetype at = 0; at < data.size(); at += qsizetype(1) << 20) {
        // Each piece is gone once it was given.
        const std::unique_ptr<char[]> piece(new char[size_t(1) << 20]);
        std::memcpy(piece.get(), data.constData() + at, size_t(1) << 20);
        c->write(piece.get(), qsizetype(1) << 20);
      }
      c->finish();
    } catch (const FileSystemError& e) {
      full = e.errorNumber() == ENOSPC;
    } catch (const ArchiveError& e) {
      full = e.kind() == ArchiveError::Kind::diskSpace;
    }
    EXPECT_TRUE(full);
    c.reset();
    ::close(fd);
  }
}

TEST_F(StreamCompressors, NothingGivenForAKindLeavesItToLibarchivesFilter) {
  const QString path = dir.file(QStringLiteral("none"));
  const int fd = openForWriting(path);
  ASSERT_GE(fd, 0);
  for (const Kind kind : {Kind::gzip, Kind::xz, Kind::bzip2, Kind::zstd}) {
    EXPECT_FALSE(StreamCompressor::startOnCores(kind, 6, fd, path, CompressorTools{}));
    EXPECT_EQ(StreamCompressor::start(kind, 6, fd, path, CompressorTools{})->compressor(),
              QStringLiteral("libarchive"));
  }
  // zstd has no way on several cores here.
  CompressorTools here;
  here.here = true;
  EXPECT_FALSE(StreamCompressor::startOnCores(Kind::zstd, 6, fd, path, here));
  EXPECT_EQ(StreamCompressor::start(std::nullopt, 6, fd, path, here)->compressor(), QString());
  ::close(fd);
}

}  // namespace
}  // namespace tarnwell::test
