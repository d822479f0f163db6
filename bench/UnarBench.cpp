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

using bench::inputs;
using bench::refTo;

const UnarEngine& engine() {
  return bench::engine<UnarEngine>();
}

void runBare(benchmark::State& state, const QString& tool, const QStringList& args) {
  bench::runBare(state, tool, args, Run::Sink::capture());
}

void listBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state) runBare(state, engine().tools()->lsar, {QStringLiteral("-j"), archive});
}

void listEngine(benchmark::State& state, const ArchiveRef& ref, qsizetype expected) {
  bench::listWith(state, engine(), ref, size_t(expected));
}

void extractBare(benchmark::State& state, const QString& archive) {
  bench::eachInFreshFolder(state, [&](const QString& out) {
    runBare(state, engine().tools()->unar,
            {QStringLiteral("-q"), QStringLiteral("-f"), QStringLiteral("-D"), QStringLiteral("-k"),
             QStringLiteral("skip"), QStringLiteral("-o"), out, archive});
  });
}

void extractEngine(benchmark::State& state, const ArchiveRef& ref) {
  bench::extractWith(state, engine(), ref);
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
  if (!bench::makeInputs(true)) return 1;
  return bench::runAndCompare(
      argc, argv,
      {
          {"List the ZIP, engine against lsar -j", "BM_ListZipBare/iterations:1/real_time",
           "BM_ListZipEngine/iterations:1/real_time"},
          {"Unpack the ZIP, engine against unar", "BM_ExtractZipBare/iterations:1/real_time",
           "BM_ExtractZipEngine/iterations:1/real_time"},
          {"List the tar.gz, engine against lsar -j", "BM_ListTarGzBare/iterations:1/real_time",
           "BM_ListTarGzEngine/iterations:1/real_time"},
          {"Unpack the tar.gz, engine against unar", "BM_ExtractTarGzBare/iterations:1/real_time",
           "BM_ExtractTarGzEngine/iterations:1/real_time"},
      });
}
