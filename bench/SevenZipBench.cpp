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

using bench::inputs;

const SevenZipEngine& engine() {
  return bench::engine<SevenZipEngine>();
}

ArchiveRef zipRef() {
  return bench::refTo(inputs().zip, ArchiveFormat::zip);
}

QString tool() {
  return engine().toolPath().value_or(QStringLiteral("/usr/bin/7zz"));
}

const QString placeholder = QStringLiteral("-p") + SevenZipEngine::placeholderPassword;

void runBare(benchmark::State& state, const QStringList& args, const std::optional<QString>& workingDir) {
  bench::runBare(state, tool(), args, Run::Sink::capture(), workingDir);
}

void BM_ListZipBare(benchmark::State& state) {
  for (auto _ : state)
    runBare(state,
            {QStringLiteral("l"), QStringLiteral("-slt"), QStringLiteral("-ba"), QStringLiteral("-sccUTF-8"),
             QStringLiteral("-spd"), placeholder, QStringLiteral("--"), inputs().zip},
            std::nullopt);
}

void BM_ListZipEngine(benchmark::State& state) {
  bench::listWith(state, engine(), zipRef(), size_t(bench::zipEntryCount()));
}

void BM_ExtractZipBare(benchmark::State& state) {
  bench::eachInFreshFolder(state, [&](const QString& out) {
    runBare(state,
            {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"), QStringLiteral("-sccUTF-8"),
             QStringLiteral("-scsUTF-8"), QStringLiteral("-spd"), placeholder, QStringLiteral("--"),
             inputs().zip},
            out);
  });
}

void BM_ExtractZipEngine(benchmark::State& state) {
  bench::extractWith(state, engine(), zipRef());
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
  if (!bench::makeInputs(false)) return 1;
  return bench::runAndCompare(
      argc, argv,
      {
          {"List the ZIP, engine against 7zz l -slt", "BM_ListZipBare/iterations:5/real_time",
           "BM_ListZipEngine/iterations:5/real_time"},
          {"Unpack the ZIP, engine against 7zz x", "BM_ExtractZipBare/iterations:2/real_time",
           "BM_ExtractZipEngine/iterations:2/real_time"},
      });
}
