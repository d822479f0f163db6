// The libarchive engine (its work done in the tarnwell-libarchive helper)
// against the same work done in this process and against the bare tools, on
// the same generated input: listing a ZIP of 200,000 small entries
// (LibArchiveEngine::list, LibArchiveInProcess::list, bsdtar -tf,
// unzip -Z1), unpacking that ZIP (LibArchiveEngine::extract, in process,
// bsdtar -xf, unzip -q) and unpacking a 1 GiB tar.gz (LibArchiveEngine::extract,
// in process, bsdtar -xf). The inputs are made in a temporary folder when the
// program starts and removed when it ends.
#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/libarchive/LibArchiveEngine.h"
#include "engines/libarchive/LibArchiveInProcess.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

// Times listing and unpacking of generated archives by the libarchive engine and by command line
// tools, then fails the run when the engine is too slow. The benchmarks share one Inputs object,
// whose archives are made by prepared() on first need, so prepared() has to succeed before the
// paths or freshFolder() are used. Afterwards main compares the kept times by run name, and for
// inputs already made it times the helper engine against the in-process one in alternating rounds.
// Removing the temporary folder comes last.
constexpr int zipEntries = 200000;
constexpr qint64 tarBytes = 1LL << 30;

// dir stays null and the two paths stay empty until prepared() fills them in; an empty path means
// that archive is not made yet. The counter only goes up, so the unpack folders are out-1, out-2
// and so on, and no name is used twice.
struct Inputs {
  std::unique_ptr<QTemporaryDir> dir;
  QString zip, tgz;
  int counter = 0;
  // Needs dir to be set. The sync writes out pending data now, so that it does not fall into the
  // timed unpacking that follows.
  QString freshFolder() {
    const QString path = dir->filePath(QStringLiteral("out-%1").arg(++counter));
    QDir().mkpath(path);
    ::sync();
    return path;
  }
};

Inputs& inputs() {
  static Inputs made;
  return made;
}

// Each input is made the first time a benchmark needs it, so that a run
// filtered to the listing makes no 1 GiB archive.
bool prepared(bool tarGz) {
  Inputs& in = inputs();
  if (!in.dir) {
    in.dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/tarnwell-bench-XXXXXX"));
    if (!in.dir->isValid()) return false;
  }
  // A reference, so that the assignment at the end sets the member itself.
  QString& path = tarGz ? in.tgz : in.zip;
  if (!path.isEmpty()) return true;
  const QString target = in.dir->filePath(tarGz ? QStringLiteral("big.tar.gz") : QStringLiteral("many.zip"));
  std::printf("Making %s …\n", qPrintable(target));
  std::fflush(stdout);
  if (!(tarGz ? bench::writeTextTarGz(target, tarBytes) : bench::writeManyEntryZip(target, zipEntries)))
    return false;
  // Set only after the archive was written in full: a failed attempt leaves the path empty, and
  // the next call tries again.
  path = target;
  return true;
}

// Removes an unpacked folder and lets the disk catch up, so that no run pays
// for writing back what the run before it left in the cache.
void removeFolder(const QString& path) {
  // Selects the overload that reports errors instead of throwing them, so a folder that cannot be
  // fully removed does not end the program.
  std::error_code ignored;
  std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
  ::sync();
}

void runTool(benchmark::State& state, const QString& tool, const QStringList& args) {
  const auto out = Run::run(tool, args, std::nullopt, Run::Sink::discard());
  // A run marked with an error is not kept by the reporter, so its time never enters a ratio.
  if (out.status != 0) state.SkipWithError(qPrintable(tool + QStringLiteral(" failed: ") + out.err));
}

