#pragma once

#include <sys/stat.h>
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "engines/Engine.h"
#include "engines/Engines.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveError.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/CreateOptions.h"
#include "model/EditOp.h"
#include "model/EngineID.h"
#include "model/FolderIndex.h"
#include "model/Job.h"
#include "model/Splitter.h"
#include "session/WrittenNames.h"

namespace tarnwell {

// One open archive: the file, the format it is read as, the split set it
// belongs to, its current listing, the reader that listed it, why it cannot
// be changed, its own work folder, the in-memory cache of unpacked entries
// and the copies handed to other applications. Every piece of archive work on
// an open archive goes through its session.
//
// Owners hold it in a std::shared_ptr; the jobs that work on it hold it too.
// Making a session reads the file's folder and first bytes only; the archive
// work (load, reload, test, unpacking, apply) runs on the owner's job thread,
// one operation at a time. The only step that needs the user is the password
// question, which the session hands to the owner's callback (askPassword)
// from the job thread; the owner shows it on its main thread and the job
// thread waits for the answer.
//
// Threads:
// - The published state (ref, index, listedBy, readOnlyReason, isNew,
//   lockedBecause, newOptions, the password callback and the whole-archive
//   folder) is guarded by `stateLock_`, held only to copy a value in or out.
//   The index is an immutable snapshot (shared_ptr<const FolderIndex>)
//   replaced whole by every listing, so a reader on the main thread keeps a
//   consistent listing while a job lists again; its showHidden flag is
//   atomic and may be flipped from the main thread.
// - `lock_` guards the memory cache, its byte count and the opened-copy
//   records. It is held for single reads and changes of them (and while the
//   opened copies' attributes are read), never across an engine call, a
//   password question or a copy of a file.
// - fileURL, split, temp and the engine list are fixed at construction.
//
// Paths from the archive never leave the folder they are joined to: an entry
// path with a ".." component, or one that would pass through a link, is
// refused with ArchiveError::unsafePath wherever the session joins it.
class ArchiveSession final {
public:
  // The owner's password question: `again` is true when a password was
  // already tried; none means the user cancelled.
  using PasswordPrompt = std::function<std::optional<QString>(bool again)>;
  using EntryTarget = std::pair<ArchiveEntry, QString>;

  // One entry copied out for another application.
  struct Opened {
    // The entry's path in the archive.
    QString path;
    // The copy in the session's work folder.
    QString url;
    // The copy's modification date as recorded; none when unreadable.
    std::optional<QDateTime> modified;
    // The copy's size as recorded; 0 when unreadable.
    qint64 size = 0;
    // The user chose never to put this copy back.
    bool declined = false;
    // The copy as the archive holds it: its date and size when it was
    // opened, or when it was last put back successfully. A copy that differs
    // from these has edits the archive does not have yet, whatever the user
    // answered the change watcher since.
    std::optional<QDateTime> savedModified;
    qint64 savedSize = 0;

    bool operator==(const Opened&) const = default;
  };

  // A session on an existing archive file or a part of a split set (no
  // newFormat), or on a new, empty archive of `newFormat` to be made at
  // `url`. Does not list. Throws the missing-part message of a split set
  // with absent parts, ArchiveError::unsupported ("“name” is not an archive
  // Tarnwell knows.") for a file of no known format, or the file system's
  // error when the work folder cannot be made; nothing is left behind.
  // `engines` is the list the readers and writers are chosen from (the
  // registry; tests hand in their own).
  explicit ArchiveSession(const QString& url, std::optional<ArchiveFormat> newFormat = std::nullopt,
                          Engines::EngineList engines = Engines::all());
  ~ArchiveSession();
  ArchiveSession(const ArchiveSession&) = delete;
  ArchiveSession& operator=(const ArchiveSession&) = delete;

  // ---- Fixed ---------------------------------------------------------------

