// Unpacking entries: the memory cache, the whole-archive folder, single reads
// and batch unpacking, copies for other applications and inner archives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <limits>
#include <memory>
#include <optional>

#include "engines/libarchive/LibArchiveEngine.h"
#include "formats/zip/ZipDirectory.h"
#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "model/RunLimits.h"
#include "model/ToolFailure.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"
#include "session/HiddenFolder.h"
#include "session/ReadableFiles.h"
#include "session/SessionFiles.h"
#include "session/WrittenNames.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

// A name as the archive gives it that leads up out of the folder it is
// unpacked into, "\" read as "/" (as some readers do).
bool nameLeadsUp(const QString& raw) {
  if (!raw.contains(QLatin1String(".."))) return false;
  const std::optional<QString> path = normalizeEntryPath(raw);
  return path && hasParentComponent(*path);
}

// An entry path that would lead out of any folder it is joined to.
void refuseUnsafe(const ArchiveEntry& entry) {
  if (entry.path.isEmpty() || entry.path.startsWith('/') || hasParentComponent(entry.path))
    throw ArchiveError::unsafePath(entry.path);
  const QString name = entry.name();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
    throw ArchiveError::unsafePath(entry.path);
  if (entry.raw && nameLeadsUp(*entry.raw)) throw ArchiveError::unsafePath(entry.path);
}

// The same for every entry a reader is about to unpack; a folder the index
// only implies is never named to a reader, and its path is the start of a
// listed entry's, which is judged.
void refuseUnsafe(const std::vector<ArchiveEntry>& entries) {
  for (const ArchiveEntry& entry : entries)
    if (!entry.synthesized) refuseUnsafe(entry);
}

// Fails as damaged when a file a reader wrote is larger than the listing
// says: a header that lies about a size is not believed by one reader and
// then passed by the next. A file with other hard links (its size is that of
// the file it shares) is not judged.
void checkUnpackedSizes(const QString& folder, const std::vector<ArchiveEntry>& entries,
                        const WrittenNames& names) {
  // entry path → (path on disk, the largest size listed)
  QHash<QString, std::pair<QString, qint64>> largest;
  for (const ArchiveEntry& e : entries) {
    if (e.isDirectory || e.isSymlink || e.synthesized || !e.size) continue;
    auto it = largest.find(e.path);
    if (it == largest.end())
      largest.insert(e.path, {names.pathOf(e), *e.size});
    else
      it.value().second = std::max(it.value().second, *e.size);
  }
  for (auto it = largest.cbegin(); it != largest.cend(); ++it) {
    struct stat st {};
    if (::lstat(NativeNames::encode(folder + '/' + it.value().first).constData(), &st) != 0) continue;
    if (S_ISREG(st.st_mode) && st.st_nlink == 1 && qint64(st.st_size) > it.value().second)
      throw ArchiveError::oversized(it.key(), it.value().second);
  }
}

// Fails as damaged, naming them, when files of a listing that may be
// incomplete are missing after a reader unpacked the whole archive without
// error: that reader read less of the damaged archive than the listing
// shows, and is not believed.
void checkNothingLeftOut(const QString& folder, const std::vector<ArchiveEntry>& entries,
                         const WrittenNames& names) {
  QStringList missing;
  QSet<QString> seen;
  for (const ArchiveEntry& e : entries) {
    if (e.isDirectory || e.synthesized || seen.contains(e.path)) continue;
    seen.insert(e.path);
    struct stat st {};
    if (::lstat(NativeNames::encode(folder + '/' + names.pathOf(e)).constData(), &st) != 0)
      missing.append(e.path);
  }
  if (!missing.isEmpty())
    throw ArchiveError::damaged(ArchiveError::Damage::structure,
                                ArchiveError::damageSentence(ArchiveError::Damage::structure, missing.first()),
                                missing);
}

// True when a path of the entries names a Mac extra (only then is there
// anything for junk removal to find). An implied folder's path is the start
// of a listed entry's, so only listed paths are read.
bool anyMacJunk(const std::vector<ArchiveEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(),
                     [](const ArchiveEntry& e) { return !e.synthesized && isMacJunkPath(e.path); });
}

