// The bsdtar engine against bsdtar run by hand on the same generated input:
// listing and unpacking a ZIP of 200,000 small entries and a 1 GiB tar.gz.
// The bare runs capture the listing as the engine does (a listing read by
// nobody would not be a listing); the engine adds its terminal for the
// passphrase prompt, the parsing of every line and, for unpacking, nothing
// else. Inputs are made in a temporary folder when the program starts
// (TARNWELL_BENCH_SMALL=1 for a tenth of the size).
#include <QDir>
#include <cstdio>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/BsdtarEngine.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

bench::GeneratedInputs& inputs() {
  static bench::GeneratedInputs made;
  return made;
}

const BsdtarEngine& engine() {
  static const BsdtarEngine e{ToolInfo{}};
  return e;
}

ArchiveRef refTo(const QString& path, ArchiveFormat format) {
  ArchiveRef ref;
  ref.url = path;
  ref.format = format;
  return ref;
}

void runBare(benchmark::State& state, const QStringList& args, const Run::Sink& sink) {
  const auto out = Run::run(engine().exe, args, std::nullopt, sink);
  if (out.status != 0) state.SkipWithError(qPrintable(QStringLiteral("bsdtar failed: ") + out.err));
  benchmark::DoNotOptimize(out.out.constData());
}

void listBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state) runBare(state, {QStringLiteral("-tvf"), archive}, Run::Sink::capture());
}

void listEngine(benchmark::State& state, const QString& archive, ArchiveFormat format, size_t expected) {
  for (auto _ : state) {
    Job job;
    const auto entries = engine().list(refTo(archive, format), job);
    if (entries.size() != expected) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

void extractBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    runBare(state, {QStringLiteral("-xf"), archive, QStringLiteral("-C"), out}, Run::Sink::discard());
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

void extractEngine(benchmark::State& state, const QString& archive, ArchiveFormat format) {
  for (auto _ : state) {
    state.PauseTiming();
    const QString out = inputs().freshFolder();
    state.ResumeTiming();
    Job job;
    engine().extract(refTo(archive, format), std::nullopt, out, job);
    state.PauseTiming();
    bench::removeFolder(out);
    state.ResumeTiming();
  }
}

void BM_ListZipBare(benchmark::State& s) {
  listBare(s, inputs().zip);
}
void BM_ListZipEngine(benchmark::State& s) {
  // The ZIP holds no folder entries of its own: only the files are listed.
  listEngine(s, inputs().zip, ArchiveFormat::zip, size_t(bench::zipEntryCount()));
}
void BM_ExtractZipBare(benchmark::State& s) {
  extractBare(s, inputs().zip);
}
void BM_ExtractZipEngine(benchmark::State& s) {
  extractEngine(s, inputs().zip, ArchiveFormat::zip);
}
void BM_ListTarGzBare(benchmark::State& s) {
  listBare(s, inputs().tgz);
}
void BM_ListTarGzEngine(benchmark::State& s) {
  listEngine(s, inputs().tgz, ArchiveFormat::tgz, size_t(bench::tarGzBytes() / bench::tarFileBytes));
}
void BM_ExtractTarGzBare(benchmark::State& s) {
  extractBare(s, inputs().tgz);
}
void BM_ExtractTarGzEngine(benchmark::State& s) {
  extractEngine(s, inputs().tgz, ArchiveFormat::tgz);
}

BENCHMARK(BM_ListZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractZipBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractZipEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ListTarGzBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ListTarGzEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractTarGzBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractTarGzEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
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
      {"List the ZIP, engine against bsdtar -tvf", "BM_ListZipBare/iterations:5/real_time",
       "BM_ListZipEngine/iterations:5/real_time"},
      {"Unpack the ZIP, engine against bsdtar -xf", "BM_ExtractZipBare/iterations:2/real_time",
       "BM_ExtractZipEngine/iterations:2/real_time"},
      {"List the tar.gz, engine against bsdtar -tvf", "BM_ListTarGzBare/iterations:3/real_time",
       "BM_ListTarGzEngine/iterations:3/real_time"},
      {"Unpack the tar.gz, engine against bsdtar -xf", "BM_ExtractTarGzBare/iterations:3/real_time",
       "BM_ExtractTarGzEngine/iterations:3/real_time"},
  };
  for (const auto& p : pairs) ok &= bench::reportRatio(reporter, p.label, p.bare, p.ours, 1.1);
  inputs().dir.reset();
  return ok ? 0 : 1;
}
