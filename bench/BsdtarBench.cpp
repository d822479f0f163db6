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

using bench::inputs;
using bench::refTo;

const BsdtarEngine& engine() {
  return bench::engine<BsdtarEngine>();
}

void listBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state)
    bench::runBare(state, engine().exe, {QStringLiteral("-tvf"), archive}, Run::Sink::capture());
}

void listEngine(benchmark::State& state, const QString& archive, ArchiveFormat format, size_t expected) {
  bench::listWith(state, engine(), refTo(archive, format), expected);
}

void extractBare(benchmark::State& state, const QString& archive) {
  bench::eachInFreshFolder(state, [&](const QString& out) {
    bench::runBare(state, engine().exe, {QStringLiteral("-xf"), archive, QStringLiteral("-C"), out},
                   Run::Sink::discard());
  });
}

void extractEngine(benchmark::State& state, const QString& archive, ArchiveFormat format) {
  bench::extractWith(state, engine(), refTo(archive, format));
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
  if (!bench::makeInputs(true)) return 1;
  return bench::runAndCompare(
      argc, argv,
      {
          {"List the ZIP, engine against bsdtar -tvf", "BM_ListZipBare/iterations:5/real_time",
           "BM_ListZipEngine/iterations:5/real_time"},
          {"Unpack the ZIP, engine against bsdtar -xf", "BM_ExtractZipBare/iterations:2/real_time",
           "BM_ExtractZipEngine/iterations:2/real_time"},
          {"List the tar.gz, engine against bsdtar -tvf", "BM_ListTarGzBare/iterations:3/real_time",
           "BM_ListTarGzEngine/iterations:3/real_time"},
          {"Unpack the tar.gz, engine against bsdtar -xf", "BM_ExtractTarGzBare/iterations:3/real_time",
           "BM_ExtractTarGzEngine/iterations:3/real_time"},
      });
}
