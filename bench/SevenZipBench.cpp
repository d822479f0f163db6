// The 7-Zip engine against 7zz run by hand on the same generated input:
// listing and unpacking a ZIP of 200,000 small entries. The bare runs are
// the engine's own command lines (the listing captured, as the engine does);
// the engine adds the tool lookup (cached after the first use), the parsing
// of every block and nothing else. The 1 GiB tar.gz of the other engine
// benchmarks is not among 7-Zip's formats here (tar.gz goes to libarchive
// and bsdtar), so this program makes only the ZIP (TARNWELL_BENCH_SMALL=1
// for a tenth of it).
#include <QDir>
#include <cstdio>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/SevenZipEngine.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

bench::GeneratedInputs& inputs() {
  static bench::GeneratedInputs made;
  return made;
}

const SevenZipEngine& engine() {
  static const SevenZipEngine e{ToolInfo{}};
  return e;
}

ArchiveRef zipRef() {
  ArchiveRef ref;
  ref.url = inputs().zip;
  ref.format = ArchiveFormat::zip;
  return ref;
}

QString tool() {
  return engine().toolPath().value_or(QStringLiteral("/usr/bin/7zz"));
}

const QString placeholder = QStringLiteral("-p") + SevenZipEngine::placeholderPassword;

void runBare(benchmark::State& state, const QStringList& args, const std::optional<QString>& workingDir) {
  const auto out = Run::run(tool(), args, workingDir, Run::Sink::capture());
  if (out.status != 0) state.SkipWithError(qPrintable(QStringLiteral("7zz failed: ") + out.err));
  benchmark::DoNotOptimize(out.out.constData());
}

void BM_ListZipBare(benchmark::State& state) {
  for (auto _ : state)
    runBare(state,
            {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), QStringLiteral("-sccUTF-8"),
             QStringLiteral("-spd"), placeholder, QStringLiteral("--"), inputs().zip},
            std::nullopt);
}

void BM_ListZipEngine(benchmark::State& state) {
  for (auto _ : state) {
    Job job;
    const auto entries = engine().list(zipRef(), job);
    if (entries.size() != size_t(bench::zipEntryCount())) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

void BM_ExtractZipBare(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    runBare(state,
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"),
             QStringLiteral("-scsUTF-8"), QStringLiteral("-spd"), placeholder, QStringLiteral("--"),
             inputs().zip},
            out);
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

void BM_ExtractZipEngine(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    Job job;
    engine().extract(zipRef(), std::nullopt, out, job);
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

BENCHMARK(BM_ListZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (!engine().isAvailable()) {
    std::fprintf(stderr, "7-Zip is not installed.\n");
    return 1;
  }
  if (!inputs().make(false)) {
    std::fprintf(stderr, "Could not make the inputs.\n");
    return 1;
  }
  bench::KeepingReporter reporter;
  bool ok = bench::runBenchmarks(argc, argv, reporter);
  ok &= bench::reportRatio(reporter, "List the ZIP, engine against 7zz l -slt",
                           "BM_ListZipBare/iterations:5/real_time", "BM_ListZipEngine/iterations:5/real_time",
                           1.1);
  ok &= bench::reportRatio(reporter, "Unpack the ZIP, engine against 7zz x",
                           "BM_ExtractZipBare/iterations:2/real_time",
                           "BM_ExtractZipEngine/iterations:2/real_time", 1.1);
  inputs().dir.reset();
  return ok ? 0 : 1;
}
