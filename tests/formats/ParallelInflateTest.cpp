// A gzip file inflated on several threads gives, byte for byte, what
// `gzip -dc` gives, whichever tool and options made it (gzip, pigz, igzip,
// zlib with flushes, stored and fixed blocks, header fields, several
// members, padding); a damaged or truncated file always ends in a failure;
// a stream that inflates enormously is read in bounded memory; and the
// inflater can be dropped at any point without waiting for the end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <QFile>
#include <QProcess>
#include <functional>
#include <tuple>
#include <random>

#include "TestSupport.h"
#include "formats/streams/ParallelInflate.h"

namespace tarnwell {
namespace {

using Tuning = ParallelInflate::Tuning;

// Small chunks, so that inputs of a few MiB take the parallel path.
Tuning smallChunks() {
  // The cap is sixteen times the chunk size (4194304 against 262144), so chunks of ordinary text
  // or noise stay under it and only data that inflates more than that reaches it.
  Tuning t;
  t.chunkBytes = 256 << 10;
  t.chunkOutputCap = 4 << 20;
  t.sequentialPiece = 1 << 20;
  return t;
}

// Chunks larger than any input here: the whole file is inflated in one go.
Tuning oneChunk() {
  Tuning t;
  // The cast comes before the shift because 1 << 40 does not fit an int. The result is 1 TiB.
  t.chunkBytes = qint64(1) << 40;
  return t;
}

struct Way {
  const char* label;
  int threads;
  Tuning tuning;
};
// Each input is read in these ways: chunks on one worker and on four, and
// the file as a whole.
const std::vector<Way>& ways() {
  // Built on the first call and kept for the rest of the run, so the returned reference stays
  // valid. The last way asks for four threads as well, but with one chunk covering the file there
  // is nothing to share out.
  static const std::vector<Way> list = {
      {"chunks, 1 worker", 1, smallChunks()}, {"chunks, 4 workers", 4, smallChunks()}, {"whole", 4, oneChunk()}};
  return list;
}

// Text-like runs (words from a small vocabulary, compressible about 3:1)
// and random runs, interleaved, so that blocks of every kind and matches of
// every distance occur.
QByteArray mixedContent(qint64 size, unsigned seed) {
  // The output sequence of mt19937 is fixed by the C++ standard, so a given size and seed give the
  // same bytes on every run and a failure can be repeated.
  std::mt19937 rng(seed);
  static const char* words[] = {"archive ", "tarnwell ", "folder ", "the ", "of ", "entry\n", "stream ",
                                "inflate ", "window ",  "block ",   "0123 ", "zz ", "\t",      "name="};
  QByteArray out;
  out.reserve(size + 70000);
  while (out.size() < size) {
    // One run in three is noise; the values 1 and 2 both mean text. Run lengths go from 16384 to
    // 278527 bytes, so a run can be shorter or longer than the 32 KiB deflate window.
    int kind = int(rng() % 3);
    qint64 run = 16384 + rng() % 262144;
    if (kind == 0) {
      for (qint64 i = 0; i < run; i += 4) {
        // Four bytes go in at a time, so a run is rounded up to a multiple of four: 16385 becomes
        // 16388.
        uint32_t v = rng();
        out.append(reinterpret_cast<const char*>(&v), 4);
      }
    } else {
      qint64 end = out.size() + run;
      while (out.size() < end) out.append(words[rng() % (sizeof words / sizeof *words)]);
    }
  }
  // Runs are added whole and the last one usually passes the wanted size, so the surplus is cut
  // here to make the length exact.
  out.truncate(size);
  return out;
}

// Runs `program args` with its standard output to `outFile` (standard input
// from `inFile` when given); true when it ends with status 0.
bool runToFile(const QString& program, const QStringList& args, const QString& outFile,
               const QString& inFile = {}) {
  QProcess p;
  if (!inFile.isEmpty()) p.setStandardInputFile(inFile);
  p.setStandardOutputFile(outFile);
  p.start(program, args);
  // There is no time limit. A program that could not be started also lands here, so a missing tool
  // shows up as false.
  if (!p.waitForFinished(-1)) return false;
  return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The expectation is EXPECT and not ASSERT because a fatal assertion can only return from a void
// function. After a failure the caller still gets whatever was written.
QByteArray gunzipWithGzip(const QString& path, const test::TempDir& dir) {
  QString out = dir.file("reference");
  EXPECT_TRUE(runToFile("gzip", {"-dc", path}, out));
  return test::readFile(out);
}

// end has a third outcome, -2, set by inflateFile when start gives no inflater. The initial 1 is
// never a final result, since the reading loop only stops at zero or below.
struct Inflated {
  qsizetype end = 1;  // what next() gave last: 0 or -1
  ParallelInflate::Failure failure = ParallelInflate::Failure::none;
  QByteArray bytes;
  qint64 chunksTaken = 0;
  qint64 peakWorkerBytes = 0;
};

// With keep false the pieces are read and dropped, for callers that only look at how the stream
// ends.
Inflated inflateFile(const QString& path, int threads, const Tuning& tuning, bool keep = true) {
  Inflated r;
  int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  auto p = ParallelInflate::start(fd, threads, tuning);
  ::close(fd);  // the inflater keeps its own descriptor
  if (!p) {
    r.end = -2;
    return r;
  }
  const char* piece = nullptr;
  // r.end serves as the length of the current piece inside the loop and, once the loop stops, as
  // the final result.
  while ((r.end = p->next(&piece)) > 0) {
    if (keep) r.bytes.append(piece, r.end);
  }
  // Once failed or ended, it stays so.
  EXPECT_EQ(p->next(&piece), r.end);
  r.failure = p->failure();
  // The two ways of reporting must agree: -1 comes with a reason, and a clean end comes with none.
  EXPECT_EQ(r.end == -1, r.failure != ParallelInflate::Failure::none);
  r.chunksTaken = p->chunksTaken();
  r.peakWorkerBytes = p->peakWorkerBytes();
  return r;
}

// Raw deflate of `data` with zlib, `flush` every `every` bytes, wrapped in
// a gzip member (with the header fields when `fields`).
QByteArray zlibGzip(const QByteArray& data, int level, int strategy, int flush, qint64 every, bool fields) {
  z_stream z{};
  // Window bits of 31 are 15 for a 32 KiB window plus 16 for the gzip wrapper, so zlib itself
  // writes the header, the CRC and the length.
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 31, 8, strategy), Z_OK);
  static char name[] = "name.txt";
  static char comment[] = "a comment";
  static unsigned char extra[] = {'A', 'B', 4, 0, 1, 2, 3, 4};
  // zlib keeps the pointer to this structure and reads it when deflate writes the header, so it
  // must outlive the first deflate call and cannot move into the block below.
  gz_header h{};
  if (fields) {
    h.name = reinterpret_cast<Bytef*>(name);
    h.comment = reinterpret_cast<Bytef*>(comment);
    h.extra = extra;
    h.extra_len = sizeof extra;
    h.hcrc = 1;
    EXPECT_EQ(deflateSetHeader(&z, &h), Z_OK);
  }
  QByteArray out;
  std::vector<unsigned char> buf(1 << 20);
  qint64 at = 0;
  for (;;) {
    qint64 n = std::min<qint64>(every, data.size() - at);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData() + at));
    z.avail_in = uInt(n);
    at += n;
    // The last slice finishes the stream instead of flushing. For 25165824 bytes cut every 100000,
    // 251 slices are flushed and the last, of 65824 bytes, gets Z_FINISH. Empty data goes straight
    // to Z_FINISH and still makes a valid member.
    int mode = at >= data.size() ? Z_FINISH : flush;
    int rc;
    // A full output buffer may mean that more is pending, so deflate is called again with the same
    // mode until it leaves room. Finishing also has to go on until Z_STREAM_END, or the trailer
    // could be missing.
    do {
      z.next_out = buf.data();
      z.avail_out = uInt(buf.size());
      rc = deflate(&z, mode);
      out.append(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size() - z.avail_out));
    } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    if (mode == Z_FINISH) break;
  }
  deflateEnd(&z);
  return out;
}