  // The file the session was opened on (for a split set the part that was
  // opened; for a new archive the file to be made).
  const QString& fileURL() const { return fileURL_; }
  // The split set fileURL belongs to; none for a lone file or a new archive.
  const std::optional<Splitter::Split>& split() const { return split_; }
  // The session's own work folder ("window-…").
  const QString& temp() const { return temp_; }
  const Engines::EngineList& engines() const { return engines_; }
  // The split set's name when there is one, else fileURL's last component.
  QString displayName() const;

  // ---- Published state (any thread) ----------------------------------------

  // What every engine operation is given; its password is the one the user
  // gave last.
  ArchiveRef ref() const;
  // The current listing; empty until the first listing.
  std::shared_ptr<const FolderIndex> index() const;
  // The reader whose listing the first listing accepted; null until then.
  Engine* listedBy() const;
  // Why the archive cannot be changed; none when it can.
  std::optional<QString> readOnlyReason() const;
  bool isNew() const;
  // The archive is damaged and its listing may not be whole: a reader found
  // its structure damaged before another listed it, or the listing is what
  // a reader read before the archive ended early. Such an archive cannot be
  // changed (readOnlyReason says why); it can be tested and unpacked.
  bool listingIncomplete() const;
  // The read-only reason of such an archive.
  static QString incompleteReason();
  // The folder that holds the whole archive unpacked (whole-archive mode,
  // an archive too big for memory).
  std::optional<QString> wholeDir() const;

  // ---- Set by the owner before the first listing -----------------------------

  void setAskPassword(PasswordPrompt prompt);
  // The owner's question after an unpacking of a damaged archive that wrote
  // some files whole and could not read others: true keeps the whole ones.
  // Gets how many files could not be read, the first of them and how many
  // were read; none known (0 and no name) where the listing may be
  // incomplete, so that it may miss what could not be read. Called on the
  // job thread, like the password question.
  using KeepPrompt = std::function<bool(int unreadable, const QString& first, int whole)>;
  void setAskKeep(KeepPrompt prompt);
  // The owner's question before changing an archive file that has other
  // names (hard links): the change makes a new file, and the other names
  // keep the old content. Gets how many other names there are; true goes
  // on. Called on the job thread. Without one, such a change is refused.
  using LinksPrompt = std::function<bool(int otherNames)>;
  void setAskSplitLinks(LinksPrompt prompt);
  // Why the archive must not be changed whatever tools there are (an archive
  // opened from inside one that cannot be changed); wins over every other
  // reason at the next load.
  void setLockedBecause(std::optional<QString> reason);
  std::optional<QString> lockedBecause() const;
  // The owner sets the reason together with lockedBecause.
  void setReadOnlyReason(std::optional<QString> reason);
  // The options of the first write of a new archive (the settings' at first).
  CreateOptions newOptions() const;
  void setNewOptions(const CreateOptions& options);

  // ---- Life cycle (job thread, except close) ---------------------------------

  // The first listing: prepares a split set (once per session), lists
  // through the readers, settles readOnlyReason and, in the whole-archive
  // memory mode, unpacks the whole archive. A new archive gets an empty
  // listing and nothing else. A failed listing keeps the previous state.
  void load(Job& job);
  // Lists again after a change; readOnlyReason, ref and listedBy stay.
  void reload(Job& job);
  // Empties the memory cache; with the setting to clean up on close, removes
  // the work folder. Never fails; harmless twice. Also run by the destructor.
  void close();
  // Empties the memory cache and removes the whole-archive folder.
  void dropCaches();

  // ---- Reading with fallback (job thread) ------------------------------------

