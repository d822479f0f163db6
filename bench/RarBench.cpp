// The rar engine against unrar run by hand. The rar engine reads RAR only, so
// the shared inputs (the ZIP of 200,000 small entries and the 1 GiB tar.gz)
// are unpacked once and packed again by rar: many.rar (stored, the same
// 200,000 entries) and big.rar (the same 1 GiB of text, method 1). rar packs
// the 200,000 entries in a few seconds, so the full count is kept. Listing
// is "unrar lt" with its output captured against the engine's listing (which
// adds the parsing of every block); unpacking everything is the same unrar
// command run bare against the engine. Inputs are made in a temporary folder
// when the program starts (TARNWELL_BENCH_SMALL=1 for a tenth).
#include <QDir>
#include <QFileInfo>
#include <cstdio>

#include "BenchInputs.h"
#include "BenchSupport.h"
#include "engines/RarEngine.h"
#include "model/Run.h"

using namespace tarnwell;

namespace {

using bench::inputs;

struct RarInputs {
  QString many;
  QString big;
  qsizetype manyEntries = 0;
  qsizetype bigEntries = 0;
};

RarInputs& rars() {
  static RarInputs made;
  return made;
}

const RarEngine& engine() {
  return bench::engine<RarEngine>();
}

QString unrar() {
  return engine().tools().unrar.value_or(QString());
}

ArchiveRef refTo(const QString& path) {
  return bench::refTo(path, ArchiveFormat::rar);
}

// Unpacks `archive` with bsdtar into a new folder and packs everything in it
// with rar; returns false when a tool failed.
bool repack(const QString& archive, const QString& rarPath, const QString& method) {
  const QString folder = inputs().freshFolder();
  auto out = Run::run(QStringLiteral("/usr/bin/bsdtar"),
                      {QStringLiteral("-xf"), archive, QStringLiteral("-C"), folder}, std::nullopt,
                      Run::Sink::discard());
  if (out.status != 0) {
    std::fprintf(stderr, "bsdtar: %s\n", qPrintable(out.err));
    return false;
  }
  QStringList args = {QStringLiteral("a"), QStringLiteral("-idq"), method, QStringLiteral("--"), rarPath};
  for (const QString& name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
    args << QStringLiteral("./") + name;
  out = Run::run(*engine().tools().rar, args, folder, Run::Sink::discard());
  bench::removeFolder(folder);
  if (out.status != 0) std::fprintf(stderr, "rar: %s\n", qPrintable(out.err));
  return out.status == 0;
}

void runBare(benchmark::State& state, const QStringList& args, const Run::Sink& sink) {
  bench::runBare(state, unrar(), args, sink);
}

void listBare(benchmark::State& state, const QString& archive) {
  for (auto _ : state)
    runBare(state,
            {QStringLiteral("lt"), QStringLiteral("-c-"), QStringLiteral("-scf"), QStringLiteral("-p-"),
             QStringLiteral("--"), archive},
            Run::Sink::capture());
}

void listEngine(benchmark::State& state, const QString& archive, qsizetype expected) {
  bench::listWith(state, engine(), refTo(archive), size_t(expected));
}

void extractBare(benchmark::State& state, const QString& archive) {
  bench::eachInFreshFolder(state, [&](const QString& out) {
    runBare(state,
            {QStringLiteral("x"), QStringLiteral("-o+"), QStringLiteral("-y"), QStringLiteral("-idq"),
             QStringLiteral("-c-"), QStringLiteral("-scfl"), QStringLiteral("-p-"), QStringLiteral("--"),
             archive, out + QLatin1Char('/')},
            Run::Sink::capture());
  });
}

void extractEngine(benchmark::State& state, const QString& archive) {
  bench::extractWith(state, engine(), refTo(archive));
}

void BM_ListManyBare(benchmark::State& state) {
  listBare(state, rars().many);
}
void BM_ListManyEngine(benchmark::State& state) {
  listEngine(state, rars().many, rars().manyEntries);
}
void BM_ExtractManyBare(benchmark::State& state) {
  extractBare(state, rars().many);
}
void BM_ExtractManyEngine(benchmark::State& state) {
  extractEngine(state, rars().many);
}
void BM_ListBigBare(benchmark::State& state) {
  listBare(state, rars().big);
}
void BM_ListBigEngine(benchmark::State& state) {
  listEngine(state, rars().big, rars().bigEntries);
}
void BM_ExtractBigBare(benchmark::State& state) {
  extractBare(state, rars().big);
}
void BM_ExtractBigEngine(benchmark::State& state) {
  extractEngine(state, rars().big);
}

BENCHMARK(BM_ListManyBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ListManyEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ExtractManyBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractManyEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ListBigBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ListBigEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ExtractBigBare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_ExtractBigEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (!engine().tools().rar || !engine().tools().unrar) {
    std::fprintf(stderr, "RARLAB's rar and unrar are needed to make and read the inputs.\n");
    return 1;
  }
  if (!bench::makeInputs(true)) return 1;
  rars().many = inputs().dir->filePath(QStringLiteral("many.rar"));
  rars().big = inputs().dir->filePath(QStringLiteral("big.rar"));
  std::printf("Packing them again with rar …\n");
  std::fflush(stdout);
  if (!repack(inputs().zip, rars().many, QStringLiteral("-m0")) ||
      !repack(inputs().tgz, rars().big, QStringLiteral("-m1"))) {
    std::fprintf(stderr, "Could not make the RAR inputs.\n");
    return 1;
  }
  // Every file and every folder is an entry of its own.
  rars().manyEntries = bench::zipEntryCount() + (bench::zipEntryCount() + 999) / 1000;
  rars().bigEntries = bench::tarGzBytes() / bench::tarFileBytes + 1;

  return bench::runAndCompare(
      argc, argv,
      {
          {"List 200,000 RAR entries, engine against unrar lt", "BM_ListManyBare/iterations:3/real_time",
           "BM_ListManyEngine/iterations:3/real_time"},
          {"Unpack 200,000 RAR entries, engine against unrar x", "BM_ExtractManyBare/iterations:2/real_time",
           "BM_ExtractManyEngine/iterations:2/real_time"},
          {"List the 1 GiB RAR, engine against unrar lt", "BM_ListBigBare/iterations:5/real_time",
           "BM_ListBigEngine/iterations:5/real_time"},
          {"Unpack the 1 GiB RAR, engine against unrar x", "BM_ExtractBigBare/iterations:2/real_time",
           "BM_ExtractBigEngine/iterations:2/real_time"},
      });
}
