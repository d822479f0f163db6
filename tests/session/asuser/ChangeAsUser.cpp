// Opens an archive as whoever runs it and tries to add a file to it, for the
// tests that need another user than the test's own: prints the read-only
// reason after the listing ("reason: …", or "reason: none") and what the
// change ended with ("change: done", or "change: " and the error's text).
//
//   change-as-user ARCHIVE FILE
#include <QCoreApplication>
#include <QTextStream>
#include <exception>

#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"
#include "session/CreateArchive.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream out(stdout);
  QStringList args = app.arguments();
  if (args.size() == 4 && args[1] == QLatin1String("--make")) {
    try {
      tarnwell::Job job;
      const auto format = tarnwell::ArchiveFormat::byName(args[2]);
      if (!format) return 2;
      tarnwell::createArchive(args[2], *format, {args[3]}, nullptr,
                              tarnwell::Engines::createOptionsFromPrefs(tarnwell::Prefs::shared()), job);
      out << "make: done\n";
    } catch (const std::exception& e) {
      out << "make: " << QString::fromUtf8(e.what()) << "\n";
    }
    return 0;
  }
  if (args.size() != 3) {
    out << "usage: change-as-user ARCHIVE FILE\n";
    return 2;
  }
  try {
    tarnwell::Job job;
    tarnwell::ArchiveSession session(args[1]);
    session.load(job);
    out << "reason: " << session.readOnlyReason().value_or(QStringLiteral("none")) << "\n";
    // Past the lock, as a path that does not look at it would go.
    session.setReadOnlyReason(std::nullopt);
    try {
      session.apply({tarnwell::EditOp::add({args[2]}, QString())}, job);
      out << "change: done\n";
    } catch (const tarnwell::ArchiveError& e) {
      out << "change: " << e.description() << "\n";
    } catch (const std::exception& e) {
      out << "change: " << QString::fromUtf8(e.what()) << "\n";
    }
  } catch (const std::exception& e) {
    out << "failed: " << QString::fromUtf8(e.what()) << "\n";
    return 1;
  }
  return 0;
}
