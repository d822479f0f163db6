// gzip inflated in the reader's own process, by ISA-L on a thread of its
// own (and inline by zlib, where they differ): the plain stream of every
// kind of member and of members one after another, byte for byte what gzip
// gives, headers cut by the reads and zero bytes after the last member
// taken as gzip takes them; a failure at the end for every stream that is
// damaged, cut short or followed by something else, with why; and an end
// at once when the reader lets go in the middle.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QByteArray>
#include <QFile>
#include <random>
#include <thread>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "formats/streams/Decompressor.h"

namespace tarnwell {
namespace {

const DecompressorTools here = [] {
  DecompressorTools tools;
  tools.inflate = true;
  return tools;
}();

// Text-like lines and stretches of random bytes, `mib` MiB of them.
QByteArray mixed(int mib, unsigned seed) {
  std::mt19937 random(seed);
  QByteArray out;
  out.reserve(qsizetype(mib) << 20);
  while (out.size() < (qsizetype(mib) << 20)) {
    if (random() % 4 == 0) {
      QByteArray noise(qsizetype(random() % 70000), Qt::Uninitialized);
      for (char& c : noise) c = char(random());
      out += noise;
    } else {
      for (int i = 0; i < 2000; ++i)
        out += "entry " + QByteArray::number(quint32(random() % 50000)) + " of the list\n";
    }
  }
  out.truncate(qsizetype(mib) << 20);
  return out;
}

// `data` compressed by a program of the system, with these options.
QByteArray compressedBy(const test::TempDir& dir, const char* program, const QStringList& args,
                        const QByteArray& data) {
  const QString plain = dir.file("plain");
  test::writeFile(plain, data);
  const std::optional<QString> tool =
      Run::findTool({QString::fromLatin1(program)}, std::nullopt, false,
                    Run::ToolPlaces{{}, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}});
  if (!tool) return {};
  const QString packed = dir.file("packed");
  const Run::Output out = Run::run(*tool, QStringList(args) << QStringLiteral("-c") << plain, std::nullopt,
                                   Run::Sink::file(packed));
  EXPECT_EQ(out.status, 0) << program << " " << out.err.toStdString();
  return test::readFile(packed);
}

// `data` as one gzip member written by zlib, with a header carrying an
// extra field, a name, a comment and the header's own check, and flushed
// in the middle so that a stored block sits between compressed ones.
QByteArray zlibMember(const QByteArray& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
  static Bytef extra[] = {'T', 'w', 2, 0, 'o', 'k'};
  static Bytef name[] = "named.txt";
  static Bytef comment[] = "a comment";
  gz_header header{};
  header.time = 1500000000;
  header.extra = extra;
  header.extra_len = sizeof extra;
  header.name = name;
  header.comment = comment;
  header.hcrc = 1;
  EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
  QByteArray out(qsizetype(deflateBound(&z, uLong(data.size()))) + 4096, Qt::Uninitialized);
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  const qsizetype half = data.size() / 2;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
  z.avail_in = uInt(half);
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  deflateParams(&z, 0, Z_DEFAULT_STRATEGY);  // stored from here
  z.avail_in = uInt(qMin<qsizetype>(data.size() - half, 100000));
  EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
  deflateParams(&z, 9, Z_DEFAULT_STRATEGY);
  z.avail_in = uInt(data.size() - half - qMin<qsizetype>(data.size() - half, 100000));
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.truncate(qsizetype(z.total_out));
  deflateEnd(&z);
  return out;
}

// What reading the file through the inflater gave: the stream, whether it
// ended well, and why not.
struct Read {
  QByteArray stream;
  bool whole = false;
  Decompressor::Fault fault = Decompressor::Fault::none;
};

using Fault = Decompressor::Fault;

// Through ISA-L (`inlined`: through zlib on the reader's thread, as when
// nothing faster serves).
Read readAll(const QString& file, bool inlined = false) {
  Read read;
  std::unique_ptr<Decompressor> d = inlined ? Decompressor::startInline(file) : Decompressor::start(file, here);
  if (!d) {
    read.fault = Fault::notAboutTheData;
    return read;
  }
  EXPECT_EQ(d->kind(), Decompressor::Kind::gzip);
  for (;;) {
    const char* piece = nullptr;
    const qsizetype n = d->next(&piece);
    if (n <= 0) {
      read.whole = n == 0 && !d->failed();
      read.fault = d->fault();
      EXPECT_EQ(read.whole, read.fault == Fault::none);
      // Asked again, the end stays what it was.
      EXPECT_EQ(d->next(&piece), n);
      return read;
    }
    read.stream.append(piece, n);
  }
}

class InflatingHere : public ::testing::Test {
protected:
  test::TempDir dir;
  QString file(const QByteArray& bytes) {
    const QString path = dir.file("input.gz");
    test::writeFile(path, bytes);
    return path;
  }
};

TEST_F(InflatingHere, GivesWhatWasCompressedForEveryKindOfMember) {
  const QByteArray big = mixed(40, 1);
  const QByteArray small = mixed(1, 2).left(300000);
  const struct {
    const char* what;
    QByteArray packed;
    QByteArray plain;
  } cases[] = {
      {"gzip -1", compressedBy(dir, "gzip", {"-1", "-n"}, big), big},
      {"gzip -9 with the name", compressedBy(dir, "gzip", {"-9", "-N"}, small), small},
      {"pigz", compressedBy(dir, "pigz", {"-6", "-p", "4"}, big), big},
      {"pigz -i", compressedBy(dir, "pigz", {"-i", "-p", "4"}, small), small},
      {"igzip -0", compressedBy(dir, "igzip", {"-0"}, small), small},
      {"igzip -3", compressedBy(dir, "igzip", {"-3"}, big), big},
      {"zlib: extra, name, comment, header check, a stored stretch", zlibMember(big), big},
      {"nothing in it", compressedBy(dir, "gzip", {"-6"}, QByteArray()), QByteArray()},
      {"three members",
       compressedBy(dir, "gzip", {"-6"}, small) + zlibMember(small.left(5)) +
           compressedBy(dir, "gzip", {"-1"}, big),
       small + small.left(5) + big},
      {"an empty member between two",
       compressedBy(dir, "gzip", {"-6"}, small) + compressedBy(dir, "gzip", {"-6"}, QByteArray()) +
           compressedBy(dir, "gzip", {"-6"}, small),
       small + small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.packed.isEmpty()) {
      std::printf("%s: its program is not installed\n", c.what);
      continue;
    }
    const Read read = readAll(file(c.packed));
    EXPECT_TRUE(read.whole);
    EXPECT_EQ(read.stream.size(), c.plain.size());
    EXPECT_TRUE(read.stream == c.plain);
  }
}

TEST_F(InflatingHere, EndsInAFailureForAStreamThatIsDamagedCutShortOrFollowedByOtherBytes) {
  const QByteArray plain = mixed(6, 3);
  const QByteArray whole = compressedBy(dir, "gzip", {"-6", "-n"}, plain);
  ASSERT_FALSE(whole.isEmpty());
  const qsizetype n = whole.size();
  const auto changed = [&](qsizetype at, char to) {
    QByteArray b = whole;
    b[at] = to;
    return b;
  };
  const auto flipped = [&](qsizetype at) { return changed(at, char(~whole[at])); };
  // Why each one fails, through ISA-L and inline through zlib: damage in the
  // data, a stream that ends early, or bytes that one way leaves to another
  // (the inline way takes other bytes after the last member as its end, as
  // gzip and libarchive do).
  const struct {
    const char* what;
    QByteArray bytes;
    Fault fast;
    Fault inlined;
  } cases[] = {
      {"cut in half", whole.left(n / 2), Fault::endsEarly, Fault::endsEarly},
      {"cut in its header", whole.left(6), Fault::endsEarly, Fault::endsEarly},
      {"its trailer cut short", whole.left(n - 3), Fault::endsEarly, Fault::endsEarly},
      {"without its trailer", whole.left(n - 8), Fault::endsEarly, Fault::endsEarly},
      {"a byte changed in the middle", flipped(n / 2), Fault::damaged, Fault::damaged},
      {"a byte changed near the start", flipped(40), Fault::damaged, Fault::damaged},
      {"its check wrong", flipped(n - 6), Fault::damaged, Fault::damaged},
      {"its length wrong", flipped(n - 2), Fault::damaged, Fault::damaged},
      {"not deflate", changed(2, 7), Fault::notAboutTheData, Fault::notAboutTheData},
      {"bytes after the member", whole + "not another member", Fault::notAboutTheData, Fault::none},
      {"half a member after the member", whole + whole.left(n / 2), Fault::endsEarly, Fault::endsEarly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool inlined : {false, true}) {
      SCOPED_TRACE(inlined ? "inline" : "ISA-L");
      const Read read = readAll(file(c.bytes), inlined);
      EXPECT_EQ(read.fault, inlined ? c.inlined : c.fast);
      if (read.whole) EXPECT_TRUE(read.stream == plain);
    }
  }
  // And the same stream whole, to be sure the cases differ from it only in
  // what they change; zero bytes after it, as gzip takes them, change
  // nothing.
  for (const QByteArray& bytes : {whole, whole + QByteArray(1024, '\0'), whole + QByteArray(300000, '\0')}) {
    for (bool inlined : {false, true}) {
      SCOPED_TRACE(inlined ? "inline" : "ISA-L");
      const Read read = readAll(file(bytes), inlined);
      EXPECT_TRUE(read.whole);
      EXPECT_TRUE(read.stream == plain);
    }
  }
}

TEST_F(InflatingHere, TakesAMemberHeaderThatTwoReadsCut) {
  // An empty first member whose name is as long as it takes to put the
  // second member's header (extra field, name, comment, its own CRC) across
  // the first 256 KiB the inflater reads, at each of its bytes.
  const QByteArray plain = mixed(1, 5);
  const QByteArray second = zlibMember(plain);
  const qsizetype headerSize = second.indexOf("a comment") + 10 + 2;
  const auto emptyMember = [](qsizetype nameLength) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY), Z_OK);
    QByteArray name(nameLength, 'n');
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    header.hcrc = 1;
    EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    QByteArray out(nameLength + 4096, Qt::Uninitialized);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.truncate(qsizetype(z.total_out));
    deflateEnd(&z);
    return out;
  };
  const qsizetype boundary = qsizetype(256) << 10;
  const qsizetype emptySize = emptyMember(1000).size() - 1000;
  for (qsizetype into = 1; into < headerSize; ++into) {
    SCOPED_TRACE(into);
    const QByteArray first = emptyMember(boundary - into - emptySize);
    ASSERT_EQ(first.size(), boundary - into);
    for (bool inlined : {false, true}) {
      SCOPED_TRACE(inlined ? "inline" : "ISA-L");
      const Read read = readAll(file(first + second), inlined);
      EXPECT_TRUE(read.whole);
      EXPECT_TRUE(read.stream == plain);
    }
  }
}