  // Runs `body` (Engine&, const ArchiveRef&) → R with the readers of the
  // format in turn, the lister first: unsupported, toolMissing and failed
  // move on to the next reader; needsPassword and wrongPassword ask the
  // owner (at most 5 questions per reader) and try the same reader again
  // with the answer, which stays for the session; every other error is
  // thrown at once. With no reader at all: toolMissing. When every reader
  // moved on, the error ReaderFailures tells is thrown: the first that names
  // what could not be read, else one that found damage, else the last. A
  // reader that succeeds after another proved the archive's data damaged
  // did not see the damage, and the next one is tried. A password with which a
  // reader read encrypted names or entries is right: a later refusal of it
  // is damage, and asks nothing. A reader that a ceiling of its run
  // ended (too much memory, no progress) is left out of every later call;
  // when one did and no reader succeeded, the error says the archive is
  // damaged or made to exhaust its readers. The readers' runs get the
  // archive's reading ceiling (DeclaredMemory).
  template <typename Body>
  auto withReaders(Body&& body) -> std::invoke_result_t<Body&, Engine&, const ArchiveRef&>;
  // The password question alone: returns with ref().password set to the
  // answer; throws cancelled when the user cancelled, needsPassword or
  // wrongPassword (by `wrong`) when there is no callback or when a change
  // has used up its questions.
  void askForPassword(bool wrong);
  // Passes when one reader tests the archive without error.
  void test(Job& job);

  // ---- Unpacking (job thread) -----------------------------------------------

  // Puts each entry at exactly its URL (whatever is there is replaced): a
  // file's bytes with its date, a link as the engine makes it, a folder with
  // everything below it; from the memory cache, the whole-archive folder, one
  // read into memory or one batch unpacking, as the memory mode allows.
  //
  // With `keepReadable`, an unpacking that fails on a damaged archive after
  // some files were written whole asks the owner (askKeep) whether to keep
  // them: kept, the items that could not be read are left out (never a
  // file written in part) and the call returns; else it fails as before.
  void materialize(const std::vector<EntryTarget>& items, Job& job, bool keepReadable = false);
  // A copy below "open/" in the work folder for another application,
  // recorded so that changes to it can be put back; returns its path. An
  // entry whose copy holds an edit not yet put back (not declined) opens
  // that same copy again: one record, nothing lost. Otherwise a fresh copy
  // is made and recorded beside the records of the entry's earlier copies
  // that are still there (one record per copy: an earlier one may still be
  // open elsewhere and be saved later).
  QString openEntry(const ArchiveEntry& entry, Job& job);
  // A copy below "inner/" of an entry that is itself an archive; returns its
  // path. On failure nothing of it is left.
  QString extractInner(const ArchiveEntry& entry, Job& job);
  // Unpacks the entries (a folder with everything below it), or with none
  // the whole archive, into `destination`, each under its own name at the
  // top (a free name when that one is taken); returns the items placed.
  // They are unpacked into a hidden folder in `destination` first and then
  // moved into place; `placeIn`, when given, is asked once they are
  // unpacked for the folder (in `destination`) they go to, so that a folder
  // made for them appears only when there is something to put in it.
  QStringList extract(const std::optional<std::vector<ArchiveEntry>>& entries, const QString& destination,
                      Job& job, const std::function<QString()>& placeIn = {});
  // The first listing (when there is none yet) and then the unpacking of
  // everything into `destination`, as load() and extract() of everything
  // do it (the same listing, the same items placed under the same names,
  // the same refusal when the free space is short, the same errors), but
  // an archive that can only be read from start to end (a compressed TAR, a
  // single compressed file) is read once for both: libarchive lists and
  // unpacks it into the hidden folder in one pass, and nothing is written
  // past the space the check allows. `placeIn`, when given, is asked once
  // the listing is known for the folder (in `destination`) the items go to.
  QStringList openAndExtract(const QString& destination, Job& job,
                             const std::function<QString()>& placeIn = {});
  // The whole archive unpacked once (whole-archive memory mode): into memory
  // when the listed total is within the memory limit, else kept in "whole".
  void unpackWhole(Job& job);
  // The entries and, below each chosen folder, every entry in it, each once;
  // Mac extras below a chosen folder are left out when the setting says so.
  std::vector<ArchiveEntry> expandSelection(const std::vector<ArchiveEntry>& entries) const;

  // ---- Memory cache and opened copies (any thread; take `lock_`) -------------

