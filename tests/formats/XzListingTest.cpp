// The listing of a TAR in an xz file of several blocks read through
// XzListing, which keeps only what the TAR reader reads while it lists:
// the same entries as reading the whole stream gives, for TARs of bsdtar,
// GNU tar and Python's tarfile (long names, sparse files, huge pax headers,
// files that hold TARs themselves), with the xz program never run unless the
// reader asked for bytes that were dropped; little memory held; damage in
// any block found and told as the xz program tells it; files it does not
// take left to the ordinary way; Stop ends it.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "formats/archive/ArchiveReading.h"
#include "formats/streams/Decompressor.h"
#include "formats/streams/XzListing.h"
#include "model/ArchiveError.h"
#include "model/Job.h"

namespace tarnwell {
namespace {

using F = ArchiveFormat;
using Fault = Decompressor::Fault;
using Tuning = XzListing::Tuning;

std::optional<QString> realTool(const char* name) {
  return Run::findTool({QString::fromLatin1(name)}, std::nullopt, false,
                       Run::ToolPlaces{{}, {QStringLiteral("/usr/bin"), QStringLiteral("/bin")}});
}

// work(0) to work(count - 1), on a few threads (the tools the work runs
// take two threads each).
void inParallel(size_t count, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t)
    pool.emplace_back([&] {
      for (size_t i; (i = next++) < count;) work(i);
    });
  for (std::thread& t : pool) t.join();
}

// One block of an xz file, as `xz --robot -lvv` tells it.
struct Block {
  qint64 offset = 0;       // in the file
  qint64 plainOffset = 0;  // in the plain stream
  qint64 total = 0;        // header, data, padding and check
  qint64 plainSize = 0;
  qint64 headerSize = 0;
  qint64 dataSize = 0;  // the compressed data alone
  int checkSize = 0;
};

std::vector<Block> blocksOf(const QString& file) {
  const Run::Output out = test::runTool(*realTool("xz"), {"--robot", "-lvv", file});
  EXPECT_EQ(out.status, 0) << out.err.toStdString();
  std::vector<Block> blocks;
  for (const QByteArray& line : out.out.split('\n')) {
    const QList<QByteArray> f = line.split('\t');
    if (f.size() < 14 || f[0] != "block") continue;
    Block b;
    b.offset = f[4].toLongLong();
    b.plainOffset = f[5].toLongLong();
    b.total = f[6].toLongLong();
    b.plainSize = f[7].toLongLong();
    b.checkSize = f[9] == "CRC64" ? 8 : f[9] == "CRC32" ? 4 : f[9] == "SHA-256" ? 32 : 0;
    b.headerSize = f[11].toLongLong();
    b.dataSize = f[13].toLongLong();
    blocks.push_back(b);
  }
  return blocks;
}

// A 512-byte record that passes a TAR header's checksum, where it lies in
// the plain stream (headers inside files' data included: they are records
// that look like headers).
struct HeaderRecord {
  qint64 offset;
  QByteArray name;
  char type;
};

bool passesChecksum(const char* r) {
  bool zero = true;
  unsigned sum = 0;
  for (int i = 0; i < 512; ++i) {
    zero = zero && r[i] == 0;
    sum += (i >= 148 && i < 156) ? unsigned(' ') : uchar(r[i]);
  }
  bool ok = false;
  const unsigned stored = QByteArray(r + 148, 8).replace('\0', ' ').trimmed().toUInt(&ok, 8);
  return !zero && ok && stored == sum;
}

std::vector<HeaderRecord> headerRecords(const QByteArray& tar) {
  std::vector<HeaderRecord> found;
  for (qint64 at = 0; at + 512 <= tar.size(); at += 512) {
    const char* r = tar.constData() + at;
    if (passesChecksum(r)) found.push_back({at, QByteArray(r, int(qstrnlen(r, 100))), r[156]});
  }
  return found;
}

qint64 alignUp(qint64 v) {
  return (v + 511) / 512 * 512;
}

// Whether XzListing keeps every byte of [from, to) of the plain stream, as
// its header says it does: the heads of the stream and of each block (every
// record that begins in them), the pieces of the records a block boundary
// cuts, and with `header` (a header record no boundary cuts) that header's
// data in its own block, up to the tuning's bound.
bool keeps(qint64 from, qint64 to, const std::vector<Block>& blocks, const Tuning& t, qint64 header = -1,
           qint64 dataSize = 0) {
  for (qint64 r = from - from % 512; r < to; r += 512) {
    const qint64 x = std::max(r, from);
    const auto b = std::find_if(blocks.begin(), blocks.end(), [&](const Block& b) {
      return x >= b.plainOffset && x < b.plainOffset + b.plainSize;
    });
    if (b == blocks.end()) return false;
    const qint64 end = b->plainOffset + b->plainSize;
    const bool cut = r < b->plainOffset || r + 512 > end;
    qint64 until = std::max(b->plainOffset + t.blockHead, t.streamHead);
    if (header >= b->plainOffset && header + 512 <= end)
      until = std::max(until, header + 512 + std::min(alignUp(dataSize), t.headerData));
    if (!cut && std::max(r, b->plainOffset) >= until) return false;
  }
  return true;
}

// The headers a TAR reader meets, walking from the start to the end
// records: where each lies, its type, its size and where its data begins
// (after an old GNU sparse header's extension records).
struct TarHeader {
  qint64 at;
  char type;
  qint64 size;
  qint64 data;
};

std::vector<TarHeader> tarHeaders(const QByteArray& tar) {
  std::vector<TarHeader> headers;
  for (qint64 at = 0; at + 512 <= tar.size();) {
    const char* h = tar.constData() + at;
    if (!passesChecksum(h)) break;
    bool ok = false;
    const qint64 size = QByteArray(h + 124, 12).replace('\0', ' ').trimmed().toLongLong(&ok, 8);
    if (!ok) break;
    qint64 data = at + 512;
    if (h[156] == 'S' && h[482]) {
      while (data + 512 <= tar.size() && tar[data + 504]) data += 512;
      data += 512;
    }
    headers.push_back({at, h[156], size, data});
    at = data + alignUp(size);
  }
  return headers;
}

// Whether XzListing with `tuning` gives a TAR reader that lists `tar` all
// it reads: the data of every header but a file's (pax and GNU long-name
// headers), and the maps at the start of the data of pax sparse files of
// format 1.0. None when the first 64 KiB (which format detection reads) are
// not kept.
std::optional<bool> listingIsKept(const QByteArray& tar, const std::vector<Block>& blocks, const Tuning& t) {
  if (!keeps(0, std::min<qint64>(tar.size(), 64 << 10), blocks, t)) return std::nullopt;
  bool mapFollows = false;
  for (const TarHeader& h : tarHeaders(tar)) {
    const bool filesOwn = h.type == '\0' || h.type == 'S' || (h.type >= '0' && h.type <= '7');
    if (!filesOwn) {
      const bool cut = std::any_of(blocks.begin(), blocks.end(), [&](const Block& b) {
        return b.plainOffset > h.at && b.plainOffset < h.at + 512;
      });
      if (!keeps(h.data, h.data + h.size, blocks, t, cut ? -1 : h.at, h.size)) return false;
      if (h.type == 'x') {
        const QByteArray records = tar.mid(h.data, h.size);
        mapFollows = records.contains("GNU.sparse.major=1\n") && records.contains("GNU.sparse.minor=0\n");
      }
    } else if (mapFollows) {
      // Lines of numbers: the count of regions, then two for each.
      qsizetype end = h.data;
      qint64 lines = 1;
      for (qint64 n = 0; n < lines; ++n) {
        const qsizetype nl = tar.indexOf('\n', end);
        if (nl < 0) return std::nullopt;
        if (n == 0) lines = 1 + 2 * tar.mid(end, nl - end).toLongLong();
        end = nl + 1;
      }
      if (!keeps(h.data, end, blocks, t)) return false;
      mapFollows = false;
    }
  }
  return true;
}

// A whole TAR entry's header and what libarchive reads of it, as text.
QString lineOf(archive_entry* e) {
  const auto text = [](const char* s) { return s ? QString::fromUtf8(s) : QStringLiteral("-"); };
  return QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
      .arg(text(archive_entry_pathname(e)))
      .arg(archive_entry_size_is_set(e) ? qint64(archive_entry_size(e)) : -1)
      .arg(uint(archive_entry_filetype(e)), 0, 8)
      .arg(uint(archive_entry_perm(e)), 0, 8)
      .arg(qint64(archive_entry_mtime(e)))
      .arg(text(archive_entry_symlink(e)))
      .arg(text(archive_entry_hardlink(e)))
      .arg(archive_entry_sparse_count(e))
      .arg(text(archive_entry_uname(e)));
}

// Every header a libarchive reader gives, without reading any entry's data.
struct Walk {
  QStringList lines;
  bool ended = false;  // at the archive's end, no error
  QString error;
};

Walk walkHeaders(const ArchiveRef& ref, Decompressor* stream) {
  Walk walk;
  try {
    reading::Reader reader = reading::openReader(ref, stream);
    archive_entry* e = nullptr;
    for (;;) {
      const int r = archive_read_next_header(reader.get(), &e);
      if (r == ARCHIVE_EOF) {
        walk.ended = true;
        break;
      }
      if (r < ARCHIVE_WARN) {
        walk.error = QString::fromUtf8(archive_error_string(reader.get()));
        break;
      }
      walk.lines << lineOf(e);
    }
  } catch (const ArchiveError& e) {
    walk.error = e.description();
  }
  return walk;
}

// Where two listings first differ, for the failure message.
std::string firstDifference(const std::vector<ArchiveEntry>& a, const std::vector<ArchiveEntry>& b) {
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    if (!(a[i] == b[i]))
      return "entry " + std::to_string(i) + ": " + a[i].path.toStdString() + " vs " + b[i].path.toStdString();
  return "sizes " + std::to_string(a.size()) + " vs " + std::to_string(b.size());
}

// What makes the input: a tool's arguments, "@OUT" and "@IN" replaced by
// the TAR's path and the folder of the files.
enum class Maker { bsdtar, gnutar, python };
// What a listing may ask for that XzListing does not keep in every case.
enum class Exotic {
  none,
  // A pax sparse file of format 1.0: its map is the start of its data.
  sparseMapInData,
  // One pax header of more than 64 KiB.
  hugePaxHeader,
};

struct Recipe {
  const char* what;
  Maker maker;
  QStringList args;
  Exotic exotic = Exotic::none;
};

const std::vector<Recipe>& recipes() {
  static const std::vector<Recipe> list = {
      {"bsdtar, ./ names", Maker::bsdtar, {"-cf", "@OUT", "-C", "@IN/tree", "."}},
      {"bsdtar ustar", Maker::bsdtar, {"--format=ustar", "-cf", "@OUT", "-C", "@IN/tree", "./common"}},
      {"bsdtar pax", Maker::bsdtar, {"--format=pax", "-cf", "@OUT", "-C", "@IN/tree", "common", "long"}},
      {"bsdtar pax, a sparse file",
       Maker::bsdtar,
       {"--format=pax", "-cf", "@OUT", "-C", "@IN", "first.bin", "tree/common", "sparse"},
       Exotic::sparseMapInData},
      {"GNU tar gnu, long names and link targets",
       Maker::gnutar,
       {"--format=gnu", "--sort=name", "-cf", "@OUT", "-C", "@IN/tree", "."}},
      {"GNU tar gnu, sparse files",
       Maker::gnutar,
       {"--format=gnu", "-S", "--sort=name", "-cf", "@OUT", "-C", "@IN", "sparse", "tree"}},
      {"GNU tar posix, sparse 0.0",
       Maker::gnutar,
       {"--format=posix", "-S", "--sparse-version=0.0", "--sort=name", "-cf", "@OUT", "-C", "@IN", "sparse",
        "tree"}},
      {"GNU tar posix, sparse 0.1",
       Maker::gnutar,
       {"--format=posix", "-S", "--sparse-version=0.1", "--sort=name", "-cf", "@OUT", "-C", "@IN", "sparse",
        "tree"}},
      {"GNU tar posix, sparse 1.0",
       Maker::gnutar,
       {"--format=posix", "-S", "--sparse-version=1.0", "--sort=name", "-cf", "@OUT", "-C", "@IN",
        "first.bin", "tree/common", "sparse"},
       Exotic::sparseMapInData},
      {"tarfile GNU", Maker::python, {"@OUT", "gnu", "@IN/tree", "-"}},
      {"tarfile PAX, a huge pax header",
       Maker::python,
       {"@OUT", "pax", "@IN/tree", "huge"},
       Exotic::hugePaxHeader},
  };
  return list;
}

// Python's tarfile: the tree, then names no file system here need hold
// (unicode, long, links to long names), and with "huge" a member whose pax
// header holds a record of 80,000 bytes, with more members after it; with
// "many" only a few thousand small members.
const char* const tarfileScript = R"(
import io, random, sys, tarfile
out, fmt, tree, extra = sys.argv[1:5]
rng = random.Random(11)
form = {"gnu": tarfile.GNU_FORMAT, "pax": tarfile.PAX_FORMAT}[fmt]
def member(t, name, payload=b"", kind=tarfile.REGTYPE, link="", pax=None):
    i = tarfile.TarInfo(name)
    i.type = kind
    i.linkname = link
    i.mtime = 1600000000
    i.mode = 0o644
    i.size = len(payload)
    if pax:
        i.pax_headers = pax
    t.addfile(i, io.BytesIO(payload) if payload else None)
with tarfile.open(out, "w", format=form, encoding="utf-8") as t:
    if extra == "many":
        for n in range(2600):
            member(t, "many/%04d/file-%d.bin" % (n // 100, n), rng.randbytes(100 + n % 700))
        sys.exit(0)
    t.add(tree, arcname="tree")
    member(t, "unicode/Grüße, 日本語 — ünïcødé.txt", rng.randbytes(3000))
    member(t, "unicode/" + "ü" * 60 + "/" + "名" * 40, rng.randbytes(700))
    longname = "long/" + "d" * 120 + "/" + "f" * 130
    member(t, longname, rng.randbytes(5000))
    member(t, "long/symlink", kind=tarfile.SYMTYPE, link="t" * 150 + "/" + "u" * 60)
    member(t, "long/" + "h" * 140, kind=tarfile.LNKTYPE, link=longname)
    if extra == "huge":
        member(t, "huge/commented.bin", rng.randbytes(2000), pax={"comment": rng.randbytes(40000).hex()})
        for n in range(30):
            member(t, "huge/after-%d.bin" % n, rng.randbytes(300 * n))
)";

class XzListingTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"xz", "bsdtar", "tar", "python3", "gzip"})
      if (!realTool(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  void TearDown() override { DecompressorTools::setPlaces(std::nullopt); }

  // The programs hidden: libarchive alone reads the stream.
  static void hide() { DecompressorTools::setPlaces(Run::ToolPlaces{}); }
  // Only xz, as a stand-in that notes each run and then runs the real one.
  void offerXz() {
    const QString folder = dir.file("tools");
    QDir().mkpath(folder);
    const QString standIn = folder + "/xz";
    test::writeFile(
        standIn,
        ("#!/bin/sh\necho \"$@\" >> '" + log() + "'\nexec '" + *realTool("xz") + "' \"$@\"\n").toUtf8());
    ::chmod(QFile::encodeName(standIn).constData(), 0755);
    DecompressorTools::setPlaces(Run::ToolPlaces{{}, {folder}});
  }
  QString log() const { return dir.file("runs.log"); }
  int runs() const { return int(test::readFile(log()).count('\n')); }
  void forgetRuns() const { QFile::remove(log()); }
  // The real xz program, for the ordinary way.
  static DecompressorTools realXz() {
    DecompressorTools tools;
    tools.xz = realTool("xz");
    return tools;
  }

  // The files the TARs are made of: in/tree/common (what ustar holds:
  // files of many sizes, an empty one, folders, a link, a hard link, files
  // that are TARs themselves), in/tree/long (long names and link targets, a
  // unicode name), in/sparse (files with holes), in/first.bin.
  void makeFiles() {
    if (QFileInfo::exists(dir.file("in"))) return;
    const QString t = dir.file("in/tree");
    quint32 seed = 1;
    for (const qsizetype size : {0,    1,    100,   511,   512,   513,   1000,   1023,   1024,   1025,
                                 4095, 4096, 10000, 65535, 65536, 65537, 100000, 131072, 250001, 400000})
      test::writeFile(t + QStringLiteral("/common/sizes/%1.bin").arg(size, 7, 10, QLatin1Char('0')),
                      test::randomBytes(size, seed++));
    test::writeFile(t + "/common/empty.txt", {});
    test::writeFile(t + "/common/deep/a/b/c/d/leaf.bin", test::randomBytes(3000, seed++));
    QDir().mkpath(t + "/common/empty folder");
    QFile::link("sizes/0000512.bin", t + "/common/link to 512");
    test::hardLink(t + "/common/sizes/0010000.bin", t + "/common/hard 10000.bin");
    // TARs as files' data: their records pass a header's checksum.
    const QString inner = dir.file("inner");
    test::writeFile(inner + "/x.txt", test::randomBytes(700, seed++));
    test::writeFile(inner + "/y/z.bin", test::randomBytes(2000, seed++));
    test::writeFile(inner + "/" + QString(120, 'n'), test::randomBytes(900, seed++));
    run(Maker::bsdtar, {"--format=ustar", "-cf", t + "/common/inner-ustar.tar", "-C", inner, "./x.txt", "y"});
    run(Maker::gnutar, {"--format=posix", "-cf", t + "/common/inner-pax.tar", "-C", inner, "."});
    run(Maker::gnutar, {"--format=gnu", "-cf", t + "/common/inner-gnu.tar", "-C", inner, "."});

    const QString longFolder = t + "/long/" + QString(110, 'd');
    const QString longFile = longFolder + "/" + QString(120, 'f') + ".bin";
    test::writeFile(longFile, test::randomBytes(5000, seed++));
    QFile::link(QString(150, 't') + "/target", t + "/long/long target link");
    test::hardLink(longFile, t + "/long/" + QString(105, 'h'));
    test::writeFile(t + QStringLiteral("/long/Grüße — 日本語.txt"), test::randomBytes(1500, seed++));

    // Sparse files: more regions of data than a GNU header holds, and data
    // only at the end.
    const auto sparse = [&](const QString& name, qint64 size, const std::vector<qint64>& at, int piece) {
      QFile f(dir.file("in/sparse/") + name);
      QDir().mkpath(QFileInfo(f).path());
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      ASSERT_TRUE(f.resize(size));
      for (const qint64 offset : at) {
        ASSERT_TRUE(f.seek(offset));
        ASSERT_EQ(f.write(test::randomBytes(piece, seed++)), piece);
      }
    };
    std::vector<qint64> regions;
    for (int k = 0; k < 10; ++k) regions.push_back(qint64(k) * 192 * 1024);
    sparse("holes.bin", qint64(2) << 20, regions, 4096);
    sparse("tail.bin", qint64(1) << 20, {(qint64(1) << 20) - 1000}, 1000);
    test::writeFile(dir.file("in/first.bin"), test::randomBytes(700000, seed++));
  }

  void run(Maker maker, QStringList args, const std::optional<QString>& in = {}) {
    const QString tool = *realTool(maker == Maker::bsdtar   ? "bsdtar"
                                   : maker == Maker::gnutar ? "tar"
                                                            : "python3");
    if (maker == Maker::python) {
      args.prepend(QString::fromUtf8(tarfileScript));
      args.prepend(QStringLiteral("-c"));
    }
    if (in) args.replaceInStrings(QStringLiteral("@IN"), *in);
    const Run::Output out = test::runTool(tool, args);
    ASSERT_EQ(out.status, 0) << tool.toStdString() << ": " << out.err.toStdString();
  }

  QString makeTar(const Recipe& r, const QString& name) {
    const QString tar = dir.file(name + ".tar");
    QStringList args = r.args;
    args.replaceInStrings(QStringLiteral("@OUT"), tar);
    run(r.maker, args, dir.file("in"));
    return tar;
  }

  // The TAR as xz of blocks of `blockSize` plain bytes (two threads).
  QString compress(const QString& tar, qint64 blockSize, const QString& name, QStringList more = {}) {
    return xzWith(tar, name, more << "-T2" << QStringLiteral("--block-size=%1").arg(blockSize));
  }
  // The file compressed by xz with `options` (preset 0 unless they name
  // filters).
  QString xzWith(const QString& file, const QString& name, QStringList options) {
    const QString into = dir.file(name);
    if (!std::any_of(options.begin(), options.end(),
                     [](const QString& o) { return o.startsWith("--lzma2"); }))
      options.prepend("-0");
    options << "-c" << file;
    const Run::Output out = Run::run(*realTool("xz"), options, std::nullopt, Run::Sink::file(into));
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    return into;
  }

  // Every recipe's TAR, compressed with each of the block sizes.
  struct Compressed {
    qint64 blockSize;
    QString file;
    std::vector<Block> blocks;
  };
  struct Input {
    const Recipe* recipe = nullptr;
    QString tar;
    QByteArray plain;
    std::vector<Compressed> xz;
  };
  std::vector<Input> prepare() {
    makeFiles();
    std::vector<Input> inputs(recipes().size());
    inParallel(inputs.size(), [&](size_t i) {
      inputs[i].recipe = &recipes()[i];
      inputs[i].tar = makeTar(recipes()[i], QStringLiteral("r%1").arg(i));
      inputs[i].xz.resize(std::size(blockSizes));
    });
    inParallel(inputs.size() * std::size(blockSizes), [&](size_t k) {
      Input& in = inputs[k / std::size(blockSizes)];
      const qint64 size = blockSizes[k % std::size(blockSizes)];
      Compressed& c = in.xz[k % std::size(blockSizes)];
      c.blockSize = size;
      c.file =
          compress(in.tar, size, QStringLiteral("r%1-%2.tar.xz").arg(k / std::size(blockSizes)).arg(size));
      c.blocks = blocksOf(c.file);
    });
    for (Input& in : inputs) in.plain = test::readFile(in.tar);
    return inputs;
  }

  static constexpr qint64 blockSizes[] = {100000, 65537, qint64(1) << 20};

  // The listing and the listing in batches, through the tools setPlaces
  // gave: entries, or the error.
  struct Listed {
    std::vector<ArchiveEntry> entries;
    std::optional<ArchiveError> error;
    size_t largestBatch = 0;
  };
  static Listed list(const QString& file, size_t batch = 0, F format = F::txz) {
    const LibArchiveInProcess lib(ToolInfo{}, DecompressorTools::current());
    Listed listed;
    Job job;
    try {
      if (batch == 0) {
        listed.entries = lib.list(test::refTo(file, format), job);
      } else {
        lib.listInBatches(test::refTo(file, format), job, batch, [&](std::vector<ArchiveEntry>& entries) {
          listed.largestBatch = std::max(listed.largestBatch, entries.size());
          for (ArchiveEntry& e : entries) listed.entries.push_back(std::move(e));
        });
      }
    } catch (const ArchiveError& e) {
      listed.error = e;
    }
    return listed;
  }

  test::TempDir dir;
};

// ---- The same listing -------------------------------------------------------

TEST_F(XzListingTest, ListsWhatTheWholeStreamListsAndRunsNoProgramWhenTheHeadersSuffice) {
  int fallbacks = 0;
  int served = 0;
  bool sparseStored = false;
  for (const Input& in : prepare()) {
    SCOPED_TRACE(in.recipe->what);
    sparseStored = sparseStored || in.plain.contains("GNU.sparse.major=1\n");
    for (const Compressed& xz : in.xz) {
      SCOPED_TRACE(xz.blockSize);
      ASSERT_GE(xz.blocks.size(), 2u);
      hide();
      const Listed ordinary = list(xz.file);
      ASSERT_FALSE(ordinary.error) << ordinary.error->description().toStdString();
      ASSERT_GT(ordinary.entries.size(), 20u);
      const std::optional<bool> kept = listingIsKept(in.plain, xz.blocks, Tuning{});
      offerXz();
      for (const size_t batch : {size_t(0), size_t(7)}) {
        SCOPED_TRACE(batch);
        forgetRuns();
        const Listed through = list(xz.file, batch);
        ASSERT_FALSE(through.error) << through.error->description().toStdString();
        EXPECT_TRUE(through.entries == ordinary.entries)
            << firstDifference(through.entries, ordinary.entries);
        if (batch) {
          EXPECT_LE(through.largestBatch, batch);
        }
        // Read again the ordinary way (the xz program) only when the reader
        // asked for what was dropped.
        if (kept) {
          EXPECT_EQ(runs(), *kept ? 0 : 1);
        }
        EXPECT_LE(runs(), 1);
        (runs() ? fallbacks : served)++;
      }
    }
  }
  EXPECT_GT(served, 0);
  // The sparse files of format 1.0 beyond the kept heads were read again,
  // after batches had been handed on (files are stored as sparse only where
  // the file system tells their holes).
  if (sparseStored) {
    EXPECT_GT(fallbacks, 0);
  }
}

// ---- Driven by a reader of its own ------------------------------------------

TEST_F(XzListingTest, AReaderWalksAllHeadersWithShrunkenHeadsOrIsRefusedAsNotAboutTheData) {
  const struct {
    const char* what;
    Tuning tuning;
  } tunings[] = {
      {"heads of one record, header data up to 16 KiB, two workers", {512, 64 << 10, 16 << 10, 2}},
      {"heads of 1000 bytes, one worker", {1000, 64 << 10, 1 << 20, 1}},
      {"heads of 4 KiB, header data up to 1 MiB, three workers", {4096, 64 << 10, 1 << 20, 3}},
      {"as it is", Tuning{}},
  };
  int refused = 0;
  for (const Input& in : prepare()) {
    const Recipe& r = *in.recipe;
    SCOPED_TRACE(r.what);
    const Walk whole = walkHeaders(test::refTo(in.tar, F::tar), nullptr);
    ASSERT_TRUE(whole.ended) << whole.error.toStdString();
    int refusedHere = 0;
    for (const Compressed& xz : in.xz) {
      SCOPED_TRACE(xz.blockSize);
      const QString& file = xz.file;
      const std::vector<Block>& blocks = xz.blocks;
      const QByteArray& plain = in.plain;
      for (const auto& t : tunings) {
        SCOPED_TRACE(t.what);
        std::unique_ptr<XzListing> listing = XzListing::start(file, t.tuning);
        ASSERT_TRUE(listing);
        EXPECT_EQ(listing->plainSize(), plain.size());
        if (t.tuning.workers > 0) {
          EXPECT_LE(listing->threads(), t.tuning.workers);
        }
        EXPECT_TRUE(listing->skips());
        const Walk walk = walkHeaders(test::refTo(file, F::txz), listing.get());
        const bool finished = walk.ended && listing->finish();
        const std::optional<bool> expected = listingIsKept(plain, blocks, t.tuning);
        if (finished) {
          EXPECT_EQ(listing->fault(), Fault::none);
          EXPECT_EQ(walk.lines, whole.lines);
          EXPECT_NE(expected, std::optional<bool>(false)) << "the reader was given dropped bytes";
        } else {
          // Refused: the ordinary way reads it again, so nothing else failed.
          EXPECT_TRUE(listing->failed());
          EXPECT_EQ(listing->fault(), Fault::notAboutTheData)
              << walk.error.toStdString() << " / " << listing->faultText().toStdString();
          EXPECT_NE(expected, std::optional<bool>(true)) << walk.error.toStdString();
          ++refused;
          ++refusedHere;
        }
      }
    }
    // What the reader reads beyond the heads is there in every exotic TAR
    // (a sparse file is stored as one only where the file system tells
    // its holes).
    const bool sparseStored = in.plain.contains("GNU.sparse.major=1\n");
    if (r.exotic == Exotic::hugePaxHeader || (r.exotic == Exotic::sparseMapInData && sparseStored)) {
      EXPECT_GT(refusedHere, 0);
    }
  }
  EXPECT_GT(refused, 0);
}

// xz files of other shapes: blocks without their sizes in their headers
// (xz on one thread), blocks of a few bytes (every record cut), other checks
// and filters, two streams with padding between them.
TEST_F(XzListingTest, ListsTheSameFromXzFilesOfEveryShape) {
  makeFiles();
  // GNU tar's pax headers, one for every entry.
  const auto recipe = std::find_if(recipes().begin(), recipes().end(), [](const Recipe& r) {
    return QByteArray(r.what) == "GNU tar posix, sparse 0.1";
  });
  ASSERT_NE(recipe, recipes().end());
  const QString tar = makeTar(*recipe, "shapes");
  const QByteArray plain = test::readFile(tar);
  // The TAR cut at an odd byte, each part a stream of its own.
  const qsizetype cut = 777777;
  ASSERT_LT(cut, plain.size());
  test::writeFile(dir.file("part1"), plain.left(cut));
  test::writeFile(dir.file("part2"), plain.mid(cut));
  const struct {
    const char* what;
    QStringList options;  // none: the two streams
  } shapes[] = {
      {"one thread: no sizes in the block headers", {"-T1", "--block-size=100000"}},
      {"blocks of 300, 700, 1, 511, 513 and 1000 bytes, then of 65537",
       {"-T2", "--block-list=300,700,1,511,513,1000,65537"}},
      {"blocks of 511 bytes", {"-T2", "--block-list=511"}},
      {"blocks of 512 bytes", {"-T2", "--block-list=512"}},
      {"CRC32", {"-T2", "--block-size=100000", "-C", "crc32"}},
      {"SHA-256", {"-T2", "--block-size=100000", "-C", "sha256"}},
      {"no check", {"-T2", "--block-size=100000", "-C", "none"}},
      {"delta before LZMA2", {"-T2", "--block-size=100000", "--delta=dist=4", "--lzma2=preset=0"}},
      {"x86 before LZMA2", {"-T2", "--block-size=100000", "--x86", "--lzma2=preset=0"}},
      {"two streams, padding between them", {}},
  };
  std::vector<QString> files(std::size(shapes));
  inParallel(files.size(), [&](size_t i) {
    const QString name = QStringLiteral("shape-%1.tar.xz").arg(i);
    if (!shapes[i].options.isEmpty()) {
      files[i] = xzWith(tar, name, shapes[i].options);
      return;
    }
    const QString one = compress(dir.file("part1"), 100000, name + ".1");
    const QString two = compress(dir.file("part2"), 65537, name + ".2");
    files[i] = dir.file(name);
    test::writeFile(files[i], test::readFile(one) + QByteArray(8, '\0') + test::readFile(two));
  });
  const Walk whole = walkHeaders(test::refTo(tar, F::tar), nullptr);
  for (size_t i = 0; i < std::size(shapes); ++i) {
    SCOPED_TRACE(shapes[i].what);
    const QString& file = files[i];
    const std::vector<Block> blocks = blocksOf(file);
    ASSERT_GE(blocks.size(), 2u);
    hide();
    const Listed ordinary = list(file);
    ASSERT_FALSE(ordinary.error) << ordinary.error->description().toStdString();
    offerXz();
    for (const size_t batch : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(batch);
      forgetRuns();
      const Listed through = list(file, batch);
      ASSERT_FALSE(through.error) << through.error->description().toStdString();
      EXPECT_TRUE(through.entries == ordinary.entries) << firstDifference(through.entries, ordinary.entries);
      EXPECT_EQ(runs(), 0);
    }
    for (const Tuning& tuning : {Tuning{}, Tuning{512, 64 << 10, 1 << 20, 2}}) {
      SCOPED_TRACE(tuning.blockHead);
      std::unique_ptr<XzListing> listing = XzListing::start(file, tuning);
      ASSERT_TRUE(listing);
      EXPECT_EQ(listing->plainSize(), plain.size());
      const Walk walk = walkHeaders(test::refTo(file, F::txz), listing.get());
      const std::optional<bool> expected = listingIsKept(plain, blocks, tuning);
      if (walk.ended && listing->finish()) {
        EXPECT_EQ(walk.lines, whole.lines);
        EXPECT_NE(expected, std::optional<bool>(false));
      } else {
        EXPECT_EQ(listing->fault(), Fault::notAboutTheData) << walk.error.toStdString();
        EXPECT_NE(expected, std::optional<bool>(true)) << walk.error.toStdString();
      }
    }
  }
}

// A later stream whose blocks need more decoder memory than a worker's
// share (a 384 MiB dictionary after blocks of preset 0): those blocks are
// left to the xz program, and the listing is the whole stream's.
TEST_F(XzListingTest, ABlockThatNeedsMoreThanAWorkersShareIsLeftToTheXzProgram) {
  makeFiles();
  const QString tar = makeTar(recipes().front(), "share");
  const QByteArray plain = test::readFile(tar);
  const qsizetype cut = plain.size() / 2;
  test::writeFile(dir.file("half1"), plain.left(cut));
  test::writeFile(dir.file("half2"), plain.mid(cut));
  const QString one = compress(dir.file("half1"), 100000, "share.1");
  const QString two =
      xzWith(dir.file("half2"), "share.2", {"-T2", "--block-size=100000", "--lzma2=preset=0,dict=300MiB"});
  const QString file = dir.file("share.tar.xz");
  test::writeFile(file, test::readFile(one) + test::readFile(two));
  ASSERT_GE(blocksOf(one).size(), 2u);

  hide();
  const Listed ordinary = list(file);
  ASSERT_FALSE(ordinary.error) << ordinary.error->description().toStdString();
  offerXz();
  for (const size_t batch : {size_t(0), size_t(7)}) {
    SCOPED_TRACE(batch);
    forgetRuns();
    const Listed through = list(file, batch);
    ASSERT_FALSE(through.error) << through.error->description().toStdString();
    EXPECT_TRUE(through.entries == ordinary.entries) << firstDifference(through.entries, ordinary.entries);
    EXPECT_EQ(runs(), 1);
  }
  std::unique_ptr<XzListing> listing = XzListing::start(file);
  ASSERT_TRUE(listing);
  const Walk walk = walkHeaders(test::refTo(file, F::txz), listing.get());
  EXPECT_FALSE(walk.ended && listing->finish());
  EXPECT_EQ(listing->fault(), Fault::notAboutTheData) << walk.error.toStdString();
  EXPECT_TRUE(listing->faultDetails().contains("Memory usage limit reached"))
      << listing->faultDetails().toStdString();
}

// What is not a TAR (or a TAR compressed once more) in a file named as a
// tar.xz: its reader asks for what only a TAR's headers would have kept,
// and the ordinary way lists it, the same as libarchive alone.
TEST_F(XzListingTest, ListsWhatIsNoTarTheOrdinaryWay) {
  makeFiles();
  const QString common = dir.file("in/tree/common");
  const QString bsdtar = *realTool("bsdtar");
  const struct {
    const char* what;
    QString tool;
    QStringList args;    // "@OUT" the file to make, run in the folder of the files
    const char* suffix;  // zip names what it makes .zip
  } contents[] = {
      {"cpio newc by bsdtar", bsdtar, {"--format=newc", "-cf", "@OUT", "."}, "cpio"},
      {"ZIP by bsdtar", bsdtar, {"--format=zip", "-cf", "@OUT", "."}, "zip"},
      {"ZIP by zip", *realTool("zip"), {"-q", "-r", "-y", "@OUT", "."}, "zip"},
      {"tar.gz by bsdtar", bsdtar, {"-czf", "@OUT", "."}, "tar.gz"},
      {"cpio crc by cpio",
       QStringLiteral("/bin/sh"),
       {"-c", "find . | cpio --quiet -o -H crc > \"$0\"", "@OUT"},
       "cpio"},
  };
  std::vector<QString> files(std::size(contents));
  inParallel(files.size(), [&](size_t i) {
    const QString made = dir.file(QStringLiteral("content-%1.").arg(i) + contents[i].suffix);
    QStringList args = contents[i].args;
    args.replaceInStrings(QStringLiteral("@OUT"), made);
    const Run::Output out = test::runTool(contents[i].tool, args, common);
    EXPECT_EQ(out.status, 0) << out.err.toStdString();
    files[i] = compress(made, 100000, QStringLiteral("content-%1.tar.xz").arg(i));
  });
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(contents[i].what);
    ASSERT_GE(blocksOf(files[i]).size(), 2u);
    for (const size_t batch : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(batch);
      hide();
      const Listed ordinary = list(files[i], batch);
      ASSERT_FALSE(ordinary.error) << ordinary.error->description().toStdString();
      ASSERT_GT(ordinary.entries.size(), 20u);
      offerXz();
      forgetRuns();
      const Listed through = list(files[i], batch);
      ASSERT_FALSE(through.error) << through.error->description().toStdString();
      EXPECT_TRUE(through.entries == ordinary.entries) << firstDifference(through.entries, ordinary.entries);
      EXPECT_LE(runs(), 1);
    }
  }
}