class ParallelInflateTest : public ::testing::Test {
protected:
  test::TempDir dir;
  // Fills content and its file on first use. GoogleTest makes a new fixture for each test, so a
  // test must call this before it reads content, which is empty until then.
  QString contentPath() {
    if (content.isEmpty()) {
      content = mixedContent(24 << 20, 7);
      test::writeFile(dir.file("content"), content);
    }
    return dir.file("content");
  }
  QByteArray content;
};

// One way of making a gzip file from the content file.
struct Maker {
  const char* label;
  // The content is offered both as a file, for programs that read standard input, and as bytes,
  // for the makers that call zlib directly.
  std::function<QByteArray(const QString& contentFile, const QByteArray& content, const test::TempDir& dir)> make;
};

// The input arrives on standard input. Every call writes the same made.gz, so the bytes are read
// back before returning and a maker may join the results of several calls.
QByteArray byTool(const QString& tool, QStringList args, const QString& in, const test::TempDir& dir) {
  QString out = dir.file("made.gz");
  EXPECT_TRUE(runToFile(tool, args, out, in)) << tool.toStdString();
  return test::readFile(out);
}

Maker tool(const char* label, const char* program, QStringList args) {
  return {label, [program, args](const QString& in, const QByteArray&, const test::TempDir& dir) {
            return byTool(program, args, in, dir);
          }};
}

