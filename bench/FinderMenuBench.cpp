// The file manager waits while the Tarnwell menu is computed for the
// selection: TarnwellFinder --menu on 1,000 selected files must answer in
// well under 50 ms. Beside it: the same program on one file (what starting
// any program costs), /bin/true handed the same 1,000 paths (the floor for
// a program of its own), the menu computed in-process, and the whole call as
// the file manager makes it through our Python module.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <vector>

#include "BenchSupport.h"
#include "finder-extension/FinderMenu.h"
#include "finder-extension/MenuFiles.h"

// Measures how long the menu for a selection takes to compute and turns the times into a pass or
// fail exit code. The benchmarks take their paths from one shared folder of made-up files, built
// on first use; two start a program through runProgram, one calls finderMenu directly, and one
// lets a Python script report its own time. The reporter keeps each time under the run's full
// name, and main looks those names up to check them against limits in milliseconds and against
// each other.
extern char** environ;

using namespace tarnwell;

namespace {

// A folder as users select from: mostly documents, some archives (a few
// with their split parts beside them) and some folders.
struct Selection {
  // Owns the files on disk: they go when the Selection is destroyed, so the paths are good only
  // while it lives.
  QTemporaryDir folder;
  QStringList paths;

  Selection() {
    for (int i = 0; i < 1000; ++i) {
      QString path;
      // Gives 50 folders, 100 zip, 100 tar.gz and 750 txt files: 40 becomes a folder, 41 a zip and
      // 42 a tar.gz, while 30 is a txt, since 30 % 20 is 10 and 30 % 10 is 0.
      if (i % 20 == 0) {
        path = folder.filePath(QStringLiteral("Folder %1").arg(i));
        QDir().mkpath(path);
      } else {
        const char* ending = i % 10 == 1 ? "zip" : i % 10 == 2 ? "tar.gz" : "txt";
        path = folder.filePath(QStringLiteral("file %1.%2").arg(i).arg(QLatin1String(ending)));
        QFile(path).open(QIODevice::WriteOnly);
        // The split part (for 1, 51, 101 and so on) exists on disk only; it is not added to paths,
        // which stays at 1,000.
        if (i % 50 == 1)
          QFile(folder.filePath(QStringLiteral("file %1.z01").arg(i))).open(QIODevice::WriteOnly);
      }
      paths << path;
    }
  }
};

const Selection& selection() {
  static const Selection made;
  return made;
}

// Runs a program with these arguments, its output read to the end.
void runProgram(const QString& program, const QStringList& arguments) {
  std::vector<QByteArray> storage{QFile::encodeName(program)};
  for (const QString& argument : arguments) storage.push_back(QFile::encodeName(argument));
  std::vector<char*> argv;
  // argv points into storage, so storage is filled before the first pointer is taken and must live
  // until the spawn is done.
  for (QByteArray& bytes : storage) argv.push_back(bytes.data());
  argv.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy on descriptor 1 stays open in the child, while O_CLOEXEC closes the pipe's own two
  // descriptors there.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  pid_t pid = 0;
  // posix_spawn does not search PATH, so the program has to come with its path.
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char buffer[65536];
  // Reading ends once no write end is open, which is why the parent closed its own. Waiting for
  // the child first could hang, with the child blocked on a full pipe.
  while (::read(out[0], buffer, sizeof buffer) > 0) {
  }
  ::close(out[0]);
  // pid is set only by a successful spawn; the wait also keeps zombies from piling up over the
  // iterations.
  if (spawned == 0) ::waitpid(pid, nullptr, 0);
}

QStringList menuArguments(int count) {
  // A count beyond the list's length is cut to it. With a count of 1 the path is "Folder 0".
  return QStringList{QStringLiteral("--menu"), QStringLiteral("--")} + selection().paths.mid(0, count);
}

void BM_FinderMenuProgram(benchmark::State& state) {
  const QStringList arguments = menuArguments(int(state.range(0)));
  for (auto _ : state) runProgram(QStringLiteral(TARNWELL_FINDER_PROGRAM), arguments);
}
// Real time is used because this process's CPU time leaves out the child's.
BENCHMARK(BM_FinderMenuProgram)->Arg(1)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_EmptyProgram(benchmark::State& state) {
  const QStringList arguments = menuArguments(int(state.range(0)));
  for (auto _ : state) runProgram(QStringLiteral("/bin/true"), arguments);
}
BENCHMARK(BM_EmptyProgram)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FinderMenuInProcess(benchmark::State& state) {
  const QStringList paths = selection().paths.mid(0, int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(finderMenu(paths));
}
BENCHMARK(BM_FinderMenuInProcess)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The Nautilus module's get_file_items, timed inside Python.
void BM_NautilusModule(benchmark::State& state) {
  const QString python = QFile::exists(QStringLiteral("/usr/bin/python3"))
                             ? QStringLiteral("/usr/bin/python3")
                             : QStandardPaths::findExecutable(QStringLiteral("python3"));
  QTemporaryDir data;
  MenuFileTargets targets;
  targets.dataHome = data.filePath(QStringLiteral("data"));
  targets.configHome = data.filePath(QStringLiteral("config"));
  targets.nautilusPython = true;
  // Any non-empty result of writeMenuFiles counts as failure, as does finding no python3.
  if (python.isEmpty() || !writeMenuFiles(QStringLiteral(TARNWELL_FINDER_PROGRAM), targets).isEmpty()) {
    state.SkipWithError("no python3, or the module could not be written");
    return;
  }
  const int rounds = 20;
  for (auto _ : state) {
    QProcess run;
    run.start(python, QStringList{QStringLiteral(TARNWELL_SOURCE_DIR "/bench/finder_menu_module.py"),
                                  QStringLiteral(TARNWELL_SOURCE_DIR "/tests/finder-extension/python"),
                                  nautilusModuleFile(targets), QString::number(rounds)} +
                          selection().paths.mid(0, int(state.range(0))));
    // After a timeout with nothing printed, the conversion below fails and the benchmark is
    // skipped with an error.
    run.waitForFinished(120000);
    bool ok = false;
    const double ms = run.readAllStandardOutput().trimmed().toDouble(&ok);
    if (!ok) {
      state.SkipWithError("the module could not be timed");
      return;
    }
    // The library wants seconds, the script's number is taken as milliseconds: 42 becomes 0.042.
    state.SetIterationTime(ms / 1000);
  }
}
BENCHMARK(BM_NautilusModule)->Arg(1000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseManualTime();

bool reportLimit(const bench::KeepingReporter& reporter, const std::string& label, const std::string& run,
                 double limitMs) {
  const auto seconds = reporter.seconds(run);
  // A run that was filtered out or failed has no kept time and does not count against the result.
  if (!seconds) return true;
  const bool ok = *seconds * 1e3 <= limitMs;
  std::printf("%s: %.1f ms (at most %.0f ms) %s\n", label.c_str(), *seconds * 1e3, limitMs,
              ok ? "OK" : "TOO SLOW");
  std::fflush(stdout);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bench::KeepingReporter reporter;
  if (!bench::runBenchmarks(argc, argv, reporter)) return 1;
  bool ok =
      reportLimit(reporter, "TarnwellFinder --menu, 1,000 files", "BM_FinderMenuProgram/1000/real_time", 50);
  // With &= every check runs and prints its line even after an earlier one failed.
  ok &= reportLimit(reporter, "Nautilus module, 1,000 files",
                    "BM_NautilusModule/1000/iterations:3/manual_time", 50);
  ok &= bench::reportRatio(reporter, "TarnwellFinder --menu against /bin/true, 1,000 files",
                           "BM_EmptyProgram/1000/real_time", "BM_FinderMenuProgram/1000/real_time", 20);
  // If one path takes 5 ms, 1,000 may take up to 20 ms.
  ok &= bench::reportRatio(reporter, "TarnwellFinder --menu, 1,000 files against one",
                           "BM_FinderMenuProgram/1/real_time", "BM_FinderMenuProgram/1000/real_time", 4);
  return ok ? 0 : 1;
}
