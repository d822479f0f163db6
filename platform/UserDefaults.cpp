/*
 * Keeps settings as a JSON object in memory and mirrors them to a file, with one shared object per
 * path for callers that go through the registry. The constructor loads the file; later reads are
 * answered from memory, and the typed getters convert a copy of the stored value. Changes are made
 * under the object's mutex and are either written at once or marked for a later flush, both
 * through the same write routine. That routine renames a finished temporary over the file, unless
 * the domain or the whole process has been switched to memory only.
 */
#include "platform/UserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

namespace tarnwell {

namespace {

// Process-wide switch that each write checks, so it also covers domains made before it was set.
std::atomic<bool> inMemoryOnly{false};

// The leading integer of a text after blanks, with an optional sign; none
// when no digit follows. Clamped to the 64-bit range.
std::optional<qint64> leadingInteger(const QString& text) {
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n && text.at(i).isSpace()) ++i;
  bool negative = false;
  if (i < n && (text.at(i) == '+' || text.at(i) == '-')) {
    negative = text.at(i) == '-';
    ++i;
  }
  if (i >= n || text.at(i) < '0' || text.at(i) > '9') return std::nullopt;
  // Accumulate toward the sign so that the 64-bit minimum fits.
  qint64 value = 0;
  const qint64 limit = negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
  for (; i < n && text.at(i) >= '0' && text.at(i) <= '9'; ++i) {
    const int digit = text.at(i).unicode() - '0';
    if (negative) {
      // Tests for overflow before multiplying, because signed overflow is undefined. With
      // -922337203685477580 so far, a digit 8 still fits and gives the minimum exactly, while a 9
      // returns the limit.
      if (value < (limit + digit) / 10) return limit;
      value = value * 10 - digit;
    } else {
      if (value > (limit - digit) / 10) return limit;
      value = value * 10 + digit;
    }
  }
  return value;
}

// Converting a double outside the 64-bit range, or NaN, to an integer is undefined, so those cases
// are answered first. Otherwise the fraction is dropped toward zero: -2.7 gives -2.
qint64 truncated(double d) {
  if (std::isnan(d)) return 0;
  if (d >= 9.2233720368547758e18) return std::numeric_limits<qint64>::max();
  if (d <= -9.2233720368547758e18) return std::numeric_limits<qint64>::min();
  return qint64(std::trunc(d));
}

// Integer-valued numbers keep their integer form (Qt stores them apart).
bool isWholeNumber(const QJsonValue& v) {
  constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
  return v.isDouble() && (v.toInteger(sentinel) != sentinel || v.toDouble() == double(sentinel));
}

bool writeAll(int fd, const QByteArray& data) {
  const char* p = data.constData();
  qsizetype left = data.size();
  while (left > 0) {
    // write() may take only part of the data, so the loop goes on from where it stopped. A result
    // of 0 counts as failure, or the loop might never end.
    const ssize_t n = ::write(fd, p, size_t(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

// Keeps a copy of a file we could not read beside it before it is replaced.
bool keepUnreadableCopy(const QString& path) {
  const QByteArray from = QFile::encodeName(path);
  const QByteArray to = QFile::encodeName(path + QStringLiteral(".unreadable"));
  ::unlink(to.constData());
  // A hard link gives the old content a second name, so the later rename over the first name
  // leaves it intact. The older copy had to go first, because neither link() nor QFile::copy()
  // overwrites a file. Copying is the fallback where linking fails.
  if (::link(from.constData(), to.constData()) == 0) return true;
  if (errno == ENOENT) return true;  // gone meanwhile: nothing to keep
  return QFile::copy(path, path + QStringLiteral(".unreadable"));
}

// Guards the registry. domain() holds it through the first load as well, so two threads asking for
// one name cannot make two objects over one file.
std::mutex registryLock;
std::map<QString, std::shared_ptr<UserDefaults>>& registry() {
  static std::map<QString, std::shared_ptr<UserDefaults>> r;
  return r;
}

}  // namespace

QString UserDefaults::standardDomainName() {
  return QStringLiteral("com.orbelinworks.tarnwell");
}

QString UserDefaults::folder() {
  QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + QStringLiteral("/.config");
  return base + QStringLiteral("/tarnwell");
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  return domain(standardDomainName());
}

std::shared_ptr<UserDefaults> UserDefaults::domain(const QString& name) {
  // A domain name is one file name; never let it reach another folder.
  QString safe = name;
  // Different names can end up as one domain: "a/b" and "a_b" both use "a_b.json" and share an
  // object.
  safe.replace('/', '_');
  if (safe.isEmpty() || safe == QLatin1String(".") || safe == QLatin1String("..")) safe = QStringLiteral("_");
  const QString path = folder() + '/' + safe + QStringLiteral(".json");
  std::lock_guard guard(registryLock);
  // The key is the full path, so a change of XDG_CONFIG_HOME leads to a different object for the
  // same name.
  auto& slot = registry()[path];
  if (!slot) slot = std::make_shared<UserDefaults>(path);
  return slot;
}

UserDefaults::UserDefaults(QString filePath) : path_(std::move(filePath)) {
  load();
}

// Runs from the constructor, before other threads can know the object, and so takes no lock. On
// failure the values stay empty and unreadable_ makes the first write keep the old file.
void UserDefaults::load() {
  QFile file(path_);
  if (!file.exists()) return;
  existed_ = true;
  if (!file.open(QIODevice::ReadOnly)) {
    unreadable_ = true;
    return;
  }
  const QByteArray bytes = file.readAll();
  if (bytes.trimmed().isEmpty()) return;  // an empty file holds nothing to lose
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) {
    unreadable_ = true;
    return;
  }
  values_ = doc.object();
}

bool UserDefaults::exists() const {
  std::lock_guard guard(lock_);
  return existed_;
}

bool UserDefaults::wasUnreadable() const {
  std::lock_guard guard(lock_);
  return unreadable_;
}

bool UserDefaults::lastWriteSucceeded() const {
  std::lock_guard guard(lock_);
  return lastWriteOk_;
}

bool UserDefaults::contains(const QString& key) const {
  std::lock_guard guard(lock_);
  return values_.contains(key);
}

// Takes the lock itself and returns a copy. The typed getters below rely on this and must not hold
// lock_ when they call it, since the mutex is not recursive.
QJsonValue UserDefaults::object(const QString& key) const {
  std::lock_guard guard(lock_);
  return values_.value(key);
}

QJsonObject UserDefaults::dictionary() const {
  std::lock_guard guard(lock_);
  return values_;
}

std::optional<bool> UserDefaults::boolean(const QString& key) const {
  const QJsonValue v = object(key);
  if (v.isBool()) return v.toBool();
  if (v.isDouble()) return v.toDouble() != 0.0;
  if (v.isString()) {
    const QString text = v.toString().trimmed();
    if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
      return true;
    if (text.compare(QLatin1String("no"), Qt::CaseInsensitive) == 0 ||
        text.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
      return false;
    // Reached by texts that are none of the four words: "2 apples" is true, "0" is false, and
    // "maybe" has no leading digit and gives none.
    if (const auto n = leadingInteger(text)) return *n != 0;
  }
  return std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString& key) const {
  const QJsonValue v = object(key);
  if (v.isBool()) return v.toBool() ? 1 : 0;
  // Whole numbers avoid the detour through double, which has 53 bits of precision:
  // 9007199254740993 would come back as 9007199254740992.
  if (v.isDouble()) return isWholeNumber(v) ? v.toInteger() : truncated(v.toDouble());
  if (v.isString()) return leadingInteger(v.toString());
  return std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString& key) const {
  const QJsonValue v = object(key);
  if (v.isString()) return v.toString();
  if (v.isBool()) return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
  // The integer form keeps 1000000 as "1000000"; formatted as a double it would read "1e+06".
  if (v.isDouble()) return isWholeNumber(v) ? QString::number(v.toInteger()) : QString::number(v.toDouble());
  return std::nullopt;
}

void UserDefaults::set(const QString& key, const QJsonValue& value) {
  std::lock_guard guard(lock_);
  if (value.isUndefined() || value.isNull())
    values_.remove(key);
  else
    values_.insert(key, value);
  writeLocked();
}

// Merges into the stored values: keys that the argument does not name keep their values.
void UserDefaults::set(const QJsonObject& values) {
  std::lock_guard guard(lock_);
  for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
    if (it.value().isUndefined() || it.value().isNull())
      values_.remove(it.key());
    else
      values_.insert(it.key(), it.value());
  }
  writeLocked();
}

void UserDefaults::setUnwritten(const QString& key, const QJsonValue& value) {
  std::lock_guard guard(lock_);
  if (value.isUndefined() || value.isNull())
    values_.remove(key);
  else
    values_.insert(key, value);
  unwritten_ = true;
}

// The result of the write is also the answer, so a failed write returns false and leaves the
// change marked for the next try.
bool UserDefaults::flush() {
  std::lock_guard guard(lock_);
  return !unwritten_ || writeLocked();
}

bool UserDefaults::hasUnwrittenChanges() const {
  std::lock_guard guard(lock_);
  return unwritten_;
}

void UserDefaults::remove(const QString& key) {
  std::lock_guard guard(lock_);
  values_.remove(key);
  writeLocked();
}

void UserDefaults::remove(const QStringList& keys) {
  std::lock_guard guard(lock_);
  for (const QString& key : keys) values_.remove(key);
  writeLocked();
}

bool UserDefaults::persistent() const {
  std::lock_guard guard(lock_);
  return persistent_ && !inMemoryOnly.load();
}

void UserDefaults::keepAllInMemory() {
  inMemoryOnly.store(true);
}

bool UserDefaults::keepingAllInMemory() {
  return inMemoryOnly.load();
}

QStringList UserDefaults::removePersistentDomain(QStringList* failed) {
  std::lock_guard guard(lock_);
  // Cleared under the lock, so no write is under way now, and a change waiting for the lock will
  // find the domain memory-only.
  persistent_ = false;
  const QFileInfo info(path_);
  const QString dir = info.absolutePath();
  const QString name = info.fileName();
  // The file, its kept unreadable copy, and the temporary files of writes
  // that never finished (".<name>.XXXXXX"). A link is removed as a link.
  QStringList candidates{path_, path_ + QStringLiteral(".unreadable")};
  const QStringList temporaries =
      QDir(dir).entryList({QStringLiteral(".") + name + QStringLiteral(".??????")},
                          QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QString& temporary : temporaries) candidates << dir + '/' + temporary;
  QStringList removed;
  for (const QString& candidate : candidates) {
    const QByteArray bytes = QFile::encodeName(candidate);
    // lstat() looks at a link itself, not at what it points to. Paths that are not there are
    // skipped without counting as failed, while a directory is reported and left alone.
    struct stat st;
    if (::lstat(bytes.constData(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode) || ::unlink(bytes.constData()) != 0) {
      if (failed) *failed << candidate;
      continue;
    }
    removed << candidate;
  }
  existed_ = false;
  unreadable_ = false;
  lastWriteOk_ = true;
  return removed;
}

// Writes all values and returns whether nothing is left unwritten. The flags are set to failure
// first and to success only at the end, so each early return leaves the change pending.
bool UserDefaults::writeLocked() {
  if (!persistent_ || inMemoryOnly.load()) {
    // Kept in memory only, as asked.
    lastWriteOk_ = true;
    unwritten_ = false;
    return true;
  }
  lastWriteOk_ = false;
  // Until this write has succeeded, the file lacks what memory holds.
  unwritten_ = true;
  // A settings file that is a link (kept elsewhere by the user) stays one:
  // the file it points at is replaced.
  QString target = path_;
  const QFileInfo info(path_);
  if (info.isSymLink()) {
    const QString resolved = info.canonicalFilePath();
    // A link whose target is missing resolves to an empty path; the target then stays path_, and
    // the rename replaces the link itself.
    if (!resolved.isEmpty()) target = resolved;
  }
  const QString dir = QFileInfo(target).absolutePath();
  if (!QDir().mkpath(dir)) return false;

  // Stops before the old file is touched when its content could not be kept.
  if (unreadable_ && !keepUnreadableCopy(target)) return false;

  const QByteArray data = QJsonDocument(values_).toJson(QJsonDocument::Indented);
  // The temporary lies in the target's own folder because rename() cannot cross file systems.
  // mkostemp() replaces the six X in this buffer with the name it chose.
  QByteArray temp = QFile::encodeName(dir + QStringLiteral("/.") + QFileInfo(target).fileName() +
                                      QStringLiteral(".XXXXXX"));
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // The data is flushed before the rename, or a crash could leave the settings name pointing at an
  // incomplete file.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, data) && ::fsync(fd) == 0;
  // close() stands first so that it runs even after a failure; its own error also counts as a
  // failed write.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temp.constData(), QFile::encodeName(target).constData()) == 0;
  if (!ok) {
    ::unlink(temp.constData());
    return false;
  }
  // Make the rename itself durable; a failure here loses nothing we can fix.
  const int dirFd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  existed_ = true;
  unreadable_ = false;
  lastWriteOk_ = true;
  unwritten_ = false;
  return true;
}

}  // namespace tarnwell
