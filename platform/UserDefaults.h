#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace tarnwell {

// Our user defaults: one JSON object per domain, kept in the file
// "<domain>.json" of $XDG_CONFIG_HOME/tarnwell (~/.config/tarnwell when the
// variable is unset or not absolute).
//
// - The file is read once, when the object is made. Every change writes the
//   whole object at once and atomically: a temporary file in the same folder,
//   flushed to disk, then renamed over the old one. Values keep their JSON
//   type (bool, integer, text, objects and arrays), and keys this program
//   does not know survive every write.
// - A file that exists but is not a JSON object (or cannot be read) counts
//   as an empty domain. It is left as it is until the first change; that
//   change first keeps it as "<domain>.json.unreadable" beside the new file
//   (replacing an older such copy), so that nothing the user had is lost.
// - Reading a value as a type follows the desktop's usual rules (see
//   boolean(), integer() and string()); a value that cannot be read as the
//   type gives none (or the fallback), never an exception.
//
// Thread-safe: one mutex guards the values and the file writes.
class UserDefaults {
public:
  // The application's own domain, "com.orbelinworks.tarnwell".
  static std::shared_ptr<UserDefaults> standard();
  // The domain of that name; one shared object per domain in the process.
  // A domain without a file is empty and exists() is false.
  static std::shared_ptr<UserDefaults> domain(const QString& name);
  static QString standardDomainName();
  // The folder that holds the domain files.
  static QString folder();

  // A domain kept in the given file (tests, private copies). Prefer
  // standard() and domain() for the real ones: two objects over one file do
  // not see each other's changes.
  explicit UserDefaults(QString filePath);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  const QString& filePath() const { return path_; }
  // The file was there when the object was made (even if it was unreadable),
  // or has been written since.
  bool exists() const;
  // The file was there but held no JSON object.
  bool wasUnreadable() const;

  bool contains(const QString& key) const;
  // The stored value, or an undefined value when the key is missing.
  QJsonValue object(const QString& key) const;
  // A copy of every key and value.
  QJsonObject dictionary() const;

  // A bool as itself; a number is true when nonzero; a text "YES"/"true"
  // (any case) is true, "NO"/"false" is false, else its leading integer
  // decides ("1" true, "0" false). None for a missing key, other texts,
  // objects and arrays.
  std::optional<bool> boolean(const QString& key) const;
  // An integer as itself; a fractional number truncated toward zero
  // (clamped to the 64-bit range); a bool as 1 or 0; a text by its leading
  // integer after blanks ("7" and " 7 apples" give 7). None otherwise.
  std::optional<qint64> integer(const QString& key) const;
  // A text as itself; a number or bool in its text form. None otherwise.
  std::optional<QString> string(const QString& key) const;

  bool boolValue(const QString& key, bool fallback = false) const { return boolean(key).value_or(fallback); }
  qint64 integerValue(const QString& key, qint64 fallback = 0) const {
    return integer(key).value_or(fallback);
  }
  QString stringValue(const QString& key, const QString& fallback = {}) const {
    return string(key).value_or(fallback);
  }

  // Stores the value and writes the file. An undefined or null value
  // removes the key.
  void set(const QString& key, const QJsonValue& value);
  // Stores every key and value of the object, then writes the file once.
  void set(const QJsonObject& values);
  void remove(const QString& key);
  // Removes the keys in the given order, then writes the file once.
  void remove(const QStringList& keys);

  // Stores the value in memory only; the file gets it with the next change,
  // or at flush(). For what may wait until the program has time for a file
  // write (they are flushed to disk, which takes milliseconds).
  void setUnwritten(const QString& key, const QJsonValue& value);
  // Writes the file when a value stored by setUnwritten() is not in it yet
  // (or the last write failed and left one out); else does nothing. True
  // when nothing is left unwritten.
  bool flush();
  bool hasUnwrittenChanges() const;

  // False when the last write of the file failed (a read-only folder, a full
  // disk); the values stay in memory and the next change tries again.
  bool lastWriteSucceeded() const;

  // Deletes the domain's file, the ".unreadable" copy beside it and any
  // temporary file a write left behind, and from then on keeps the domain in
  // memory only: the values stay readable and changeable, but no later
  // change writes a file again (the uninstaller removes the settings last,
  // and a late write must not bring them back). Returns the paths removed;
  // `failed` receives those that could not be.
  QStringList removePersistentDomain(QStringList* failed = nullptr);
  // Changes are written to the file (true until removePersistentDomain or
  // keepAllInMemory).
  bool persistent() const;

  // From now on no domain of the process writes its file: values are read
  // as stored, and every later change stays in memory. For runs that must
  // leave the user's settings as they are (the screenshot mode). The files
  // are left untouched; there is no way back.
  static void keepAllInMemory();
  static bool keepingAllInMemory();

private:
  void load();
  // Called with lock_ held.
  bool writeLocked();

  const QString path_;
  mutable std::mutex lock_;
  QJsonObject values_;
  bool existed_ = false;
  bool unreadable_ = false;
  bool lastWriteOk_ = true;
  bool persistent_ = true;
  bool unwritten_ = false;
};

}  // namespace tarnwell