// The reader tests each entry of the format against the check the entry
// carries as it writes it, and never lengthens a file it could not finish.
bool checksEveryEntry(ArchiveFormat format, EngineID reader) {
  if (reader == EngineID::bsdtar) return false;
  return format == ArchiveFormat::zip || format == ArchiveFormat::sevenZip || format == ArchiveFormat::rar;
}

// Whether one of the paths is an encrypted entry of the listing.
// Whether one of `paths` is an encrypted file whose data a password opened:
// an empty one proves nothing (a wrong ZipCrypto password passes its one
// check byte once in 256).
bool anyEncrypted(const QStringList& paths, const FolderIndex& index) {
  return std::any_of(paths.begin(), paths.end(), [&](const QString& path) {
    const ArchiveEntry* entry = index.entry(path);
    return entry && entry->encrypted && entry->size.value_or(0) > 0;
  });
}

qint64 sizeSum(const std::vector<ArchiveEntry>& entries) {
  qint64 total = 0;
  for (const ArchiveEntry& e : entries) total = addSizes(total, e.size.value_or(0));
  return total;
}

void writeAll(int fd, const QByteArray& data, const QString& url) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileSystemError::fromErrno(url, QStringLiteral("write"));
    p += n;
    left -= n;
  }
}

}  // namespace

void writeEntryData(const QByteArray& data, const QString& url, const ArchiveEntry& entry) {
  SF::makeFolders(SF::parentOf(url));
  // A link or a folder at the URL is replaced by the file, never written
  // through.
  if (SF::existsNoFollow(url) && !SF::isRegularFile(url)) removeItem(url);
  const QByteArray path = NativeNames::encode(url);
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw FileSystemError::fromErrno(url, QStringLiteral("write"));
  try {
    writeAll(fd, data, url);
  } catch (...) {
    ::close(fd);
    throw;
  }
  if (::close(fd) != 0) throw FileSystemError::fromErrno(url, QStringLiteral("write"));
  if (entry.modified && entry.modified->isValid()) {
    const qint64 ms = entry.modified->toMSecsSinceEpoch();
    timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(ms / 1000);
    times[1].tv_nsec = long((ms % 1000) * 1000000);
    if (times[1].tv_nsec < 0) {
      times[1].tv_sec -= 1;
      times[1].tv_nsec += 1000000000;
    }
    ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW);
  }
}

std::vector<ArchiveEntry> ArchiveSession::expandSelection(const std::vector<ArchiveEntry>& entries) const {
  const bool leaveOutJunk = Prefs::shared().leaveOutMacJunk();
  const auto idx = index();
  QSet<QString> taken;
  std::vector<ArchiveEntry> result;
  for (const ArchiveEntry& entry : entries) {
    if (!taken.contains(entry.path)) {
      taken.insert(entry.path);
      result.push_back(entry);
    }
    if (!entry.isDirectory) continue;
    // The folders below the chosen one left out as Mac extras. A folder
    // comes before what it holds, so an implied folder is judged by its own
    // name and its parent's verdict, without reading its whole path.
    QSet<QString> junkFolders;
    for (const ArchiveEntry& below : idx->descendants(entry.path)) {
      if (taken.contains(below.path)) continue;
      taken.insert(below.path);
      if (leaveOutJunk) {
        // Only what lies below the chosen folder is judged: a folder chosen
        // inside "__MACOSX" keeps its contents.
        const bool junk = below.synthesized
                              ? isMacJunkName(below.name()) ||
                                    (!junkFolders.isEmpty() && junkFolders.contains(below.parentPath()))
                              : isMacJunkPath(entry.path.isEmpty()
                                                  ? below.path
                                                  : below.path.mid(entry.path.size() + 1));
        if (junk) {
          if (below.isDirectory) junkFolders.insert(below.path);
          continue;
        }
      }
      result.push_back(below);
    }
  }
  return result;
}