template <typename EngineType>
void listZip(benchmark::State& state) {
  if (!prepared(false)) return state.SkipWithError("could not make the input");
  // Built outside the loop, so constructing the engine is not part of the measured time.
  const EngineType engine{ToolInfo{}};
  ArchiveRef ref;
  ref.url = inputs().zip;
  ref.format = ArchiveFormat::zip;
  for (auto _ : state) {
    Job job;
    const auto entries = engine.list(ref, job);
    // Guards against a listing that is quick only because it is incomplete; the archive was made
    // with this same number of entries.
    if (entries.size() != size_t(zipEntries)) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

void BM_ListZipOurs(benchmark::State& state) {
  listZip<LibArchiveEngine>(state);
}

void BM_ListZipBsdtar(benchmark::State& state) {
  if (!prepared(false)) return state.SkipWithError("could not make the input");
  // The tool prints names only, and runTool throws them away.
  for (auto _ : state)
    runTool(state, QStringLiteral("/usr/bin/bsdtar"), {QStringLiteral("-tf"), inputs().zip});
}

void BM_ListZipUnzip(benchmark::State& state) {
  if (!prepared(false)) return state.SkipWithError("could not make the input");
  for (auto _ : state)
    runTool(state, QStringLiteral("/usr/bin/unzip"), {QStringLiteral("-Z1"), inputs().zip});
}

// Unpacks into a fresh folder on every iteration; only the unpacking is timed.
template <typename Unpack>
void unpackEach(benchmark::State& state, bool tarGz, Unpack unpack) {
  if (!prepared(tarGz)) return state.SkipWithError("could not make the input");
  const QString archive = tarGz ? inputs().tgz : inputs().zip;
  for (auto _ : state) {
    // The timer runs when the loop body starts and must be running again when it ends, so each
    // pause has its resume, also after the clean-up.
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    unpack(archive, out);
    state.PauseTiming();
    removeFolder(out);
    state.ResumeTiming();
  }
}

template <typename EngineType = LibArchiveEngine>
void ours(benchmark::State& state, bool tarGz) {
  const EngineType engine{ToolInfo{}};
  // The ArchiveRef and the Job are made inside the timed part, once for each unpacking, as a Job
  // is not reused between runs.
  unpackEach(state, tarGz, [&](const QString& archive, const QString& out) {
    ArchiveRef ref;
    ref.url = archive;
    ref.format = tarGz ? ArchiveFormat::tgz : ArchiveFormat::zip;
    Job job;
    engine.extract(ref, std::nullopt, out, job);
  });
}

void bsdtar(benchmark::State& state, bool tarGz) {
  unpackEach(state, tarGz, [&](const QString& archive, const QString& out) {
    runTool(state, QStringLiteral("/usr/bin/bsdtar"),
            {QStringLiteral("-xf"), archive, QStringLiteral("-C"), out});
  });
}

void BM_ExtractTarGzOurs(benchmark::State& state) {
  ours(state, true);
}

void BM_ExtractTarGzBsdtar(benchmark::State& state) {
  bsdtar(state, true);
}
void BM_ExtractZipOurs(benchmark::State& state) {
  ours(state, false);
}

void BM_ExtractZipBsdtar(benchmark::State& state) {
  bsdtar(state, false);
}
void BM_ExtractZipUnzip(benchmark::State& state) {
  unpackEach(state, false, [&](const QString& archive, const QString& out) {
    runTool(state, QStringLiteral("/usr/bin/unzip"),
            {QStringLiteral("-q"), archive, QStringLiteral("-d"), out});
  });
}

// The iteration count and real_time become part of the run's name, as in
// "BM_ListZipBsdtar/iterations:5/real_time". main looks up these exact names, so a count changed
// here must be changed there too. Real time is needed because the tools work in child processes,
// whose CPU time is not this process's.
BENCHMARK(BM_ListZipBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListZipOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractZipBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractZipUnzip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractZipOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractTarGzBsdtar)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractTarGzOurs)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  bench::KeepingReporter reporter;
  const bool parsed = bench::runBenchmarks(argc, argv, reporter);
  // With arguments that were not understood no time is kept, so the comparisons below are passed
  // over and the exit code is 1.
  bool ok = parsed;
  // A limit of 1.0 means that the engine may take no longer than bsdtar.
  ok &= bench::reportRatio(reporter, "List 200,000-entry ZIP, ours against bsdtar -tf",
                           "BM_ListZipBsdtar/iterations:5/real_time", "BM_ListZipOurs/iterations:5/real_time",
                           1.0);
  const auto unzip = reporter.seconds("BM_ListZipUnzip/iterations:5/real_time");
  const auto ours = reporter.seconds("BM_ListZipOurs/iterations:5/real_time");
  // Printed only; this ratio does not touch ok.
  if (unzip && ours && *unzip > 0)
    std::printf("List 200,000-entry ZIP, ours against unzip -Z1: ratio %.2f (for information)\n",
                *ours / *unzip);
  {
    // Against the faster of the two tools.
    const auto bsdtar = reporter.seconds("BM_ExtractZipBsdtar/iterations:2/real_time");
    const auto unzipX = reporter.seconds("BM_ExtractZipUnzip/iterations:2/real_time");
    // If only one tool was run, that one is the measure. If neither was, the bsdtar name is passed
    // on, and reportRatio lets the missing time pass. With bsdtar at 4.0 s and unzip at 3.5 s,
    // unzip is chosen and the engine may take up to 3.85 s.
    const bool unzipFaster = unzipX && (!bsdtar || *unzipX < *bsdtar);
    ok &= bench::reportRatio(reporter, "Unpack 200,000-entry ZIP, ours against the fastest tool",
                             unzipFaster ? "BM_ExtractZipUnzip/iterations:2/real_time"
                                         : "BM_ExtractZipBsdtar/iterations:2/real_time",
                             "BM_ExtractZipOurs/iterations:2/real_time", 1.1);
  }
  ok &= bench::reportRatio(reporter, "Unpack 1 GiB tar.gz, ours against bsdtar -xf",
                           "BM_ExtractTarGzBsdtar/iterations:3/real_time",
                           "BM_ExtractTarGzOurs/iterations:3/real_time", 1.1);
  // What the helper process costs: the same work done in this process,
  // timed in turns with it (for each input a benchmark above used).
  const LibArchiveEngine helper{ToolInfo{}};
  const LibArchiveInProcess local{ToolInfo{}};
  auto refTo = [](const QString& path, ArchiveFormat format) {
    ArchiveRef ref;
    ref.url = path;
    ref.format = format;
    return ref;
  };
  // A kept time proves that the benchmark ran without error and hence that the ZIP exists; a run
  // filtered to other benchmarks skips this part.
  if (reporter.seconds("BM_ListZipOurs/iterations:5/real_time")) {
    const ArchiveRef ref = refTo(inputs().zip, ArchiveFormat::zip);
    // Turns an engine into the callable that compareInTurns expects. The engine is held by
    // reference, which works because local and helper live until main returns.
    auto list = [&](const Engine& engine) {
      return [&engine, ref] {
        Job job;
        benchmark::DoNotOptimize(engine.list(ref, job).size());
      };
    };
    // The ratio is the second callable's median over the first's, so this is helper over
    // in-process: at 100 ms in process the helper may take 110 ms. With nine rounds the median is
    // the fifth of the sorted times. Listing leaves nothing behind, so the step between runs is
    // empty.
    ok &= bench::compareInTurns(
        "List 200,000-entry ZIP, in process against through the helper", 9, list(local), list(helper), [] {},
        1.1);
  }
  auto unpackInTurns = [&](const char* label, const QString& archive, ArchiveFormat format, int rounds) {
    const ArchiveRef ref = refTo(archive, format);
    QString out;
    auto unpack = [&](const Engine& engine) {
      // out is captured by reference because it changes between runs; a copy would keep the value
      // from when the callable was made and send every run into the same folder.
      return [&engine, &out, ref] {
        Job job;
        engine.extract(ref, std::nullopt, out, job);
      };
    };
    // The first run needs its folder before compareInTurns starts, as the step between runs comes
    // only after a timed run.
    out = inputs().freshFolder();
    return bench::compareInTurns(
        label, rounds, unpack(local), unpack(helper),
        [&] {
          // Untimed, after every run of either engine, so both unpack into an empty folder. Three
          // rounds make six unpackings; the seventh folder stays empty and goes with the temporary
          // folder.
          removeFolder(out);
          out = inputs().freshFolder();
        },
        1.1);
  };
  if (reporter.seconds("BM_ExtractZipOurs/iterations:2/real_time"))
    ok &= unpackInTurns("Unpack 200,000-entry ZIP, in process against through the helper", inputs().zip,
                        ArchiveFormat::zip, 3);
  if (reporter.seconds("BM_ExtractTarGzOurs/iterations:3/real_time"))
    ok &= unpackInTurns("Unpack 1 GiB tar.gz, in process against through the helper", inputs().tgz,
                        ArchiveFormat::tgz, 3);
  // Deletes the archives and any remaining unpack folders. The path strings stay set, so
  // prepared() would still report the archives as made; nothing may use the inputs after this.
  inputs().dir.reset();
  return ok ? 0 : 1;
}
