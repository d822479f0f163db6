// WindowBench: the archive window on a large generated ZIP, on the offscreen
// display. Not a Google Benchmark program: it prints medians of a few runs.
//
// (a) open: ArchiveWindowController::open until the top folder's rows are in
//     the model and one picture of the window was taken, against making an
//     ArchiveSession and listing the same file with the same reader
//     (at most 1.15 times as long);
// (b) sort: in the folder of 100,000 entries, a header click until the rows
//     are in order, for each column and direction (each under one listing);
// (c) data(): nanoseconds per call over every cell of that folder.
//
// The user's settings are copied, never written: the program points
// XDG_CONFIG_HOME at a private folder first (the window keeps its frame and
// columns there). Exits 1 when a figure is beyond its limit.
#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHeaderView>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMainWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "BenchInputs.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"
#include "platform/Utf8Locale.h"
#include "session/ArchiveSession.h"
#include "session/JobQueue.h"
#include "window/Alert.h"
#include "window/ArchiveTableModel.h"
#include "window/ArchiveTableView.h"
#include "window/ArchiveWindowController.h"

using namespace tarnwell;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double msSince(const QElapsedTimer& timer) {
  return double(timer.nsecsElapsed()) / 1e6;
}

void closeEverything() {
  const QList<ArchiveWindowController*> list = ArchiveWindowController::openWindows();
  for (ArchiveWindowController* c : list) delete c;
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  JobQueue::waitAll(QDeadlineTimer(60000));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The settings the program runs with: the user's, with trying other readers
// on, files read one by one and work folders removed on close.
bool useSettingsCopy(const QString& folder) {
  QJsonObject values;
  QFile user(UserDefaults::folder() + '/' + UserDefaults::standardDomainName() + QStringLiteral(".json"));
  if (user.open(QIODevice::ReadOnly)) values = QJsonDocument::fromJson(user.readAll()).object();
  values.insert(QStringLiteral("tryOtherTools"), true);
  values.insert(QStringLiteral("memoryMode"), Prefs::rawValue(Prefs::MemoryMode::perFile));
  values.insert(QStringLiteral("cleanTempOnClose"), true);
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(folder));
  QDir().mkpath(UserDefaults::folder());
  QFile copy(UserDefaults::folder() + '/' + UserDefaults::standardDomainName() + QStringLiteral(".json"));
  if (!copy.open(QIODevice::WriteOnly)) return false;
  copy.write(QJsonDocument(values).toJson());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  useUtf8Ctype();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QTemporaryDir work(QDir::tempPath() + QStringLiteral("/tarnwell-window-bench-XXXXXX"));
  if (!work.isValid() || !useSettingsCopy(work.filePath(QStringLiteral("config")))) {
    std::fprintf(stderr, "WindowBench: cannot make its private folder\n");
    return 1;
  }
  QApplication app(argc, argv);
  Alert::setAnswerer([](const AlertSpec& alertSpec) {
    std::fprintf(stderr, "alert: %s — %s\n", qPrintable(alertSpec.message),
                 qPrintable(alertSpec.informative));
    return -1;
  });

  const int entries = bench::windowEntryCount();
  const QString zip = work.filePath(QStringLiteral("window-bench.zip"));
  std::printf("Making %s (%d entries) …\n", qPrintable(zip), entries);
  std::fflush(stdout);
  if (!bench::writeWindowBenchZip(zip, entries)) {
    std::fprintf(stderr, "WindowBench: could not write the input\n");
    return 1;
  }

  // (a) Opening.
  const int runs = bench::smallRun() ? 7 : 5;
  std::vector<double> sessionMs, windowMs;
  QString reader;
  for (int run = -1; run < runs; ++run) {  // run -1 warms the caches, untimed
    {
      QElapsedTimer timer;
      timer.start();
      ArchiveSession session(zip);
      Job job;
      session.load(job);
      const double ms = msSince(timer);
      if (session.listedBy()) reader = session.listedBy()->info().name;
      if (run >= 0) sessionMs.push_back(ms);
    }
    {
      QElapsedTimer timer;
      timer.start();
      ArchiveWindowController::open(zip);
      if (ArchiveWindowController::openWindows().isEmpty()) {
        std::fprintf(stderr, "WindowBench: no window opened\n");
        return 1;
      }
      ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
      while (!(c->isIdle() && c->model()->rowCount() > 0))
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      const QPixmap picture = c->window()->grab();
      const double ms = msSince(timer);
      if (picture.isNull()) std::fprintf(stderr, "WindowBench: empty picture\n");
      if (run >= 0) windowMs.push_back(ms);
      if (run < runs - 1) closeEverything();
    }
  }
  const double listing = median(sessionMs);
  const double opening = median(windowMs);
  const double ratio = opening / listing;
  std::printf(
      "open: session construct + load (%s) %.1f ms, window open to rows and picture %.1f ms, ratio %.2f "
      "(at most 1.15) %s\n",
      qPrintable(reader), listing, opening, ratio, ratio <= 1.15 ? "OK" : "TOO SLOW");

  // (b) Sorting the big folder.
  ArchiveWindowController* c = ArchiveWindowController::openWindows().last();
  ArchiveTableModel* model = c->model();
  QElapsedTimer enter;
  enter.start();
  c->showFolder(QStringLiteral("big"), true);
  QCoreApplication::processEvents();
  std::printf("enter the folder of %d entries (names ranked once): %.1f ms\n", model->rowCount(),
              msSince(enter));
  bool sortsOK = true;
  static const char* const names[] = {"name", "size", "packed", "ratio", "modified", "kind"};
  const std::vector<int> columns{1, 2, 3, 4, 5, 0};
  for (int column : columns) {
    for (Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
      if (column == 0 && order == Qt::AscendingOrder) {
        // From name descending, so that the click changes the order.
        c->table()->sortByColumn(0, Qt::DescendingOrder);
        QCoreApplication::processEvents();
      }
      std::vector<double> times;
      for (int i = 0; i < 3; ++i) {
        c->table()->sortByColumn(column == 0 ? 1 : 0, Qt::AscendingOrder);  // away, untimed
        QCoreApplication::processEvents();
        QElapsedTimer timer;
        timer.start();
        c->table()->sortByColumn(column, order);
        QCoreApplication::processEvents();
        times.push_back(msSince(timer));
      }
      const double ms = median(times);
      const bool ok = ms < listing;
      sortsOK = sortsOK && ok;
      std::printf("sort by %-8s %-10s %7.1f ms (under one listing, %.1f ms) %s\n", names[column],
                  order == Qt::AscendingOrder ? "ascending" : "descending", ms, listing,
                  ok ? "OK" : "TOO SLOW");
    }
  }

  // (c) data() over every cell of the folder, and per column.
  const int rows = model->rowCount();
  double firstPass = 0;
  const auto timeCells = [&](int firstColumn, int lastColumn) {
    double ns = 0;
    for (int pass = 0; pass < 2; ++pass) {  // the second pass is reported, the first kept
      if (pass == 1) firstPass = ns;
      qint64 characters = 0;
      QElapsedTimer timer;
      timer.start();
      for (int row = 0; row < rows; ++row)
        for (int column = firstColumn; column <= lastColumn; ++column)
          characters += model->data(model->index(row, column), Qt::DisplayRole).toString().size();
      ns = double(timer.nsecsElapsed()) / (double(rows) * (lastColumn - firstColumn + 1));
      if (characters == 0 && firstColumn != ArchiveTableModel::ratioColumn)
        std::fprintf(stderr, "WindowBench: no cell text\n");
    }
    return ns;
  };
  const double allCells = timeCells(0, ArchiveTableModel::columns - 1);
  std::printf(
      "data(): %.0f ns per call over %d cells (%.0f ns the first time, while the texts are made); "
      "per column, once per row (",
      allCells, rows * int(ArchiveTableModel::columns), firstPass);
  for (int column = 0; column < ArchiveTableModel::columns; ++column)
    std::printf("%s%s %.0f", column ? ", " : "", names[column], timeCells(column, column));
  std::printf(")\n");
  std::fflush(stdout);

  closeEverything();
  return ratio <= 1.15 && sortsOK ? 0 : 1;
}