void ArchiveSession::materialize(const std::vector<EntryTarget>& items, Job& job, bool keepReadable) {
  Prefs& prefs = Prefs::shared();
  const qint64 limit = prefs.memoryLimitBytes();
  const Prefs::MemoryMode mode = prefs.memoryMode();
  for (const auto& [entry, url] : items) {
    refuseUnsafe(entry);
    refuseAmbiguous(entry);
  }

  const std::optional<QString> whole = wholeDir();
  std::vector<EntryTarget> kept;
  // With keepReadable: the files read into memory whole, and those that
  // could not be read.
  int written = 0;
  QStringList unreadable;
  std::optional<ArchiveError> firstDamage;
  for (const auto& item : items) {
    const ArchiveEntry& entry = item.first;
    const QString& url = item.second;
    job.checkCancelled();
    if (!entry.isDirectory) {
      if (auto data = cachedData(entry.path)) {
        writeEntryData(*data, url, entry);
        continue;
      }
    }
    if (whole) {
      const QString source = SF::contained(*whole, entry.decodedPath());
      if (SF::existsNoFollow(source)) {
        SF::removeIgnoringErrors(url);
        SF::makeFolders(SF::parentOf(url));
        copyItem(source, url);
        continue;
      }
    }
    if (mode != Prefs::MemoryMode::perFile || entry.isDirectory || entry.isSymlink || !entry.size ||
        *entry.size > limit) {
      kept.push_back(item);
      continue;
    }
    QByteArray data;
    try {
      data = withReaders(
          [&](Engine& engine, const ArchiveRef& ref) { return engine.readEntry(ref, entry, job); });
    } catch (const ArchiveError& e) {
      if (!keepReadable || !e.isDamage()) throw;
      // Asked about with the rest once everything else was tried.
      unreadable.push_back(entry.path);
      if (!firstDamage) firstDamage = e;
      continue;
    }
    ++written;
    bool keep = false;
    {
      std::lock_guard guard(lock_);
      keep = memoryBytes_ + data.size() <= limit;
    }
    if (keep) cacheData(entry.path, data);
    writeEntryData(data, url, entry);
  }
  if (!kept.empty()) {
    try {
      batch(kept, job, keepReadable && unreadable.isEmpty());
    } catch (const ArchiveError& e) {
      if (!firstDamage || !e.isDamage()) throw;
      // Both ways failed on damage: one question below, about the files
      // read one by one.
      for (const auto& item : kept) unreadable.append(item.first.path);
    }
  }
  if (unreadable.isEmpty()) return;
  if (written == 0 || !askKeep(int(unreadable.size()), unreadable.first(), written)) throw *firstDamage;
}

void ArchiveSession::batch(const std::vector<EntryTarget>& kept, Job& job, bool keepReadable) {
  const bool leaveOutJunk = Prefs::shared().leaveOutMacJunk();
  const QString work = makeWorkFolder(QStringLiteral("unpack"));
  try {
    std::vector<ArchiveEntry> entries;
    entries.reserve(kept.size());
    for (const auto& item : kept) entries.push_back(item.first);
    const std::vector<ArchiveEntry> chosen = expandSelection(entries);
    refuseUnsafe(chosen);
    ensureFreeSpace(sizeSum(chosen), work);
    const bool partly = unpackInto(chosen, work, job, keepReadable);
    const bool junkListed = leaveOutJunk && anyMacJunk(chosen);
    for (const auto& [entry, url] : kept) {
      const QString source = SF::contained(work, entry.decodedPath());
      // What could not be read is left out of an unpacking the user kept.
      if (partly && !entry.isDirectory && !SF::existsNoFollow(source)) continue;
      if (!SF::existsNoFollow(source)) {
        // A folder the listing only implies may not have been made.
        if (!entry.isDirectory) throw ArchiveError::notFound(entry.path);
        SF::makeFolders(source);
      }
      SF::removeIgnoringErrors(url);
      SF::makeFolders(SF::parentOf(url));
      moveItem(source, url);
      if (entry.isDirectory && junkListed) removeMacJunk(url);
    }
  } catch (...) {
    SF::removeQuietly(work);
    throw;
  }
  SF::removeQuietly(work);
}

QString ArchiveSession::copyOut(const QString& area, const ArchiveEntry& entry, Job& job,
                                bool removeOnFailure) {
  const QString dir = temp_ + '/' + area + '/' + SF::shortID();
  SF::makeFolders(dir);
  try {
    refuseUnsafe(entry);
    const QString dest = SF::contained(dir, entry.decodedName());
    materialize({{entry, dest}}, job);
    return dest;
  } catch (...) {
    if (removeOnFailure) SF::removeQuietly(dir);
    throw;
  }
}