  // Stores bytes under the path; counts them when the path is new.
  void cacheData(const QString& path, const QByteArray& data);
  std::optional<QByteArray> cachedData(const QString& path) const;
  qint64 memoryBytes() const;
  // Empties the memory cache and sets its count to 0.
  void emptyMemory();
  // The records of copies handed to other applications.
  std::vector<Opened> opened() const;
  // Forgets every record (the window leaving a level).
  void clearOpened();
  // The records, not declined, whose copy's date or size differs from the
  // recorded one; a copy whose attributes cannot be read is not reported.
  std::vector<Opened> changedOpened() const;
  // Records the copy's current date and size, and whether the user declined
  // to put it back, for the record of the same path and url.
  void markOpened(const Opened& record, bool declined);
  // The records, not declined, whose copy differs from what the archive
  // holds (savedModified, savedSize): the copies whose edits would be lost
  // with the temporary files. A copy that is gone is not reported.
  std::vector<Opened> unsavedOpened() const;
  // The copy of the entry at `path` that holds edits the archive does not
  // have yet (as unsavedOpened tells them), if there is one.
  std::optional<QString> copyWithEdit(const QString& path) const;
  // The record's copy, as it was when `record` was taken (its modified and
  // size), is now in the archive: for the record of the same path and url,
  // savedModified and savedSize become those.
  void markSaved(const Opened& record);
  // The entries have been changed by `ops` (applied): a record of an entry
  // that was renamed or moved, or is in a folder that was, takes the
  // entry's new path, so that its copy goes back into that entry.
  void followRenames(const std::vector<EditOp>& ops);

  // ---- Changing (job thread) -------------------------------------------------

