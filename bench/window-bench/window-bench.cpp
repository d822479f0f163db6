// window-bench ARCHIVE
//
// The archive window's commands on one archive, on the offscreen display,
// against the same work without a window. One run, alternating the two
// sides, medians of 3:
//
// (a) Extract All through the window (the folder question answered, the
//     command until finishExtractWhole has run) against
//     ArchiveSession::extract of the same listed archive: at most 1.1 times
//     as long;
// (b) dragging out the archive's last file (the drag data's uri-list asked
//     for) against bsdtar -xOf ARCHIVE ENTRY: at most 1.5 times as long;
//     the drag-out folder then holds that one file, and nothing else was
//     written in the work folders.
//
// The user's settings are copied, never written (files read one by one,
// other readers tried, work folders removed on close); the desktop is a
// recording stand-in, so nothing is shown or started. Prints one line per
// figure and exits 1 when a goal is missed or a step failed.
#include <unistd.h>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "RecordingDesktop.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "session/ArchiveSession.h"
#include "session/JobQueue.h"
#include "window/Alert.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveWindowController.h"
#include "window/Choosers.h"
#include "window/EntryMimeData.h"

using namespace tarnwell;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double secondsSince(const QElapsedTimer& timer) {
  return double(timer.nsecsElapsed()) / 1e9;
}

int fail(const char* text) {
  std::fprintf(stderr, "window-bench: %s\n", text);
  return 1;
}

// The settings the program runs with: the user's, with trying other readers
// on, files read one by one, work folders removed on close and the result
// of Extract All "shown" (recorded), which marks its end.
bool useSettingsCopy(const QString& folder) {
  QJsonObject values;
  QFile user(UserDefaults::folder() + '/' + UserDefaults::standardDomainName() + QStringLiteral(".json"));
  if (user.open(QIODevice::ReadOnly)) values = QJsonDocument::fromJson(user.readAll()).object();
  values.insert(QStringLiteral("tryOtherTools"), true);
  values.insert(QStringLiteral("memoryMode"), Prefs::rawValue(Prefs::MemoryMode::perFile));
  values.insert(QStringLiteral("cleanTempOnClose"), true);
  values.insert(QStringLiteral("revealAfterExtract"), true);
  values.insert(QStringLiteral("extractFolder"), Prefs::rawValue(Prefs::ExtractFolder::whenNeeded));
  values.insert(QStringLiteral("minFreeDiskGB"), 0);
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
  QDir().mkpath(UserDefaults::folder());
  QFile copy(UserDefaults::folder() + '/' + UserDefaults::standardDomainName() + QStringLiteral(".json"));
  if (!copy.open(QIODevice::WriteOnly)) return false;
  copy.write(QJsonDocument(values).toJson());
  return true;
}

// Runs the event loop until `done`, looking every 10 ms; the main thread
// sleeps in between, as it does in the application.
bool waitUntil(const std::function<bool()>& done, int ms = 600000) {
  if (done()) return true;
  QDeadlineTimer deadline(ms);
  QEventLoop loop;
  QTimer poll;
  poll.setInterval(10);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done() || deadline.hasExpired()) loop.quit();
  });
  poll.start();
  loop.exec();
  return done();
}

// Removes a folder of unpacked files and lets the disk write it all out, so
// that the next timing does not pay for it.
void removeAndSettle(const QString& folder) {
  QDir(folder).removeRecursively();
  ::sync();
}