const std::vector<Maker>& makers() {
  static const std::vector<Maker> list = {
      tool("gzip -1", "gzip", {"-1", "-c"}),
      tool("gzip -6", "gzip", {"-6", "-c"}),
      tool("gzip -9", "gzip", {"-9", "-c"}),
      tool("pigz -6", "pigz", {"-6", "-c"}),
      tool("pigz -b 32 -i", "pigz", {"-b", "32", "-i", "-c"}),
      tool("pigz -0 (stored blocks)", "pigz", {"-0", "-c"}),
      tool("igzip -0", "igzip", {"-0", "-c"}),
      tool("igzip -1", "igzip", {"-1", "-c"}),
      tool("igzip -2", "igzip", {"-2", "-c"}),
      tool("igzip -3", "igzip", {"-3", "-c"}),
      {"zlib full flushes", [](const QString&, const QByteArray& c, const test::TempDir&) {
         // A full flush also forgets the history, so no match reaches back across it; the sync
         // flush of the next maker ends on a byte boundary but keeps the history.
         return zlibGzip(c, 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 100000, false);
       }},
      {"zlib sync flushes and header fields", [](const QString&, const QByteArray& c, const test::TempDir&) {
         return zlibGzip(c, 5, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 77777, true);
       }},
      {"zlib fixed Huffman", [](const QString&, const QByteArray& c, const test::TempDir&) {
         // A slice of 1 << 30 is larger than the content, so everything goes in with one Z_FINISH
         // and the flush argument is never used.
         return zlibGzip(c, 6, Z_FIXED, Z_NO_FLUSH, 1 << 30, false);
       }},
      {"zlib Huffman only", [](const QString&, const QByteArray& c, const test::TempDir&) {
         return zlibGzip(c, 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 1 << 30, false);
       }},
      {"zlib level 0", [](const QString&, const QByteArray& c, const test::TempDir&) {
         return zlibGzip(c, 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 30, false);
       }},
      {"several members, one of them empty, then zero padding",
       [](const QString&, const QByteArray& c, const test::TempDir& dir) {
         // The first 9 MiB are used twice, at the start and at the end, with the other 15 MiB
         // between them. The result inflates to 33 MiB and not to the content, which is why the
         // test compares with what gzip gives.
         QString a = dir.file("a"), b = dir.file("b"), e = dir.file("e");
         test::writeFile(a, c.left(9 << 20));
         test::writeFile(b, c.mid(9 << 20));
         test::writeFile(e, {});
         QByteArray out = byTool("gzip", {"-1", "-c"}, a, dir);
         out += byTool("gzip", {"-c"}, e, dir);
         out += byTool("pigz", {"-c"}, b, dir);
         out += byTool("igzip", {"-c"}, a, dir);
         out += QByteArray(1000, '\0');
         return out;
       }},
  };
  return list;
}

