/*
 * Makes ZIP archives by running the ditto program as a child process, and unpacks whole ZIPs with
 * it. create refuses what the tool cannot do, builds the command line, runs it, and clears away an
 * unfinished archive after a cancelled run or a nonzero exit status. extract, readEntry and test
 * all go through unpack, which looks at the entry paths before the tool starts; the last two
 * unpack into a WorkFolder, whose destructor removes it on return and on throw alike.
 */
#include "engines/DittoEngine.h"

#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>

#include "formats/zip/ZipDirectory.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/Run.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"

namespace tarnwell {

namespace {

using F = ArchiveFormat;

const QString kTool = QStringLiteral("ditto");

// Gives the tool a path that starts with a slash, so a file named "-x" cannot be taken for an
// option. Dots and a trailing slash go too: "/a/b/../c/" becomes "/a/c". Links are not resolved.
QString absolute(const QString& path) {
  return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The name after the last slash, with trailing slashes dropped first: "/a/b/" gives "b". A lone
// "/" keeps its slash in the loop and so gives an empty name.
QString lastComponent(const QString& path) {
  QString p = path;
  while (p.size() > 1 && p.endsWith('/')) p.chop(1);
  const qsizetype slash = p.lastIndexOf('/');
  return slash < 0 ? p : p.mid(slash + 1);
}

// Swallows every error because ~WorkFolder calls it: an exception leaving a destructor would end
// the program, and the call's own error may already be on its way.
void removeQuietly(const QString& path) {
  try {
    removeOwnItem(path);
  } catch (...) {
  }
}

// A work folder that goes when the call ends, on every outcome.
class WorkFolder {
public:
  explicit WorkFolder(const QString& purpose) : path_(makeWorkFolder(purpose)) {}
  ~WorkFolder() { removeQuietly(path_); }
  // Not copyable, since the first copy destroyed would delete the folder while the other still
  // used it.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const QString& path() const { return path_; }

private:
  QString path_;
};

}  // namespace

DittoEngine::DittoEngine(ToolInfo info) : DittoEngine(std::move(info), QStringLiteral("/usr/bin/ditto")) {}

DittoEngine::DittoEngine(ToolInfo info, QString exePath) : exe(std::move(exePath)), info_(std::move(info)) {}

// Looks at the disk on each call and caches nothing, so a program that appears or goes later is
// noticed.
bool DittoEngine::isAvailable() const {
  const QFileInfo info(exe);
  return info.isFile() && info.isExecutable();
}

std::optional<QString> DittoEngine::location() const {
  if (!isAvailable()) return std::nullopt;
  return exe;
}

// False even for ZIP, although unpack works. The reader choice asks canRead of the engine chosen
// in the settings too, so a stored choice of ditto falls through to the default reader.
bool DittoEngine::canRead(ArchiveFormat) const {
  return false;
}
bool DittoEngine::canWrite(ArchiveFormat f) const {
  return f == F::zip;
}
bool DittoEngine::canEncrypt(ArchiveFormat) const {
  return false;
}
bool DittoEngine::canSplit(ArchiveFormat) const {
  return false;
}

QStringList DittoEngine::createArguments(const CreateOptions& options) {
  // A level outside ditto's range is pulled to the nearest end: 12 is passed as 9 and -3 as 0.
  QStringList args = {QStringLiteral("-c"), QStringLiteral("-k"), QStringLiteral("--zlibCompressionLevel"),
                      QString::number(std::clamp(options.level, 0, 9))};
  if (options.leaveOutJunk)
    args << QStringLiteral("--norsrc") << QStringLiteral("--noextattr") << QStringLiteral("--noqtn")
         << QStringLiteral("--noacl");
  else
    args << QStringLiteral("--sequesterRsrc");
  return args;
}

std::vector<ArchiveEntry> DittoEngine::list(const ArchiveRef&, Job&) const {
  throw ArchiveError::unsupported(QStringLiteral("ditto cannot list archives."));
}

void DittoEngine::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                         const CreateOptions& options, Job& job) const {
  if (format != F::zip) throw ArchiveError::unsupported(QStringLiteral("ditto makes ZIP archives only."));
  // An empty password counts as none and passes.
  if (options.password && !options.password->isEmpty())
    throw ArchiveError::unsupported(QStringLiteral(
        "ditto cannot put a password on a ZIP. Choose libarchive or 7-Zip in Settings ▸ Tools."));

  const QString archive = absolute(target);
  QStringList args = createArguments(options);
  // Declared outside the branch so that the gathered copies outlive it; they must still be there
  // while the tool runs.
  std::optional<WorkFolder> gathering;
  if (inputs.size() == 1) {
    // --keepParent stores a folder under its own name; without it ditto would put the folder's
    // content at the top level. The gathering branch leaves it out so that the work folder's name
    // stays out of the archive.
    args << QStringLiteral("--keepParent") << absolute(inputs.first()) << archive;
  } else {
    // Any other number of inputs: copies of them side by side in a work
    // folder, whose content becomes the archive's top level. Links are copied
    // as links.
    gathering.emplace(QStringLiteral("ditto"));
    for (const QString& input : inputs) {
      job.checkCancelled();
      // The path is made absolute before its name is taken, so an input of "." goes in under the
      // current folder's real name.
      copyItem(absolute(input), gathering->path() + '/' + lastComponent(absolute(input)));
    }
    args << gathering->path() << archive;
  }

  Run::Output output;
  try {
    output = Run::run(exe, args, std::nullopt, Run::Sink::capture(), &job, Run::Options{});
  } catch (const ArchiveError& error) {
    // A stopped run may have left part of an archive.
    if (error.kind() == ArchiveError::Kind::cancelled) {
      try {
        removeItem(archive);
      } catch (...) {
      }
    }
    // Rethrows the run's own error; a failed removal was swallowed above and cannot replace it.
    throw;
  }
  if (output.status != 0) {
    try {
      removeItem(archive);
    } catch (...) {
    }
    throw toolError(kTool, output, std::nullopt);
  }
}

void DittoEngine::unpack(const ArchiveRef& ref, const QString& folder, Job& job) const {
  // ditto unpacks everything; an entry that would land outside the folder is
  // refused before it runs.
  if (const auto entries = ZipDirectory::entries(ref.url))
    for (const ArchiveEntry& e : *entries)
      if (hasParentComponent(e.path)) throw ArchiveError::unsafePath(e.path);
  const Run::Output output =
      Run::run(exe, {QStringLiteral("-x"), QStringLiteral("-k"), absolute(ref.url), absolute(folder)},
               std::nullopt, Run::Sink::capture(), &job, Run::Options{});
  if (output.status != 0) throw toolError(kTool, output, std::nullopt);
}

void DittoEngine::extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>&,
                          const QString& destination, Job& job) const {
  unpack(ref, destination, job);
}