TEST_F(XzListingTest, HoldsLittleOfATarOfBigFiles) {
  quint32 seed = 900;
  for (int k = 0; k < 3; ++k)
    test::writeFile(dir.file(QStringLiteral("big/part-%1.bin").arg(k)),
                    test::randomBytes((qint64(4) << 20) + 777 * k, seed++));
  test::writeFile(dir.file("big/small.txt"), "small");
  const QString tar = dir.file("big.tar");
  run(Maker::bsdtar, {"-cf", tar, "-C", dir.file("big"), "."});
  const qint64 plainSize = QFileInfo(tar).size();
  const Walk whole = walkHeaders(test::refTo(tar, F::tar), nullptr);
  const struct {
    const char* what;
    qint64 blockSize;
    Tuning tuning;
  } cases[] = {
      {"blocks of 100000 bytes, two workers", 100000, {4096, 64 << 10, 1 << 20, 2}},
      {"blocks of 100000 bytes, four workers", 100000, {4096, 64 << 10, 1 << 20, 4}},
      {"blocks of 65537 bytes, heads of a record", 65537, {512, 64 << 10, 1 << 20, 3}},
      {"blocks of 1 MiB, four workers", 1 << 20, {4096, 64 << 10, 1 << 20, 4}},
  };
  std::vector<QString> files(std::size(cases));
  inParallel(files.size(), [&](size_t i) {
    files[i] = compress(tar, cases[i].blockSize, QStringLiteral("big-%1.tar.xz").arg(i));
  });
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    std::unique_ptr<XzListing> listing = XzListing::start(files[i], c.tuning);
    ASSERT_TRUE(listing);
    const Walk walk = walkHeaders(test::refTo(files[i], F::txz), listing.get());
    EXPECT_TRUE(walk.ended) << walk.error.toStdString();
    EXPECT_EQ(walk.lines, whole.lines);
    EXPECT_TRUE(listing->finish()) << listing->faultText().toStdString();
    EXPECT_EQ(listing->fault(), Fault::none);
    EXPECT_EQ(listing->plainSize(), plainSize);
    EXPECT_GT(listing->heldPeak(), 0);
    EXPECT_LT(listing->heldPeak(), plainSize / 20) << listing->heldPeak() << " of " << plainSize;
  }
}