TEST_F(ParallelInflateTest, GivesWhatGzipGivesForEveryMaker) {
  // Must come before the loop: this call is what fills content, which the makers receive below.
  const QString in = contentPath();
  for (const Maker& m : makers()) {
    SCOPED_TRACE(m.label);
    const QString gz = dir.file("input.gz");
    test::writeFile(gz, m.make(in, content, dir));
    const QByteArray reference = gunzipWithGzip(gz, dir);
    // Stops the test when the reference is missing or short, so that two empty results cannot pass
    // as equal. The content alone is 24 MiB.
    ASSERT_GT(reference.size(), 20 << 20);
    for (const Way& way : ways()) {
      SCOPED_TRACE(way.label);
      Inflated r = inflateFile(gz, way.threads, way.tuning);
      EXPECT_EQ(r.end, 0);
      EXPECT_EQ(r.bytes.size(), reference.size());
      // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of data; the size
      // check above gives the first hint of what differs.
      EXPECT_TRUE(r.bytes == reference);
    }
  }
}

TEST_F(ParallelInflateTest, TakesMostChunksFromTheWorkers) {
  const QString gz = dir.file("input.gz");
  test::writeFile(gz, byTool("gzip", {"-6", "-c"}, contentPath(), dir));
  Inflated r = inflateFile(gz, 4, smallChunks());
  ASSERT_EQ(r.end, 0);
  EXPECT_TRUE(r.bytes == content);
  // The division rounds down: a 10 MiB file gives 40 chunks of 256 KiB, and at least 20 must be
  // counted as taken.
  const qint64 chunks = QFile(gz).size() / smallChunks().chunkBytes;
  EXPECT_GE(r.chunksTaken, chunks / 2) << "of " << chunks;
}