namespace {

// The target of a link entry, as the entry path it names: resolved against
// the link's folder inside the archive. None for a target from the root or
// one that leads above the archive's top.
std::optional<QString> linkedEntryPath(const QString& linkFolder, const QString& target) {
  if (target.isEmpty() || target.startsWith('/')) return std::nullopt;
  QStringList parts = linkFolder.split('/', Qt::SkipEmptyParts);
  for (const QString& part : target.split('/', Qt::SkipEmptyParts)) {
    if (part == QLatin1String(".")) continue;
    if (part == QLatin1String("..")) {
      if (parts.isEmpty()) return std::nullopt;
      parts.removeLast();
      continue;
    }
    parts << part;
  }
  if (parts.isEmpty()) return std::nullopt;
  return parts.join('/');
}

// What a link unpacked at `path` points to; none when no link is there (a
// reader that wrote the link as a file).
std::optional<QString> readLinkAt(const QString& path) {
  const QByteArray native = NativeNames::encode(path);
  struct stat st {};
  if (::lstat(native.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
  QByteArray target(qsizetype(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
  const ssize_t n = ::readlink(native.constData(), target.data(), size_t(target.size()));
  if (n < 0 || n >= target.size()) return std::nullopt;
  target.truncate(n);
  return NativeNames::decode(target.constData(), target.size());
}

}  // namespace

QString ArchiveSession::openEntry(const ArchiveEntry& asked, Job& job) {
  // A link is never handed to another application: one to an entry of this
  // archive opens that entry; one that leads out is not opened.
  ArchiveEntry entry = asked;
  for (int hops = 0; entry.isSymlink; ++hops) {
    const QString probe = copyOut(QStringLiteral("links"), entry, job, true);
    const std::optional<QString> target = readLinkAt(probe);
    SF::removeQuietly(QFileInfo(probe).path());
    if (!target) break;
    const std::optional<QString> linked = linkedEntryPath(entry.parentPath(), *target);
    const ArchiveEntry* found = linked ? index()->entry(*linked) : nullptr;
    if (!found || hops == 40)
      throw ArchiveError::failed(QStringLiteral("“") + asked.name() + QStringLiteral("” is a link to “") +
                                 *target +
                                 QStringLiteral("”, a place outside the archive, so it was not opened."));
    if (found->isDirectory)
      throw ArchiveError::failed(QStringLiteral("“") + asked.name() +
                                 QStringLiteral("” is a link to the folder “") + found->path +
                                 QStringLiteral("” of the archive: open that folder instead."));
    entry = *found;
  }
  // A copy of this entry that holds an edit not yet put back is the one the
  // user works on: it is opened again, and a second copy would lose it.
  if (const std::optional<QString> edited = copyWithEdit(entry.path)) return *edited;
  const QString dest = copyOut(QStringLiteral("open"), entry, job, false);
  if (readLinkAt(dest)) {
    SF::removeQuietly(QFileInfo(dest).path());
    throw ArchiveError::failed(QStringLiteral("“") + asked.name() +
                               QStringLiteral("” is a link, so it was not opened."));
  }
  const auto now = SF::stamp(dest);
  Opened record;
  record.path = entry.path;
  record.url = dest;
  record.modified = now ? now->modified : std::nullopt;
  record.size = now ? now->size : 0;
  record.savedModified = record.modified;
  record.savedSize = record.size;
  std::lock_guard guard(lock_);
  // An earlier copy of the entry keeps its record while it is there: it may
  // still be open in another application, and be saved there later.
  std::erase_if(opened_, [&](const Opened& o) { return o.path == entry.path && !SF::stamp(o.url); });
  opened_.push_back(std::move(record));
  return dest;
}

QString ArchiveSession::extractInner(const ArchiveEntry& entry, Job& job) {
  return copyOut(QStringLiteral("inner"), entry, job, true);
}

QStringList ArchiveSession::placeWhole(const QString& hidden, const QString& destination) {
  const bool leaveOutJunk = Prefs::shared().leaveOutMacJunk();
  if (leaveOutJunk && anyMacJunk(index()->all())) removeMacJunk(hidden);
  // Read as stored: a name that is no UTF-8 is moved as well, never left
  // behind.
  QStringList placed;
  for (const QString& name : SF::namesIn(hidden)) {
    if (leaveOutJunk && isMacJunkName(name)) continue;
    placed.append(SF::moveToFreeName(hidden + '/' + name, destination + '/' + name));
  }
  return placed;
}

QStringList ArchiveSession::extract(const std::optional<std::vector<ArchiveEntry>>& entries,
                                    const QString& destination, Job& job,
                                    const std::function<QString()>& placeIn) {
  std::vector<ArchiveEntry> chosen;
  if (entries) {
    chosen = *entries;
  } else {
    const QList<ArchiveEntry> top = index()->children(QString());
    chosen.assign(top.begin(), top.end());
  }
  if (entries)
    for (const ArchiveEntry& entry : chosen) refuseUnsafe(entry);
  ensureFreeSpace(sizeSum(expandSelection(chosen)), destination);

  // Removed on every way out; what is moved into place before a failure
  // stays.
  const HiddenFolder hiddenFolder(destination);
  const QString& hidden = hiddenFolder.path();
  if (!entries && !wholeDir()) {
    // The engine unpacks straight into the destination's volume; the
    // results are only renamed into place.
    unpackInto(std::nullopt, hidden, job, true);
    return placeWhole(hidden, placeIn ? placeIn() : destination);
  }
  for (const ArchiveEntry& entry : chosen) refuseUnsafe(entry);
  // Two chosen entries of the same name each get a place of their own.
  std::vector<EntryTarget> pairs;
  QSet<QString> names;
  int spare = 0;
  for (const ArchiveEntry& entry : chosen) {
    const QString name = entry.decodedName();
    QString folder = hidden;
    if (names.contains(name)) {
      folder = hidden + QStringLiteral("/.") + QString::number(++spare);
      SF::makeFolders(folder);
    }
    names.insert(name);
    pairs.emplace_back(entry, SF::contained(folder, name));
  }
  materialize(pairs, job, true);
  const QString into = placeIn ? placeIn() : destination;
  QStringList placed;
  for (const auto& [entry, url] : pairs) {
    if (!SF::existsNoFollow(url)) continue;
    placed.append(SF::moveToFreeName(url, into + '/' + entry.decodedName()));
  }
  return placed;
}

bool ArchiveSession::readsOnlyOnce() const {
  switch (ref().format) {
    case ArchiveFormat::tar:
    case ArchiveFormat::tgz:
    case ArchiveFormat::tbz2:
    case ArchiveFormat::txz:
    case ArchiveFormat::gz:
    case ArchiveFormat::bz2:
    case ArchiveFormat::xz:
    case ArchiveFormat::cpio:
      return true;
    default:
      return false;
  }
}

QStringList ArchiveSession::openAndExtract(const QString& destination, Job& job,
                                           const std::function<QString()>& placeIn) {
  // Listing, then unpacking everything: what this does in one read.
  const auto inTurn = [&] {
    if (!isNew() && !listedBy()) load(job);
    return extract(std::nullopt, destination, job, placeIn);
  };
  Prefs& prefs = Prefs::shared();
  auto* libarchive = dynamic_cast<LibArchiveEngine*>(firstReader());
  if (isNew() || listedBy() || split_ || !readsOnlyOnce() || !libarchive ||
      prefs.memoryMode() == Prefs::MemoryMode::wholeArchive || exhaustedBy(*libarchive))
    return inTurn();

  // The free space as the check after the listing would find it: nothing is
  // written past what it allows, and the check is made on these numbers.
  job.status(QStringLiteral("Reading the list…"));
  const int minFree = prefs.minFreeDiskGB();
  const std::optional<qint64> free = freeBytes(destination);
  std::optional<qint64> budget;
  if (free) {
    const qint64 margin = minFree <= 0 ? 0
                          : qint64(minFree) > (std::numeric_limits<qint64>::max() >> 30)
                              ? std::numeric_limits<qint64>::max()
                              : qint64(minFree) << 30;
    budget = *free - margin;
  }
  // Removed on every way out; what is moved into place before a failure
  // stays.
  std::optional<HiddenFolder> hidden;
  hidden.emplace(destination);
  LibArchiveEngine::ListedUnpacking read;
  try {
    const ReadingCeiling ceiling(readingCeiling());
    read = libarchive->listAndExtract(ref(), hidden->path(), budget, job);
  } catch (const ArchiveError& e) {
    hidden.reset();
    if (e.kind() == ArchiveError::Kind::cancelled) throw;
    // What went wrong, and what the other readers make of it, is found out
    // as it always is; a libarchive that a ceiling ended is not asked again.
    noteExhausted(*libarchive, e);
    return inTurn();
  } catch (const FileSystemError&) {
    hidden.reset();
    return inTurn();
  }

  settleListing(std::move(read.entries), *libarchive, false);
  const QList<ArchiveEntry> top = index()->children(QString());
  const std::vector<ArchiveEntry> chosen(top.begin(), top.end());
  checkFreeSpace(sizeSum(expandSelection(chosen)), free, minFree);
  if (!read.unpacked) {
    // The listing as a whole passed the space that was free, but not the
    // part of it that is placed: unpacked again, as it always is.
    hidden.reset();
    return extract(std::nullopt, destination, job, placeIn);
  }
  // As before any reader runs.
  refuseUnsafe(index()->all());
  WrittenNames(index(), ref(), WrittenNames::Form::shown).settle(hidden->path(), *libarchive, std::nullopt, true);
  return placeWhole(hidden->path(), placeIn ? placeIn() : destination);
}

void ArchiveSession::unpackWhole(Job& job) {
  dropCaches();
  const auto idx = index();
  const qint64 total = idx->totalSize();
  job.status(QStringLiteral("Unpacking everything…"));
  const QString whole = temp_ + QStringLiteral("/whole");
  SF::removeQuietly(whole);
  SF::makeFolders(whole);
  ensureFreeSpace(total, whole);
  unpackInto(std::nullopt, whole, job);
  const qint64 limit = Prefs::shared().memoryLimitBytes();
  if (total > limit) {
    setWholeDir(whole);
    return;
  }
  // What is read into memory is counted as it is on disk, whatever the
  // listing said: past the limit the folder stays and serves from disk.
  std::vector<std::pair<QString, QString>> files;  // entry path, file
  qint64 bytes = 0;
  for (const ArchiveEntry& entry : idx->all()) {
    if (entry.isDirectory || entry.isSymlink) continue;
    QString path;
    try {
      path = SF::contained(whole, entry.decodedPath());
    } catch (const ArchiveError&) {
      continue;  // never read through a link or outside the folder
    }
    struct stat st {};
    if (::lstat(NativeNames::encode(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    bytes = addSizes(bytes, qint64(st.st_size));
    if (bytes > limit) {
      setWholeDir(whole);
      return;
    }
    files.emplace_back(entry.path, path);
  }
  for (const auto& [entryPath, path] : files) {
    // A file that grew since it was counted is left to the folder.
    const auto data = SF::readRegularFile(path);
    if (!data || memoryBytes() + data->size() > limit) {
      emptyMemory();
      setWholeDir(whole);
      return;
    }
    cacheData(entryPath, *data);
  }
  SF::removeQuietly(whole);
}

void ArchiveSession::refuseAmbiguous(const ArchiveEntry& entry) const {
  std::shared_ptr<const QHash<QString, QStringList>> ambiguous;
  {
    std::lock_guard guard(stateLock_);
    ambiguous = state_.ambiguous;
  }
  if (!ambiguous) return;
  const auto it = ambiguous->constFind(entry.path);
  if (it == ambiguous->constEnd()) return;
  throw ArchiveError::unsupported(QStringLiteral("“") + entry.path +
                                  QStringLiteral("” stands for several entries of this archive (“") +
                                  it.value().join(QStringLiteral("”, “")) +
                                  QStringLiteral("”), which readers tell apart differently, so it is not "
                                                 "unpacked on its own. Unpack the whole archive instead."));
}

bool ArchiveSession::unpackInto(const std::optional<std::vector<ArchiveEntry>>& entries,
                                const QString& folder, Job& job, bool keepReadable, WrittenNames::Form form) {
  const auto idx = index();
  const std::vector<ArchiveEntry>& judged = entries ? *entries : idx->all();
  refuseUnsafe(judged);
  const WrittenNames names(idx, ref(), form);
  // A ZIP gives the CRC-32 of each file's data: a file a reader wrote is
  // whole when its data has it, whichever reader wrote it and whatever it
  // said. Read when first needed.
  std::optional<std::optional<QHash<QString, quint32>>> checksums;
  const auto checks = [&]() -> ReadableFiles::Checks {
    const ArchiveRef current = ref();
    if (!checksums)
      checksums.emplace(current.format == ArchiveFormat::zip && current.volumes.isEmpty()
                            ? ZipDirectory::checksums(current.url)
                            : std::nullopt);
    return {&names, *checksums ? &**checksums : nullptr};
  };
  // What a reader that failed on damage wrote, set aside beside the folder:
  // the reader that wrote the most files whole, the entries it was judged
  // by, and every entry any reader named as unreadable.
  std::unique_ptr<HiddenFolder> salvage;
  int salvaged = 0;
  QStringList salvageNamed;
  QStringList named;
  const auto dropSalvage = [&] { salvage.reset(); };
  // The names a failed reader wrote are made the listing's as well, as far
  // as they are found, before what it wrote is judged.
  const auto settleFailed = [&](const Engine& engine) {
    try {
      names.settle(folder, engine, entries, false);
    } catch (const ArchiveError&) {
    } catch (const FileSystemError&) {
    }
  };
  // A reader that stops at the first entry of a ZIP whose data fails its
  // check (libarchive) is asked again for the files after it: every entry
  // of a ZIP carries its own CRC-32, so the others can be read whole. Each
  // run names at least one more damaged file, or the asking ends.
  const auto extractResuming = [&](Engine& engine, const ArchiveRef& ref) {
    try {
      engine.extract(ref, entries, folder, job);
      return;
    } catch (const ArchiveError& first) {
      const auto resumable = [&](const ArchiveError& e) {
        return keepReadable && ref.format == ArchiveFormat::zip && ref.volumes.isEmpty() &&
               e.damage() == ArchiveError::Damage::data && !e.damagedEntries().isEmpty() && !listingIncomplete();
      };
      if (!resumable(first)) throw;
      QStringList damaged = first.damagedEntries();
      for (int round = 0; round < 64; ++round) {
        settleFailed(engine);
        const ReadableFiles files = ReadableFiles::judge(folder, judged, damaged, checks());
        const QSet<QString> left(files.unreadable().begin(), files.unreadable().end());
        const QSet<QString> skipped(damaged.begin(), damaged.end());
        std::vector<ArchiveEntry> rest;
        for (const ArchiveEntry& e : judged) {
          if (e.synthesized || skipped.contains(e.path)) continue;
          const bool missing = e.isDirectory || e.isSymlink ? !SF::existsNoFollow(folder + '/' + names.pathOf(e))
                                                            : left.contains(e.path);
          if (missing) rest.push_back(e);
        }
        if (std::none_of(rest.begin(), rest.end(), [](const ArchiveEntry& e) { return !e.isDirectory; })) break;
        try {
          engine.extract(ref, rest, folder, job);
          break;
        } catch (const ArchiveError& again) {
          if (!again.isDamage()) throw;
          QStringList more;
          for (const QString& name : again.damagedEntries())
            if (!damaged.contains(name)) more.append(name);
          if (more.isEmpty() || !resumable(again)) break;
          damaged += more;
        }
      }
      throw first.withDamagedEntries(damaged);
    }
  };
  try {
    withReaders([&](Engine& engine, const ArchiveRef& ref) {
      // Never on top of what an earlier reader left: each starts afresh.
      SF::emptyFolder(folder);
      // The reader left out listed files: that names no file as unreadable.
      bool leftOut = false;
      try {
        extractResuming(engine, ref);
        names.settle(folder, engine, entries, true);
        leftOut = !entries && listingIncomplete();
        if (leftOut) checkNothingLeftOut(folder, judged, names);
        // libarchive stops at each entry's declared size itself; the tools
        // are judged by what they wrote. A single compressed stream's size is
        // only a guess (gzip keeps it modulo 4 GiB).
        if (engine.id() != EngineID::libarchive && !ref.format.isSingleFile())
          checkUnpackedSizes(folder, judged, names);
      } catch (const ArchiveError& thrown) {
        settleFailed(engine);
        // A reader that wrote an encrypted file whole before it refused the
        // password (7-Zip's "Wrong password?" for an entry it could not
        // inflate) proved the password right.
        if (thrown.isPasswordError() && ref.password) {
          const std::optional<DamageReport> said = findDamage(thrown.details());
          const ReadableFiles files =
              ReadableFiles::judge(folder, judged, said ? said->entries : QStringList(), checks());
          if (anyEncrypted(files.whole(), *idx)) provePassword(*ref.password);
        }
        // A refusal of the password proven right is the damage it met.
        const std::optional<ArchiveError> refusal = refusalOfProven(thrown, engine, ref);
        const ArchiveError& e = refusal ? *refusal : thrown;
        // Only a reader that names what it could not read is believed about
        // the rest: one that just stops may leave its last file half done.
        // Where every entry carries its own check that the reader tests as
        // it writes the file, a half-done file is one shorter than listed,
        // and the rest are whole (not from bsdtar, whose files take their
        // listed size before their data is in). Where the archive gives each
        // file's CRC-32, every file is judged by it.
        const bool checked = checks().checksums != nullptr;
        const bool checksItself = checked || checksEveryEntry(ref.format, engine.id());
        const bool believed = !e.damagedEntries().isEmpty() || checksItself;
        if (keepReadable && e.isDamage() && believed) {
          const QStringList claimed = leftOut ? QStringList() : e.damagedEntries();
          for (const QString& name : claimed)
            if (!named.contains(name)) named.append(name);
          // A reader that checks every file as it writes it is judged by what
          // it named itself: another reader's failure on a file (one that
          // reads the damaged archive less well) does not spoil this one's
          // whole copy of it.
          const QStringList& by = checksItself ? claimed : named;
          const ReadableFiles files = ReadableFiles::judge(folder, judged, by, checks());
          const int whole = int(files.whole().size());
          // An encrypted file written whole proves the password right.
          if (ref.password && anyEncrypted(files.whole(), *idx)) provePassword(*ref.password);
          if (whole > salvaged) {
            try {
              auto aside = std::make_unique<HiddenFolder>(SF::parentOf(folder));
              for (const QString& name : SF::namesIn(folder))
                moveItem(folder + '/' + name, aside->path() + '/' + name);
              dropSalvage();
              salvage = std::move(aside);
              salvaged = whole;
              salvageNamed = by;
            } catch (const FileSystemError&) {
              // Nothing to keep then; the reader's error is what counts.
            }
          }
        }
        try {
          SF::emptyFolder(folder);
        } catch (...) {
        }
        throw;
      } catch (...) {
        // What a failing reader wrote is never kept, merged or moved on.
        try {
          SF::emptyFolder(folder);
        } catch (...) {
        }
        throw;
      }
    });
  } catch (const ArchiveError& e) {
    // Every reader failed (an error that ends the work at once, such as a
    // full disk, an unsafe path or Stop, is never answered with a question).
    // What a reader whose success did not count wrote goes too.
    const auto emptied = [&] {
      try {
        SF::emptyFolder(folder);
      } catch (...) {
      }
    };
    if (!salvage || !e.triesNextEngine()) {
      dropSalvage();
      emptied();
      throw;
    }
    const ReadableFiles files = ReadableFiles::judge(salvage->path(), judged, salvageNamed, checks());
    // A listing that may not be whole may miss what could not be read: the
    // files that could be read are worth the question on their own.
    const bool worthKeeping = files.worthKeeping() || (listingIncomplete() && !files.whole().isEmpty());
    if (!worthKeeping ||
        !askKeep(int(files.unreadable().size()), files.firstUnreadable(), int(files.whole().size()))) {
      dropSalvage();
      emptied();
      throw;
    }
    // Kept: the files written whole, never one written in part, in place of
    // whatever a later reader whose success did not count wrote.
    try {
      SF::emptyFolder(folder);
      for (const QString& path : files.unreadableOnDisk())
        SF::removeIgnoringErrors(SF::contained(salvage->path(), path));
      for (const QString& name : SF::namesIn(salvage->path()))
        moveItem(salvage->path() + '/' + name, folder + '/' + name);
    } catch (...) {
      dropSalvage();
      SF::emptyFolder(folder);
      throw;
    }
    dropSalvage();
    return true;
  } catch (...) {
    dropSalvage();
    throw;
  }
  // A later reader read it all: what an earlier one left aside goes.
  dropSalvage();
  return false;
}

}  // namespace tarnwell
