// The Info-ZIP engine against unzip run by hand on the same generated ZIP of
// 200,000 small entries (Info-ZIP reads ZIP only, so the tar.gz is not made).
// The listing through unzip's zipinfo mode is timed against the same command
// run bare with its output into a file, as the engine runs it; the engine
// adds reading the file and parsing every line. The engine's usual listing reads the ZIP directory without
// any tool, and is set beside the bare "unzip -Z1" name listing. Unpacking everything is timed against the
// same unzip command run bare with its output thrown away; the engine keeps unzip's messages in a file to
// look for entry paths that unzip had to cut short. Inputs are made in a temporary folder when the program
// starts (TARNWELL_BENCH_SMALL=1 for a tenth).
#include <unistd.h>
#include <QDir>

#include <cstdio>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/InfoZipEngine.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

using bench::inputs;

const InfoZipEngine& engine() {
  return bench::engine<InfoZipEngine>();
}

ArchiveRef zipRef() {
  return bench::refTo(inputs().zip, ArchiveFormat::zip);
}

void runBare(benchmark::State& state, const QStringList& args, const Run::Sink& sink) {
  bench::runBare(state, engine().unzip, args, sink);
}

// As by hand: the listing into a file ("unzip -Z -l -T x.zip > list.txt"),
// which is what the engine does before it reads and parses it.
void BM_ListZipinfoBare(benchmark::State& state) {
  const QString list = inputs().dir->filePath(QStringLiteral("list.txt"));
  for (auto _ : state)
    runBare(state, {QStringLiteral("-Z"), QStringLiteral("-l"), QStringLiteral("-T"), inputs().zip},
            Run::Sink::file(list));
}

void BM_ListZipinfoEngine(benchmark::State& state) {
  for (auto _ : state) {
    Job job;
    const auto entries = engine().listWithUnzip(zipRef(), job);
    if (entries.size() != size_t(bench::zipEntryCount())) state.SkipWithError("wrong number of entries");
    benchmark::DoNotOptimize(entries.data());
  }
}

void BM_ListNamesBare(benchmark::State& state) {
  for (auto _ : state) runBare(state, {QStringLiteral("-Z1"), inputs().zip}, Run::Sink::capture());
}

void BM_ListEngine(benchmark::State& state) {
  bench::listWith(state, engine(), zipRef(), size_t(bench::zipEntryCount()));
}

// Each unpacked copy is removed and flushed to disk before the next run,
// so that the next timed run does not pay for it.
void BM_ExtractBare(benchmark::State& state) {
  bench::eachInFreshFolder(
      state,
      [&](const QString& out) {
        runBare(
            state,
            {QStringLiteral("-o"), QStringLiteral("-P"), QString(), QStringLiteral("-d"), out, inputs().zip},
            Run::Sink::discard());
      },
      true);
}

void BM_ExtractEngine(benchmark::State& state) {
  bench::extractWith(state, engine(), zipRef(), true);
}

BENCHMARK(BM_ListZipinfoBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListZipinfoEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListNamesBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (!bench::makeInputs(false)) return 1;
  ::sync();
  return bench::runAndCompare(
      argc, argv,
      {
          {"List the ZIP through zipinfo, engine against unzip -Z -l -T",
           "BM_ListZipinfoBare/iterations:5/real_time", "BM_ListZipinfoEngine/iterations:5/real_time"},
          {"List the ZIP, engine (ZIP directory) against unzip -Z1",
           "BM_ListNamesBare/iterations:5/real_time", "BM_ListEngine/iterations:5/real_time"},
          {"Unpack the ZIP, engine against unzip -o -d", "BM_ExtractBare/iterations:2/real_time",
           "BM_ExtractEngine/iterations:2/real_time"},
      });
}