  // Carries out the changes through the format's writer (its own edit, or
  // unpacking, changing and packing again), lists the result and checks it
  // holds everything it should and shows the change itself, no entry having
  // gained or lost its password (KeptEntries), tests it when the setting
  // says so (a refusal of the password proven right told as the damage it
  // met), keeps a backup when asked (under a free name), and only then puts
  // the new file in place of the archive: the real file when the archive's
  // path is a link, given the archive's owner, group, permissions,
  // extended attributes and ACL, and only while the file there is still the
  // one the change began from (ReplacedArchive). Until that last step the
  // archive file is not touched: on every failure it stays exactly as it
  // was. Once it is replaced the change is made: the listing of the check
  // becomes the session's, and a stop no longer undoes the outcome. A new
  // archive is written for the first time instead.
  //
  // Refused before anything is written: a read-only session (its reason), a
  // listing that may not be whole, an archive file that another program
  // changed since it was read (ReplacedArchive::changedElsewhere), an
  // archive this user may not write (WritePermission), and one with other
  // names the owner did not agree to leave with the old content.
  void apply(const std::vector<EditOp>& operations, Job& job);

private:
  // What stateLock_ guards.
  struct State {
    ArchiveRef ref;
    std::shared_ptr<const FolderIndex> index;
    Engine* listedBy = nullptr;
    std::optional<QString> readOnlyReason;
    std::optional<QString> lockedBecause;
    bool isNew = false;
    CreateOptions newOptions;
    PasswordPrompt askPassword;
    KeepPrompt askKeep;
    LinksPrompt askSplitLinks;
    std::optional<QString> wholeDir;
    // Paths of the listing that stand for several differently named entries
    // ("*" and "\*" in a TAR), with those names; such a path is never
    // unpacked on its own. Replaced whole with the index.
    std::shared_ptr<const QHash<QString, QStringList>> ambiguous;
    // The first listing could not be read without a password (the names are
    // encrypted); a change keeps them so.
    bool namesNeedPassword = false;
    // The first listing may not be whole: a reader found the archive's
    // structure damaged.
    bool incomplete = false;
    // The password that readers proved right on this archive.
    std::optional<QString> provenPassword;
    // The first damage that a reader proved on this archive.
    std::optional<ArchiveError> provenDamage;
    // The archive file as it was last read (ReplacedArchive::identityOf).
    std::optional<struct stat> readIdentity;
    // While a change runs: how many more password questions it may ask (one
    // question and one after a wrong answer, over all its steps).
    std::optional<int> questionsLeft;
    // The readers whose run a ceiling ended on this archive (too much
    // memory, no progress), with that failure: they are not asked again
    // while the session lasts.
    std::vector<std::pair<EngineID, ArchiveError>> exhausted;
    // The reading ceiling of the archive file, with the size and date of
    // the file it was measured on.
    struct Ceiling {
      qint64 size = -1;
      qint64 modifiedMs = 0;
      qint64 bytes = 0;
    };
    mutable std::optional<Ceiling> readingCeiling;
  };
  // The data ceiling of the runs that read the archive: what its headers
  // declare they need (DeclaredMemory), measured once per version of the
  // file.
  qint64 readingCeiling() const;
  // Records that a ceiling ended `reader`'s run; only such failures count.
  void noteExhausted(const Engine& reader, const ArchiveError& failure);
  // The failure that ended `reader` on this archive before, if one did.
  std::optional<ArchiveError> exhaustedBy(const Engine& reader) const;
  // The readers in the order withReaders tries them.
  std::vector<Engine*> readerOrder() const;
  // The first of them, found without looking up the others.
  Engine* firstReader() const;
  // withReaders' loop around a body without result; returns the engine
  // whose run succeeded.
  // `failures`, when given, receives every error that moved the call on.
  // A reader that succeeds after another proved the archive's data damaged
  // (in this call or an earlier one) did not see the damage and is passed
  // over, unless the body `lists`. A reader that refuses the password the
  // user gives again right after its refusal, or one the user gave twice in
  // this call, is not followed by another question: it has failed, and the
  // next reader tries that password. When no reader succeeds, the error told
  // is ReaderFailures::told(), or that refusal where no reader found damage.
  using Failures = std::vector<std::pair<Engine*, ArchiveError>>;
  Engine& runReaders(const std::function<void(Engine&, const ArchiveRef&)>& body,
                     Failures* failures = nullptr, bool lists = false);
  // The password with which a reader read encrypted names or entries of this
  // archive: a reader's refusal of it is damage, not a question.
  void provePassword(const QString& password);
  std::optional<QString> provenPassword() const;
  // The damage a reader's password error `e` (under `ref`'s password) is
  // when that password was proven right; none otherwise.
  std::optional<ArchiveError> refusalOfProven(const ArchiveError& e, const Engine& reader,
                                              const ArchiveRef& ref) const;
  // The first damage of its data a reader proved on this archive (a failed
  // check, a compressed stream that is not valid): while the session lasts,
  // a reader that reads the archive without an error is not believed.
  void noteProvenDamage(const ArchiveError& damage);
  std::optional<ArchiveError> provenDamage() const;
  // A reader's password error is a question for the user: before the first
  // listing, or when the listing has encrypted entries or hidden names (or
  // comes from a reader that does not tell).
  bool passwordMayBeAsked() const;
  void publishListing(std::vector<ArchiveEntry> entries);
  // The end of the first listing: the read-only reason, the index, the
  // lister.
  // `incomplete`: the listing may not be whole (the archive is damaged).
  void settleListing(std::vector<ArchiveEntry> entries, Engine& lister, bool askedForNames,
                     bool incomplete = false);
  // Moves what the hidden folder holds of the whole archive into
  // `destination`, each under a free name; returns the items placed.
  QStringList placeWhole(const QString& hidden, const QString& destination);
  // The format can only be read from start to end.
  bool readsOnlyOnce() const;
  void setRef(const ArchiveRef& ref);
  void setWholeDir(std::optional<QString> dir);
  void batch(const std::vector<EntryTarget>& kept, Job& job, bool keepReadable = false);
  // Unpacks the entries (none: the whole archive) into `folder`, a folder of
  // ours, through the readers. An entry of them (of the whole listing) whose
  // path leads outside is refused before any reader runs; each reader starts
  // in the folder emptied of what an earlier one left, and what a failing
  // reader wrote is removed; a file that came out larger than the listing
  // says fails as damaged.
  //
  // With `keepReadable`, when every reader failed on damage, what the reader
  // that named its unreadable entries wrote whole may be kept (the owner is
  // asked): the folder then holds those files only and the answer is true.
  //
  // Whichever reader wrote them, the items in the folder bear their names
  // in `form` (WrittenNames): as the listing shows them, or as stored for
  // packing them again.
  bool unpackInto(const std::optional<std::vector<ArchiveEntry>>& entries, const QString& folder, Job& job,
                  bool keepReadable = false, WrittenNames::Form form = WrittenNames::Form::shown);
  // The owner's answer to keeping what could be read; false without one.
  bool askKeep(int unreadable, const QString& first, int whole);
  // Refuses an entry whose path stands for several entries of other names.
  void refuseAmbiguous(const ArchiveEntry& entry) const;
  QString copyOut(const QString& area, const ArchiveEntry& entry, Job& job, bool removeOnFailure);
  void rebuild(const std::vector<EditOp>& staged, Engine& writer, const QString& output,
               const CreateOptions& options, Job& job);
  void saveNew(const std::vector<EditOp>& staged, Engine& writer, Job& job);
  // The listing that tells which entries are encrypted, and the engine that
  // made it: the session's own, or, when it shows none, the writer's (not
  // every reader tells: libarchive does not for RAR 5). None when no entry
  // is encrypted.
  struct ProtectedListing {
    std::vector<ArchiveEntry> entries;
    Engine* lister = nullptr;
  };
  std::optional<ProtectedListing> protectedListing(Engine& writer, Job& job);
  // Before a change of an archive with encrypted entries (`listing`): the
  // password asked for when there is none yet, and proven by unpacking the
  // smallest encrypted file (a wrong one is asked for again), so that what
  // the writer adds or packs again gets the archive's own password.
  void confirmPassword(const std::vector<ArchiveEntry>& listing, Job& job);
  // The changed archive at `output`, listed by `preferred` when it reads
  // the format, else by the readers in turn; fails when none can.
  struct ChangedListing {
    std::vector<ArchiveEntry> entries;
    Engine* lister = nullptr;
    // Why `preferred` could not list it, when another reader did.
    std::optional<ArchiveError> preferredFailure;
  };
  ChangedListing listChanged(const QString& output, Engine* preferred, Job& job);
  // The archive file as it was when it was last read (listed, or written
  // by a change): a change of a file that another program changed since is
  // refused. None before the first listing.
  std::optional<struct stat> readIdentity() const;
  void noteReadIdentity();
  // Before a change of an archive file with other names: the owner's
  // agreement, else the refusal.
  void agreeToSplitLinks(const QString& name, int otherNames);
  // After the replacement: the checked listing is the session's.
  void publishChanged(ChangedListing listing, Job& job);
  std::vector<EditOp> normalized(const std::vector<EditOp>& staged) const;