QByteArray DittoEngine::readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const {
  if (hasParentComponent(entry.path)) throw ArchiveError::unsafePath(entry.path);
  // Reading one entry costs a full unpacking. The folder is declared before the file below, so the
  // file is closed before the folder is removed.
  const WorkFolder work(QStringLiteral("data"));
  unpack(ref, work.path(), job);
  const QString path = work.path() + '/' + entry.path;
  struct stat st {};
  // lstat does not follow a link at the end of the path, so a dangling link passes here and is
  // answered with notFound below, where its canonical path is empty.
  if (::lstat(QFile::encodeName(path).constData(), &st) != 0) throw ArchiveError::notFound(entry.path);
  // Read only what lies inside the work folder: a folder link unpacked on
  // the way must not lead to a file elsewhere.
  const QString real = QFileInfo(path).canonicalFilePath();
  // The root is resolved as well, because the work folder's own path may run through a link and
  // the prefixes would then differ. The slash added in the comparison keeps "/t/work1" from
  // matching "/t/work10/x".
  const QString root = QFileInfo(work.path()).canonicalFilePath();
  if (real.isEmpty()) throw ArchiveError::notFound(entry.path);
  if (!real.startsWith(root + '/')) throw ArchiveError::unsafePath(entry.path);
  QFile file(real);
  if (!file.open(QIODevice::ReadOnly)) throw FileSystemError(path, EACCES, QStringLiteral("read"));
  // Never more than the listing gives as its size.
  if (entry.size && file.size() > *entry.size) throw ArchiveError::oversized(entry.path, *entry.size);
  QByteArray bytes;
  // An empty file cannot be mapped, so size 0 goes straight to readAll, as does a mapping that
  // fails.
  if (const qint64 size = file.size(); size > 0) {
    if (uchar* mapped = file.map(0, size)) {
      // This constructor copies the bytes, so the result stays valid after unmap.
      bytes = QByteArray(reinterpret_cast<const char*>(mapped), size);
      file.unmap(mapped);
      return bytes;
    }
  }
  bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) throw FileSystemError(path, EIO, QStringLiteral("read"));
  return bytes;
}

// Passes when ditto can unpack the whole archive with status 0; the unpacked files are then
// discarded.
void DittoEngine::test(const ArchiveRef& ref, Job& job) const {
  const WorkFolder work(QStringLiteral("test"));
  unpack(ref, work.path(), job);
}

bool DittoEngine::edit(const ArchiveRef&, const std::vector<EditOp>&, const QString&, const CreateOptions&,
                       Job&) const {
  return false;
}

}  // namespace tarnwell
