#pragma once

// One unpacking run of the libarchive engine: the entries a reader walks
// over, written below one destination folder. Nothing is written outside
// it: a path with a ".." component or a leading "/" is refused with
// ArchiveError::unsafePath before anything is made for it, every folder is
// reached through a descriptor opened relative to its checked parent
// without following links (UnpackFolders), a link at the target itself is
// replaced and never written through, and what is written or dated after a
// later entry may have put a link on the way is checked again. Hard links
// get their content from the file this run wrote for their target (or a
// later pass over the archive, or new-style cpio's last link); large files
// may be written on a thread of their own (BackgroundWrites), and small ones
// handed whole to a pool of writers (FileWriters) when no entry still on
// its way depends on them, nor they on one: an entry of a path met before,
// or below a path that is no folder, and every hard link, wait until the
// writers are done. A writer's error, when it came first, is the one told.
// What a run made can be taken away again, the last first, without
// following links.
//
// One run, one thread: not shared (runs side by side each have their own,
// and may share one pool of writers).

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/libarchive/FileWriters.h"
#include "engines/libarchive/UnpackFolders.h"
#include "formats/streams/BackgroundWrites.h"
#include "model/ArchiveRef.h"
#include "model/Job.h"

namespace tarnwell::unpacking {

// One unpacking run: the destination and its open folders, the folder dates
// to set at the end, the regular files written so far (hard links may point
// at them) and the hard links whose target was not written by this run.
struct Unpacking {
  // `destination`: an existing folder, its symbolic links resolved
  // (resolvedFolder); at most `keptFolders` of its folders stay open.
  explicit Unpacking(const QString& destination, qsizetype keptFolders = 256);
  QString dest;
  UnpackFolders folders;
  std::optional<mode_t> umask;
  std::unique_ptr<char[]> buffer;  // for the files' data
  std::vector<std::pair<QString, qint64>> folderDates;
  QSet<QString> writtenFiles;
  // link target path in the archive → the files that want its content
  QHash<QString, QStringList> pendingLinks;
  // Files written empty that have other links: new-style cpio carries their
  // content with a later link (entry path → file on disk).
  QHash<QString, QString> awaitingData;
  // When given: the entry paths of the items this run makes, in order (a
  // folder only when it was not there), so that they can be taken away
  // again (removeMade).
  std::vector<std::pair<QString, bool>>* made = nullptr;  // path, is a folder
  // When given: large files' content is written on a thread of its own.
  std::unique_ptr<BackgroundWrites> writer;
  // When given (both): small files are made by these writers, and this run
  // tells which files it makes itself through `statuses`, as the writers
  // do, as worker number `worker`. Not owned: they outlive the run.
  FileWriters* pool = nullptr;
  UnpackStatuses* statuses = nullptr;
  int worker = 0;
  // The entries are known not to depend on each other (a ZIP's slices,
  // checked against its directory): none waits for the writers.
  bool independent = false;
  // With a pool and entries not known to be independent: every path met so
  // far, true for a folder (those entries name and those above every path).
  QHash<QString, bool> met;
};

// The real path of an existing folder. Throws FileSystemError.
QString resolvedFolder(const QString& folder);

// Writes the entry at the reader's header, of entry path `path`: a folder,
// a symbolic link, a hard link or a file with its data, mode and date.
// Everything written before it is whole first (settle).
void unpackEntry(archive* a, archive_entry* e, const QString& path, Unpacking& run, Job& job);

// For a header that is not unpacked itself: it may carry the content of a
// file that was written empty (the last link of new-style cpio).
void fillAwaitedData(archive* a, archive_entry* e, Unpacking& run, Job& job);

// Fills the hard links whose target was not written in the first pass: one
// more read of the archive per level of links that point at links.
void fillPendingLinks(const ArchiveRef& ref, Unpacking& run, Job& job);

// Sets the dates of the folders the run made or met, once every file is in
// place; a folder that a link has taken the place of on the way is passed
// over.
void setFolderDates(const Unpacking& run);

// Everything written so far is whole, by the run's writers too; the first
// writer's error is thrown.
void settle(Unpacking& run);

// For a reader that failed: a writer's error, which came first, is thrown
// in place of the reader's (the pool's first, then the large file's), else
// the reader's.
[[noreturn]] void rethrowFirst(Unpacking& run);
// rethrowFirst, and what the failure proves of the password.
[[noreturn]] void rethrowFirst(Unpacking& run, bool decrypted);

// Takes away what an unpacking run made, the last first: every folder on the
// way opened without following links, so nothing outside the destination
// is touched whatever the run left there.
void removeMade(const QString& dest, const std::vector<std::pair<QString, bool>>& made);

}  // namespace tarnwell::unpacking