TEST_F(ParallelInflateTest, SmallInputsAreInflatedToo) {
  struct Case {
    const char* label;
    QByteArray plain;
  };
  const std::vector<Case> cases = {
      {"empty", {}},
      {"one byte", "x"},
      {"a line", "hello, world\n"},
      {"64 KiB of text", mixedContent(65536, 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QString plain = dir.file("plain"), gz = dir.file("small.gz");
    test::writeFile(plain, c.plain);
    QByteArray one = byTool("gzip", {"-c"}, plain, dir);
    // Each plain text is tried as one member, as three members in a row and as one member followed
    // by 512 zero bytes. Three copies of the 13-byte line must give 39 bytes, while padding adds
    // nothing.
    for (auto [suffix, times, padding] : {std::tuple{"", 1, 0}, std::tuple{", three members", 3, 0},
                                          std::tuple{", padded", 1, 512}}) {
      SCOPED_TRACE(suffix);
      QByteArray file;
      for (int i = 0; i < times; ++i) file += one;
      file += QByteArray(padding, '\0');
      test::writeFile(gz, file);
      Inflated r = inflateFile(gz, 4, Tuning{});
      EXPECT_EQ(r.end, 0);
      EXPECT_TRUE(r.bytes == c.plain.repeated(times));
    }
  }
}

TEST_F(ParallelInflateTest, RefusesWhatIsNotGzip) {
  // The last input has the gzip magic but method 9 where deflate is 8. Its length is given because
  // the bytes end in a zero, which a plain string constructor would drop. All three must be
  // refused by start itself, before any read.
  for (QByteArray bytes : {QByteArray(), QByteArray("plain text, not gzip"), QByteArray("\x1f\x8b\x09\x00", 4)}) {
    QString path = dir.file("not.gz");
    test::writeFile(path, bytes);
    EXPECT_EQ(inflateFile(path, 2, smallChunks()).end, -2);
  }
}

TEST_F(ParallelInflateTest, EndsInFailureForEveryDamage) {
  using Failure = ParallelInflate::Failure;
  const QByteArray plain = mixedContent(6 << 20, 11);
  test::writeFile(dir.file("plain"), plain);
  const QByteArray good = byTool("gzip", {"-6", "-c"}, dir.file("plain"), dir);
  const qsizetype n = good.size();
  // Why it fails: damage in the data, a file that ends inside the member,
  // or bytes this inflater leaves to another reader.
  struct Case {
    std::string label;
    QByteArray bytes;
    Failure why;
  };
  std::vector<Case> cases;
  // The trailer is eight bytes, CRC then length. So n - 9 also loses the last byte of deflate
  // data, n - 4 keeps the CRC but no length, and n - 1 lacks one byte of the length. A cut at 12
  // leaves two bytes after the ten-byte header.
  for (qsizetype cut : {qsizetype(12), n / 4, n / 2, n - 9, n - 4, n - 1})
    cases.push_back({"truncated to " + std::to_string(cut), good.left(cut), Failure::endsEarly});
  for (qsizetype at : {n / 3, n / 2, (2 * n) / 3}) {
    // The copy shares its data with good until the first write through b detaches it, so good
    // stays intact for the next case.
    QByteArray b = good;
    b[at] = char(b[at] ^ 0x10);
    cases.push_back({"a byte flipped at " + std::to_string(at), b, Failure::damaged});
  }
  {
    QByteArray b = good;
    b[n - 8] = char(b[n - 8] ^ 1);
    cases.push_back({"wrong CRC", b, Failure::damaged});
  }
  {
    QByteArray b = good;
    // This is the top byte of the little-endian length: 6291456 (0x00600000) turns into 23068672
    // (0x01600000) while the data and the CRC still agree.
    b[n - 1] = char(b[n - 1] ^ 1);
    cases.push_back({"wrong ISIZE", b, Failure::damaged});
  }
  cases.push_back({"garbage after the member", good + "garbage", Failure::notAboutTheData});
  cases.push_back(
      {"zeros then garbage after the member", good + QByteArray(10, '\0') + "x", Failure::notAboutTheData});
  cases.push_back({"a second member cut short", good + good.left(n / 2), Failure::endsEarly});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    QString path = dir.file("damaged.gz");
    test::writeFile(path, c.bytes);
    for (const Way& way : ways()) {
      SCOPED_TRACE(way.label);
      Inflated r = inflateFile(path, way.threads, way.tuning, false);
      EXPECT_EQ(r.end, -1);
      EXPECT_EQ(r.failure, c.why);
    }
  }
}

// 1 GiB of zeros in about 1 MB: a member made of the same fully flushed
// deflate piece (1 MiB of zeros, no reference before it) over and over.
QByteArray zeroBomb(qint64 pieces) {
  const QByteArray zeros(1 << 20, '\0');
  z_stream z{};
  // Negative window bits give raw deflate with no wrapper, since the header and trailer are put on
  // by hand around the repeated pieces.
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::vector<unsigned char> buf(1 << 20);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.constData()));
  z.avail_in = uInt(zeros.size());
  z.next_out = buf.data();
  z.avail_out = uInt(buf.size());
  // The full flush ends the piece on a byte boundary with the history cleared, which is what lets
  // copies of it be joined byte to byte.
  EXPECT_EQ(deflate(&z, Z_FULL_FLUSH), Z_OK);
  const QByteArray piece(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size() - z.avail_out));
  z.next_out = buf.data();
  z.avail_out = uInt(buf.size());
  // With no input left, this gives only the closing block that ends the deflate stream, added once
  // after all the pieces.
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const QByteArray finish(reinterpret_cast<const char*>(buf.data()), qsizetype(buf.size() - z.avail_out));
  deflateEnd(&z);

  QByteArray out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out.reserve(piece.size() * pieces + 64);
  uLong onePiece = crc32(0, reinterpret_cast<const Bytef*>(zeros.constData()), uInt(zeros.size()));
  uLong crc = 0;
  for (qint64 i = 0; i < pieces; ++i) {
    out += piece;
    // Combines the CRC of what came before with that of one more piece, so the checksum of 1 GiB
    // is found without going over 1 GiB of zeros.
    crc = crc32_combine(crc, onePiece, zeros.size());
  }
  out += finish;
  uint32_t isize = uint32_t(pieces * zeros.size());
  // The trailer is the CRC and then the length, lowest byte first: 1024 pieces give 0x40000000,
  // written as 00 00 00 40.
  for (uint32_t v : {uint32_t(crc), isize})
    for (int i = 0; i < 4; ++i) out.append(char((v >> (8 * i)) & 0xFF));
  return out;
}

