#pragma once

// The generated inputs the engine benchmarks share: a ZIP of 200,000 small
// stored entries in 200 folders and a 1 GiB tar.gz of text-like files (gzip
// packs it about three to one), made with libarchive in a temporary folder.
// TARNWELL_BENCH_SMALL=1 in the environment makes a tenth of each for a
// quick run.

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "BenchSupport.h"
#include "engines/ToolInfo.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"
#include "model/Run.h"

namespace tarnwell::bench {

inline bool smallRun() {
  const char* value = std::getenv("TARNWELL_BENCH_SMALL");
  return value && *value && std::string(value) != "0";
}

inline int zipEntryCount() {
  return smallRun() ? 20000 : 200000;
}
inline qint64 tarGzBytes() {
  return smallRun() ? (qint64(1) << 30) / 10 / (16 << 20) * (16 << 20) : qint64(1) << 30;
}
constexpr qint64 tarFileBytes = qint64(16) << 20;

// folder000/item000000.txt … each holding "entry N\n", stored.
inline bool writeManyEntryZip(const QString& path, int entries) {
  archive* w = archive_write_new();
  archive_write_set_format_zip(w);
  archive_write_set_options(w, "zip:compression=store");
  if (archive_write_open_filename(w, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
    archive_write_free(w);
    return false;
  }
  archive_entry* e = archive_entry_new();
  char name[64];
  char data[32];
  for (int i = 0; i < entries; ++i) {
    archive_entry_clear(e);
    std::snprintf(name, sizeof name, "folder%03d/item%06d.txt", i / 1000, i);
    const int n = std::snprintf(data, sizeof data, "entry %d\n", i);
    archive_entry_copy_pathname(e, name);
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, n);
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(w, e);
    archive_write_data(w, data, size_t(n));
  }
  archive_entry_free(e);
  const bool ok = archive_write_close(w) == ARCHIVE_OK;
  archive_write_free(w);
  return ok;
}

// data/partN.txt of 16 MiB each, `bytes` in all.
inline bool writeTextTarGz(const QString& path, qint64 bytes) {
  archive* w = archive_write_new();
  archive_write_set_format_pax_restricted(w);
  archive_write_add_filter_gzip(w);
  archive_write_set_options(w, "gzip:compression-level=1");
  if (archive_write_open_filename(w, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
    archive_write_free(w);
    return false;
  }
  static const char* const words[] = {"archive ",  "folder ", "entry ", "packed ",   "level ", "stream ",
                                      "block ",    "header ", "data ",  "checksum ", "size ",  "name\n",
                                      "tarnwell ", "engine ", "test ",  "library "};
  QByteArray block;
  block.reserve(1 << 20);
  quint32 state = 12345;
  while (block.size() < (1 << 20)) {
    state = state * 1103515245u + 12345u;
    block += words[(state >> 16) & 15];
    if (((state >> 8) & 31) == 0) block += QByteArray::number(state);
  }
  block.truncate(1 << 20);
  archive_entry* e = archive_entry_new();
  for (qint64 file = 0; file < bytes / tarFileBytes; ++file) {
    archive_entry_clear(e);
    const QByteArray name = "data/part" + QByteArray::number(file) + ".txt";
    archive_entry_copy_pathname(e, name.constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, tarFileBytes);
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(w, e);
    for (qint64 written = 0; written < tarFileBytes; written += block.size()) {
      block[int(written / block.size()) % block.size()] = char('a' + file % 26);  // no two files alike
      archive_write_data(w, block.constData(), size_t(block.size()));
    }
  }
  archive_entry_free(e);
  const bool ok = archive_write_close(w) == ARCHIVE_OK;
  archive_write_free(w);
  return ok;
}

// data/partN.txt, `files` files of `fileBytes` each of the same text-like
// kind as writeTextTarGz, gzip at `level` (the tools' default is 6).
inline bool writeFilesArchive(const QString& path, int files, qint64 fileBytes, int level, bool zip) {
  archive* w = archive_write_new();
  if (zip) {
    archive_write_set_format_zip(w);
    archive_write_set_options(w, ("zip:compression-level=" + QByteArray::number(level)).constData());
  } else {
    archive_write_set_format_pax_restricted(w);
    archive_write_add_filter_gzip(w);
    archive_write_set_options(w, ("gzip:compression-level=" + QByteArray::number(level)).constData());
  }
  if (archive_write_open_filename(w, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
    archive_write_free(w);
    return false;
  }
  static const char* const words[] = {"archive ",  "folder ", "entry ", "packed ",   "level ", "stream ",
                                      "block ",    "header ", "data ",  "checksum ", "size ",  "name\n",
                                      "tarnwell ", "engine ", "test ",  "library "};
  // Words, numbers and runs of base64 text, which together pack to a
  // little over half their size, as a mix of documents and media would.
  quint32 state = 12345;
  const auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state;
  };
  static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto textBlock = [&] {
    QByteArray block;
    block.reserve((1 << 20) + 128);
    while (block.size() < (1 << 20)) {
      const quint32 r = next();
      if (((r >> 4) & 7) < 6) {
        block += words[(r >> 16) & 15];
        if (((r >> 8) & 31) == 0) block += QByteArray::number(r);
      } else {
        for (int i = 0; i < 24; ++i) block += base64[(next() >> 16) & 63];
        block += ' ';
      }
    }
    block.truncate(1 << 20);
    return block;
  };
  // A few blocks in turn, so that no file repeats another.
  std::vector<QByteArray> blocks;
  for (int i = 0; i < 7; ++i) blocks.push_back(textBlock());
  archive_entry* e = archive_entry_new();
  for (int file = 0; file < files; ++file) {
    archive_entry_clear(e);
    const QByteArray name = "data/part" + QByteArray::number(file) + ".txt";
    archive_entry_copy_pathname(e, name.constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, fileBytes);
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(w, e);
    for (qint64 written = 0, n = 0; written < fileBytes; ++n) {
      QByteArray& block = blocks[size_t((file + n) % blocks.size())];
      block[int((file * 7 + n) % block.size())] = char('a' + (file + n) % 26);
      const qint64 piece = std::min<qint64>(block.size(), fileBytes - written);
      archive_write_data(w, block.constData(), size_t(piece));
      written += piece;
    }
  }
  archive_entry_free(e);
  const bool ok = archive_write_close(w) == ARCHIVE_OK;
  archive_write_free(w);
  return ok;
}

inline bool writeFilesTarGz(const QString& path, int files, qint64 fileBytes, int level) {
  return writeFilesArchive(path, files, fileBytes, level, false);
}

// The same files in a deflated ZIP.
inline bool writeFilesZip(const QString& path, int files, qint64 fileBytes, int level) {
  return writeFilesArchive(path, files, fileBytes, level, true);
}

// The archive window's input: a deflated ZIP of 200,000 files (a tenth with
// TARNWELL_BENCH_SMALL) in 2,000 folders at the top: "big" holds half of
// them, the other 1,999 folders ("folder 1" …) share the rest. Names carry
// unpadded numbers ("item 9", "item 10") and one of ten extensions; sizes
// (0 to 1,499 bytes), how well the content packs and the dates all vary.
inline int windowEntryCount() {
  return smallRun() ? 20000 : 200000;
}

inline bool writeWindowBenchZip(const QString& path, int entries) {
  archive* w = archive_write_new();
  archive_write_set_format_zip(w);
  archive_write_set_options(w, "zip:compression=deflate,zip:compression-level=1");
  if (archive_write_open_filename(w, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
    archive_write_free(w);
    return false;
  }
  static const char* const extensions[] = {"txt", "png", "jpg", "pdf", "md", "json", "c", "h", "zip", "csv"};
  const int folders = 2000;
  const int inBig = entries / 2;
  const int perFolder = (entries - inBig + folders - 2) / (folders - 1);
  QByteArray data(1500, Qt::Uninitialized);
  quint32 state = 2463534242u;
  const auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  };
  archive_entry* e = archive_entry_new();
  const auto folderEntry = [&](const QByteArray& name) {
    archive_entry_clear(e);
    archive_entry_copy_pathname(e, (name + '/').constData());
    archive_entry_set_filetype(e, AE_IFDIR);
    archive_entry_set_perm(e, 0755);
    archive_entry_set_mtime(e, 1600000000, 0);
    archive_write_header(w, e);
  };
  const auto fileEntry = [&](const QByteArray& name, int i) {
    const int size = int(next() % 1500);
    // Runs of one byte pack well, random bytes do not: the share of each
    // varies from file to file.
    const int random = int(next() % 101) * size / 100;
    for (int b = 0; b < size; ++b) data[b] = b < random ? char(next()) : char('a' + i % 26);
    archive_entry_clear(e);
    archive_entry_copy_pathname(e, name.constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, size);
    archive_entry_set_mtime(e, 1300000000 + time_t(next() % 400000000), 0);
    archive_write_header(w, e);
    archive_write_data(w, data.constData(), size_t(size));
  };
  folderEntry("big");
  for (int i = 0; i < inBig; ++i)
    fileEntry("big/item " + QByteArray::number(i + 1) + '.' + extensions[i % 10], i);
  int written = inBig;
  for (int f = 1; f < folders; ++f) {
    const QByteArray folder = "folder " + QByteArray::number(f);
    folderEntry(folder);
    for (int k = 0; k < perFolder && written < entries; ++k, ++written)
      fileEntry(folder + "/item " + QByteArray::number(k + 1) + '.' + extensions[(f + k) % 10], k);
  }
  archive_entry_free(e);
  const bool ok = archive_write_close(w) == ARCHIVE_OK;
  archive_write_free(w);
  return ok;
}

// The folder the inputs and the unpacked copies live in, for one program.
struct GeneratedInputs {
  std::unique_ptr<QTemporaryDir> dir;
  QString zip, tgz;
  int counter = 0;

  // Makes the inputs; `withTarGz` false leaves the tar.gz out.
  bool make(bool withTarGz) {
    dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwell-bench-XXXXXX"));
    if (!dir->isValid()) return false;
    zip = dir->filePath(QStringLiteral("many.zip"));
    tgz = dir->filePath(QStringLiteral("big.tar.gz"));
    std::printf(
        "Making the inputs in %s (%d ZIP entries%s) …\n", qPrintable(dir->path()), zipEntryCount(),
        withTarGz ? QStringLiteral(", %1 MiB tar.gz").arg(tarGzBytes() >> 20).toUtf8().constData() : "");
    std::fflush(stdout);
    return writeManyEntryZip(zip, zipEntryCount()) && (!withTarGz || writeTextTarGz(tgz, tarGzBytes()));
  }

  QString freshFolder() {
    const QString path = dir->filePath(QStringLiteral("out-%1").arg(++counter));
    QDir().mkpath(path);
    return path;
  }
};

inline void removeFolder(const QString& path) {
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

// The inputs of this program.
inline GeneratedInputs& inputs() {
  static GeneratedInputs made;
  return made;
}

// Makes the inputs of this program; says so on stderr when it could not.
inline bool makeInputs(bool withTarGz) {
  if (inputs().make(withTarGz)) return true;
  std::fprintf(stderr, "Could not make the inputs.\n");
  return false;
}

// The engine with the tools where the system keeps them, made once.
template <typename E>
const E& engine() {
  static const E e{ToolInfo{}};
  return e;
}

inline ArchiveRef refTo(const QString& path, ArchiveFormat format) {
  ArchiveRef ref;
  ref.url = path;
  ref.format = format;
  return ref;
}

// Runs a tool by hand, as the engine's comparison; a failure ends the
// benchmark with the tool's message.
inline void runBare(benchmark::State& state, const QString& tool, const QStringList& args,
                    const Run::Sink& sink, const std::optional<QString>& workingDir = std::nullopt) {
  const auto out = Run::run(tool, args, workingDir, sink);
  if (out.status != 0)
    state.SkipWithError(qPrintable(QFileInfo(tool).fileName() + QStringLiteral(" failed: ") + out.err));
  benchmark::DoNotOptimize(out.out.constData());
}

// Times `work(folder)` once an iteration, each time into a new folder that
// is removed afterwards, untimed (with `sync`, also until the disk has taken
// the removal, so that the next run does not pay for it).
template <typename Work>
void eachInFreshFolder(benchmark::State& state, Work work, bool sync = false) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    work(out);
    state.PauseTiming();
    removeFolder(out);
    if (sync) ::sync();
    state.ResumeTiming();
  }
}

// Times the engine's listing; a wrong number of entries ends the benchmark.
template <typename E>
void listWith(benchmark::State& state, const E& engine, const ArchiveRef& ref, size_t expected) {
  for (auto _ : state) {
    Job job;
    const auto entries = engine.list(ref, job);
    if (entries.size() != expected) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

// Times the engine's unpacking of everything.
template <typename E>
void extractWith(benchmark::State& state, const E& engine, const ArchiveRef& ref, bool sync = false) {
  eachInFreshFolder(
      state,
      [&](const QString& out) {
        Job job;
        engine.extract(ref, std::nullopt, out, job);
      },
      sync);
}

// Two benchmarks by their full names: the bare tool's and the engine's.
struct RatioPair {
  const char* label;
  const char* bare;
  const char* ours;
};

// Runs the benchmarks, prints the engine's time against the bare tool's for
// each pair (at most `limit` times it), removes the inputs and gives the
// program's exit status.
inline int runAndCompare(int& argc, char** argv, std::initializer_list<RatioPair> pairs, double limit = 1.1) {
  KeepingReporter reporter;
  bool ok = runBenchmarks(argc, argv, reporter);
  for (const RatioPair& p : pairs) ok &= reportRatio(reporter, p.label, p.bare, p.ours, limit);
  inputs().dir.reset();
  return ok ? 0 : 1;
}

}  // namespace tarnwell::bench
