#include "session/ArchiveSession.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <algorithm>
#include <cerrno>
#include <iterator>

#include "formats/memory/DeclaredMemory.h"
#include "formats/streams/Decompressor.h"
#include "formats/streams/StreamCheck.h"
#include "formats/zip/ZipDirectory.h"
#include "model/ArchiveError.h"
#include "model/FileSystemError.h"
#include "model/Prefs.h"
#include "model/RunLimits.h"
#include "model/WorkFolders.h"
#include "platform/PlatformText.h"
#include "session/ChangeWriter.h"
#include "session/OpenedRecords.h"
#include "session/ReaderFailures.h"
#include "session/ReplacedArchive.h"
#include "session/SessionFiles.h"
#include "session/SplitPreparation.h"
#include "session/WholeListing.h"
#include "session/WritePermission.h"

namespace tarnwell {

namespace {

ArchiveFormat formatOfSet(const Splitter::Split& set) {
  switch (set.kind) {
    case Splitter::Kind::zipParts:
      return ArchiveFormat::zip;
    case Splitter::Kind::rarParts:
      return ArchiveFormat::rar;
    case Splitter::Kind::numbered:
      break;
  }
  // The real format of numbered parts is settled when they are joined.
  return ArchiveFormat::byName(set.name).value_or(ArchiveFormat::zip);
}

// A listed name without the "/" that marks a folder.
QStringView bareName(const ArchiveEntry& entry) {
  QStringView name = entry.raw ? QStringView(*entry.raw) : QStringView(entry.path);
  while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
  return name;
}

// The paths that several differently named entries share, with their names.
// Only a name that differs from its path can make a path ambiguous, so the
// usual listing costs one comparison per entry.
std::shared_ptr<const QHash<QString, QStringList>> ambiguousPaths(const std::vector<ArchiveEntry>& entries) {
  QSet<QString> suspects;
  for (const ArchiveEntry& e : entries)
    if (bareName(e) != e.path) suspects.insert(e.path);
  auto result = std::make_shared<QHash<QString, QStringList>>();
  if (suspects.isEmpty()) return result;
  QHash<QString, QStringList> names;
  for (const ArchiveEntry& e : entries) {
    if (!suspects.contains(e.path)) continue;
    QStringList& list = names[e.path];
    const QString name = bareName(e).toString();
    if (!list.contains(name)) list.append(name);
  }
  for (auto it = names.cbegin(); it != names.cend(); ++it)
    if (it.value().size() > 1) result->insert(it.key(), it.value());
  return result;
}

// Why every reader failed when a ceiling ended one of them.
QString exhaustedText() {
  return QStringLiteral("The archive is damaged, or made to exhaust the programs that read it.");
}

std::shared_ptr<const FolderIndex> emptyIndex() {
  return std::make_shared<const FolderIndex>(QList<ArchiveEntry>{}, Prefs::shared().showHiddenFiles());
}

}  // namespace

ArchiveSession::ArchiveSession(const QString& url, std::optional<ArchiveFormat> newFormat,
                               Engines::EngineList engines)
    : fileURL_(url), engines_(std::move(engines)) {
  Prefs& prefs = Prefs::shared();
  // The format is settled before the work folder is made, so that a refusal
  // leaves nothing behind.
  std::optional<ArchiveFormat> format = newFormat;
  if (!newFormat) {
    split_ = Splitter::find(url);
    if (split_) {
      Splitter::checkComplete(split_->name, split_->missing);
      format = formatOfSet(*split_);
    } else {
      const QString name = SessionFiles::lastComponent(url);
      format = ArchiveFormat::byName(name);
      if (!format) format = ArchiveFormat::byMagic(url);
      if (!format)
        throw ArchiveError::unsupported(QStringLiteral("“") + name +
                                        QStringLiteral("” is not an archive Tarnwell knows."));
    }
  }
  temp_ = makeWorkFolder(QStringLiteral("window"));
  state_.ref = ArchiveRef{url, *format, {}, std::nullopt};
  state_.index = std::make_shared<const FolderIndex>(QList<ArchiveEntry>{}, prefs.showHiddenFiles());
  state_.isNew = newFormat.has_value();
  state_.newOptions = Engines::createOptionsFromPrefs(prefs);
}

ArchiveSession::~ArchiveSession() {
  try {
    close();
  } catch (...) {
  }
}

QString ArchiveSession::displayName() const {
  if (split_) return split_->name;
  return SessionFiles::lastComponent(fileURL_);
}

// ---- Published state --------------------------------------------------------

ArchiveRef ArchiveSession::ref() const {
  std::lock_guard guard(stateLock_);
  return state_.ref;
}

std::shared_ptr<const FolderIndex> ArchiveSession::index() const {
  std::lock_guard guard(stateLock_);
  return state_.index;
}

Engine* ArchiveSession::listedBy() const {
  std::lock_guard guard(stateLock_);
  return state_.listedBy;
}

std::optional<QString> ArchiveSession::readOnlyReason() const {
  std::lock_guard guard(stateLock_);
  return state_.readOnlyReason;
}

bool ArchiveSession::isNew() const {
  std::lock_guard guard(stateLock_);
  return state_.isNew;
}

bool ArchiveSession::listingIncomplete() const {
  std::lock_guard guard(stateLock_);
  return state_.incomplete;
}

std::optional<QString> ArchiveSession::wholeDir() const {
  std::lock_guard guard(stateLock_);
  return state_.wholeDir;
}

void ArchiveSession::setAskPassword(PasswordPrompt prompt) {
  std::lock_guard guard(stateLock_);
  state_.askPassword = std::move(prompt);
}

void ArchiveSession::setAskKeep(KeepPrompt prompt) {
  std::lock_guard guard(stateLock_);
  state_.askKeep = std::move(prompt);
}

bool ArchiveSession::askKeep(int unreadable, const QString& first, int whole) {
  KeepPrompt prompt;
  {
    std::lock_guard guard(stateLock_);
    prompt = state_.askKeep;
  }
  return prompt && prompt(unreadable, first, whole);
}

void ArchiveSession::setAskSplitLinks(LinksPrompt prompt) {
  std::lock_guard guard(stateLock_);
  state_.askSplitLinks = std::move(prompt);
}

void ArchiveSession::setLockedBecause(std::optional<QString> reason) {
  std::lock_guard guard(stateLock_);
  state_.lockedBecause = std::move(reason);
}

std::optional<QString> ArchiveSession::lockedBecause() const {
  std::lock_guard guard(stateLock_);
  return state_.lockedBecause;
}

void ArchiveSession::setReadOnlyReason(std::optional<QString> reason) {
  std::lock_guard guard(stateLock_);
  state_.readOnlyReason = std::move(reason);
}

CreateOptions ArchiveSession::newOptions() const {
  std::lock_guard guard(stateLock_);
  return state_.newOptions;
}

void ArchiveSession::setNewOptions(const CreateOptions& options) {
  std::lock_guard guard(stateLock_);
  state_.newOptions = options;
}

void ArchiveSession::setRef(const ArchiveRef& ref) {
  std::lock_guard guard(stateLock_);
  state_.ref = ref;
}

void ArchiveSession::setWholeDir(std::optional<QString> dir) {
  std::lock_guard guard(stateLock_);
  state_.wholeDir = std::move(dir);
}

void ArchiveSession::publishListing(std::vector<ArchiveEntry> entries) {
  if (const ArchiveRef r = ref(); r.format == ArchiveFormat::zip && r.volumes.isEmpty())
    ZipDirectory::markCodePage437(entries, r.url);
  std::shared_ptr<const QHash<QString, QStringList>> ambiguous = ambiguousPaths(entries);
  auto index = std::make_shared<const FolderIndex>(FolderIndex::TakeOver{}, std::move(entries),
                                                   Prefs::shared().showHiddenFiles());
  std::lock_guard guard(stateLock_);
  state_.index = std::move(index);
  state_.ambiguous = std::move(ambiguous);
}

// ---- Life cycle ---------------------------------------------------------------

void ArchiveSession::load(Job& job) {
  Prefs& prefs = Prefs::shared();
  if (isNew()) {
    auto index = emptyIndex();
    std::lock_guard guard(stateLock_);
    state_.index = std::move(index);
    return;
  }

  if (split_ && !prepared_) {
    ArchiveRef prepared = prepareSplit(*split_, temp_, job, engines_);
    {
      std::lock_guard guard(stateLock_);
      prepared.password = state_.ref.password;
      state_.ref = prepared;
      state_.readOnlyReason =
          QStringLiteral("Split archive (") + QString::number(split_->parts.size()) +
          QStringLiteral(
              " parts): you can open, drag out and unpack. To make it one file, use File ▸ Join Split "
              "Parts… or Save As / Recompress.");
    }
    prepared_ = true;
  }

  job.status(QStringLiteral("Reading the list…"));
  // Taken before the reading: a change while it reads counts as one since.
  if (!split_) noteReadIdentity();
  std::vector<ArchiveEntry> entries;
  const bool hadPassword = ref().password.has_value();
  Failures failures;
  Engine* lister = nullptr;
  bool incomplete = false;
  // A listing that is not whole moves on to the next reader, as a failed
  // one does.
  WholeListing whole(ref());
  try {
    lister = &runReaders(
        [&](Engine& engine, const ArchiveRef& ref) {
          entries = engine.list(ref, job);
          if (std::optional<ArchiveError> why = whole.rejection(engine, entries)) throw *why;
        },
        &failures, true);
    // A reader that found the structure damaged before this one listed it
    // (or whose listing was not whole), or proved the archive damaged: what
    // this one read need not be all there is, nor what the archive holds.
    incomplete = std::any_of(failures.begin(), failures.end(), [](const auto& failure) {
      return failure.second.damage() == ArchiveError::Damage::structure || failure.second.isProven();
    });
  } catch (const ArchiveError& e) {
    if (!e.triesNextEngine()) throw;
    // Every reader failed; one that reads from start to end may have listed
    // entries before the archive ended: the most of them are shown, with
    // the names as stored where two readers listed as many.
    const std::pair<Engine*, ArchiveError>* best = nullptr;
    bool bestLost = false;
    for (const auto& failure : failures) {
      const auto& listed = failure.second.listedBeforeDamage();
      if (!listed || listed->empty()) continue;
      const bool lost = WholeListing::namesLost(*failure.first, *listed);
      const size_t most = best ? best->second.listedBeforeDamage()->size() : 0;
      if (!best || listed->size() > most || (listed->size() == most && bestLost && !lost)) {
        best = &failure;
        bestLost = lost;
      }
    }
    if (!best) throw;
    entries = *best->second.listedBeforeDamage();
    lister = best->first;
    incomplete = true;
  }
  const bool askedForNames = !hadPassword && ref().password.has_value();
  // Names that could be read only with the password prove it right.
  if (askedForNames) provePassword(*ref().password);
  // bsdtar stops at a TAR's end blocks, before the checks that end a
  // compressed stream (a gzip member's CRC-32): the stream is read to its
  // end once, and damage found in its data is proven for every reader after.
  const ArchiveRef listed = ref();
  if (!incomplete && lister->id() == EngineID::bsdtar && listed.volumes.isEmpty() &&
      Decompressor::mayServe(listed.format) && !listed.format.isSingleFile() && !provenDamage()) {
    job.status(QStringLiteral("Checking the compressed data…"));
    if (std::optional<ArchiveError> damage =
            StreamCheck::dataDamage(listed.url, DecompressorTools::current(), job)) {
      noteProvenDamage(*damage);
      incomplete = true;
    }
  }
  settleListing(std::move(entries), *lister, askedForNames, incomplete);

  if (prefs.memoryMode() == Prefs::MemoryMode::wholeArchive) unpackWhole(job);
}

QString ArchiveSession::incompleteReason() {
  return QStringLiteral(
      "The archive is damaged, so this list may be incomplete and the archive cannot be changed. You can "
      "test it, and open, drag out and unpack what is listed.");
}

void ArchiveSession::settleListing(std::vector<ArchiveEntry> entries, Engine& lister, bool askedForNames,
                                   bool incomplete) {
  const ArchiveFormat format = ref().format;
  std::optional<QString> reason;
  bool settleReason = !split_;
  if (settleReason) {
    const ChangeWriter change = ChangeWriter::of(ref(), Engines::Choices::fromPrefs(Prefs::shared()), engines_);
    Engine* writer = change.engine;
    if (change.refusal)
      reason = change.refusal;
    else if (writer && format.isSingleFile())
      reason = format.displayName() + QStringLiteral(" holds one file and cannot take more.");
    else if (!writer && format == ArchiveFormat::rar)
      reason = QStringLiteral(
          "RAR archives can only be changed with RARLAB’s rar, which is not installed "
          "(Settings ▸ Tools has the link). You can open, drag out and unpack.");
    else if (!writer)
      reason = QStringLiteral("No tool here can change ") + format.displayName() +
               QStringLiteral(" archives. You can open, drag out and unpack.");
    // The file's own rules hold, though its folder would let a new file take
    // its place.
    if (!reason) reason = WritePermission::reasonFor(fileURL_);
  }

  publishListing(std::move(entries));
  {
    std::lock_guard guard(stateLock_);
    state_.listedBy = &lister;
    if (askedForNames) state_.namesNeedPassword = true;
    if (settleReason) state_.readOnlyReason = reason;
    if (state_.lockedBecause) state_.readOnlyReason = state_.lockedBecause;
    // A change would write the archive again from what could be read and
    // lose the rest: a damaged archive is never changed.
    state_.incomplete = incomplete;
    if (incomplete) state_.readOnlyReason = incompleteReason();
  }
}

void ArchiveSession::reload(Job& job) {
  if (!split_) noteReadIdentity();
  std::vector<ArchiveEntry> entries;
  Engine& lister =
      runReaders([&](Engine& engine, const ArchiveRef& ref) { entries = engine.list(ref, job); }, nullptr, true);
  publishListing(std::move(entries));
  {
    // A new archive written for the first time is read from now on; a
    // changed one by whichever reader listed it this time.
    std::lock_guard guard(stateLock_);
    state_.listedBy = &lister;
  }
  if (Prefs::shared().memoryMode() == Prefs::MemoryMode::wholeArchive) unpackWhole(job);
}

void ArchiveSession::close() {
  emptyMemory();
  if (Prefs::shared().cleanTempOnClose()) SessionFiles::removeQuietly(temp_);
}

void ArchiveSession::dropCaches() {
  emptyMemory();
  std::optional<QString> dir;
  {
    std::lock_guard guard(stateLock_);
    dir.swap(state_.wholeDir);
  }
  if (dir) SessionFiles::removeQuietly(*dir);
}

// ---- Reading with fallback ------------------------------------------------------

std::vector<Engine*> ArchiveSession::readerOrder() const {
  std::vector<Engine*> list =
      Engines::readers(ref().format, Engines::Choices::fromPrefs(Prefs::shared()), engines_);
  if (Engine* lister = listedBy()) {
    // The reader that listed the archive goes first, even when the settings
    // no longer name it.
    std::erase_if(list, [&](Engine* e) { return e->id() == lister->id(); });
    list.insert(list.begin(), lister);
  }
  return list;
}

Engine* ArchiveSession::firstReader() const {
  if (Engine* lister = listedBy()) return lister;
  return Engines::reader(ref().format, Engines::Choices::fromPrefs(Prefs::shared()), engines_);
}

bool ArchiveSession::passwordMayBeAsked() const {
  std::lock_guard guard(stateLock_);
  // Before the first listing the names themselves may be encrypted.
  if (!state_.listedBy || state_.namesNeedPassword || state_.index->anyEncrypted()) return true;
  // libarchive does not tell the encrypted entries of RAR 5, bsdtar none at
  // all (it lists what a ZIP, 7z or RAR read before its damage holds).
  const ArchiveFormat format = state_.ref.format;
  if (state_.listedBy->id() == EngineID::bsdtar)
    return format == ArchiveFormat::zip || format == ArchiveFormat::sevenZip || format == ArchiveFormat::rar;
  return state_.listedBy->id() == EngineID::libarchive && format == ArchiveFormat::rar;
}

qint64 ArchiveSession::readingCeiling() const {
  const QString file = ref().url;
  const qint64 standard = RunLimits::current().memoryBytes;
  const QFileInfo info(file);
  const qint64 size = info.size();
  const qint64 modified = info.lastModified().toMSecsSinceEpoch();
  {
    std::lock_guard guard(stateLock_);
    const auto& known = state_.readingCeiling;
    if (known && known->size == size && known->modifiedMs == modified) return std::min(known->bytes, standard);
  }
  const qint64 bytes = DeclaredMemory::readingCeiling(file, standard);
  std::lock_guard guard(stateLock_);
  state_.readingCeiling = State::Ceiling{size, modified, bytes};
  return bytes;
}

void ArchiveSession::noteExhausted(const Engine& reader, const ArchiveError& failure) {
  if (!failure.reachedCeiling()) return;
  std::lock_guard guard(stateLock_);
  for (const auto& [id, known] : state_.exhausted)
    if (id == reader.id()) return;
  state_.exhausted.emplace_back(reader.id(), failure);
}

std::optional<ArchiveError> ArchiveSession::exhaustedBy(const Engine& reader) const {
  std::lock_guard guard(stateLock_);
  for (const auto& [id, known] : state_.exhausted)
    if (id == reader.id()) return known;
  return std::nullopt;
}

Engine& ArchiveSession::runReaders(const std::function<void(Engine&, const ArchiveRef&)>& body,
                                   Failures* failures, bool lists) {
  // The first reader is the one readerOrder() puts first; the others, whose
  // lookup may start their tools, are looked up only when it passes the
  // work on.
  std::vector<Engine*> list;
  if (Engine* first = firstReader()) list.push_back(first);
  bool whole = list.empty();
  if (whole) list = readerOrder();
  if (list.empty())
    throw ArchiveError::toolMissing(platformText::noReaderForFormat(ref().format.displayName()));

  const ReadingCeiling ceiling(readingCeiling());
  ReaderFailures failed;
  // Damage of the data a reader proved in an earlier call (the listing, a
  // test).
  const std::optional<ArchiveError> known = provenDamage();
  // The first failure of a reader that a ceiling ended, now or before.
  std::optional<ArchiveError> exhausted;
  // How often the user gave each password in this call, and the last
  // refusal of a password the user gave again for the reader that had just
  // refused it: a check that fails may be damage as well as a wrong
  // password, and asking the same question again would not tell them apart.
  QHash<QString, int> given;
  std::optional<ArchiveError> refusedAgain;
  for (size_t at = 0;; ++at) {
    if (at == list.size()) {
      if (whole) break;
      whole = true;
      for (Engine* next : readerOrder())
        if (std::find(list.begin(), list.end(), next) == list.end()) list.push_back(next);
      if (at == list.size()) break;
    }
    Engine* engine = list[at];
    if (std::optional<ArchiveError> before = exhaustedBy(*engine)) {
      // Asked once: the user waited for it already.
      if (!exhausted) exhausted = std::move(before);
      continue;
    }
    int questions = 5;
    for (;;) {
      const ArchiveRef current = ref();
      std::optional<ArchiveError> passwordError;
      try {
        body(*engine, current);
        // A reader that read without an error what another one found
        // damaged in its data did not see that damage: its result does not
        // count (a listing is kept, and the caller tells it may be
        // incomplete). What a stream holds before it ends early is what it
        // holds.
        if ((failed.foundInData() || known) && !lists) {
          failed.passedRegardless(engine->info().name);
          break;
        }
        // An encrypted file with data in it, read whole, proves the password.
        if (!lists && current.password && index()->anyEncrypted() &&
            std::any_of(index()->all().begin(), index()->all().end(),
                        [](const ArchiveEntry& e) { return e.encrypted && e.size.value_or(0) > 0; }))
          provePassword(*current.password);
        return *engine;
      } catch (const FileSystemError& e) {
        // A full disk ends the work at once, in the words for it.
        if (e.isDiskFull())
          throw ArchiveError::diskFull(QStringLiteral("Tarnwell"));
        throw;
      } catch (const ArchiveError& e) {
        // A reader that read an encrypted entry whole before it failed
        // proved the password right.
        if (e.passwordOpened() && current.password) provePassword(*current.password);
        std::optional<ArchiveError> movesOn;
        // The reader's own words, not what the session made of them.
        bool ownVerdict = false;
        if (e.triesNextEngine()) {
          movesOn = e;
          ownVerdict = true;
          noteExhausted(*engine, e);
          if (e.reachedCeiling() && !exhausted) exhausted = e;
        } else if (e.isPasswordError() && !passwordMayBeAsked()) {
          // No entry of the listing is encrypted: a reader that speaks of a
          // password has met damage, and the next one is tried.
          movesOn = ArchiveError::damaged(
              ArchiveError::Damage::data,
              ArchiveError::damageSentence(ArchiveError::Damage::data, {}) + QLatin1Char('\n') +
                  engine->info().name +
                  QStringLiteral(" asked for a password, but no entry of this archive is encrypted."));
        } else if (std::optional<ArchiveError> damage = refusalOfProven(e, *engine, current)) {
          movesOn = std::move(damage);
        } else if (e.isPasswordError() && questions > 0) {
          passwordError = e;
        } else {
          throw;
        }
        if (movesOn) {
          if (failures) failures->emplace_back(engine, *movesOn);
          const bool unproven = current.password && provenPassword() != current.password;
          failed.add(*movesOn, engine->info().name, ownVerdict, unproven);
          if (movesOn->isProven() && movesOn->damage() == ArchiveError::Damage::data && !known && !unproven)
            noteProvenDamage(*movesOn);
        }
      }
      if (!passwordError) break;  // the next engine
      // A password the user already gave twice is not asked for again: this
      // reader's refusal is its failure, and the next reader tries it.
      if (current.password && given.value(*current.password) >= 2) {
        refusedAgain = passwordError;
        break;
      }
      --questions;
      const bool wrong =
          passwordError->kind() == ArchiveError::Kind::wrongPassword || current.password.has_value();
      askForPassword(wrong);
      const std::optional<QString> answer = ref().password;
      if (answer) ++given[*answer];
      if (answer != current.password) {
        failed.passwordReplaced();
      } else if (answer) {
        // The very password this reader just refused: the refusal stands,
        // and the next reader tries it.
        refusedAgain = passwordError;
        break;
      }
    }
  }
  if (exhausted) {
    QString text = exhaustedText() + QLatin1Char(' ') + exhausted->description();
    if (!failed.empty() && failed.told().description() != exhausted->description())
      text += QLatin1Char(' ') + failed.told().description();
    throw ArchiveError::failed(text);
  }
  // The readers that were left refused the password the user stood by and
  // found no damage: the password is what is told.
  if (refusedAgain && !known && (failed.empty() || !failed.told().isDamage())) throw *refusedAgain;
  // Every reader either failed or did not see the damage proven before; a
  // later reader's unproven words (a failure on nothing it could name, or
  // the entry its own decompression of the same stream stopped in) do not
  // hide that damage.
  if (failed.empty() || (known && !failed.told().isProven())) throw *known;
  throw failed.told();
}

void ArchiveSession::noteReadIdentity() {
  std::optional<struct stat> now = ReplacedArchive::identityOf(fileURL_);
  std::lock_guard guard(stateLock_);
  state_.readIdentity = std::move(now);
}

std::optional<struct stat> ArchiveSession::readIdentity() const {
  std::lock_guard guard(stateLock_);
  return state_.readIdentity;
}

void ArchiveSession::noteProvenDamage(const ArchiveError& damage) {
  std::lock_guard guard(stateLock_);
  if (!state_.provenDamage) state_.provenDamage = damage;
}

std::optional<ArchiveError> ArchiveSession::provenDamage() const {
  std::lock_guard guard(stateLock_);
  return state_.provenDamage;
}

std::optional<ArchiveError> ArchiveSession::refusalOfProven(const ArchiveError& e, const Engine& reader,
                                                             const ArchiveRef& ref) const {
  // A password that opened names or entries of this archive is right: what
  // a reader then refuses is damage.
  if (!e.isPasswordError() || !ref.password || ref.password != provenPassword()) return std::nullopt;
  return ReaderFailures::refusalAsDamage(e, reader.info().name);
}

void ArchiveSession::provePassword(const QString& password) {
  std::lock_guard guard(stateLock_);
  state_.provenPassword = password;
}

std::optional<QString> ArchiveSession::provenPassword() const {
  std::lock_guard guard(stateLock_);
  return state_.provenPassword;
}

void ArchiveSession::askForPassword(bool wrong) {
  PasswordPrompt prompt;
  {
    std::lock_guard guard(stateLock_);
    if (state_.questionsLeft && *state_.questionsLeft <= 0)
      throw wrong ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
    if (state_.questionsLeft) --*state_.questionsLeft;
    prompt = state_.askPassword;
  }
  if (!prompt) throw wrong ? ArchiveError::wrongPassword() : ArchiveError::needsPassword();
  const std::optional<QString> answer = prompt(wrong);
  if (!answer) throw ArchiveError::cancelled();
  std::lock_guard guard(stateLock_);
  state_.ref.password = *answer;
}

void ArchiveSession::test(Job& job) {
  // A list of contents that does not agree with itself fails the test
  // whatever the entries' data holds.
  if (std::optional<ArchiveError> damage = WholeListing(ref()).directoryDamage()) throw *damage;
  runReaders([&](Engine& engine, const ArchiveRef& ref) {
    try {
      engine.test(ref, job);
    } catch (const ArchiveError& e) {
      // The reader read an encrypted file whole with the password it then
      // refused for another one: the password is right.
      if (ref.password && ReaderFailures::refusalSparesAny(e, index()->all())) provePassword(*ref.password);
      throw;
    }
  });
}

// ---- Memory cache and opened copies --------------------------------------------

void ArchiveSession::cacheData(const QString& path, const QByteArray& data) {
  std::lock_guard guard(lock_);
  if (!memory_.contains(path)) memoryBytes_ += data.size();
  memory_.insert(path, data);
}

std::optional<QByteArray> ArchiveSession::cachedData(const QString& path) const {
  std::lock_guard guard(lock_);
  const auto it = memory_.constFind(path);
  if (it == memory_.constEnd()) return std::nullopt;
  return it.value();
}

qint64 ArchiveSession::memoryBytes() const {
  std::lock_guard guard(lock_);
  return memoryBytes_;
}

void ArchiveSession::emptyMemory() {
  QHash<QString, QByteArray> old;
  {
    std::lock_guard guard(lock_);
    old.swap(memory_);
    memoryBytes_ = 0;
  }
  // The bytes are freed here, outside the lock.
}

std::vector<ArchiveSession::Opened> ArchiveSession::opened() const {
  std::lock_guard guard(lock_);
  return opened_;
}

void ArchiveSession::clearOpened() {
  std::lock_guard guard(lock_);
  opened_.clear();
}

std::vector<ArchiveSession::Opened> ArchiveSession::changedOpened() const {
  std::lock_guard guard(lock_);
  std::vector<Opened> changed;
  for (const Opened& record : opened_) {
    if (record.declined) continue;
    const auto now = SessionFiles::stamp(record.url);
    if (!now) continue;  // the copy is gone
    const bool dateDiffers = now->modified != record.modified;
    if (dateDiffers || now->size != record.size) changed.push_back(record);
  }
  return changed;
}

void ArchiveSession::markOpened(const Opened& record, bool declined) {
  std::lock_guard guard(lock_);
  for (Opened& have : opened_) {
    if (have.path != record.path || have.url != record.url) continue;
    const auto now = SessionFiles::stamp(have.url);
    have.modified = now ? now->modified : std::nullopt;
    have.size = now ? now->size : 0;
    have.declined = declined;
    return;
  }
}

std::vector<ArchiveSession::Opened> ArchiveSession::unsavedOpened() const {
  std::lock_guard guard(lock_);
  std::vector<Opened> unsaved;
  for (const Opened& record : opened_) {
    if (record.declined) continue;
    const auto now = SessionFiles::stamp(record.url);
    if (!now) continue;  // the copy is gone
    if (now->modified != record.savedModified || now->size != record.savedSize) unsaved.push_back(record);
  }
  return unsaved;
}

std::optional<QString> ArchiveSession::copyWithEdit(const QString& path) const {
  std::lock_guard guard(lock_);
  for (const Opened& record : opened_) {
    if (record.path != path || record.declined) continue;
    const auto now = SessionFiles::stamp(record.url);
    if (!now) continue;  // the copy is gone
    if (now->modified != record.savedModified || now->size != record.savedSize) return record.url;
  }
  return std::nullopt;
}

void ArchiveSession::markSaved(const Opened& record) {
  std::lock_guard guard(lock_);
  for (Opened& have : opened_) {
    if (have.path != record.path || have.url != record.url) continue;
    have.savedModified = record.modified;
    have.savedSize = record.size;
    return;
  }
}

void ArchiveSession::followRenames(const std::vector<EditOp>& ops) {
  std::lock_guard guard(lock_);
  for (Opened& record : opened_) record.path = openedRecords::followed(record.path, ops);
}

}  // namespace tarnwell