qint64 peakRssBytes() {
  struct rusage u {};
  getrusage(RUSAGE_SELF, &u);
  // Linux reports ru_maxrss in KiB. It is a high-water mark for the whole process and never falls,
  // so callers compare it with a value taken earlier.
  return qint64(u.ru_maxrss) * 1024;
}

TEST_F(ParallelInflateTest, InflatesAGzipBombInBoundedMemory) {
  const qint64 pieces = 1024;  // 1 GiB
  QString path = dir.file("bomb.gz");
  test::writeFile(path, zeroBomb(pieces));
  // Taken after the file is made, so that the memory used to build it is already counted in the
  // baseline.
  const qint64 before = peakRssBytes();
  Tuning t;
  t.chunkBytes = 64 << 10;  // the parallel path, each chunk far past its cap
  int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto p = ParallelInflate::start(fd, 4, t);
  ::close(fd);
  ASSERT_TRUE(p);
  qint64 total = 0;
  bool allZero = true;
  const char* piece;
  qsizetype n;
  while ((n = p->next(&piece)) > 0) {
    total += n;
    // Looks at one byte in every 4093, which is 257 reads for a 1 MiB piece, and stops looking
    // after the first byte that is not zero. The total is still counted in full.
    for (qsizetype i = 0; i < n && allZero; i += 4093) allZero = piece[i] == 0;
  }
  EXPECT_EQ(n, 0);
  EXPECT_EQ(total, pieces << 20);
  EXPECT_TRUE(allZero);
  // What the workers held: a few chunks' buffers, not the stream.
  const qint64 perChunk = 2 * (32768 + t.chunkOutputCap + 64);
  // The bound grows with the output cap and the four threads, not with the length of the stream.
  EXPECT_LE(p->peakWorkerBytes(), perChunk * (4 + 2));
  p.reset();
  // The mark still shows the peak after the inflater is gone. Half the size of the stream is
  // allowed, so holding all of it at once would fail.
  EXPECT_LT(peakRssBytes(), before + (512 << 20));
}

TEST_F(ParallelInflateTest, StopsPromptlyWhateverItIsDoing) {
  const QString gz = dir.file("input.gz");
  test::writeFile(gz, byTool("gzip", {"-6", "-c"}, contentPath(), dir));
  // One descriptor serves all three starts, because each inflater keeps its own and leaves this
  // one open.
  int fd = ::open(QFile::encodeName(gz).constData(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // With 0 the inflater is dropped before anything is asked of it; with 1 and 5 it is dropped
  // after some pieces are taken and while much of the stream is still unread.
  for (int reads : {0, 1, 5}) {
    SCOPED_TRACE(reads);
    auto p = ParallelInflate::start(fd, 8, smallChunks());
    ASSERT_TRUE(p);
    const char* piece;
    for (int i = 0; i < reads; ++i) ASSERT_GT(p->next(&piece), 0);
    p.reset();  // joins every worker, busy or waiting
  }
  ::close(fd);
}

TEST_F(ParallelInflateTest, AFileThatShrinksUnderItFails) {
  const QString gz = dir.file("input.gz");
  test::writeFile(gz, byTool("gzip", {"-6", "-c"}, contentPath(), dir));
  // Opened for writing too, because ftruncate below needs it.
  int fd = ::open(QFile::encodeName(gz).constData(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto p = ParallelInflate::start(fd, 4, smallChunks());
  ASSERT_TRUE(p);
  const char* piece;
  ASSERT_GT(p->next(&piece), 0);
  // Cut only after a first piece has come out, so the loss happens under a running inflater and
  // not at start.
  ASSERT_EQ(::ftruncate(fd, QFile(gz).size() / 3), 0);
  qsizetype n;
  // Pieces may still come after the cut, so reading goes on to the end; what counts is that the
  // end is a failure and not a clean 0.
  while ((n = p->next(&piece)) > 0) {
  }
  EXPECT_EQ(n, -1);
  ::close(fd);
}

}  // namespace
}  // namespace tarnwell
