// Building the folder index of a listing grows linearly with the listing:
// one pass each for merging, adding implied folders and grouping.
#include <malloc.h>
#include <QDateTime>
#include <QList>
#include <map>

#include "BenchSupport.h"
#include "model/FolderIndex.h"

using namespace tarnwell;

namespace {

// A listing as an engine hands it over: nested folders (about 20 files
// each, up to seven levels deep), every other folder listed explicitly and
// the rest implied by the paths below them, sizes and packed sizes.
const QList<ArchiveEntry>& listing(qint64 count) {
  static std::map<qint64, QList<ArchiveEntry>> made;
  QList<ArchiveEntry>& entries = made[count];
  if (!entries.isEmpty()) return entries;
  entries.reserve(count + count / 20 + 1);
  const QDateTime when = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
  const auto folderPath = [](qint64 folder) {
    // The folder's number in base 8 gives its place in the tree.
    QString path = QStringLiteral("Project");
    QString digits = QString::number(folder, 8);
    for (QChar d : digits) path += QStringLiteral("/dir") + d;
    return path;
  };
  qint64 folder = -1;
  for (qint64 i = 0; i < count; ++i) {
    if (i % 20 == 0) {
      ++folder;
      if (folder % 2 == 0) {
        ArchiveEntry dir(folderPath(folder));
        dir.isDirectory = true;
        dir.modified = when;
        entries.append(dir);
      }
    }
    ArchiveEntry e(folderPath(folder) + QStringLiteral("/file%1.txt").arg(i));
    e.size = 1000 + i % 5000;
    e.packed = 400 + i % 2000;
    e.modified = when;
    entries.append(e);
  }
  return entries;
}

void BM_FolderIndexBuild(benchmark::State& state) {
  const QList<ArchiveEntry>& entries = listing(state.range(0));
  for (auto _ : state) {
    FolderIndex index(entries, false);
    benchmark::DoNotOptimize(index.fileCount());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["entries"] = double(entries.size());
}

BENCHMARK(BM_FolderIndexBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // An archive's index is built once per listing, into memory fresh from the
  // system. glibc would instead keep the freed blocks of the smaller index
  // for its next round (its mmap threshold grows up to 32 MiB) but always map
  // the larger index's blocks anew, so that only the larger size would pay
  // for fresh pages. A fixed threshold treats both sizes alike.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  bench::KeepingReporter reporter;
  if (!bench::runBenchmarks(argc, argv, reporter)) return 1;
  const bool linear =
      bench::reportRatio(reporter, "FolderIndex build", "BM_FolderIndexBuild/100000/real_time",
                         "BM_FolderIndexBuild/1000000/real_time", 12);
  return linear ? 0 : 1;
}
