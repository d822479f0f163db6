// session-bench ARCHIVE [DESTINATION]
// session-bench --open-and-unpack ARCHIVE DESTINATION
// session-bench --make-zip PATH [ENTRIES]
// session-bench --make-tgz PATH [FILES [MIB-PER-FILE]]
// session-bench --make-files-zip PATH [FILES [MIB-PER-FILE]]
// session-bench --change [--check] ARCHIVE delete NAME | rename FROM TO | add FILE
// session-bench --create [--check] [--level N] ARCHIVE ITEM…
// session-bench --test ARCHIVE
// session-bench --without-decompressors …   (any of the above but --make-*)
// session-bench --without-compressors …     (the same, before the rest)
//
// Opens the archive through an archive session (the reader the settings
// choose, falling back on the other able readers), lists it into a folder
// index and, given a destination folder, unpacks everything into it. With
// --open-and-unpack the two steps are one (ArchiveSession::openAndExtract,
// as "Unpack Here" does it). Prints the number of entries, the seconds each
// step took and the peak memory of this process and of the helpers and tools
// it ran (peakKB, childPeakKB), one "name value" pair a line, for
// bench/session-bench.sh. On failure prints the error's text and exits with
// status 1 (2 for wrong arguments).
//
// --without-decompressors hides the decompressing programs (igzip, pigz,
// xz, lbzip2, zstd) from the libarchive reader, which then decompresses on
// its own.
//
// --make-zip and --make-tgz write the generated inputs: a deflated ZIP of
// 200,000 files in 2,000 folders (the archive window's input) and a tar.gz
// of 512 files of 2 MiB of text-like data, gzip level 6; --make-files-zip
// the same files as a ZIP, deflated at level 6.
//
// --change opens the archive, makes the one change through the session
// (ArchiveSession::apply) with the check after the change off, or on with
// --check, and prints its seconds ("change").
//
// --create makes a new archive of the items (createArchive, the format by
// the archive's name, the writer the settings choose, level 6 unless given)
// with the check of a new archive off, or on with --check, and prints its
// seconds ("create"). --test opens and tests the archive (ArchiveSession::
// test, every reader in turn) and prints the seconds of the test ("test").
//
// --without-compressors leaves the compression of compressed TARs to
// libarchive's own one-thread filters.
//
// The user's settings are read but never written: the program works on a
// private copy in which trying other readers is on and files are read one
// by one (no whole-archive unpacking while listing).
#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>
#include <memory>

#include "BenchInputs.h"
#include "formats/streams/Decompressor.h"
#include "formats/streams/StreamCompressor.h"
#include "model/ArchiveError.h"
#include "model/EditOp.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

using namespace tarnwell;

