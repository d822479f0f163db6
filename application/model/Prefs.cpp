/*
 * Holds the program's settings in memory and mirrors them to a UserDefaults store. The constructor
 * reads the store once; after that getters copy from memory under a lock, and setters change
 * memory, tell the observers and then write the key. Since the store is not read again, useStore()
 * and the carry-over of older settings have to run before shared() is first called to have an
 * effect on it. Resetting empties the keys and sends the defaults through the same setters.
 */
#include "model/Prefs.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <algorithm>
#include <limits>

#include "platform/UserDefaults.h"

namespace tarnwell {

// Every setting with its default; a fresh Values is the store after a reset.
struct Prefs::Values {
  StringMap readers;
  StringMap writers;
  bool tryOtherTools = true;
  StringMap customPaths;
  MemoryMode memoryMode = MemoryMode::perFile;
  int memoryLimitMB = 1024;
  int minFreeDiskGB = 2;
  QString tempFolderPath;
  bool cleanTempOnClose = true;
  bool cleanTempAtLaunch = true;
  ArchiveFormat defaultFormat = ArchiveFormat::zip;
  int level = 6;
  bool verifyAfterCompress = true;
  bool verifyAfterEdit = true;
  bool leaveOutMacJunk = true;
  bool leaveOutHidden = false;
  ZipEncryption zipEncryption = ZipEncryption::aes256;
  bool encryptNames = true;
  bool keepBackup = false;
  bool showHiddenFiles = false;
  ExtractFolder extractFolder = ExtractFolder::whenNeeded;
  bool confirmDelete = true;
  bool askBeforeUpdate = true;
  bool revealAfterExtract = true;
  bool revealAfterCompress = false;
};

namespace {

// These texts are the keys in the stored settings: changing one makes the saved value unfindable,
// and the setting falls back to its default. They are built during static initialization, so a
// Prefs must not be constructed from a static initializer in another source file.
const QString kReaders = QStringLiteral("readers");
const QString kWriters = QStringLiteral("writers");
const QString kTryOtherTools = QStringLiteral("tryOtherTools");
const QString kCustomPaths = QStringLiteral("customPaths");
const QString kMemoryMode = QStringLiteral("memoryMode");
const QString kMemoryLimitMB = QStringLiteral("memoryLimitMB");
const QString kMinFreeDiskGB = QStringLiteral("minFreeDiskGB");
const QString kTempFolderPath = QStringLiteral("tempFolderPath");
const QString kCleanTempOnClose = QStringLiteral("cleanTempOnClose");
const QString kCleanTempAtLaunch = QStringLiteral("cleanTempAtLaunch");
const QString kDefaultFormat = QStringLiteral("defaultFormat");
const QString kLevel = QStringLiteral("level");
const QString kVerifyAfterCompress = QStringLiteral("verifyAfterCompress");
const QString kVerifyAfterEdit = QStringLiteral("verifyAfterEdit");
const QString kLeaveOutMacJunk = QStringLiteral("leaveOutMacJunk");
const QString kLeaveOutHidden = QStringLiteral("leaveOutHidden");
const QString kZipEncryption = QStringLiteral("zipEncryption");
const QString kEncryptNames = QStringLiteral("encryptNames");
const QString kKeepBackup = QStringLiteral("keepBackup");
const QString kShowHiddenFiles = QStringLiteral("showHiddenFiles");
const QString kExtractFolder = QStringLiteral("extractFolder");
const QString kConfirmDelete = QStringLiteral("confirmDelete");
const QString kAskBeforeUpdate = QStringLiteral("askBeforeUpdate");
const QString kRevealAfterExtract = QStringLiteral("revealAfterExtract");
const QString kRevealAfterCompress = QStringLiteral("revealAfterCompress");
// No setting here reads or writes this key; resetToDefaults() only removes it from the store.
const QString kHideMacJunk = QStringLiteral("hideMacJunk");

// Marks in the store that the carry-over has run. With a different text it would run once more.
const QString kCarryOverGuard = QStringLiteral("carriedOverFromFerrivan");
const QString kEarlierDomain = QStringLiteral("com.orbelinworks.ferrivan");

// A map is stored as a single JSON text rather than as a nested object: a map from "a" to "b"
// becomes the string {"a":"b"}, which loadMap() parses again.
QByteArray encodeMap(const Prefs::StringMap& map) {
  QJsonObject object;
  for (auto it = map.constBegin(); it != map.constEnd(); ++it) object.insert(it.key(), it.value());
  return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QJsonValue storedMap(const Prefs::StringMap& map) {
  return QString::fromUtf8(encodeMap(map));
}
QJsonValue storedBool(const bool& v) {
  return v;
}
QJsonValue storedInt(const int& v) {
  return qint64(v);
}
QJsonValue storedText(const QString& v) {
  return v;
}

bool readBool(const UserDefaults& d, const QString& key, bool fallback) {
  return d.boolean(key).value_or(fallback);
}

int readInt(const UserDefaults& d, const QString& key, int fallback) {
  const auto v = d.integer(key);
  if (!v) return fallback;
  // A stored number outside int is pinned to the nearest end instead of wrapping: 3000000000 reads
  // as 2147483647.
  return int(std::clamp<qint64>(*v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// Reads an enumeration by its stored text. A text that fromRaw does not know gives the fallback,
// so an unknown word in the store never becomes an invalid enumerator.
template <typename E, typename FromRaw>
E readEnum(const UserDefaults& d, const QString& key, E fallback, FromRaw fromRaw) {
  return fromRaw(d.stringValue(key)).value_or(fallback);
}

// One shared store; useStore() may choose its defaults before it is made.
std::mutex sharedLock;
// Guarded by sharedLock together with sharedMade.
std::shared_ptr<UserDefaults> chosenStore;
// Set before the shared instance is built; from then on useStore() refuses.
bool sharedMade = false;
std::once_flag sharedOnce;
Prefs* sharedInstance = nullptr;

}  // namespace

// The texts are what the store holds, so they must stay as they are even if an enumerator is
// renamed; otherwise saved choices no longer match.
QString Prefs::rawValue(MemoryMode v) {
  switch (v) {
    case MemoryMode::perFile:
      return QStringLiteral("perFile");
    case MemoryMode::alwaysTemp:
      return QStringLiteral("alwaysTemp");
    case MemoryMode::wholeArchive:
      return QStringLiteral("wholeArchive");
  }
  // Reached only by a value that is none of the enumerators. The switch has no default branch, so
  // compilers can warn when a new enumerator is not handled.
  return QStringLiteral("perFile");
}

QString Prefs::rawValue(ExtractFolder v) {
  switch (v) {
    case ExtractFolder::whenNeeded:
      return QStringLiteral("whenNeeded");
    case ExtractFolder::always:
      return QStringLiteral("always");
    case ExtractFolder::never:
      return QStringLiteral("never");
  }
  return QStringLiteral("whenNeeded");
}

QString Prefs::rawValue(ZipEncryption v) {
  switch (v) {
    case ZipEncryption::aes256:
      return QStringLiteral("aes256");
    case ZipEncryption::zipCrypto:
      return QStringLiteral("zipCrypto");
  }
  return QStringLiteral("aes256");
}

// Compares with rawValue() instead of keeping a second table, so both directions agree. A new
// enumerator must join this list too, or its stored text is not recognized and the next start
// falls back to the default.
std::optional<Prefs::MemoryMode> Prefs::memoryModeFromRawValue(const QString& text) {
  for (MemoryMode m : {MemoryMode::perFile, MemoryMode::alwaysTemp, MemoryMode::wholeArchive})
    if (rawValue(m) == text) return m;
  return std::nullopt;
}

std::optional<Prefs::ExtractFolder> Prefs::extractFolderFromRawValue(const QString& text) {
  for (ExtractFolder f : {ExtractFolder::whenNeeded, ExtractFolder::always, ExtractFolder::never})
    if (rawValue(f) == text) return f;
  return std::nullopt;
}

// Matching is exact, case included: "AES256" is not recognized and yields nullopt.
std::optional<Prefs::ZipEncryption> Prefs::zipEncryptionFromRawValue(const QString& text) {
  for (ZipEncryption z : {ZipEncryption::aes256, ZipEncryption::zipCrypto})
    if (rawValue(z) == text) return z;
  return std::nullopt;
}

// The first caller builds the instance while other threads calling at that moment wait in
// call_once; all get the same object.
Prefs& Prefs::shared() {
  std::call_once(sharedOnce, [] {
    std::shared_ptr<UserDefaults> store;
    {
      std::lock_guard guard(sharedLock);
      // Mark and choice are handled under one lock, so a concurrent useStore() either gets its
      // store in before this or is told false. The lock is released before the store is opened and
      // read.
      sharedMade = true;
      store = chosenStore;
    }
    if (!store) store = UserDefaults::standard();
    // It is not deleted, so references handed out earlier stay valid while the program shuts down.
    sharedInstance = new Prefs(std::move(store));  // lives to the end of the process
  });
  return *sharedInstance;
}

// Chooses the store for shared() only; a Prefs constructed directly uses the one it is given.
// Until shared() is called a later choice replaces an earlier one, and a null pointer means the
// standard store. Returns false, with nothing changed, once shared() has begun.
bool Prefs::useStore(std::shared_ptr<UserDefaults> defaults) {
  std::lock_guard guard(sharedLock);
  if (sharedMade) return false;
  chosenStore = std::move(defaults);
  return true;
}

Prefs::Prefs(std::shared_ptr<UserDefaults> defaults)
    : d_(std::move(defaults)), v_(std::make_unique<Values>()) {
  if (!d_) d_ = UserDefaults::standard();  // no store given: the standard one
  const UserDefaults& d = *d_;
  // Values starts out filled with the defaults. Each read below passes the field's present value
  // as its fallback, so a default is written down in one place only, the initializer in Values.
  Values& v = *v_;
  // Bool and integer settings are read only when the key holds a value of
  // that kind, so a stored false or 0 is kept and a missing key never reads
  // as false or 0.
  v.readers = loadMap(kReaders);
  // A map that is missing or cannot be read comes back empty, which is also its default.
  v.writers = loadMap(kWriters);
  v.tryOtherTools = readBool(d, kTryOtherTools, v.tryOtherTools);
  v.customPaths = loadMap(kCustomPaths);
  v.memoryMode = readEnum(d, kMemoryMode, v.memoryMode, memoryModeFromRawValue);
  v.memoryLimitMB = readInt(d, kMemoryLimitMB, v.memoryLimitMB);
  v.minFreeDiskGB = readInt(d, kMinFreeDiskGB, v.minFreeDiskGB);
  v.tempFolderPath = d.stringValue(kTempFolderPath);
  v.cleanTempOnClose = readBool(d, kCleanTempOnClose, v.cleanTempOnClose);
  v.cleanTempAtLaunch = readBool(d, kCleanTempAtLaunch, v.cleanTempAtLaunch);
  // The format is matched by the parser of ArchiveFormat; setDefaultFormat() writes the rawValue()
  // that belongs to it.
  v.defaultFormat = readEnum(d, kDefaultFormat, v.defaultFormat, ArchiveFormat::fromRawValue);
  v.level = readInt(d, kLevel, v.level);
  v.verifyAfterCompress = readBool(d, kVerifyAfterCompress, v.verifyAfterCompress);
  v.verifyAfterEdit = readBool(d, kVerifyAfterEdit, v.verifyAfterEdit);
  v.leaveOutMacJunk = readBool(d, kLeaveOutMacJunk, v.leaveOutMacJunk);
  v.leaveOutHidden = readBool(d, kLeaveOutHidden, v.leaveOutHidden);
  v.zipEncryption = readEnum(d, kZipEncryption, v.zipEncryption, zipEncryptionFromRawValue);
  v.encryptNames = readBool(d, kEncryptNames, v.encryptNames);
  v.keepBackup = readBool(d, kKeepBackup, v.keepBackup);
  v.showHiddenFiles = readBool(d, kShowHiddenFiles, v.showHiddenFiles);
  v.extractFolder = readEnum(d, kExtractFolder, v.extractFolder, extractFolderFromRawValue);
  v.confirmDelete = readBool(d, kConfirmDelete, v.confirmDelete);
  v.askBeforeUpdate = readBool(d, kAskBeforeUpdate, v.askBeforeUpdate);
  v.revealAfterExtract = readBool(d, kRevealAfterExtract, v.revealAfterExtract);
  v.revealAfterCompress = readBool(d, kRevealAfterCompress, v.revealAfterCompress);
}

// Defined here and not in the header because destroying v_ needs the complete type Values, which
// exists only in this file.
Prefs::~Prefs() = default;

// The one locked read behind the getters. It returns a copy made while the lock is held, so a
// caller never keeps a reference into memory that a setter may change.
template <typename T>
T Prefs::get(T Values::*field) const {
  std::lock_guard guard(lock_);
  return (*v_).*field;
}

// The one path behind the setters: memory first, then the observers, then the store. An observer
// that reads the setting therefore sees the new value, but the store may still hold the old one.
// Nothing compares old and new, so setting an equal value also notifies and writes.
template <typename T, typename Encode>
void Prefs::assign(T Values::*field, const T& value, const QString& key, Encode encode) {
  {
    // The inner block ends the lock before changed() runs; an observer that calls a getter needs
    // lock_ itself and would block if it were still held.
    std::lock_guard guard(lock_);
    (*v_).*field = value;
  }
  changed(key);
  // Read back what memory holds now: when another setter of the same key
  // ran meanwhile, the later value is the one that reaches the file.
  std::lock_guard writing(writeLock_);
  // If one thread sets level 3 and another then sets 9, the thread writing last reads 9 from
  // memory, whichever it is. get() takes lock_ while writeLock_ is held, so no code may take
  // writeLock_ while holding lock_.
  d_->set(key, encode(get(field)));
}

// Calls the observers on the thread of the setter, in the order they were added. The list is
// copied first and the lock released, so an observer may add or remove observers, itself included,
// without blocking.
void Prefs::changed(const QString& key) {
  std::vector<std::function<void(const QString&)>> toTell;
  {
    std::lock_guard guard(observersLock_);
    toTell.reserve(observers_.size());
    for (const auto& entry : observers_) toTell.push_back(entry.second);
  }
  for (const auto& observer : toTell) observer(key);
}

int Prefs::addObserver(std::function<void(const QString& key)> observer) {
  std::lock_guard guard(observersLock_);
  // Ids count upwards and are not handed out again after a removal, so an old id cannot remove
  // somebody else's observer.
  const int id = nextObserver_++;
  observers_.emplace_back(id, std::move(observer));
  return id;
}

// An unknown id changes nothing. A change under way on another thread may already have copied the
// observer, so it can still be called once after this returns; what it uses must live long enough
// for that.
void Prefs::removeObserver(int id) {
  std::lock_guard guard(observersLock_);
  observers_.erase(std::remove_if(observers_.begin(), observers_.end(),
                                  [id](const auto& entry) { return entry.first == id; }),
                   observers_.end());
}

// From here on each pair names one field of Values, and its setter the key under which the
// constructor looks for it. A new setting needs the field, the key, a line in the constructor,
// this pair, and both its removal and its setter call in resetToDefaults().
Prefs::StringMap Prefs::readers() const {
  return get(&Values::readers);
}
// Replaces the whole map. To change one entry a caller reads the map, edits its copy and sets it
// again; of two threads doing so at once, the later set wins entirely.
void Prefs::setReaders(const StringMap& v) {
  assign(&Values::readers, v, kReaders, storedMap);
}
Prefs::StringMap Prefs::writers() const {
  return get(&Values::writers);
}
void Prefs::setWriters(const StringMap& v) {
  assign(&Values::writers, v, kWriters, storedMap);
}
bool Prefs::tryOtherTools() const {
  return get(&Values::tryOtherTools);
}
void Prefs::setTryOtherTools(bool v) {
  assign(&Values::tryOtherTools, v, kTryOtherTools, storedBool);
}
Prefs::StringMap Prefs::customPaths() const {
  return get(&Values::customPaths);
}
void Prefs::setCustomPaths(const StringMap& v) {
  assign(&Values::customPaths, v, kCustomPaths, storedMap);
}
Prefs::MemoryMode Prefs::memoryMode() const {
  return get(&Values::memoryMode);
}
void Prefs::setMemoryMode(MemoryMode v) {
  // Stored as text and not as a number, so the enumerators can be reordered without changing what
  // saved settings mean.
  assign(&Values::memoryMode, v, kMemoryMode, [](MemoryMode m) { return QJsonValue(rawValue(m)); });
}
int Prefs::memoryLimitMB() const {
  return get(&Values::memoryLimitMB);
}
// Kept as given, negative numbers included; memoryLimitBytes() is where they are treated as 0.
void Prefs::setMemoryLimitMB(int v) {
  assign(&Values::memoryLimitMB, v, kMemoryLimitMB, storedInt);
}
int Prefs::minFreeDiskGB() const {
  return get(&Values::minFreeDiskGB);
}
void Prefs::setMinFreeDiskGB(int v) {
  assign(&Values::minFreeDiskGB, v, kMinFreeDiskGB, storedInt);
}
QString Prefs::tempFolderPath() const {
  return get(&Values::tempFolderPath);
}
void Prefs::setTempFolderPath(const QString& v) {
  assign(&Values::tempFolderPath, v, kTempFolderPath, storedText);
}
bool Prefs::cleanTempOnClose() const {
  return get(&Values::cleanTempOnClose);
}
void Prefs::setCleanTempOnClose(bool v) {
  assign(&Values::cleanTempOnClose, v, kCleanTempOnClose, storedBool);
}
bool Prefs::cleanTempAtLaunch() const {
  return get(&Values::cleanTempAtLaunch);
}
void Prefs::setCleanTempAtLaunch(bool v) {
  assign(&Values::cleanTempAtLaunch, v, kCleanTempAtLaunch, storedBool);
}
ArchiveFormat Prefs::defaultFormat() const {
  return get(&Values::defaultFormat);
}
void Prefs::setDefaultFormat(ArchiveFormat v) {
  assign(&Values::defaultFormat, v, kDefaultFormat, [](ArchiveFormat f) { return QJsonValue(f.rawValue()); });
}
int Prefs::level() const {
  return get(&Values::level);
}
// No range is enforced here or when the store is read, so users of level() must cope with any int.
void Prefs::setLevel(int v) {
  assign(&Values::level, v, kLevel, storedInt);
}
bool Prefs::verifyAfterCompress() const {
  return get(&Values::verifyAfterCompress);
}
void Prefs::setVerifyAfterCompress(bool v) {
  assign(&Values::verifyAfterCompress, v, kVerifyAfterCompress, storedBool);
}
bool Prefs::verifyAfterEdit() const {
  return get(&Values::verifyAfterEdit);
}
void Prefs::setVerifyAfterEdit(bool v) {
  assign(&Values::verifyAfterEdit, v, kVerifyAfterEdit, storedBool);
}
bool Prefs::leaveOutMacJunk() const {
  return get(&Values::leaveOutMacJunk);
}
void Prefs::setLeaveOutMacJunk(bool v) {
  assign(&Values::leaveOutMacJunk, v, kLeaveOutMacJunk, storedBool);
}
bool Prefs::leaveOutHidden() const {
  return get(&Values::leaveOutHidden);
}
void Prefs::setLeaveOutHidden(bool v) {
  assign(&Values::leaveOutHidden, v, kLeaveOutHidden, storedBool);
}
Prefs::ZipEncryption Prefs::zipEncryption() const {
  return get(&Values::zipEncryption);
}
void Prefs::setZipEncryption(ZipEncryption v) {
  assign(&Values::zipEncryption, v, kZipEncryption, [](ZipEncryption z) { return QJsonValue(rawValue(z)); });
}
bool Prefs::encryptNames() const {
  return get(&Values::encryptNames);
}
void Prefs::setEncryptNames(bool v) {
  assign(&Values::encryptNames, v, kEncryptNames, storedBool);
}
bool Prefs::keepBackup() const {
  return get(&Values::keepBackup);
}
void Prefs::setKeepBackup(bool v) {
  assign(&Values::keepBackup, v, kKeepBackup, storedBool);
}
bool Prefs::showHiddenFiles() const {
  return get(&Values::showHiddenFiles);
}
void Prefs::setShowHiddenFiles(bool v) {
  assign(&Values::showHiddenFiles, v, kShowHiddenFiles, storedBool);
}
Prefs::ExtractFolder Prefs::extractFolder() const {
  return get(&Values::extractFolder);
}
void Prefs::setExtractFolder(ExtractFolder v) {
  assign(&Values::extractFolder, v, kExtractFolder, [](ExtractFolder f) { return QJsonValue(rawValue(f)); });
}
bool Prefs::confirmDelete() const {
  return get(&Values::confirmDelete);
}
void Prefs::setConfirmDelete(bool v) {
  assign(&Values::confirmDelete, v, kConfirmDelete, storedBool);
}
bool Prefs::askBeforeUpdate() const {
  return get(&Values::askBeforeUpdate);
}
void Prefs::setAskBeforeUpdate(bool v) {
  assign(&Values::askBeforeUpdate, v, kAskBeforeUpdate, storedBool);
}
bool Prefs::revealAfterExtract() const {
  return get(&Values::revealAfterExtract);
}
void Prefs::setRevealAfterExtract(bool v) {
  assign(&Values::revealAfterExtract, v, kRevealAfterExtract, storedBool);
}
bool Prefs::revealAfterCompress() const {
  return get(&Values::revealAfterCompress);
}
void Prefs::setRevealAfterCompress(bool v) {
  assign(&Values::revealAfterCompress, v, kRevealAfterCompress, storedBool);
}

qint64 Prefs::memoryLimitBytes() const {
  // Widened to 64 bits before the shift: 1024 MB give 1073741824 bytes, and 4096 MB would no
  // longer fit a 32-bit int. A negative limit counts as 0.
  return qint64(std::max(0, memoryLimitMB())) << 20;
}
qint64 Prefs::minFreeDiskBytes() const {
  // The default of 2 GB is 2147483648 bytes, already one more than a 32-bit int holds; the largest
  // int shifted by 30 still fits in qint64.
  return qint64(std::max(0, minFreeDiskGB())) << 30;
}

void Prefs::storeMap(const StringMap& map, const QString& key) {
  d_->set(key, storedMap(map));
}

// Reads back what storedMap() wrote. A missing key, text that is not JSON and JSON that is not an
// object all give an empty map, the same as no choice made.
Prefs::StringMap Prefs::loadMap(const QString& key) const {
  const auto text = d_->string(key);
  if (!text) return {};
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(text->toUtf8(), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return {};
  StringMap map;
  const QJsonObject object = doc.object();
  for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
    // A map of texts or nothing: one value of another kind spoils the whole.
    if (!it.value().isString()) return {};
    map.insert(it.key(), it.value().toString());
  }
  return map;
}

// Every key with a setter must be in this list: one left out would keep its stored value, `fresh`
// would read that value, and the setting would survive the reset. The carry-over guard stays in
// the store on purpose of the list, so a reset does not bring the older settings back at the next
// launch.
void Prefs::resetToDefaults() {
  d_->remove(QStringList{kReaders,
                         kWriters,
                         kCustomPaths,
                         kTryOtherTools,
                         kMemoryMode,
                         kMemoryLimitMB,
                         kMinFreeDiskGB,
                         kTempFolderPath,
                         kCleanTempOnClose,
                         kCleanTempAtLaunch,
                         kDefaultFormat,
                         kLevel,
                         kVerifyAfterCompress,
                         kVerifyAfterEdit,
                         kLeaveOutMacJunk,
                         kZipEncryption,
                         kEncryptNames,
                         kKeepBackup,
                         kShowHiddenFiles,
                         kLeaveOutHidden,
                         kHideMacJunk,
                         kExtractFolder,
                         kConfirmDelete,
                         kAskBeforeUpdate,
                         kRevealAfterExtract,
                         kRevealAfterCompress});
  // A store read from the emptied defaults holds every default; each is set
  // through its setter, so observers hear of it and every key is written.
  const Prefs fresh(d_);
  // Settings change one after another, not as one step: an observer called for an early key can
  // still read the old values of the later ones.
  setReaders(fresh.readers());
  setWriters(fresh.writers());
  setCustomPaths(fresh.customPaths());
  setTryOtherTools(fresh.tryOtherTools());
  setMemoryMode(fresh.memoryMode());
  setMemoryLimitMB(fresh.memoryLimitMB());
  setMinFreeDiskGB(fresh.minFreeDiskGB());
  setTempFolderPath(fresh.tempFolderPath());
  setCleanTempOnClose(fresh.cleanTempOnClose());
  setCleanTempAtLaunch(fresh.cleanTempAtLaunch());
  setDefaultFormat(fresh.defaultFormat());
  setLevel(fresh.level());
  setVerifyAfterCompress(fresh.verifyAfterCompress());
  setVerifyAfterEdit(fresh.verifyAfterEdit());
  setLeaveOutMacJunk(fresh.leaveOutMacJunk());
  setZipEncryption(fresh.zipEncryption());
  setEncryptNames(fresh.encryptNames());
  setKeepBackup(fresh.keepBackup());
  setShowHiddenFiles(fresh.showHiddenFiles());
  setLeaveOutHidden(fresh.leaveOutHidden());
  setExtractFolder(fresh.extractFolder());
  setConfirmDelete(fresh.confirmDelete());
  setAskBeforeUpdate(fresh.askBeforeUpdate());
  setRevealAfterExtract(fresh.revealAfterExtract());
  setRevealAfterCompress(fresh.revealAfterCompress());
}

// Copies the settings of an earlier store into the standard one, at most once. The stores are
// parameters, so this works on any pair; `earlier` is only read.
void carryOverOldSettings(UserDefaults& standard, UserDefaults& earlier) {
  if (standard.boolValue(kCarryOverGuard)) return;
  // The guard is set also when there is nothing to copy, so the carry-over
  // never runs twice; and it is in the file no later than what it copies
  // (both go in one write).
  QJsonObject carried;
  if (earlier.exists()) {
    const QJsonObject old = earlier.dictionary();
    for (auto it = old.constBegin(); it != old.constEnd(); ++it) {
      const QString& key = it.key();
      // A value already in the new store wins over the older one.
      if (standard.contains(key)) continue;
      // Apple's frameworks use this prefix for the entries they keep in a program's defaults;
      // these are not settings of the program.
      if (key.startsWith(QLatin1String("NS"))) continue;
      // Keys that contain the earlier program's name stay behind. The guard key contains it too,
      // so a guard found in the earlier store is not copied.
      if (key.contains(QLatin1String("Ferrivan"))) continue;
      carried.insert(key, it.value());
    }
  }
  if (carried.isEmpty()) {
    // The usual first launch: only the guard, which can wait for the next
    // write or the program's flush of its settings, so that the launch does
    // not wait for the disk.
    standard.setUnwritten(kCarryOverGuard, true);
    return;
  }
  // Added only after the test for emptiness, which could otherwise never succeed.
  carried.insert(kCarryOverGuard, true);
  standard.set(carried);
}

// Works on the standard store, even when useStore() has chosen another one for shared().
void carryOverOldSettings() {
  const auto standard = UserDefaults::standard();
  const auto earlier = UserDefaults::domain(kEarlierDomain);
  carryOverOldSettings(*standard, *earlier);
}

}  // namespace tarnwell
