/*
 * Makes a new archive from files on disk and returns the paths it ends up at. createArchive()
 * first settles the writer and its refusals, then the target and free space, and only then packs
 * into a separate build folder. The result is optionally tested there by check(), cut into parts
 * if the writer could not do so itself, and finally moved beside the target. Because the moves
 * come last, a failure while packing or checking leaves an existing archive of that name as it
 * was.
 */
#include "session/CreateArchive.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>

#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/HiddenFiles.h"
#include "model/Prefs.h"
#include "model/Splitter.h"
#include "model/WorkFolders.h"
#include "session/HiddenFolder.h"
#include "session/SessionFiles.h"
#include "session/SplitPreparation.h"
#include "session/WritePermission.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

// Names the writers leave out as Mac extras.
bool isCountedAsJunk(const QString& name) {
  // This list has to agree with what the writers skip. A name they skip but this misses would
  // raise the expected count, and check() would turn down a good archive.
  return name == QLatin1String(".DS_Store") || name == QLatin1String("__MACOSX") ||
         name == QStringLiteral("Icon\r") || name == QLatin1String(".Spotlight-V100") ||
         name == QLatin1String(".Trashes") || name == QLatin1String(".fseventsd") ||
         name.startsWith(QLatin1String("._"));
}

// Counts everything below a folder that is not itself a folder. Folders add nothing of their own,
// which matches check() skipping directory entries, and one that cannot be opened counts as 0.
qint64 countBelow(const QString& folder, bool leaveOutJunk) {
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return 0;
  qint64 count = 0;
  QStringList subfolders;
  while (dirent* d = ::readdir(dir)) {
    const QString name = QFile::decodeName(d->d_name);
    if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
    // A left-out folder goes with everything in it.
    if (leaveOutJunk && isCountedAsJunk(name)) continue;
    const QString path = folder + '/' + name;
    struct stat st {};
    // lstat does not follow links, so a link to a folder counts as one item and is not walked
    // into; a link pointing back up the tree cannot cause endless recursion.
    if (::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode))
      subfolders.append(path);
    else
      ++count;
  }
  ::closedir(dir);
  // Recursing only after closedir keeps a single directory handle open at a time, however deep the
  // tree is.
  for (const QString& sub : subfolders) count += countBelow(sub, leaveOutJunk);
  return count;
}

// An empty password means no password, so it neither calls for a writer that can encrypt nor
// reaches the writer or the readers.
std::optional<QString> effectivePassword(const std::optional<QString>& password) {
  if (password && !password->isEmpty()) return password;
  return std::nullopt;
}

// Tests the built archive with the readers in turn and returns at the first one that reads it and
// finds enough files. It throws when an error rules out trying another reader, or when no reader
// is left.
void check(const QString& buildFolder, const QString& buildFile, ArchiveFormat format,
           const QStringList& packed, const CreateOptions& options, Job& job,
           const Engines::EngineList& engines) {
  job.status(QStringLiteral("Checking the new archive…"));
  const std::optional<QString> password = effectivePassword(options.password);
  ArchiveRef ref{buildFile, format, {}, password};
  const QStringList parts = Splitter::partsWritten(buildFile);
  if (parts.size() >= 2) {
    // The set is looked up from the last part, then from the first. If neither is recognised, ref
    // still points at buildFile.
    auto set = Splitter::find(parts.last());
    if (!set) set = Splitter::find(parts.first());
    if (set) {
      // Joined apart from the parts, so that no part still to be moved into
      // place is written over.
      const QString folder = buildFolder + QStringLiteral("/.check");
      SF::makeFolders(folder);
      ref = prepareSplit(*set, folder, job, engines);
      ref.password = password;
    }
  }

  const qint64 given = countGivenFiles(packed, options.leaveOutJunk);
  std::optional<ArchiveError> last;
  for (Engine* reader : Engines::readers(format, Engines::Choices::fromPrefs(Prefs::shared()), engines)) {
    try {
      qint64 files = 0;
      for (const ArchiveEntry& e : reader->testAndList(ref, job))
        if (!e.isDirectory) ++files;
      // More files than given is accepted, fewer is not: with 3 given, a listing of 3 or 4 passes
      // and 2 throws. That throw lands in the catch just below, so triesNextEngine() decides
      // whether the next reader gets a turn.
      if (files >= given) return;
      throw ArchiveError::failed(
          QStringLiteral("The new archive holds ") + QString::number(files) +
          (files == 1 ? QStringLiteral(" file; ") : QStringLiteral(" files; ")) + QString::number(given) +
          (given == 1 ? QStringLiteral(" was given.") : QStringLiteral(" were given.")));
    } catch (const ArchiveError& e) {
      if (!e.triesNextEngine()) throw;
      last = e;
    }
  }
  // Also reached when there are no readers for the format; last is then empty and the message ends
  // after its first line.
  throw ArchiveError::failed(QStringLiteral("The new archive did not pass its check, so it was not kept.\n") +
                             (last ? last->description() : QString()));
}

}  // namespace

// Gives the number check() compares with the listing. One file plus a folder holding two files and
// an empty subfolder gives 3.
qint64 countGivenFiles(const QStringList& items, bool leaveOutJunk) {
  qint64 count = 0;
  for (const QString& item : items) {
    struct stat st {};
    // A link is packed as the link: it counts as one, like a file.
    if (::lstat(QFile::encodeName(item).constData(), &st) == 0 && S_ISDIR(st.st_mode))
      count += countBelow(item, leaveOutJunk);
    else
      ++count;
  }
  return count;
}