namespace {

void print(const char* name, double value) {
  std::printf("%s %.3f\n", name, value);
}

int usage() {
  std::fprintf(stderr,
               "usage: session-bench ARCHIVE [DESTINATION]\n"
               "       session-bench --open-and-unpack ARCHIVE DESTINATION\n"
               "       session-bench --make-zip PATH [ENTRIES]\n"
               "       session-bench --make-tgz PATH [FILES [MIB-PER-FILE]]\n"
               "       session-bench --make-files-zip PATH [FILES [MIB-PER-FILE]]\n"
               "       session-bench --change [--check] ARCHIVE delete NAME | rename FROM TO | add FILE\n"
               "       session-bench --create [--check] [--level N] ARCHIVE ITEM...\n"
               "       session-bench --test ARCHIVE\n");
  return 2;
}

void printPeaks() {
  struct rusage self {};
  struct rusage children {};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  std::printf("peakKB %ld\nchildPeakKB %ld\n", self.ru_maxrss, children.ru_maxrss);
}

// A run that failed still tells what it took.
int fail(const QString& text) {
  printPeaks();
  std::fprintf(stderr, "session-bench: %s\n", text.toUtf8().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (args.isEmpty()) return usage();

  if (args[0] == QLatin1String("--make-zip") || args[0] == QLatin1String("--make-tgz") ||
      args[0] == QLatin1String("--make-files-zip")) {
    if (args.size() < 2) return usage();
    const QString path = QFileInfo(args[1]).absoluteFilePath();
    bool made = false;
    if (args[0] == QLatin1String("--make-zip")) {
      const int entries = args.size() > 2 ? args[2].toInt() : 200000;
      made = entries > 0 && bench::writeWindowBenchZip(path, entries);
    } else {
      const int files = args.size() > 2 ? args[2].toInt() : 512;
      const qint64 mib = args.size() > 3 ? args[3].toLongLong() : 2;
      made = files > 0 && mib > 0 &&
             (args[0] == QLatin1String("--make-tgz") ? bench::writeFilesTarGz(path, files, mib << 20, 6)
                                                     : bench::writeFilesZip(path, files, mib << 20, 6));
    }
    return made ? 0 : fail(QStringLiteral("could not write ") + path);
  }

  for (;;) {
    if (args[0] == QLatin1String("--without-decompressors")) {
      DecompressorTools::setPlaces(Run::ToolPlaces{});
    } else if (args[0] == QLatin1String("--without-compressors")) {
      CompressorTools::setPlaces(Run::ToolPlaces{}, false);
    } else {
      break;
    }
    args.removeFirst();
    if (args.isEmpty()) return usage();
  }

  // --create [--check] [--level N] ARCHIVE ITEM…
  std::optional<QStringList> items;
  int level = 6;
  bool test = false;
  bool checkNew = false;
  if (args[0] == QLatin1String("--create")) {
    args.removeFirst();
    for (;;) {
      if (!args.isEmpty() && args[0] == QLatin1String("--check")) {
        checkNew = true;
        args.removeFirst();
      } else if (args.size() > 1 && args[0] == QLatin1String("--level")) {
        level = args[1].toInt();
        args = args.mid(2);
      } else {
        break;
      }
    }
    if (args.size() < 2) return usage();
    items.emplace();
    for (const QString& item : args.mid(1)) items->append(QFileInfo(item).absoluteFilePath());
    args = args.mid(0, 1);
  } else if (args[0] == QLatin1String("--test")) {
    test = true;
    args.removeFirst();
    if (args.size() != 1) return usage();
  }

  std::optional<EditOp> change;
  bool check = false;
  if (args[0] == QLatin1String("--change")) {
    args.removeFirst();
    if (!args.isEmpty() && args[0] == QLatin1String("--check")) {
      check = true;
      args.removeFirst();
    }
    if (args.size() == 3 && args[1] == QLatin1String("delete"))
      change = EditOp::remove({args[2]});
    else if (args.size() == 4 && args[1] == QLatin1String("rename"))
      change = EditOp::rename(args[2], args[3]);
    else if (args.size() == 3 && args[1] == QLatin1String("add"))
      change = EditOp::add({QFileInfo(args[2]).absoluteFilePath()}, QString());
    else
      return usage();
    args = args.mid(0, 1);
  }

  const bool inOneGo = args[0] == QLatin1String("--open-and-unpack");
  if (inOneGo) args.removeFirst();
  if (args.isEmpty() || args.size() > 2 || (inOneGo && args.size() != 2)) return usage();
  const QString archive = QFileInfo(args[0]).absoluteFilePath();
  const QString destination = args.size() > 1 ? QFileInfo(args[1]).absoluteFilePath() : QString();

  // A private copy of the user's settings.
  QTemporaryDir settingsFolder;
  if (!settingsFolder.isValid()) return fail(QStringLiteral("cannot make a folder for the settings copy"));
  auto copy = std::make_shared<UserDefaults>(settingsFolder.filePath(QStringLiteral("settings.json")));
  QJsonObject values = UserDefaults::standard()->dictionary();
  values.insert(QStringLiteral("tryOtherTools"), true);
  values.insert(QStringLiteral("memoryMode"), Prefs::rawValue(Prefs::MemoryMode::perFile));
  values.insert(QStringLiteral("cleanTempOnClose"), true);
  values.insert(QStringLiteral("verifyAfterEdit"), check);
  values.insert(QStringLiteral("verifyAfterCompress"), checkNew);
  values.insert(QStringLiteral("keepBackup"), false);
  copy->set(values);  // one write
  Prefs::useStore(copy);

  try {
    Job job;
    QElapsedTimer timer;
    timer.start();
    if (items) {
      const std::optional<ArchiveFormat> format = ArchiveFormat::byName(archive);
      if (!format) return fail(QStringLiteral("no format is named by ") + archive);
      CreateOptions options;
      options.level = level;
      createArchive(archive, *format, *items, nullptr, options, job);
      print("create", double(timer.nsecsElapsed()) / 1e9);
      printPeaks();
      return 0;
    }
    ArchiveSession session(archive);
    if (test) {
      session.load(job);
      timer.restart();
      session.test(job);
      print("test", double(timer.nsecsElapsed()) / 1e9);
    } else if (change) {
      session.load(job);
      timer.restart();
      session.apply({*change}, job);
      print("change", double(timer.nsecsElapsed()) / 1e9);
    } else if (inOneGo) {
      QDir().mkpath(destination);
      const QStringList placed = session.openAndExtract(destination, job);
      print("openAndUnpack", double(timer.nsecsElapsed()) / 1e9);
      std::printf("entries %lld\n", static_cast<long long>(session.index()->all().size()));
      std::printf("placed %lld\n", static_cast<long long>(placed.size()));
    } else {
      session.load(job);
      const double listed = double(timer.nsecsElapsed()) / 1e9;
      const auto index = session.index();
      std::printf("entries %lld\n", static_cast<long long>(index->all().size()));
      std::printf("listedBy %s\n",
                  session.listedBy() ? session.listedBy()->info().name.toUtf8().constData() : "-");
      print("list", listed);
      if (!destination.isEmpty()) {
        QDir().mkpath(destination);
        timer.restart();
        const QStringList placed = session.extract(std::nullopt, destination, job);
        print("extract", double(timer.nsecsElapsed()) / 1e9);
        std::printf("placed %lld\n", static_cast<long long>(placed.size()));
      }
    }
    session.close();
  } catch (const ArchiveError& e) {
    return fail(e.description());
  } catch (const FileSystemError& e) {
    return fail(e.description());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  printPeaks();
  return 0;
}
