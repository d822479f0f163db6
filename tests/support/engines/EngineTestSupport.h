#pragma once

#include <gtest/gtest.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QStringList>
#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "engines/ToolInfo.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveError.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/CreateOptions.h"
#include "model/Run.h"

#include <ostream>

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell::test {

// One entry of an archive written straight through libarchive, names as
// raw bytes (so that hostile names can be made).
struct RawEntry {
  enum Kind { file, folder, symlink, hardlink };
  RawEntry(QByteArray n, Kind k = file, QByteArray d = {}, QByteArray t = {}, int p = 0644,
           qint64 m = 1700000000)
      : name(std::move(n)), kind(k), data(std::move(d)), target(std::move(t)), perm(p), mtime(m) {}

  QByteArray name;
  Kind kind = file;
  QByteArray data;
  // symlink: the link text; hardlink: the earlier entry's name.
  QByteArray target;
  int perm = 0644;
  qint64 mtime = 1700000000;
};

// Writes the entries with libarchive's writer: `format` by name ("paxr",
// "zip", "cpio", "7zip", "newc"), `filter` by name or empty.
void writeRawArchive(const QString& path, const char* format, const char* filter,
                     const std::vector<RawEntry>& entries);

ArchiveRef refTo(const QString& path, ArchiveFormat format, std::optional<QString> password = std::nullopt);

// Runs a real tool with captured output.
Run::Output runTool(const QString& tool, const QStringList& args,
                    const std::optional<QString>& workingDir = {});

QStringList pathsOf(const std::vector<ArchiveEntry>& entries);

// Every file below the folder (relative paths, sorted), links included.
QStringList filesBelow(const QString& folder);

// Everything below the folder as text, one line per item sorted by path,
// as far as unpacking decides it: the path, the kind (d, l, f, or o for
// anything else), the permission bits; for folders and files the
// modification date (for a folder the archive gave no date of its own
// only when `impliedFolderDates`; its date is that of its making); for
// files the size, a hash of the content and the other paths that are the
// same file (hard links); for links the link text. Links' own dates are
// not part of it: the readers set them or not.
QString unpackedTree(const QString& folder, bool impliedFolderDates = true);

// The paths of the entries, sorted.
QStringList sortedPaths(const std::vector<ArchiveEntry>& entries);

const ArchiveEntry* findEntry(const std::vector<ArchiveEntry>& entries, const QString& path);

// tests/engines/data/<tool>: what the real tool printed, captured once.
QString engineDataDir(const QString& tool);

// The bytes of the file, or none when it cannot be read.
QByteArray fileBytes(const QString& path);

// A run of a tool that printed `out` (and `err`) and ended with `status`.
Run::Output toolOutput(QByteArray out, int status = 0, const QString& err = {});

// A captured run: its output in `<base><outSuffix>`, its messages in
// `<base>.err` (none when a file is missing).
Run::Output capturedOutput(const QString& base, const QString& outSuffix, int status);

// The engine with the tools where the system keeps them, made once.
template <typename E>
const E& defaultEngine() {
  static const E e{ToolInfo{}};
  return e;
}

// Options that keep every file (Mac extras included) at the given level.
CreateOptions plainOptions(int level = 6);

void makeLink(const QString& target, const QString& link);
bool isLink(const QString& path);

// Bytes that do not compress, the same for the same seed.
QByteArray randomBytes(qsizetype size, quint32 seed = 4711);

template <typename F>
ArchiveError::Kind errorKindOf(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return ArchiveError::Kind::failed;
}

template <typename F>
QString errorTextOf(F&& f) {
  try {
    f();
  } catch (const ArchiveError& e) {
    return e.description();
  }
  ADD_FAILURE() << "no ArchiveError thrown";
  return {};
}

// Reads /proc/<pid>/cmdline of every process, over and over, until
// stopped; remembers whether any held the secret and how often it saw a
// process whose program path ends with one of `programs`.
class ArgvWatcher {
public:
  ArgvWatcher(QByteArray secret, QByteArrayList programs);
  ~ArgvWatcher() { stop(); }
  void stop();
  bool sawSecret() const { return sawSecret_; }
  int programSeen() const { return programSeen_; }

private:
  void loop();
  QByteArray secret_;
  QByteArrayList programs_;
  std::atomic<bool> done_{false};
  std::atomic<bool> sawSecret_{false};
  std::atomic<int> programSeen_{0};
  std::thread thread_;
};

}  // namespace tarnwell::test
