// Changing an archive: the writer's own edit or a rebuild, the check, the
// backup and the replacement; the first write of a new archive.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QSet>

#include "model/ArchiveError.h"
#include "model/EntryPaths.h"
#include "model/FileMoves.h"
#include "model/FileSystemError.h"
#include "model/HiddenFiles.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"
#include "session/ChangeOptions.h"
#include "session/ChangeWriter.h"
#include "session/CreateArchive.h"
#include "session/HiddenFolder.h"
#include "session/KeptEntries.h"
#include "session/PartialArchive.h"
#include "session/ReaderFailures.h"
#include "session/ReplacedArchive.h"
#include "session/SessionFiles.h"

namespace tarnwell {

namespace {

namespace SF = SessionFiles;

// Removes a scratch item on every way out.
struct ScratchItem {
  QString path;
  ~ScratchItem() { SF::removeQuietly(path); }
};

QString noWriterText(ArchiveFormat format) {
  return QStringLiteral("No tool here can make ") + format.displayName() +
         QStringLiteral(" archives. See Settings ▸ Tools.");
}

// A place in the archive that a change may name: not empty, not from the
// root, and no part of it empty, "." or "..".
bool isPlaceInArchive(const QString& path) {
  if (path.isEmpty() || path.startsWith('/')) return false;
  for (const QStringView part : QStringView(path).split(QLatin1Char('/')))
    if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..")) return false;
  return true;
}

// Every place the changes would write to, refused before any writer runs.
// What is deleted names entries that are there already.
void refuseUnsafeTargets(const std::vector<EditOp>& operations) {
  for (const EditOp& op : operations) {
    switch (op.kind) {
      case EditOp::Kind::remove:
        break;
      case EditOp::Kind::rename:
        if (!isPlaceInArchive(op.to)) throw ArchiveError::unsafeTarget(op.to);
        break;
      case EditOp::Kind::newFolder:
        if (!isPlaceInArchive(op.path)) throw ArchiveError::unsafeTarget(op.path);
        break;
      case EditOp::Kind::add:
        if (!op.path.isEmpty() && !isPlaceInArchive(op.path)) throw ArchiveError::unsafeTarget(op.path);
        for (const QString& url : op.items) {
          const QString name = SF::lastComponent(url);
          const QString target = op.path.isEmpty() ? name : op.path + '/' + name;
          if (!isPlaceInArchive(target)) throw ArchiveError::unsafeTarget(target);
        }
        break;
    }
  }
}

// "another name (a hard link)", "2 other names (hard links)".
QString otherNamesText(int otherNames) {
  return otherNames == 1 ? QStringLiteral("another name (a hard link)")
                         : QString::number(otherNames) + QStringLiteral(" other names (hard links)");
}

// A listed item that holds data a password protects (an empty file holds
// none: 7-Zip stores it without encryption).
bool holdsData(const ArchiveEntry& e) {
  return !e.isDirectory && !e.isSymlink && !e.synthesized && e.size.value_or(1) > 0;
}

}  // namespace

std::vector<EditOp> ArchiveSession::normalized(const std::vector<EditOp>& staged) const {
  const auto idx = index();
  const auto real = [&](const QString& path) {
    const ArchiveEntry* e = idx->entry(path);
    return e && !e->synthesized;
  };
  std::vector<EditOp> result;
  for (const EditOp& op : staged) {
    switch (op.kind) {
      case EditOp::Kind::remove: {
        QStringList paths;
        QSet<QString> seen;
        const auto take = [&](const QString& path) {
          if (seen.contains(path)) return;
          seen.insert(path);
          if (real(path)) paths.append(path);
        };
        for (const QString& path : op.items) {
          take(path);
          for (const ArchiveEntry& below : idx->descendants(path)) take(below.path);
        }
        // An empty delete never reaches a tool (some delete everything).
        if (!paths.isEmpty()) result.push_back(EditOp::remove(paths));
        break;
      }
      case EditOp::Kind::add: {
        if (op.items.isEmpty()) break;  // nothing to add: no tool is asked
        QStringList replaced;
        for (const QString& url : op.items) {
          const QString name = SF::lastComponent(url);
          const QString target = op.path.isEmpty() ? name : op.path + '/' + name;
          if (!idx->contains(target)) continue;
          if (real(target)) replaced.append(target);
          for (const ArchiveEntry& below : idx->descendants(target))
            if (!below.synthesized) replaced.append(below.path);
        }
        if (!replaced.isEmpty()) result.push_back(EditOp::remove(replaced));
        result.push_back(op);
        break;
      }
      case EditOp::Kind::rename:
      case EditOp::Kind::newFolder:
        result.push_back(op);
        break;
    }
  }
  return result;
}

void ArchiveSession::apply(const std::vector<EditOp>& operations, Job& job) try {
  Prefs& prefs = Prefs::shared();
  if (const auto reason = readOnlyReason()) throw ArchiveError::unsupported(*reason);
  // A change writes the archive again from its listing: one that may miss
  // entries would lose them.
  if (listingIncomplete()) throw ArchiveError::unsupported(incompleteReason());
  refuseUnsafeTargets(operations);

  HiddenFiles::Stage stage;  // cleaned on every way out
  std::vector<EditOp> staged = operations;
  if (prefs.leaveOutHidden())
    for (EditOp& op : staged)
      if (op.kind == EditOp::Kind::add) op.items = stage.stage(op.items);

  ArchiveRef current = ref();
  const Engines::Choices choices = Engines::Choices::fromPrefs(prefs);
  // A writer that would change the archive's form is not used.
  const ChangeWriter chosen = ChangeWriter::of(current, choices, engines_);
  if (chosen.refusal) throw ArchiveError::unsupported(*chosen.refusal);
  Engine* writer = chosen.engine;
  if (!writer) throw ArchiveError::toolMissing(noWriterText(current.format));

  if (isNew()) {
    saveNew(staged, *writer, job);
    return;
  }

  const std::vector<EditOp> changes = normalized(staged);
  if (changes.empty()) return;  // nothing the archive holds would change

  // The file the change began from, held to its end. The real file is
  // changed when the archive's path is a link, and the new file is written
  // beside it, so that it can take its place in one step.
  const ReplacedArchive archive(fileURL_);
  // Changed from a listing of the file as it was read: one that another
  // program changed since is not the archive the listing shows.
  if (const std::optional<struct stat> read = readIdentity(); read && !archive.sameAs(*read))
    throw ArchiveError::failed(ReplacedArchive::changedElsewhere(archive.name()));
  if (const std::optional<QString> refusal = archive.writeRefusal())
    throw ArchiveError::unsupported(*refusal);
  if (archive.otherNames() > 0) agreeToSplitLinks(SF::lastComponent(fileURL_), archive.otherNames());

  // One password question for the whole change, and one more after a wrong
  // answer; whatever step meets the password problem after that ends it.
  struct Questions {
    ArchiveSession& s;
    explicit Questions(ArchiveSession& session) : s(session) {
      std::lock_guard guard(s.stateLock_);
      s.state_.questionsLeft = 2;
    }
    ~Questions() {
      std::lock_guard guard(s.stateLock_);
      s.state_.questionsLeft.reset();
    }
  } questions(*this);

  const QString& folder = archive.folder();
  // Told about the folder the user knows, not about our work file in it.
  if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
    throw FileSystemError(
        folder, errno,
        QStringLiteral("write the changed “") + archive.name() + QStringLiteral("” into the folder"));
  qint64 needed = qint64(archive.atStart().st_size);
  for (const EditOp& op : staged)
    if (op.kind == EditOp::Kind::add)
      for (const QString& url : op.items) needed = addSizes(needed, sizeOnDisk(url));
  ensureFreeSpace(needed, folder);

  const PartialArchive output(folder, archive.name());
  // A protected archive stays protected: its password is had before the
  // change, and a writer that cannot put one on this format is not used.
  const std::optional<ProtectedListing> protectedEntries = protectedListing(*writer, job);
  const bool protectedArchive = protectedEntries.has_value();
  if (protectedArchive) {
    if (!writer->canEncrypt(current.format))
      throw ArchiveError::unsupported(
          writer->info().name + QStringLiteral(" cannot put a password on ") + current.format.displayName() +
          QStringLiteral(" archives, and this one is protected by one, so it was not changed. Choose "
                         "another tool in Settings ▸ Tools."));
    // Only what is added needs the password (it is encrypted with it); a
    // writer that needs it to leave out or rename entries asks below.
    if (std::any_of(changes.begin(), changes.end(),
                    [](const EditOp& op) { return op.kind == EditOp::Kind::add; }))
      confirmPassword(protectedEntries->entries, job);
    current = ref();
  }

  // Written as the archive is compressed and encrypted, not as the last
  // new archive was.
  CreateOptions options = ChangeOptions::forChange(Engines::createOptionsFromPrefs(prefs), current.format,
                                                   ChangeOptions::of(current));
  options.password = current.password;
  options.splitMB = 0;
  // The archive's names stay as readable, or as hidden, as they are (rar
  // refuses to change that in an encrypted archive).
  {
    std::lock_guard guard(stateLock_);
    options.encryptNames = state_.namesNeedPassword;
  }

  job.status(QStringLiteral("Changing the archive…"));
  bool done = false;
  bool askAgain = false;
  try {
    done = writer->edit(current, changes, output.path, options, job);
  } catch (const ArchiveError& e) {
    if (!e.isPasswordError()) throw;
    askAgain = true;
  }
  if (askAgain) {
    SF::removeQuietly(output.path);
    askForPassword(current.password.has_value());
    current = ref();
    options.password = current.password;
    // One more try; whatever it throws ends the change.
    done = writer->edit(current, changes, output.path, options, job);
  }
  if (!done) {
    SF::removeQuietly(output.path);
    rebuild(staged, *writer, output.path, options, job);
  }
  if (!SF::isRegularFile(output.path))
    throw ArchiveError::failed(
        writer->info().name +
        QStringLiteral(" reported success but wrote no changed archive, so the original was "
                       "kept as it was."));

  // The changed archive holds everything it should, whatever else is
  // checked: listed by the engine that told the encrypted entries apart, or
  // that listed the archive.
  // It shows the change itself as well: what was deleted or renamed away is
  // gone, what was added is there as it is on disk, and no entry gained or
  // lost its password (told apart by the reader that listed the original).
  Engine* const beforeLister = protectedArchive ? protectedEntries->lister : listedBy();
  ChangedListing changed = listChanged(output.path, beforeLister, job);
  if (const std::optional<QString> refusal = KeptEntries(index()->all(), changes).refusalOf(changed.entries))
    throw ArchiveError::failed(*refusal);
  // Only the reader that told the encrypted entries apart can show that
  // they kept their password: another one may not tell them at all.
  if (protectedArchive && changed.lister != beforeLister)
    throw ArchiveError::failed(
        QStringLiteral("The changed archive could not be read by ") +
        (beforeLister ? beforeLister->info().name : QStringLiteral("the reader that listed the archive")) +
        QStringLiteral(
            ", which tells the entries with a password apart, so it could not be shown that they kept it, "
            "and the original was kept as it was.") +
        (changed.preferredFailure ? '\n' + changed.preferredFailure->description() : QString()));
  if (changed.lister == beforeLister)
    if (const std::optional<QString> refusal =
            KeptEntries::protectionChanged(protectedArchive ? protectedEntries->entries : index()->all(),
                                           changed.entries, changes, protectedArchive))
      throw ArchiveError::failed(*refusal);

  if (prefs.verifyAfterEdit()) {
    // The check reads the entries' data: a change that needed no password
    // has it asked (and proved on the original) now, within the same
    // questions.
    if (protectedArchive && !ref().password) {
      confirmPassword(protectedEntries->entries, job);
      current = ref();
    }
    job.status(QStringLiteral("Checking the changed archive…"));
    ReaderFailures failed;
    bool passed = false;
    // A reader's refusal of the password proven right, told as the damage it
    // met.
    bool refusedProven = false;
    // The password is known by now: a check that is refused it ends the
    // change at once, as a stop or an unsafe entry does, unless the password
    // was proven right (on the original, or on the changed archive's other
    // entries).
    const ArchiveRef checkRef{output.path, current.format, {}, ref().password};
    for (Engine* reader : Engines::readers(current.format, choices, engines_)) {
      try {
        reader->test(checkRef, job);
        // What an earlier reader found damaged stays damaged.
        if (failed.foundInData() || refusedProven) {
          failed.passedRegardless(reader->info().name);
          continue;
        }
        passed = true;
        break;
      } catch (const ArchiveError& e) {
        if (e.triesNextEngine()) {
          failed.add(e, reader->info().name);
          continue;
        }
        if (checkRef.password && (e.passwordOpened() || ReaderFailures::refusalSparesAny(e, changed.entries)))
          provePassword(*checkRef.password);
        const std::optional<ArchiveError> damage = refusalOfProven(e, *reader, checkRef);
        if (!damage) throw;
        refusedProven = true;
        failed.add(*damage, reader->info().name, false);
      }
    }
    if (!passed)
      throw ArchiveError::failed(
          QStringLiteral(
              "The changed archive did not pass its check, so the original was kept as it was.\n") +
          (failed.empty() ? QString() : failed.told().description()));
  }
  job.checkCancelled();

  if (prefs.keepBackup()) {
    // Beside the archive's name the user knows; never over a file that is
    // there: the next free name is taken.
    const QString besideName = SF::parentOf(fileURL_);
    const QString backup = besideName + '/' + SF::backupName(SF::lastComponent(fileURL_));
    try {
      // Copied in a hidden folder of ours in that folder (the change's own,
      // unless the name the user knows is a link from elsewhere).
      std::optional<HiddenFolder> elsewhere;
      if (besideName != archive.folder()) elsewhere.emplace(besideName);
      SF::copyToFreeName(archive.path(), backup, elsewhere ? elsewhere->path() : output.folder());
    } catch (...) {
    }
  }

  // The tools write new files as this user's, with their own permissions:
  // the changed archive is given the original's.
  archive.giveIdentityTo(output.path);
  job.checkCancelled();
  archive.replaceWith(output.path);
  noteReadIdentity();

  // The change is made: what follows is not part of its outcome.
  publishChanged(std::move(changed), job);
} catch (const FileSystemError& e) {
  // A full disk is told in the words for it, whichever write met it.
  if (e.isDiskFull()) throw ArchiveError::diskFull(QStringLiteral("Tarnwell"));
  throw;
}

void ArchiveSession::agreeToSplitLinks(const QString& name, int otherNames) {
  LinksPrompt prompt;
  {
    std::lock_guard guard(stateLock_);
    prompt = state_.askSplitLinks;
  }
  if (!prompt)
    throw ArchiveError::unsupported(
        QStringLiteral("“") + name + QStringLiteral("” has ") + otherNamesText(otherNames) +
        QStringLiteral(", which would keep the old content, so it was not changed."));
  if (!prompt(otherNames)) throw ArchiveError::cancelled();
}

ArchiveSession::ChangedListing ArchiveSession::listChanged(const QString& output, Engine* preferred,
                                                           Job& job) {
  const ArchiveRef checkRef{output, ref().format, {}, ref().password};
  std::vector<Engine*> listers =
      Engines::readers(checkRef.format, Engines::Choices::fromPrefs(Prefs::shared()), engines_);
  if (preferred && preferred->canRead(checkRef.format)) {
    std::erase(listers, preferred);
    listers.insert(listers.begin(), preferred);
  }
  std::optional<ArchiveError> last;
  std::optional<ArchiveError> preferredFailure;
  for (Engine* reader : listers) {
    try {
      return ChangedListing{reader->list(checkRef, job), reader, preferredFailure};
    } catch (const ArchiveError& e) {
      if (!e.triesNextEngine()) throw;
      if (reader == preferred) preferredFailure = e;
      last = e;
    }
  }
  throw ArchiveError::failed(
      QStringLiteral("The changed archive could not be read back, so the original was kept as it was.\n") +
      (last ? last->description() : QString()));
}

void ArchiveSession::publishChanged(ChangedListing listing, Job& job) {
  dropCaches();
  publishListing(std::move(listing.entries));
  {
    std::lock_guard guard(stateLock_);
    state_.listedBy = listing.lister;
  }
  if (Prefs::shared().memoryMode() != Prefs::MemoryMode::wholeArchive) return;
  // Without the archive unpacked whole, entries are read from the archive
  // itself, as in the other modes.
  try {
    unpackWhole(job);
  } catch (...) {
  }
}

void ArchiveSession::rebuild(const std::vector<EditOp>& staged, Engine& writer, const QString& output,
                             const CreateOptions& options, Job& job) {
  const ScratchItem work{makeWorkFolder(QStringLiteral("rebuild"))};
  ensureFreeSpace(addSizes(index()->totalSize(), index()->totalSize()), work.path);
  job.status(QStringLiteral("Unpacking to rebuild…"));
  // The names as stored: what is not changed goes in again as it was.
  unpackInto(std::nullopt, work.path, job, false, WrittenNames::Form::stored);

  for (const EditOp& op : staged) {
    job.checkCancelled();
    switch (op.kind) {
      case EditOp::Kind::remove:
        for (const QString& path : op.items) SF::removeIgnoringErrors(SF::contained(work.path, path));
        break;
      case EditOp::Kind::rename: {
        const QString from = SF::contained(work.path, op.path);
        const QString to = SF::contained(work.path, op.to);
        SF::makeFolders(SF::parentOf(to));
        moveItem(from, to);
        break;
      }
      case EditOp::Kind::newFolder:
        SF::makeFolders(SF::contained(work.path, op.path));
        break;
      case EditOp::Kind::add: {
        const QString into = SF::containedOrBase(work.path, op.path);
        SF::makeFolders(into);
        for (const QString& url : op.items) {
          const QString target = SF::contained(into, SF::lastComponent(url));
          SF::removeIgnoringErrors(target);
          copyItem(url, target);
          // Mac extras are left out of what is added only; the archive's own
          // stay as they were.
          if (options.leaveOutJunk && SF::isRealFolder(target)) removeMacJunk(target);
        }
        break;
      }
    }
  }

  // Read as stored: a name that is no UTF-8 goes in again as it was.
  QStringList names = SF::namesIn(work.path);
  names.sort();
  QStringList inputs;
  for (const QString& name : names) inputs.append(work.path + '/' + name);

  job.status(QStringLiteral("Packing again…"));
  SF::removeQuietly(output);
  // Everything in the folder goes in as it is: what was to be left out of
  // the added items is gone already.
  CreateOptions packing = options;
  // The password may have been asked for while unpacking: what is packed
  // again gets it.
  if (const std::optional<QString> password = ref().password) packing.password = password;
  packing.leaveOutJunk = false;
  packing.leaveOutHidden = false;
  packing.splitMB = 0;
  writer.create(output, ref().format, inputs, packing, job);
}

std::optional<ArchiveSession::ProtectedListing> ArchiveSession::protectedListing(Engine& writer, Job& job) {
  const auto idx = index();
  if (idx->anyEncrypted()) return ProtectedListing{idx->all(), listedBy()};
  // The writer, which is about to change the archive, is asked as well.
  Engine* lister = listedBy();
  if ((lister && lister->id() == writer.id()) || !writer.canRead(ref().format)) return std::nullopt;
  try {
    std::vector<ArchiveEntry> entries = writer.list(ref(), job);
    if (std::any_of(entries.begin(), entries.end(), [](const ArchiveEntry& e) { return e.encrypted; }))
      return ProtectedListing{std::move(entries), &writer};
  } catch (const ArchiveError& e) {
    if (e.kind() == ArchiveError::Kind::cancelled) throw;
    // A listing that needs the password: protected, but which entries
    // cannot be told.
    if (e.isPasswordError()) return ProtectedListing{{}, &writer};
  }
  return std::nullopt;
}

void ArchiveSession::confirmPassword(const std::vector<ArchiveEntry>& listing, Job& job) {
  const ArchiveEntry* smallest = nullptr;
  for (const ArchiveEntry& e : listing) {
    if (!e.encrypted || !holdsData(e)) continue;
    if (!smallest || e.size.value_or(0) < smallest->size.value_or(0)) smallest = &e;
  }
  if (!smallest) {
    // Nothing to prove it on: the password is asked for all the same.
    if (!ref().password) askForPassword(false);
    return;
  }
  job.status(QStringLiteral("Checking the password…"));
  const ScratchItem work{makeWorkFolder(QStringLiteral("password"))};
  unpackInto(std::vector<ArchiveEntry>{*smallest}, work.path, job);
}

void ArchiveSession::saveNew(const std::vector<EditOp>& staged, Engine& writer, Job& job) {
  ScratchItem newWork;
  QStringList items;
  QSet<QString> taken;
  const auto contribute = [&](const QString& item) {
    if (taken.contains(item)) return;
    taken.insert(item);
    items.append(item);
  };
  for (const EditOp& op : staged) {
    if (op.kind == EditOp::Kind::add) {
      for (const QString& url : op.items) contribute(url);
    } else if (op.kind == EditOp::Kind::newFolder) {
      if (newWork.path.isEmpty()) newWork.path = makeWorkFolder(QStringLiteral("new"));
      SF::makeFolders(SF::contained(newWork.path, op.path));
      const QString first = op.path.split('/', Qt::SkipEmptyParts).value(0);
      contribute(SF::contained(newWork.path, first));
    }
  }
  if (items.isEmpty()) return;

  qint64 needed = 0;
  for (const QString& item : items) needed = addSizes(needed, sizeOnDisk(item));
  ensureFreeSpace(needed, SF::parentOf(fileURL_));

  const CreateOptions options = newOptions();
  const ArchiveFormat format = ref().format;
  const QStringList made = createArchive(fileURL_, format, items, &writer, options, job, engines_);
  {
    std::lock_guard guard(stateLock_);
    state_.isNew = false;
    state_.ref.password =
        options.password && !options.password->isEmpty() ? options.password : std::optional<QString>();
    if (made.size() > 1)
      state_.readOnlyReason = QStringLiteral("Split archive (") + QString::number(made.size()) +
                              QStringLiteral(" parts) was made. To change it, make a new one.");
  }
  if (SF::existsNoFollow(fileURL_)) {
    reload(job);
  } else {
    auto empty =
        std::make_shared<const FolderIndex>(QList<ArchiveEntry>{}, Prefs::shared().showHiddenFiles());
    std::lock_guard guard(stateLock_);
    state_.index = std::move(empty);
  }
}

}  // namespace tarnwell
