#pragma once

#include <QMap>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "model/ArchiveFormat.h"

namespace tarnwell {

class UserDefaults;

// The one store of the user's choices. Each setting is kept in memory and
// written to the user defaults under the key of its own name at every change.
// Reads come from any thread, writes from the main thread (and the self-test's
// thread): every value is guarded by `lock_`, so a reader sees either the old
// or the new value. Observers are told after the new value is stored, then
// the value is written.
class Prefs final {
public:
  enum class MemoryMode { perFile, alwaysTemp, wholeArchive };
  enum class ExtractFolder { whenNeeded, always, never };
  enum class ZipEncryption { aes256, zipCrypto };
  using StringMap = QMap<QString, QString>;

  static QString rawValue(MemoryMode v);
  static QString rawValue(ExtractFolder v);
  static QString rawValue(ZipEncryption v);
  // Exact matches, case included; none otherwise.
  static std::optional<MemoryMode> memoryModeFromRawValue(const QString& text);
  static std::optional<ExtractFolder> extractFolderFromRawValue(const QString& text);
  static std::optional<ZipEncryption> zipEncryptionFromRawValue(const QString& text);

  // The shared store, made on first use from the standard user defaults
  // (UserDefaults::standard()) unless useStore() pointed it elsewhere first.
  static Prefs& shared();
  // Points the shared store at another defaults domain. Only before the first
  // use of shared() (tests, the self-test's private copy); returns false after.
  static bool useStore(std::shared_ptr<UserDefaults> defaults);

  // A store over the given defaults, read once.
  explicit Prefs(std::shared_ptr<UserDefaults> defaults);
  Prefs(const Prefs&) = delete;
  Prefs& operator=(const Prefs&) = delete;

  const std::shared_ptr<UserDefaults>& defaults() const { return d_; }

  StringMap readers() const;
  void setReaders(const StringMap& v);
  StringMap writers() const;
  void setWriters(const StringMap& v);
  bool tryOtherTools() const;
  void setTryOtherTools(bool v);
  StringMap customPaths() const;
  void setCustomPaths(const StringMap& v);
  MemoryMode memoryMode() const;
  void setMemoryMode(MemoryMode v);
  int memoryLimitMB() const;
  void setMemoryLimitMB(int v);
  int minFreeDiskGB() const;
  void setMinFreeDiskGB(int v);
  QString tempFolderPath() const;
  void setTempFolderPath(const QString& v);
  bool cleanTempOnClose() const;
  void setCleanTempOnClose(bool v);
  bool cleanTempAtLaunch() const;
  void setCleanTempAtLaunch(bool v);
  ArchiveFormat defaultFormat() const;
  void setDefaultFormat(ArchiveFormat v);
  int level() const;
  void setLevel(int v);
  bool verifyAfterCompress() const;
  void setVerifyAfterCompress(bool v);
  bool verifyAfterEdit() const;
  void setVerifyAfterEdit(bool v);
  bool leaveOutMacJunk() const;
  void setLeaveOutMacJunk(bool v);
  bool leaveOutHidden() const;
  void setLeaveOutHidden(bool v);
  ZipEncryption zipEncryption() const;
  void setZipEncryption(ZipEncryption v);
  bool encryptNames() const;
  void setEncryptNames(bool v);
  bool keepBackup() const;
  void setKeepBackup(bool v);
  bool showHiddenFiles() const;
  void setShowHiddenFiles(bool v);
  ExtractFolder extractFolder() const;
  void setExtractFolder(ExtractFolder v);
  bool confirmDelete() const;
  void setConfirmDelete(bool v);
  bool askBeforeUpdate() const;
  void setAskBeforeUpdate(bool v);
  bool revealAfterExtract() const;
  void setRevealAfterExtract(bool v);
  bool revealAfterCompress() const;
  void setRevealAfterCompress(bool v);

  // The byte forms of the limits: memoryLimitMB × 2^20 (negative counts as
  // 0) and minFreeDiskGB × 2^30.
  qint64 memoryLimitBytes() const;
  qint64 minFreeDiskBytes() const;

  // Writes the map as compact JSON text under the key.
  void storeMap(const StringMap& map, const QString& key);
  // The JSON text under the key as a map of texts; empty on any failure.
  StringMap loadMap(const QString& key) const;

  // Every key removed (with the legacy "hideMacJunk"), then every setting
  // set back to its default through its setter, so each default is stored
  // again and observers hear of it.
  void resetToDefaults();

  // Observers hear the key of each setting that changed, after the new value
  // is stored, on the thread that made the change. Returns an id for
  // removeObserver.
  int addObserver(std::function<void(const QString& key)> observer);
  void removeObserver(int id);

private:
  struct Values;
  void changed(const QString& key);
  template <typename T>
  T get(T Values::*field) const;
  // Stores the value, tells the observers, then writes what memory holds.
  template <typename T, typename Encode>
  void assign(T Values::*field, const T& value, const QString& key, Encode encode);

  std::shared_ptr<UserDefaults> d_;
  mutable std::mutex lock_;
  std::unique_ptr<Values> v_;
  // Held while a setter reads its value back and writes it, so that the
  // defaults end up with the value memory holds when two setters race.
  std::mutex writeLock_;
  std::mutex observersLock_;
  std::vector<std::pair<int, std::function<void(const QString&)>>> observers_;
  int nextObserver_ = 1;

public:
  ~Prefs();
};

// Copies the earlier app's settings (domain "com.orbelinworks.ferrivan")
// once, guarded by "carriedOverFromFerrivan"; called first in main, before
// anything reads Prefs::shared(). Works on the standard defaults directly.
// With nothing to copy (the usual first launch) the guard is set in memory
// and reaches the file with the next write or UserDefaults::flush(), which
// the program calls once its first window is up and again as it ends.
void carryOverOldSettings();
void carryOverOldSettings(UserDefaults& standard, UserDefaults& earlier);

}  // namespace tarnwell