  const QString fileURL_;
  const Engines::EngineList engines_;
  std::optional<Splitter::Split> split_;
  QString temp_;
  // Set once a split set was prepared; a session joins its parts only once.
  bool prepared_ = false;

  mutable std::mutex stateLock_;
  State state_;

  mutable std::mutex lock_;
  QHash<QString, QByteArray> memory_;
  qint64 memoryBytes_ = 0;
  std::vector<Opened> opened_;
};

// Writes an entry's bytes at `url` (its folder made first, a link or other
// item there replaced by the file), then sets the entry's date on it (a
// failure there is ignored). Throws FileSystemError.
void writeEntryData(const QByteArray& data, const QString& url, const ArchiveEntry& entry);

template <typename Body>
auto ArchiveSession::withReaders(Body&& body) -> std::invoke_result_t<Body&, Engine&, const ArchiveRef&> {
  using Result = std::invoke_result_t<Body&, Engine&, const ArchiveRef&>;
  if constexpr (std::is_void_v<Result>) {
    runReaders([&](Engine& engine, const ArchiveRef& ref) { body(engine, ref); });
  } else {
    std::optional<Result> result;
    runReaders([&](Engine& engine, const ArchiveRef& ref) { result.emplace(body(engine, ref)); });
    return std::move(*result);
  }
}

}  // namespace tarnwell