// ---- Damage -----------------------------------------------------------------

TEST_F(XzListingTest, DamageInAnyBlockFailsTheListingAsTheXzProgramTellsIt) {
  makeFiles();
  const QString tar = dir.file("d.tar");
  run(Maker::bsdtar, {"-cf", tar, "-C", dir.file("in"), "tree/common", "first.bin"});
  const QByteArray plain = test::readFile(tar);
  for (const char* check : {"crc64", "crc32", "sha256"}) {
    SCOPED_TRACE(check);
    const QString whole = compress(tar, 100000, QStringLiteral("whole-%1.tar.xz").arg(check), {"-C", check});
    const QByteArray bytes = test::readFile(whole);
    const std::vector<Block> blocks = blocksOf(whole);
    ASSERT_GE(blocks.size(), 8u);
    // A block no header lies in (file data only) and one that holds headers,
    // neither of them the first.
    const std::vector<HeaderRecord> headers = headerRecords(plain);
    const auto holdsHeaders = [&](const Block& b) {
      for (const HeaderRecord& h : headers)
        if (h.offset >= b.plainOffset && h.offset < b.plainOffset + b.plainSize) return true;
      return false;
    };
    std::optional<size_t> dataOnly, withHeaders;
    for (size_t k = 1; k + 1 < blocks.size(); ++k) {
      if (!holdsHeaders(blocks[k]) && !dataOnly) dataOnly = k;
      if (holdsHeaders(blocks[k]) && !withHeaders) withHeaders = k;
    }
    ASSERT_TRUE(dataOnly && withHeaders);
    const auto flipped = [&](qint64 at) {
      QByteArray b = bytes;
      b[at] = char(~b[at]);
      return b;
    };
    const auto inData = [&](size_t k) {
      return blocks[k].offset + blocks[k].headerSize + blocks[k].dataSize / 2;
    };
    const auto inCheck = [&](size_t k) {
      return blocks[k].offset + blocks[k].total - blocks[k].checkSize + 1;
    };
    const Block& last = blocks.back();
    const qint64 index = last.offset + last.total;
    const struct {
      const char* what;
      QByteArray bytes;
      // XzListing takes the file and finds the damage itself; else it leaves
      // the file to the ordinary way, which judges it; none: either.
      std::optional<bool> found;
    } cases[] = {
        {"a byte of a block of file data only", flipped(inData(*dataOnly)), true},
        {"a byte of a block that holds headers", flipped(inData(*withHeaders)), true},
        {"the check of a block of file data only", flipped(inCheck(*dataOnly)), true},
        {"the check of a block that holds headers", flipped(inCheck(*withHeaders)), true},
        {"the check of the last block", flipped(inCheck(blocks.size() - 1)), true},
        {"the CRC of a block's header", flipped(blocks[*dataOnly].offset + blocks[*dataOnly].headerSize - 2),
         std::nullopt},
        {"the index", flipped(index + 3), false},
        {"cut in the middle", bytes.left(bytes.size() / 2), false},
        {"cut short by a few bytes", bytes.left(bytes.size() - 3), false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      const QString file = dir.file("case.tar.xz");
      test::writeFile(file, c.bytes);
      // The ordinary way: the xz program reads the whole stream.
      std::optional<ArchiveError> told;
      {
        std::unique_ptr<Decompressor> program = Decompressor::start(file, realXz());
        ASSERT_TRUE(program);
        const char* piece = nullptr;
        while (program->next(&piece) > 0) {
        }
        told = program->damage();
      }
      ASSERT_TRUE(told) << "the xz program found no damage";
      hide();
      const Listed alone = list(file);
      ASSERT_TRUE(alone.error);
      EXPECT_TRUE(alone.error->isDamage()) << alone.error->description().toStdString();

      offerXz();
      for (const size_t batch : {size_t(0), size_t(7)}) {
        SCOPED_TRACE(batch);
        forgetRuns();
        const Listed through = list(file, batch);
        ASSERT_TRUE(through.error) << "the damage was passed";
        const ArchiveError& e = *through.error;
        EXPECT_TRUE(e.description().startsWith("The archive is damaged: ")) << e.description().toStdString();
        EXPECT_EQ(e.kind(), told->kind());
        EXPECT_EQ(e.damage(), told->damage());
        EXPECT_TRUE(e.isProven());
        // Damage XzListing found is told, not read again another way.
        if (c.found) {
          EXPECT_EQ(runs(), *c.found ? 0 : 1);
        }
      }

      std::unique_ptr<XzListing> listing = XzListing::start(file, {4096, 64 << 10, 1 << 20, 3});
      if (c.found) {
        EXPECT_EQ(bool(listing), *c.found);
      }
      if (!listing) continue;
      const Walk walk = walkHeaders(test::refTo(file, F::txz), listing.get());
      EXPECT_FALSE(walk.ended && listing->finish());
      EXPECT_EQ(listing->fault(), Fault::damaged) << walk.error.toStdString();
      ASSERT_TRUE(listing->damage());
      EXPECT_EQ(listing->damage()->damage(), told->damage());
    }
  }
}

// A TAR damaged inside a sound xz stream: what the TAR reader finds is told
// as reading the whole stream tells it, after the same entries.
TEST_F(XzListingTest, ADamagedTarInASoundStreamIsToldAsTheWholeStreamTellsIt) {
  makeFiles();
  const QString tar = makeTar(recipes()[0], "t");
  const QByteArray plain = test::readFile(tar);
  const std::vector<TarHeader> headers = tarHeaders(plain);
  ASSERT_GT(headers.size(), 30u);
  const TarHeader& big = *std::max_element(
      headers.begin(), headers.end(), [](const TarHeader& a, const TarHeader& b) { return a.size < b.size; });
  const TarHeader& middle = headers[headers.size() / 2];
  const TarHeader& last = headers.back();
  const auto changed = [&](const TarHeader& h, const std::function<void(char*)>& change, bool sum) {
    QByteArray bytes = plain;
    char* r = bytes.data() + h.at;
    change(r);
    if (sum) {
      std::memset(r + 148, ' ', 8);
      unsigned total = 0;
      for (int i = 0; i < 512; ++i) total += uchar(r[i]);
      std::snprintf(r + 148, 8, "%06o", total);
      r[155] = ' ';
    }
    return bytes;
  };
  const struct {
    const char* what;
    QByteArray tar;
  } cases[] = {
      {"cut in a file's data", plain.left(big.data + 1000)},
      {"cut in a header", plain.left(middle.at + 100)},
      {"a header whose checksum is wrong", changed(
                                               middle, [](char* r) { r[3] = char(r[3] ^ 0x20); }, false)},
      {"a header whose size goes past the end",
       changed(
           middle, [](char* r) { std::memcpy(r + 124, "77777777777", 11); }, true)},
      {"no end records", plain.left(last.data + alignUp(last.size))},
  };
  std::vector<QString> files(std::size(cases) * 2);
  inParallel(files.size(), [&](size_t k) {
    const QString name = QStringLiteral("case-%1").arg(k);
    test::writeFile(dir.file(name + ".tar"), cases[k / 2].tar);
    files[k] = compress(dir.file(name + ".tar"), k % 2 ? 100000 : 65537, name + ".tar.xz");
  });
  const auto told = [](const Listed& l) {
    return l.error ? l.error->description() + QStringLiteral(" (%1)").arg(int(l.error->kind())) : QString();
  };
  for (size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(cases[k / 2].what);
    SCOPED_TRACE(k % 2 ? "blocks of 100000 bytes" : "blocks of 65537 bytes");
    ASSERT_GE(blocksOf(files[k]).size(), 2u);
    for (const size_t batch : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(batch);
      hide();
      const Listed ordinary = list(files[k], batch);
      offerXz();
      forgetRuns();
      const Listed through = list(files[k], batch);
      EXPECT_EQ(told(through), told(ordinary));
      EXPECT_TRUE(through.entries == ordinary.entries) << firstDifference(through.entries, ordinary.entries);
      EXPECT_LE(runs(), 1);
    }
  }
}

// A stream that goes on far past the TAR's end (here 128 MiB of zeros in
// more streams) is no concern of the listing past the bound every
// decompressor keeps to (Decompressor::finish): damage there is not looked
// for, as libarchive alone and the xz program do not read so far; damage
// within the bound is found.
TEST_F(XzListingTest, AStreamThatGoesOnPastTheTarIsBoundedAsTheOrdinaryWaysBoundIt) {
  makeFiles();
  const QString tar = makeTar(recipes()[1], "t");
  const QString first = compress(tar, 100000, "first.xz");
  {
    QFile f(dir.file("zeros"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(qint64(16) << 20));
  }
  const QString zeros = compress(dir.file("zeros"), 1 << 20, "zeros.xz");
  const QByteArray head = test::readFile(first);
  const QByteArray tail = test::readFile(zeros);
  const std::vector<Block> tailBlocks = blocksOf(zeros);
  ASSERT_EQ(tailBlocks.size(), 16u);
  const QByteArray whole = head + tail.repeated(8);
  // A byte of the compressed data of a block of the tail: in its first
  // stream (within 2 MiB of the TAR's end) or its last (120 MiB past it).
  const auto damagedAt = [&](int stream, size_t block) {
    QByteArray bytes = whole;
    const qint64 at =
        head.size() + stream * tail.size() + tailBlocks[block].offset + tailBlocks[block].headerSize + 2;
    bytes[at] = char(~bytes[at]);
    return bytes;
  };
  const struct {
    const char* what;
    QByteArray bytes;
    bool damage;
  } cases[] = {
      {"sound", whole, false},
      {"damaged just past the TAR's end", damagedAt(0, 1), true},
      {"damaged far past the TAR's end", damagedAt(7, 15), false},
  };
  const auto told = [](const Listed& l) { return l.error ? l.error->description() : QString(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString file = dir.file("long.tar.xz");
    test::writeFile(file, c.bytes);
    hide();
    const Listed alone = list(file);
    EXPECT_EQ(alone.error.has_value(), c.damage);
    if (alone.error) {
      EXPECT_TRUE(alone.error->isDamage());
    }
    // The xz program's way reads up to the bound, and there judges.
    std::unique_ptr<Decompressor> program = Decompressor::start(file, realXz());
    ASSERT_TRUE(program);
    const Walk walk = walkHeaders(test::refTo(file, F::txz), program.get());
    EXPECT_TRUE(walk.ended) << walk.error.toStdString();
    EXPECT_EQ(program->finish(), !c.damage) << program->faultText().toStdString();
    for (const size_t batch : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(batch);
      offerXz();
      forgetRuns();
      const Listed through = list(file, batch);
      EXPECT_EQ(runs(), 0);
      if (batch == 0) {
        EXPECT_EQ(told(through), told(alone));
        EXPECT_TRUE(through.entries == alone.entries) << firstDifference(through.entries, alone.entries);
      } else {
        EXPECT_EQ(through.error.has_value(), c.damage);
      }
    }
    // Driven directly: the blocks past the bound are left undecoded.
    std::unique_ptr<XzListing> listing = XzListing::start(file, {4096, 64 << 10, 1 << 20, 2});
    ASSERT_TRUE(listing);
    const Walk direct = walkHeaders(test::refTo(file, F::txz), listing.get());
    EXPECT_TRUE(direct.ended) << direct.error.toStdString();
    EXPECT_EQ(listing->finish(), !c.damage) << listing->faultText().toStdString();
    EXPECT_EQ(listing->fault(), c.damage ? Fault::damaged : Fault::none);
  }
}

// The listing way serves TARs, whether named as a tar.xz or a TAR, and
// never a single compressed file: that one's listing is the stream's own
// entry, read the ordinary way.
TEST_F(XzListingTest, ServesTarsOnly) {
  makeFiles();
  const QString tar = makeTar(recipes()[1], "t");
  const QString file = compress(tar, 100000, "t.tar.xz");
  QFile::copy(file, dir.file("named.tar"));
  QFile::copy(file, dir.file("single.xz"));
  const struct {
    const char* what;
    QString file;
    F format;
    int runs;
  } cases[] = {
      {"a tar.xz", file, F::txz, 0},
      {"a tar.xz named as a TAR", dir.file("named.tar"), F::tar, 0},
      {"a single compressed file", dir.file("single.xz"), F::xz, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const size_t batch : {size_t(0), size_t(7)}) {
      SCOPED_TRACE(batch);
      hide();
      const Listed ordinary = list(c.file, batch, c.format);
      ASSERT_FALSE(ordinary.error) << ordinary.error->description().toStdString();
      offerXz();
      forgetRuns();
      const Listed through = list(c.file, batch, c.format);
      ASSERT_FALSE(through.error) << through.error->description().toStdString();
      EXPECT_TRUE(through.entries == ordinary.entries) << firstDifference(through.entries, ordinary.entries);
      EXPECT_EQ(runs(), c.runs);
    }
  }
}

// ---- Files it does not take ---------------------------------------------------

TEST_F(XzListingTest, StartsOnlyForAnXzFileOfSeveralBlocks) {
  makeFiles();
  const QString tar = dir.file("c.tar");
  run(Maker::bsdtar, {"--format=ustar", "-cf", tar, "-C", dir.file("in/tree"), "common"});
  const QString small = dir.file("small.tar");
  run(Maker::bsdtar, {"-cf", small, "-C", dir.file("in/tree/common"), "sizes/0010000.bin"});
  const QString several = compress(tar, 100000, "several.tar.xz");
  ASSERT_GE(blocksOf(several).size(), 2u);
  {
    const Run::Output out = Run::run(*realTool("xz"), {"-0", "-T1", "-c", tar}, std::nullopt,
                                     Run::Sink::file(dir.file("one.tar.xz")));
    ASSERT_EQ(out.status, 0);
    const Run::Output gz =
        Run::run(*realTool("gzip"), {"-1", "-c", tar}, std::nullopt, Run::Sink::file(dir.file("c.tar.gz")));
    ASSERT_EQ(gz.status, 0);
  }
  const QString smallXz = compress(small, 1 << 20, "small.tar.xz");
  const QByteArray streamHeader = test::readFile(several).left(12);
  test::writeFile(dir.file("magic.xz"), QByteArray("\xFD"
                                                   "7zXZ",
                                                   5) +
                                            test::randomBytes(200000, 5));
  test::writeFile(dir.file("header.xz"), streamHeader + test::randomBytes(200000, 6));
  test::writeFile(dir.file("empty.xz"), {});
  const struct {
    const char* what;
    QString file;
    bool oneBlock;  // an xz file of a single block
  } cases[] = {
      {"one block, from one thread", dir.file("one.tar.xz"), true},
      {"one block, smaller than the block size", smallXz, true},
      {"a TAR", tar, false},
      {"a tar.gz", dir.file("c.tar.gz"), false},
      {"xz's magic, then noise", dir.file("magic.xz"), false},
      {"an xz stream's header, then noise", dir.file("header.xz"), false},
      {"an empty file", dir.file("empty.xz"), false},
      {"no file", dir.file("missing.tar.xz"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.oneBlock) {
      EXPECT_EQ(blocksOf(c.file).size(), 1u);
    }
    EXPECT_FALSE(XzListing::start(c.file));
    EXPECT_FALSE(XzListing::start(c.file, {512, 4096, 4096, 1}));
    EXPECT_FALSE(Decompressor::startListing(c.file, realXz()));
  }
  // Several blocks: only when the xz program is there to read it the
  // ordinary way when it must.
  EXPECT_FALSE(Decompressor::startListing(several, DecompressorTools{}));
  std::unique_ptr<Decompressor> listing = Decompressor::startListing(several, realXz());
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->kind(), Decompressor::Kind::xz);
  EXPECT_TRUE(listing->skips());
  ASSERT_TRUE(XzListing::start(several));
  EXPECT_EQ(XzListing::start(several)->plainSize(), QFileInfo(tar).size());
}

// ---- Stop -------------------------------------------------------------------

TEST_F(XzListingTest, StopEndsTheListingAsCancelledWithoutTheProgram) {
  const QString tar = dir.file("many.tar");
  run(Maker::python, {tar, "pax", "-", "many"});
  const QString file = compress(tar, 65537, "many.tar.xz");
  ASSERT_GE(blocksOf(file).size(), 10u);
  enum class When { before, atTheFirstReport, atTheFirstBatch };
  const struct {
    const char* what;
    size_t batch;
    When when;
  } cases[] = {
      {"a listing stopped before it began", 0, When::before},
      {"a listing stopped when it told how far it got", 0, When::atTheFirstReport},
      {"a listing in batches stopped at its first batch", 7, When::atTheFirstBatch},
      {"a listing in batches stopped when it told how far it got", 50, When::atTheFirstReport},
  };
  offerXz();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    forgetRuns();
    const LibArchiveInProcess lib(ToolInfo{}, DecompressorTools::current());
    Job job;
    if (c.when == When::before) job.cancel();
    if (c.when == When::atTheFirstReport) job.onStatus = [&](const QString&) { job.cancel(); };
    size_t given = 0;
    std::optional<ArchiveError::Kind> kind;
    try {
      if (c.batch == 0) {
        lib.list(test::refTo(file, F::txz), job);
      } else {
        lib.listInBatches(test::refTo(file, F::txz), job, c.batch, [&](std::vector<ArchiveEntry>& entries) {
          given += entries.size();
          if (c.when == When::atTheFirstBatch) job.cancel();
        });
      }
    } catch (const ArchiveError& e) {
      kind = e.kind();
    }
    EXPECT_EQ(kind, ArchiveError::Kind::cancelled);
    EXPECT_LT(given, size_t(2600));
    // Stop is no reason to read again another way.
    EXPECT_EQ(runs(), 0);
  }
}

TEST_F(XzListingTest, GoesAwayWhileItsWorkersDecode) {
  const QString tar = dir.file("many.tar");
  run(Maker::python, {tar, "gnu", "-", "many"});
  const QString file = compress(tar, 65537, "many.tar.xz");
  for (const int headers : {0, 1, 100, 1000}) {
    for (const int workers : {1, 4}) {
      SCOPED_TRACE(headers);
      SCOPED_TRACE(workers);
      std::unique_ptr<XzListing> listing = XzListing::start(file, {4096, 64 << 10, 1 << 20, workers});
      ASSERT_TRUE(listing);
      if (headers > 0) {
        reading::Reader reader = reading::openReader(test::refTo(file, F::txz), listing.get());
        archive_entry* e = nullptr;
        for (int n = 0; n < headers; ++n) ASSERT_EQ(archive_read_next_header(reader.get(), &e), ARCHIVE_OK);
      }
      // Its destructor ends and joins the workers.
      listing.reset();
    }
  }
}

}  // namespace
}  // namespace tarnwell