TEST_F(InflatingHere, LetsGoAtOnceInTheMiddleOfTheStream) {
  // 256 MiB of zeros: far more than the pieces the inflater keeps ready.
  const QString zeros = dir.file("zeros");
  {
    QFile f(zeros);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.resize(qint64(256) << 20);
  }
  const QByteArray packed = compressedBy(dir, "gzip", {"-1"}, test::readFile(zeros));
  QFile::remove(zeros);
  const QString path = file(packed);
  {
    // Dropped after one piece: the thread ends, nothing is left waiting.
    std::unique_ptr<Decompressor> d = Decompressor::start(path, here);
    ASSERT_TRUE(d);
    const char* piece = nullptr;
    EXPECT_GT(d->next(&piece), 0);
  }
  {
    // Finished by a reader that has all it wants: the rest beyond the
    // bound is no concern of its, and the stream counts as whole.
    std::unique_ptr<Decompressor> d = Decompressor::start(path, here);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->finish(qint64(8) << 20));
    EXPECT_FALSE(d->failed());
  }
}

TEST_F(InflatingHere, ALargeFileGoesOnSeveralThreadsWithTheSameStreamAndTheSameFailures) {
  // Enough random stretches that the gzip file passes the size from which
  // it is shared out among workers.
  const QByteArray plain = mixed(72, 5);
  const QByteArray whole = compressedBy(dir, "gzip", {"-6", "-n"}, plain);
  ASSERT_GT(whole.size(), qsizetype(16) << 20);
  const qsizetype n = whole.size();
  {
    std::unique_ptr<Decompressor> d = Decompressor::start(file(whole), here);
    ASSERT_TRUE(d);
    if (std::thread::hardware_concurrency() >= 3)
      EXPECT_GT(d->threads(), 1);
    else
      EXPECT_EQ(d->threads(), 1);
  }
  const Read read = readAll(file(whole));
  EXPECT_TRUE(read.whole);
  EXPECT_EQ(read.stream.size(), plain.size());
  EXPECT_TRUE(read.stream == plain);

  const auto flipped = [&](qsizetype at) {
    QByteArray b = whole;
    b[at] = char(~b[at]);
    return b;
  };
  const struct {
    const char* what;
    QByteArray bytes;
  } cases[] = {
      {"cut in half", whole.left(n / 2)},
      {"cut short by a few bytes", whole.left(n - 3)},
      {"a byte changed in the middle", flipped(n / 2)},
      {"a byte changed in its last chunk", flipped(n - 5000)},
      {"its check wrong", flipped(n - 6)},
      {"its length wrong", flipped(n - 2)},
      {"bytes after the member", whole + "not another member"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(readAll(file(c.bytes)).whole);
  }
}

TEST_F(InflatingHere, ALargeFileThatStartsFarSmallerThanItInflatesStaysOnOneThread) {
  // Log lines first (they inflate about ten times), then random bytes, so
  // that the file passes the size for workers.
  QByteArray plain;
  for (int i = 0; plain.size() < (qsizetype(24) << 20); ++i)
    plain += "2026-12-24 host app: request " + QByteArray::number(i % 5000) + " served, status 200\n";
  std::mt19937 random(6);
  QByteArray noise(qsizetype(18) << 20, Qt::Uninitialized);
  for (char& c : noise) c = char(random());
  plain += noise;
  const QByteArray packed = compressedBy(dir, "gzip", {"-6", "-n"}, plain);
  ASSERT_GT(packed.size(), qsizetype(16) << 20);
  {
    std::unique_ptr<Decompressor> d = Decompressor::start(file(packed), here);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->threads(), 1);
  }
  const Read read = readAll(file(packed));
  EXPECT_TRUE(read.whole);
  EXPECT_TRUE(read.stream == plain);
}

TEST_F(InflatingHere, TakesOnlyGzipAndOnlyWhenAsked) {
  const QByteArray small = mixed(1, 4);
  const QString gz = file(compressedBy(dir, "gzip", {"-6"}, small));
  EXPECT_FALSE(Decompressor::start(gz, DecompressorTools{}));
  const QString xz = dir.file("input.xz");
  test::writeFile(xz, compressedBy(dir, "xz", {"-6"}, small));
  EXPECT_FALSE(Decompressor::start(xz, here));
  const QString plain = dir.file("plain.txt");
  test::writeFile(plain, small);
  EXPECT_FALSE(Decompressor::start(plain, here));
}

}  // namespace
}  // namespace tarnwell
