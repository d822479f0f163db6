// session-bench ARCHIVE [DESTINATION]
//
// Opens the archive through an archive session (the reader the settings
// choose, falling back on the other able readers), lists it into a folder
// index and, given a destination folder, unpacks everything into it. Prints
// the number of entries and the seconds each step took, one "name value"
// pair a line, for bench/session-bench.sh. On failure prints the error's text
// and exits with status 1 (2 for wrong arguments).
//
// The user's settings are read but never written: the program works on a
// private copy in which trying other readers is on and files are read one
// by one (no whole-archive unpacking while listing).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <cstdio>
#include <exception>
#include <memory>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "session/ArchiveSession.h"

using namespace tarnwell;

namespace {

void print(const char* name, double value) {
  std::printf("%s %.3f\n", name, value);
}

int fail(const QString& text) {
  std::fprintf(stderr, "session-bench: %s\n", text.toUtf8().constData());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.isEmpty() || args.size() > 2) {
    std::fprintf(stderr, "usage: session-bench ARCHIVE [DESTINATION]\n");
    return 2;
  }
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
  copy->set(values);  // one write
  Prefs::useStore(copy);

  try {
    Job job;
    QElapsedTimer timer;
    timer.start();
    ArchiveSession session(archive);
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
    session.close();
  } catch (const ArchiveError& e) {
    return fail(e.description());
  } catch (const FileSystemError& e) {
    return fail(e.description());
  } catch (const std::exception& e) {
    return fail(QString::fromUtf8(e.what()));
  }
  return 0;
}
