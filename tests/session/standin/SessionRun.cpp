// A stand-in for the program in the tests that kill the program in the
// middle of a run: does one change, Extract All or new archive the way the
// program does, then prints "done", or "failed: " and the error's text.
//
//   session-run change ARCHIVE FILE WRITER    adds FILE at the top
//   session-run extract ARCHIVE DESTINATION   Extract All
//   session-run make TARGET ITEM WRITER       a new archive of ITEM
//
// WRITER names the engine the settings choose for the archive's format.
#include <QCoreApplication>
#include <QTextStream>
#include <exception>

#include "model/ArchiveError.h"
#include "model/ArchiveFormat.h"
#include "model/EditOp.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"
#include "window/ExtractWholeArchive.h"

namespace {

using namespace tarnwell;

void chooseWriter(const QString& archive, const QString& writer) {
  const std::optional<ArchiveFormat> format = ArchiveFormat::byName(archive);
  if (format) Prefs::shared().setWriters({{format->rawValue(), writer}});
}

void run(const QStringList& args) {
  Job job;
  const QString& what = args[1];
  if (what == QLatin1String("change") && args.size() == 5) {
    chooseWriter(args[2], args[4]);
    ArchiveSession session(args[2]);
    session.load(job);
    session.apply({EditOp::add({args[3]}, QString())}, job);
  } else if (what == QLatin1String("extract") && args.size() == 4) {
    ArchiveSession session(args[2]);
    ResultsBox results;
    extractWholeArchive(job, session, args[3], false, results);
  } else if (what == QLatin1String("make") && args.size() == 5) {
    chooseWriter(args[2], args[4]);
    const std::optional<ArchiveFormat> format = ArchiveFormat::byName(args[2]);
    if (!format) throw ArchiveError::unsupported(QStringLiteral("no format for ") + args[2]);
    createArchive(args[2], *format, {args[3]}, nullptr, Engines::createOptionsFromPrefs(Prefs::shared()),
                  job);
  } else {
    throw ArchiveError::unsupported(QStringLiteral("usage: session-run change|extract|make …"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  try {
    run(app.arguments());
    out << "done\n";
  } catch (const ArchiveError& e) {
    out << "failed: " << e.description() << "\n";
  } catch (const std::exception& e) {
    out << "failed: " << QString::fromUtf8(e.what()) << "\n";
  }
  return 0;
}
