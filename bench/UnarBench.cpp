// The unar engine against lsar and unar run by hand on the shared inputs: the
// ZIP of 200,000 small entries and the 1 GiB tar.gz. Listing is "lsar -j"
// with its output captured against the engine's listing (which adds reading
// the JSON); unpacking everything is the same unar command run bare against
// the engine. lsar and unar are slow on many entries (lsar takes most of a
// minute for the 200,000), so each case runs once. Inputs are made in a
// temporary folder when the program starts (TARNWELL_BENCH_SMALL=1 for a
// tenth).
#include <QDir>
#include <cstdio>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/UnarEngine.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

bench::GeneratedInputs& inputs() {
  static bench::GeneratedInputs made;
  return made;
}

const UnarEngine& engine() {
  static const UnarEngine e{ToolInfo{}};
  return e;
}

ArchiveRef refTo(const QString& path, ArchiveFormat format) {
  ArchiveRef ref;
  ref.url = path;
  ref.format = format;
  return ref;
}

void runBare(benchmark::State& state, const QString& tool, const QStringList& args) {
  const auto out = Run::run(tool, args, std::nullopt, Run::Sink::capture());
  if (out.status != 0) state.SkipWithError(qPrintable(QStringLiteral("tool failed: ") + out.err));
  benchmark::DoNotOptimize(out.out.constData());
}

void listBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state) runBare(state, engine().tools()->lsar, {QStringLiteral("-j"), archive});
}

void listEngine(benchmark::State& state, const ArchiveRef& ref, qsizetype expected) {
  for (auto _ : state) {
    Job job;
    const auto entries = engine().list(ref, job);
    if (qsizetype(entries.size()) != expected) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

void extractBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    runBare(state, engine().tools()->unar,
            {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-D"), QStringLiteral("-k"),
             QStringLiteral("skip"), QStringLiteral("-o"), out, archive});
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

void extractEngine(benchmark::State& state, const ArchiveRef& ref) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    Job job;
    engine().extract(ref, std::nullopt, out, job);
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

qsizetype tarEntries() {
  return bench::tarGzBytes() / bench::tarFileBytes;
}

void BM_ListZipBare(benchmark::State& state) {
  listBare(state, inputs().zip);
}
void BM_ListZipEngine(benchmark::State& state) {
  listEngine(state, refTo(inputs().zip, ArchiveFormat::zip), bench::zipEntryCount());
}
void BM_ExtractZipBare(benchmark::State& state) {
  extractBare(state, inputs().zip);
}
void BM_ExtractZipEngine(benchmark::State& state) {
  extractEngine(state, refTo(inputs().zip, ArchiveFormat::zip));
}
void BM_ListTarGzBare(benchmark::State& state) {
  listBare(state, inputs().tgz);
}
void BM_ListTarGzEngine(benchmark::State& state) {
  listEngine(state, refTo(inputs().tgz, ArchiveFormat::tgz), tarEntries());
}
void BM_ExtractTarGzBare(benchmark::State& state) {
  extractBare(state, inputs().tgz);
}
void BM_ExtractTarGzEngine(benchmark::State& state) {
  extractEngine(state, refTo(inputs().tgz, ArchiveFormat::tgz));
}

BENCHMARK(BM_ListZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ListZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ListTarGzBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ListTarGzEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractTarGzBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExtractTarGzEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (!engine().tools()) {
    std::fprintf(stderr, "unar and lsar are needed.\n");
    return 1;
  }
  if (!inputs().make(true)) {
    std::fprintf(stderr, "Could not make the inputs.\n");
    return 1;
  }
  bench::KeepingReporter reporter;
  bool ok = bench::runBenchmarks(argc, argv, reporter);
  const struct {
    const char* label;
    const char* bare;
    const char* ours;
  } pairs[] = {
      {"List the ZIP, engine against lsar -j", "BM_ListZipBare/iterations:1/real_time",
       "BM_ListZipEngine/iterations:1/real_time"},
      {"Unpack the ZIP, engine against unar", "BM_ExtractZipBare/iterations:1/real_time",
       "BM_ExtractZipEngine/iterations:1/real_time"},
      {"List the tar.gz, engine against lsar -j", "BM_ListTarGzBare/iterations:1/real_time",
       "BM_ListTarGzEngine/iterations:1/real_time"},
      {"Unpack the tar.gz, engine against unar", "BM_ExtractTarGzBare/iterations:1/real_time",
       "BM_ExtractTarGzEngine/iterations:1/real_time"},
  };
  for (const auto& p : pairs) ok &= bench::reportRatio(reporter, p.label, p.bare, p.ours, 1.1);
  inputs().dir.reset();
  return ok ? 0 : 1;
}
