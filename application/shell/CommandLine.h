#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "platform/FinderRequest.h"

namespace tarnwell {

// What the tarnwell program was asked to do, read from its raw arguments
// (bytes, as the kernel gave them) before anything else happens:
//
//   tarnwell --selftest FOLDER            the self-test
//   tarnwell --snapshot ARCHIVE FOLDER    the screenshot mode
//   tarnwell --service NAME [--] PATHS…   a Services command
//   tarnwell [--finder-request] [--] FILE…
//   tarnwell --help | --version           the usage or the version, printed
//
// "--selftest" and "--snapshot" are each the first exact match among all the
// arguments, ignored when too few follow; the self-test wins. Files are made
// absolute against the caller's folder; "file:" URLs become their paths;
// "tarnwell-finder:…" items are launch markers (kept as they are, and they
// mark the launch as the file manager's). Other arguments starting with "-"
// before "--" are ignored. A file that is missing or whose name is not valid
// UTF-8 is skipped with one line in `problems`.
//
// Plain data; any thread.
struct CommandLine {
  enum class Mode { interactive, selfTest, snapshot, service };

  Mode mode = Mode::interactive;
  QString selfTestFolder;
  QString snapshotArchive;
  QString snapshotFolder;
  // One of serviceNames() in the service mode.
  QString serviceName;
  // Absolute paths of existing files and launch markers, in the given order.
  QStringList items;
  // "--finder-request" was given, or a launch marker, or a service: the
  // launch was the file manager's, not the user's.
  bool finderRequest = false;
  // One line each for standard error (without the line break).
  QStringList problems;
  // Set when the arguments alone decide the end: 2 for an unknown service,
  // 1 for an open or compress service without files, 0 after "--help" or
  // "--version".
  std::optional<int> exitStatus;
  // What "--help" (the usage) or "--version" prints on standard output.
  QString output;

  static CommandLine parse(const QList<QByteArray>& arguments, const QByteArray& workingFolder);
  // From main's own argument vector and the process's current folder.
  static CommandLine fromMain(int argc, char** argv);

  // "openFiles", "compressFiles", "extractHere", "extractToFolder".
  static const QStringList& serviceNames();
  // "tarnwell-finder:"
  static QString launchMarkerPrefix();
  static bool isLaunchMarker(const QString& item);
  // "No files were passed to Tarnwell."
  static QString noFilesText();
  // What "--help" prints.
  static QString usageText();

  // What a launch offers the running copy: {"verb":"launch","paths":items},
  // or {"verb":"service","name":NAME,"paths":items}.
  static FinderRequest request(const CommandLine& line);
  // The line when a running copy was reached but did not take the request.
  static QString notTakenText();
};

}  // namespace tarnwell