namespace {

// The writer createArchive uses, with its refusals.
Engine& checkedWriter(ArchiveFormat format, Engine* engine, const CreateOptions& options,
                      std::optional<qint64> inputBytes, const Engines::EngineList& engines) {
  // An engine passed in by the caller takes precedence over the one the settings choose, but goes
  // through the same checks.
  Engine* writer =
      engine ? engine : Engines::writer(format, Engines::Choices::fromPrefs(Prefs::shared()), engines);
  if (!writer)
    throw ArchiveError::toolMissing(QStringLiteral("No tool here can make ") + format.displayName() +
                                    QStringLiteral(" archives. See Settings ▸ Tools."));
  if (effectivePassword(options.password) && !writer->canEncrypt(format))
    throw ArchiveError::unsupported(
        writer->info().name + QStringLiteral(" cannot put a password on ") + format.displayName() +
        QStringLiteral(" archives. Choose another tool in Settings ▸ Tools") +
        (format == ArchiveFormat::sevenZip ? QStringLiteral(" (7-Zip)") : QString()) + QStringLiteral("."));
  writer->checkWriting(format, options, inputBytes);
  return *writer;
}

}  // namespace

// Runs the same checks as createArchive() and drops the writer, so a refusal can be learned before
// any packing starts.
void checkCreating(ArchiveFormat format, Engine* engine, const CreateOptions& options,
                   std::optional<qint64> inputBytes, const Engines::EngineList& engines) {
  checkedWriter(format, engine, options, inputBytes, engines);
}

QStringList createArchive(const QString& target, ArchiveFormat format, const QStringList& items,
                          Engine* engine, const CreateOptions& options, Job& job,
                          const Engines::EngineList& engines) try {
  // Sums the items as given, before hidden files are left out, so the figure may be higher than
  // what is packed. It serves both the writer's own check and the free space check.
  qint64 needed = 0;
  for (const QString& item : items) needed = addSizes(needed, sizeOnDisk(item));
  Engine* const writer = &checkedWriter(format, engine, options, needed, engines);
  const std::optional<QString> password = effectivePassword(options.password);

  // A file of that name is replaced only where this user may write it.
  if (SF::isRegularFile(target))
    if (const std::optional<QString> refusal = WritePermission::reasonFor(target))
      throw ArchiveError::unsupported(*refusal);

  const QString targetFolder = SF::parentOf(target);
  ensureFreeSpace(needed, targetFolder);

  HiddenFiles::Stage stage;  // cleaned on every way out
  const QStringList packed = options.leaveOutHidden ? stage.stage(items) : items;

  // Removed on every way out.
  const HiddenFolder build(targetFolder);
  // The build file already bears the target's last name component, since the files keep their
  // names when they are moved out at the end.
  const QString buildFile = build.path() + '/' + SF::lastComponent(target);

  CreateOptions writerOptions = options;
  writerOptions.password = password;
  // Only one side does the splitting. A writer that cannot split gets splitMB 0 and makes one
  // whole file, which is checked first and cut afterwards.
  const bool toolSplits = options.splitMB >= 1 && writer->canSplit(format);
  if (!toolSplits) writerOptions.splitMB = 0;

  job.status(QStringLiteral("Packing…"));
  writer->create(buildFile, format, packed, writerOptions, job);

  // A splitting writer may produce just one part, under a part's name. It is renamed to the plain
  // name, so the user gets an ordinary archive.
  if (toolSplits && !SF::existsNoFollow(buildFile)) {
    const QStringList parts = Splitter::partsWritten(buildFile);
    if (parts.size() == 1) moveItem(parts.first(), buildFile);
  }
  if (Splitter::partsWritten(buildFile).isEmpty())
    throw ArchiveError::failed(
        writer->info().name + QStringLiteral(" reported success but wrote no archive, so nothing was made."));

  if (Prefs::shared().verifyAfterCompress())
    check(build.path(), buildFile, format, packed, options, job, engines);

  // Listed afresh, as the rename above may have changed the names. The size test keeps a result
  // that is already in several parts from being cut again.
  QStringList parts = Splitter::partsWritten(buildFile);
  if (options.splitMB >= 1 && !toolSplits && parts.size() == 1)
    parts = Splitter::writeParts(buildFile, options.splitMB, &job);

  QStringList placed;
  const QString buildClean = QDir::cleanPath(build.path());
  for (const QString& file : parts) {
    // Only files directly in the build folder are moved out. Both paths are cleaned first, so a
    // difference such as a doubled slash does not make a part look foreign.
    if (QDir::cleanPath(SF::parentOf(file)) != buildClean) continue;
    const QString destination = targetFolder + '/' + SF::lastComponent(file);
    // Replaces a file or link of that name in one step; a folder of that
    // name is never removed.
    moveItemReplacing(file, destination);
    placed.append(destination);
  }
  return placed;
} catch (const FileSystemError& e) {
  // A full disk is told in the words for it, whichever write met it.
  if (e.isDiskFull()) throw ArchiveError::diskFull(QStringLiteral("Tarnwell"));
  // Other file system errors go on unchanged. As this handler belongs to the whole function, stage
  // and build have already been destroyed when it runs.
  throw;
}

}  // namespace tarnwell