QStringList itemsBelow(const QString& folder) {
  QStringList items;
  QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) items << QDir(folder).relativeFilePath(it.next());
  items.sort();
  return items;
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tarnwell-window-bench-XXXXXX"));
  if (!work.isValid() || !useSettingsCopy(work.filePath(QStringLiteral("config"))))
    return fail("cannot make its private folder");
  QApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: window-bench ARCHIVE\n");
    return 2;
  }
  const QString archive = QFileInfo(args[0]).absoluteFilePath();
  Alert::setAnswerer([](const AlertSpec& alertSpec) {
    std::fprintf(stderr, "alert: %s — %s\n", qPrintable(alertSpec.message),
                 qPrintable(alertSpec.informative));
    return -1;
  });
  test::RecordingDesktop::Installed desktop;

  // The window, listed once (not timed).
  ArchiveWindowController::open(archive);
  if (ArchiveWindowController::openWindows().isEmpty()) return fail("no window opened");
  ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
  c->setWatching(false);
  if (!waitUntil([c] { return c->isIdle(); }) || !c->topSession().listedBy())
    return fail("the archive was not listed");
  const std::shared_ptr<const FolderIndex> index = c->topSession().index();
  std::optional<ArchiveEntry> last;
  for (auto it = index->all().rbegin(); it != index->all().rend() && !last; ++it)
    if (!it->isDirectory && !it->isSymlink) last = *it;
  if (!last) return fail("the archive holds no file");
  std::printf("archive %s: %lld entries, read with %s\n", qPrintable(QFileInfo(archive).fileName()),
              static_cast<long long>(index->all().size()),
              qPrintable(c->topSession().listedBy()->info().name));

  // A session of its own for the comparison, listed once.
  ArchiveSession session(archive);
  {
    Job job;
    session.load(job);
  }

  constexpr int runs = 3;
  std::vector<double> windowExtract, sessionExtract, dragOut, bsdtar;
  bool dragOK = true;
  for (int run = 0; run < runs; ++run) {
    // (a) Extract All.
    const QString viaSession = work.filePath(QStringLiteral("session-%1").arg(run));
    const QString viaWindow = work.filePath(QStringLiteral("window-%1").arg(run));
    QDir().mkpath(viaSession);
    QDir().mkpath(viaWindow);
    const auto extractBySession = [&] {
      QElapsedTimer timer;
      timer.start();
      Job job;
      session.extract(std::nullopt, viaSession, job);
      sessionExtract.push_back(secondsSince(timer));
    };
    const auto extractByWindow = [&] {
      choosers::setFolderAnswerer(
          [&](const QString&, const QString&) { return std::optional<QString>(viaWindow); });
      const qsizetype shown = desktop->revealed.size();
      QElapsedTimer timer;
      timer.start();
      c->runCommand(WindowCommand::extractAll);
      waitUntil([&] { return desktop->revealed.size() > shown; });
      windowExtract.push_back(secondsSince(timer));
    };
    ::sync();
    if (run % 2) {
      extractByWindow();
      removeAndSettle(viaWindow);
      extractBySession();
    } else {
      extractBySession();
      removeAndSettle(viaSession);
      extractByWindow();
    }
    removeAndSettle(viaSession);
    removeAndSettle(viaWindow);

    // (b) Dragging out the last file.
    const auto dragByWindow = [&] {
      c->topSession().dropCaches();  // no copy kept from the run before
      const QStringList workBefore = itemsBelow(tempRoot());
      std::unique_ptr<EntryMimeData> data(c->dragData({*last}));
      QElapsedTimer timer;
      timer.start();
      const QList<QUrl> urls = data->urls();
      dragOut.push_back(secondsSince(timer));
      if (urls.size() != 1) {
        dragOK = false;
        return;
      }
      const QString copy = urls[0].toLocalFile();
      const QString folder = QFileInfo(copy).absolutePath();
      if (itemsBelow(folder) != QStringList{last->name()}) dragOK = false;
      // Everything new in the work folders is that folder and that file.
      QStringList added;
      for (const QString& item : itemsBelow(tempRoot()))
        if (!workBefore.contains(item)) added << item;
      const QString relative = QDir(tempRoot()).relativeFilePath(folder);
      if (added != QStringList{relative, relative + '/' + last->name()}) {
        std::fprintf(stderr, "window-bench: written besides the copy: %s\n", qPrintable(added.join(", ")));
        dragOK = false;
      }
      QDir(folder).removeRecursively();
    };
    const auto dragByBsdtar = [&] {
      QProcess tool;
      tool.setStandardOutputFile(QProcess::nullDevice());
      QElapsedTimer timer;
      timer.start();
      tool.start(QStringLiteral("bsdtar"),
                 {QStringLiteral("-xOf"), archive, QStringLiteral("--"), last->path});
      tool.waitForFinished(-1);
      bsdtar.push_back(secondsSince(timer));
      if (tool.exitCode() != 0) dragOK = false;
    };
    if (run % 2) {
      dragByWindow();
      dragByBsdtar();
    } else {
      dragByBsdtar();
      dragByWindow();
    }
  }

  const double extractRatio = median(windowExtract) / median(sessionExtract);
  const double dragRatio = median(dragOut) / median(bsdtar);
  std::printf("extract all: window %.3f s, session %.3f s, ratio %.2f (at most 1.10) %s\n",
              median(windowExtract), median(sessionExtract), extractRatio,
              extractRatio <= 1.10 ? "OK" : "TOO SLOW");
  std::printf("drag out %s: window %.3f s, bsdtar -xOf %.3f s, ratio %.2f (at most 1.50) %s%s\n",
              qPrintable(last->path), median(dragOut), median(bsdtar), dragRatio,
              dragRatio <= 1.50 ? "OK" : "TOO SLOW", dragOK ? "" : ", WRONG RESULT");
  std::fflush(stdout);

  delete c;
  session.close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  JobQueue::waitAll(QDeadlineTimer(60000));
  choosers::setFolderAnswerer({});
  return extractRatio <= 1.10 && dragRatio <= 1.50 && dragOK ? 0 : 1;
}
