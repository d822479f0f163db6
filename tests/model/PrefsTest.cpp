/*
 * Checks the settings object and the JSON file behind it. Most tests write a file into a private
 * folder, build a Prefs on a new UserDefaults, and compare the getters or the file's new content
 * with what is expected. A second object on the same path stands for a restart. Setters change the
 * value in memory, tell the observers and then write the file. The later tests cover the one-time
 * copy of an earlier application's settings, which a guard key stops from running twice, and the
 * shared instance and its use from several threads.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <limits>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "model/Prefs.h"
#include "platform/UserDefaults.h"

using namespace tarnwell;

namespace {

// The order counts: the reset test compares this list with the keys its observer hears, one by
// one. A new setting has to be added here at the place where resetToDefaults() reports it, and the
// count of 25 in that test goes up with it.
const QStringList kAllKeys = {
    "readers",       "writers",       "customPaths",         "tryOtherTools",      "memoryMode",
    "memoryLimitMB", "minFreeDiskGB", "tempFolderPath",      "cleanTempOnClose",   "cleanTempAtLaunch",
    "defaultFormat", "level",         "verifyAfterCompress", "verifyAfterEdit",    "leaveOutMacJunk",
    "zipEncryption", "encryptNames",  "keepBackup",          "showHiddenFiles",    "leaveOutHidden",
    "extractFolder", "confirmDelete", "askBeforeUpdate",     "revealAfterExtract", "revealAfterCompress",
};

// A settings domain in a private config folder, optionally with a file.
class PrefsTest : public ::testing::Test {
protected:
  QString path() const { return dir_.file("config/tarnwell/com.orbelinworks.tarnwell.json"); }

  // A null array, the default, leaves the file as it is, so a second call without an argument
  // reads what an earlier object wrote. An empty array that is not null, such as QByteArray(""),
  // does write an empty file. Each call makes a new object, so no values carry over in memory.
  std::shared_ptr<UserDefaults> store(const QByteArray& json = {}) {
    if (!json.isNull()) test::writeFile(path(), json);
    return std::make_shared<UserDefaults>(path());
  }
  std::unique_ptr<Prefs> prefs(const QByteArray& json = {}) { return std::make_unique<Prefs>(store(json)); }

  // What is in the file now, read by a fresh object.
  QJsonObject onDisk() const { return QJsonDocument::fromJson(test::readFile(path())).object(); }

  test::TempDir dir_;
};

// Used for a missing file, for a file without the known keys, and after a reset, so one list of
// defaults holds for all three.
void expectDefaults(const Prefs& p) {
  EXPECT_TRUE(p.readers().isEmpty());
  EXPECT_TRUE(p.writers().isEmpty());
  EXPECT_TRUE(p.tryOtherTools());
  EXPECT_TRUE(p.customPaths().isEmpty());
  EXPECT_EQ(p.memoryMode(), Prefs::MemoryMode::perFile);
  EXPECT_EQ(p.memoryLimitMB(), 1024);
  EXPECT_EQ(p.minFreeDiskGB(), 2);
  EXPECT_EQ(p.tempFolderPath(), "");
  EXPECT_TRUE(p.cleanTempOnClose());
  EXPECT_TRUE(p.cleanTempAtLaunch());
  EXPECT_EQ(p.defaultFormat(), ArchiveFormat::zip);
  EXPECT_EQ(p.level(), 6);
  EXPECT_TRUE(p.verifyAfterCompress());
  EXPECT_TRUE(p.verifyAfterEdit());
  EXPECT_TRUE(p.leaveOutMacJunk());
  EXPECT_FALSE(p.leaveOutHidden());
  EXPECT_EQ(p.zipEncryption(), Prefs::ZipEncryption::aes256);
  EXPECT_TRUE(p.encryptNames());
  EXPECT_FALSE(p.keepBackup());
  EXPECT_FALSE(p.showHiddenFiles());
  EXPECT_EQ(p.extractFolder(), Prefs::ExtractFolder::whenNeeded);
  EXPECT_TRUE(p.confirmDelete());
  EXPECT_TRUE(p.askBeforeUpdate());
  EXPECT_TRUE(p.revealAfterExtract());
  EXPECT_FALSE(p.revealAfterCompress());
}

// Each Bool setting with its getter, its setter and its default.
struct BoolSetting {
  // The member pointers let one loop run over all the settings of a kind. A call needs the outer
  // parentheses, as in ((*p).*s.get)(), because the call binds more tightly than the .* operator.
  const char* key;
  bool (Prefs::*get)() const;
  void (Prefs::*set)(bool);
  bool fallback;
};
// A Bool setting missing from this table is left out of the stored-value and restart tests. The
// fallback has to match the default, since the loops store its opposite to tell a read value from
// a default.
const BoolSetting kBools[] = {
    {"tryOtherTools", &Prefs::tryOtherTools, &Prefs::setTryOtherTools, true},
    {"cleanTempOnClose", &Prefs::cleanTempOnClose, &Prefs::setCleanTempOnClose, true},
    {"cleanTempAtLaunch", &Prefs::cleanTempAtLaunch, &Prefs::setCleanTempAtLaunch, true},
    {"verifyAfterCompress", &Prefs::verifyAfterCompress, &Prefs::setVerifyAfterCompress, true},
    {"verifyAfterEdit", &Prefs::verifyAfterEdit, &Prefs::setVerifyAfterEdit, true},
    {"leaveOutMacJunk", &Prefs::leaveOutMacJunk, &Prefs::setLeaveOutMacJunk, true},
    {"leaveOutHidden", &Prefs::leaveOutHidden, &Prefs::setLeaveOutHidden, false},
    {"encryptNames", &Prefs::encryptNames, &Prefs::setEncryptNames, true},
    {"keepBackup", &Prefs::keepBackup, &Prefs::setKeepBackup, false},
    {"showHiddenFiles", &Prefs::showHiddenFiles, &Prefs::setShowHiddenFiles, false},
    {"confirmDelete", &Prefs::confirmDelete, &Prefs::setConfirmDelete, true},
    {"askBeforeUpdate", &Prefs::askBeforeUpdate, &Prefs::setAskBeforeUpdate, true},
    {"revealAfterExtract", &Prefs::revealAfterExtract, &Prefs::setRevealAfterExtract, true},
    {"revealAfterCompress", &Prefs::revealAfterCompress, &Prefs::setRevealAfterCompress, false},
};

struct IntSetting {
  const char* key;
  int (Prefs::*get)() const;
  void (Prefs::*set)(int);
  int fallback;
};
// Each default differs from 0, so a stored 0 that was taken for a missing value would show up in
// the tests.
const IntSetting kInts[] = {
    {"memoryLimitMB", &Prefs::memoryLimitMB, &Prefs::setMemoryLimitMB, 1024},
    {"minFreeDiskGB", &Prefs::minFreeDiskGB, &Prefs::setMinFreeDiskGB, 2},
    {"level", &Prefs::level, &Prefs::setLevel, 6},
};

}  // namespace

// ---- Loading ---------------------------------------------------------------

TEST_F(PrefsTest, MissingDomainGivesExactlyTheDefaults) {
  const auto p = prefs();
  expectDefaults(*p);
  // The byte getters convert in 64 bits: 1024 MB is 1024 × 2^20 bytes, and 2 GB is 2 × 2^30.
  EXPECT_EQ(p->memoryLimitBytes(), qint64(1024) << 20);
  EXPECT_EQ(p->minFreeDiskBytes(), qint64(2) << 30);
  // Reading never writes.
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(PrefsTest, DomainWithoutTheKeysGivesTheDefaults) {
  // Neither key belongs to a setting, so a file that exists and parses still leaves each setting
  // at its default.
  const auto p = prefs(R"({"TWPreviousApps": {"zip": "x"}, "somethingElse": 1})");
  expectDefaults(*p);
}

TEST_F(PrefsTest, StoredFalseAndZeroSurviveARestart) {
  for (const BoolSetting& s : kBools) {
    SCOPED_TRACE(s.key);
    // Only this one key is in the file, with the opposite of its default. For a setting that
    // defaults to true this stores false, which a reader that confuses false with missing would
    // turn back into true.
    QJsonObject o{{s.key, !s.fallback}};
    const auto p = prefs(QJsonDocument(o).toJson());
    EXPECT_EQ(((*p).*s.get)(), !s.fallback);
  }
  for (const IntSetting& s : kInts) {
    SCOPED_TRACE(s.key);
    const auto p = prefs(QJsonDocument(QJsonObject{{s.key, 0}}).toJson());
    EXPECT_EQ(((*p).*s.get)(), 0);
  }
}

TEST_F(PrefsTest, SettingsWrittenByTheSettersAreReadBackAfterARestart) {
  {
    // This object is gone at the end of the block, before the next one is made, so the values
    // checked below can have come only through the file.
    const auto p = prefs();
    for (const BoolSetting& s : kBools) ((*p).*s.set)(!s.fallback);
    for (const IntSetting& s : kInts) ((*p).*s.set)(0);
    p->setReaders({{"zip", "7zz"}, {"rar", "unar"}});
    p->setWriters({{"7z", "7zz"}});
    // The path with a space and a closing slash has to come back unchanged, without being trimmed
    // or tidied.
    p->setCustomPaths({{"rar", "/opt/rar folder/"}, {"7zz", "/usr/bin/7zz"}});
    p->setMemoryMode(Prefs::MemoryMode::wholeArchive);
    p->setTempFolderPath("/srv/scratch space");
    p->setDefaultFormat(ArchiveFormat::txz);
    p->setZipEncryption(Prefs::ZipEncryption::zipCrypto);
    p->setExtractFolder(Prefs::ExtractFolder::never);
  }
  const auto again = prefs();
  for (const BoolSetting& s : kBools) EXPECT_EQ(((*again).*s.get)(), !s.fallback) << s.key;
  for (const IntSetting& s : kInts) EXPECT_EQ(((*again).*s.get)(), 0) << s.key;
  EXPECT_EQ(again->readers(), (Prefs::StringMap{{"zip", "7zz"}, {"rar", "unar"}}));
  EXPECT_EQ(again->writers(), (Prefs::StringMap{{"7z", "7zz"}}));
  EXPECT_EQ(again->customPaths(), (Prefs::StringMap{{"rar", "/opt/rar folder/"}, {"7zz", "/usr/bin/7zz"}}));
  EXPECT_EQ(again->memoryMode(), Prefs::MemoryMode::wholeArchive);
  EXPECT_EQ(again->tempFolderPath(), "/srv/scratch space");
  EXPECT_EQ(again->defaultFormat(), ArchiveFormat::txz);
  EXPECT_EQ(again->zipEncryption(), Prefs::ZipEncryption::zipCrypto);
  EXPECT_EQ(again->extractFolder(), Prefs::ExtractFolder::never);
}

TEST_F(PrefsTest, NumbersAndBoolsAreReadByTheDefaultsRules) {
  struct Case {
    const char* json;
    int level;
    bool cleanTempAtLaunch;
  };
  // Text that holds a number counts as that number, a fraction is cut off (3.9 gives 3), true
  // counts as 1, and a number too large for an int stops at the largest int. A negative level is
  // kept, so the getter does not limit the range. For the Bool, "NO", "0" and 0 read as false.
  // Both defaults, 6 and true, show where a value was not usable.
  const Case cases[] = {
      {R"({"level": "7", "cleanTempAtLaunch": "NO"})", 7, false},
      {R"({"level": 3.9, "cleanTempAtLaunch": 0})", 3, false},
      {R"({"level": true, "cleanTempAtLaunch": "YES"})", 1, true},
      {R"({"level": -2, "cleanTempAtLaunch": "0"})", -2, false},
      // What cannot be read as the kind gives the setting's default.
      {R"({"level": "high", "cleanTempAtLaunch": "maybe"})", 6, true},
      {R"({"level": [9], "cleanTempAtLaunch": {"a": false}})", 6, true},
      {R"({"level": null, "cleanTempAtLaunch": null})", 6, true},
      {R"({"level": 99999999999, "cleanTempAtLaunch": 2})", std::numeric_limits<int>::max(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto p = prefs(c.json);
    EXPECT_EQ(p->level(), c.level);
    EXPECT_EQ(p->cleanTempAtLaunch(), c.cleanTempAtLaunch);
  }
}

TEST_F(PrefsTest, EnumerationTextsMatchExactlyCaseIncluded) {
  // An unknown text, a different case or another JSON type gives the default of that setting, here
  // perFile. The lambdas below work the same way with whenNeeded, aes256 and zip as their
  // defaults.
  const auto memory = [&](const char* json) { return prefs(json)->memoryMode(); };
  EXPECT_EQ(memory(R"({"memoryMode": "alwaysTemp"})"), Prefs::MemoryMode::alwaysTemp);
  EXPECT_EQ(memory(R"({"memoryMode": "wholeArchive"})"), Prefs::MemoryMode::wholeArchive);
  EXPECT_EQ(memory(R"({"memoryMode": "AlwaysTemp"})"), Prefs::MemoryMode::perFile);
  EXPECT_EQ(memory(R"({"memoryMode": "PERFILE"})"), Prefs::MemoryMode::perFile);
  EXPECT_EQ(memory(R"({"memoryMode": ""})"), Prefs::MemoryMode::perFile);
  EXPECT_EQ(memory(R"({"memoryMode": 1})"), Prefs::MemoryMode::perFile);

  const auto extract = [&](const char* json) { return prefs(json)->extractFolder(); };
  EXPECT_EQ(extract(R"({"extractFolder": "always"})"), Prefs::ExtractFolder::always);
  EXPECT_EQ(extract(R"({"extractFolder": "never"})"), Prefs::ExtractFolder::never);
  EXPECT_EQ(extract(R"({"extractFolder": "Never"})"), Prefs::ExtractFolder::whenNeeded);
  EXPECT_EQ(extract(R"({"extractFolder": "sometimes"})"), Prefs::ExtractFolder::whenNeeded);

  const auto zip = [&](const char* json) { return prefs(json)->zipEncryption(); };
  EXPECT_EQ(zip(R"({"zipEncryption": "zipCrypto"})"), Prefs::ZipEncryption::zipCrypto);
  EXPECT_EQ(zip(R"({"zipEncryption": "zipcrypto"})"), Prefs::ZipEncryption::aes256);
  EXPECT_EQ(zip(R"({"zipEncryption": "ZIPCRYPTO"})"), Prefs::ZipEncryption::aes256);

  const auto format = [&](const char* json) { return prefs(json)->defaultFormat(); };
  EXPECT_EQ(format(R"({"defaultFormat": "7z"})"), ArchiveFormat::sevenZip);
  EXPECT_EQ(format(R"({"defaultFormat": "tgz"})"), ArchiveFormat::tgz);
  EXPECT_EQ(format(R"({"defaultFormat": "tar.gz"})"), ArchiveFormat::zip);
  EXPECT_EQ(format(R"({"defaultFormat": "7Z"})"), ArchiveFormat::zip);
  // The stored text of this format is "7z", not the name of the enumerator, so "sevenZip" is
  // unknown and falls back to zip.
  EXPECT_EQ(format(R"({"defaultFormat": "sevenZip"})"), ArchiveFormat::zip);
}

TEST_F(PrefsTest, EnumerationRawValuesAreTheCaseNames) {
  EXPECT_EQ(Prefs::rawValue(Prefs::MemoryMode::perFile), "perFile");
  EXPECT_EQ(Prefs::rawValue(Prefs::MemoryMode::alwaysTemp), "alwaysTemp");
  EXPECT_EQ(Prefs::rawValue(Prefs::MemoryMode::wholeArchive), "wholeArchive");
  EXPECT_EQ(Prefs::rawValue(Prefs::ExtractFolder::whenNeeded), "whenNeeded");
  EXPECT_EQ(Prefs::rawValue(Prefs::ExtractFolder::always), "always");
  EXPECT_EQ(Prefs::rawValue(Prefs::ExtractFolder::never), "never");
  EXPECT_EQ(Prefs::rawValue(Prefs::ZipEncryption::aes256), "aes256");
  EXPECT_EQ(Prefs::rawValue(Prefs::ZipEncryption::zipCrypto), "zipCrypto");
  EXPECT_EQ(Prefs::memoryModeFromRawValue("alwaysTemp"), Prefs::MemoryMode::alwaysTemp);
  EXPECT_EQ(Prefs::extractFolderFromRawValue("always"), Prefs::ExtractFolder::always);
  EXPECT_EQ(Prefs::zipEncryptionFromRawValue("aes256"), Prefs::ZipEncryption::aes256);
  // The conversion from text reports an unknown value as no value and leaves the choice of a
  // default to its caller.
  EXPECT_FALSE(Prefs::zipEncryptionFromRawValue("AES256"));
}

TEST_F(PrefsTest, MapsAreReadFromJsonTextAndAnythingElseGivesAnEmptyMap) {
  struct Case {
    const char* json;
    Prefs::StringMap expected;
  };
  // A map is stored as JSON text inside a JSON string, hence the double escaping. It is read whole
  // or not at all: with "rar" valid and "7zz" null, the result is empty and not a map with "rar"
  // alone. A real JSON object in place of the text is refused as well.
  const Case cases[] = {
      {R"({"customPaths": "{\"rar\":\"/opt/rar\",\"7zz\":\"/usr/bin/7zz\"}"})",
       {{"rar", "/opt/rar"}, {"7zz", "/usr/bin/7zz"}}},
      {R"({"customPaths": "{ \"unar\" : \"\\/usr\\/bin\\/unar\" }"})", {{"unar", "/usr/bin/unar"}}},
      {R"({"customPaths": "{}"})", {}},
      {R"({"customPaths": "not json at all"})", {}},
      {R"({"customPaths": "{\"rar\": \"/opt/rar\""})", {}},
      {R"({"customPaths": "[\"rar\", \"/opt/rar\"]"})", {}},
      {R"({"customPaths": "{\"rar\": 5}"})", {}},
      {R"({"customPaths": "{\"rar\": \"/opt/rar\", \"7zz\": null}"})", {}},
      {R"({"customPaths": ""})", {}},
      {R"({"customPaths": 17})", {}},
      {R"({"customPaths": {"rar": "/opt/rar"}})", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const auto p = prefs(c.json);
    EXPECT_EQ(p->customPaths(), c.expected);
    // Reading the key again by name must agree with the value taken when the object was made.
    EXPECT_EQ(p->loadMap("customPaths"), c.expected);
  }
}

TEST_F(PrefsTest, BadMapIsOverwrittenWithValidJsonAtTheNextChange) {
  const auto p = prefs(R"({"customPaths": "{{{ broken", "readers": "{\"zip\":\"bsdtar\"}"})");
  EXPECT_TRUE(p->customPaths().isEmpty());
  // The broken text counts as an empty map, so the setter replaces it completely and does not have
  // to repair it. The file then holds only the new entry under this key.
  p->setCustomPaths({{"7zz", "/usr/local/bin/7zz"}});
  const QJsonValue stored = onDisk().value("customPaths");
  ASSERT_TRUE(stored.isString());
  EXPECT_EQ(stored.toString(), R"({"7zz":"/usr/local/bin/7zz"})");
  // Other keys are left as they were.
  EXPECT_EQ(onDisk().value("readers").toString(), R"({"zip":"bsdtar"})");
}

// ---- Writing ---------------------------------------------------------------

TEST_F(PrefsTest, EachSetterWritesItsKeyAtOnceWithItsKind) {
  const auto p = prefs();
  p->setLevel(9);
  {
    const QJsonValue level = onDisk().value("level");
    // The fallback of -1 keeps a missing key, or a value that is no integer, from passing as the
    // expected number.
    EXPECT_EQ(level.toInteger(-1), 9);
    // Looks at the raw text, because a parsed value would not show whether the number was written
    // as 9 or as 9.0.
    EXPECT_TRUE(test::readFile(path()).contains("\"level\": 9"));
  }
  p->setCleanTempAtLaunch(false);
  EXPECT_EQ(onDisk().value("cleanTempAtLaunch"), QJsonValue(false));
  p->setMemoryMode(Prefs::MemoryMode::alwaysTemp);
  EXPECT_EQ(onDisk().value("memoryMode"), QJsonValue("alwaysTemp"));
  p->setDefaultFormat(ArchiveFormat::sevenZip);
  EXPECT_EQ(onDisk().value("defaultFormat"), QJsonValue("7z"));
  p->setZipEncryption(Prefs::ZipEncryption::zipCrypto);
  EXPECT_EQ(onDisk().value("zipEncryption"), QJsonValue("zipCrypto"));
  p->setExtractFolder(Prefs::ExtractFolder::always);
  EXPECT_EQ(onDisk().value("extractFolder"), QJsonValue("always"));
  p->setTempFolderPath("/var/tmp/mine");
  EXPECT_EQ(onDisk().value("tempFolderPath"), QJsonValue("/var/tmp/mine"));
  p->setReaders({{"zip", "7zz"}, {"gz", "libarchive"}});
  // The keys come out sorted, "gz" before "zip" although they were given the other way round, so
  // equal maps give equal text.
  EXPECT_EQ(onDisk().value("readers"), QJsonValue(R"({"gz":"libarchive","zip":"7zz"})"));
  p->setWriters({});
  // An empty map is written as "{}"; the key is not removed.
  EXPECT_EQ(onDisk().value("writers"), QJsonValue("{}"));
}

TEST_F(PrefsTest, StoreMapWritesCompactJsonTextUnderAnyKey) {
  const auto p = prefs();
  p->storeMap({{"a", "x y"}, {"é", "ü/\""}}, "someMap");
  const QJsonValue stored = onDisk().value("someMap");
  ASSERT_TRUE(stored.isString());
  // In the stored text the quote is escaped and the slash is not, and the letters beyond ASCII
  // stand as themselves. loadMap() then has to give back the same two entries.
  EXPECT_EQ(stored.toString(), QString::fromUtf8(R"({"a":"x y","é":"ü/\""})"));
  EXPECT_EQ(p->loadMap("someMap"), (Prefs::StringMap{{"a", "x y"}, {"é", "ü/\""}}));
}

TEST_F(PrefsTest, ObserversSeeTheNewValueBeforeItIsWritten) {
  const auto p = prefs(R"({"level": 2})");
  QStringList heard;
  int levelSeen = -1;
  qint64 levelOnDisk = -1;
  // The callback runs inside the setter. It reads the level from the Prefs, which already has 9,
  // and through a new UserDefaults from the file, which still has 2. A callback that needs the new
  // value must therefore ask the Prefs and not the file.
  const int id = p->addObserver([&](const QString& key) {
    heard << key;
    if (key == "level") {
      levelSeen = p->level();
      levelOnDisk = UserDefaults(path()).integerValue("level");
    }
  });
  p->setLevel(9);
  EXPECT_EQ(levelSeen, 9);
  EXPECT_EQ(levelOnDisk, 2);
  EXPECT_EQ(onDisk().value("level").toInteger(), 9);
  p->setShowHiddenFiles(true);
  EXPECT_EQ(heard, (QStringList{"level", "showHiddenFiles"}));

  p->removeObserver(id);
  p->setLevel(1);
  // Still the two keys heard before the removal; the change to level 1 added none.
  EXPECT_EQ(heard.size(), 2);
}

TEST_F(PrefsTest, ObserverMayRemoveItselfOrChangeAnotherSetting) {
  const auto p = prefs();
  int calls = 0;
  int id = 0;
  // The id is captured by reference because addObserver() returns it only after the lambda has
  // been made; by value it would stay 0. The callback removes itself first and then changes
  // another setting from inside the notification. The removal has to count at once, or the nested
  // change would call it again and calls would be 2. A lock held during the callback that cannot
  // be taken twice would hang here.
  id = p->addObserver([&](const QString& key) {
    ++calls;
    p->removeObserver(id);
    if (key == "level") p->setKeepBackup(true);
  });
  p->setLevel(4);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(p->keepBackup());
  EXPECT_EQ(onDisk().value("keepBackup"), QJsonValue(true));
}

TEST_F(PrefsTest, LimitsInBytesTreatNegativeAsZero) {
  const auto p = prefs(R"({"memoryLimitMB": -5, "minFreeDiskGB": 3})");
  EXPECT_EQ(p->memoryLimitMB(), -5);
  // The getter in MB still reports the stored -5; only the conversion to bytes raises it to 0.
  EXPECT_EQ(p->memoryLimitBytes(), 0);
  EXPECT_EQ(p->minFreeDiskBytes(), qint64(3) << 30);
  p->setMemoryLimitMB(3000);
  // 3000 × 1048576 is 3,145,728,000, more than a 32-bit int can hold, so the conversion has to
  // widen the number before it multiplies.
  EXPECT_EQ(p->memoryLimitBytes(), qint64(3000) * 1048576);
}

// ---- Reset -----------------------------------------------------------------

TEST_F(PrefsTest, ResetStoresAll25DefaultsKeepsOtherKeysAndDropsTheLegacyKey) {
  // The file mixes three kinds of key: settings with values other than the defaults, the old
  // "hideMacJunk" key that a reset drops, and three keys that are no settings of this class and
  // have to survive.
  const auto p = prefs(R"({
    "hideMacJunk": true, "TWPreviousApps": {"zip": "org.example.Other"},
    "TarnwellArchiveWindow": "10 10 600 400", "carriedOverFromFerrivan": true,
    "level": 9, "memoryMode": "wholeArchive", "readers": "{\"zip\":\"7zz\"}",
    "keepBackup": true, "tempFolderPath": "/x", "defaultFormat": "rar"})");
  QStringList heard;
  p->addObserver([&](const QString& key) { heard << key; });
  p->resetToDefaults();

  expectDefaults(*p);
  // The observer hears each key once and in this order, including those that already had their
  // default value.
  EXPECT_EQ(heard, kAllKeys);

  const QJsonObject d = onDisk();
  for (const QString& key : kAllKeys) EXPECT_TRUE(d.contains(key)) << key.toStdString();
  EXPECT_FALSE(d.contains("hideMacJunk"));
  // The 25 settings are all written out, even those missing before, next to the three other keys.
  // An extra or lost key changes the sum.
  EXPECT_EQ(d.size(), 25 + 3);
  EXPECT_EQ(d.value("TWPreviousApps").toObject(), (QJsonObject{{"zip", "org.example.Other"}}));
  EXPECT_EQ(d.value("TarnwellArchiveWindow"), QJsonValue("10 10 600 400"));
  EXPECT_EQ(d.value("carriedOverFromFerrivan"), QJsonValue(true));
  EXPECT_EQ(d.value("level").toInteger(-1), 6);
  EXPECT_EQ(d.value("memoryLimitMB").toInteger(-1), 1024);
  EXPECT_EQ(d.value("memoryMode"), QJsonValue("perFile"));
  EXPECT_EQ(d.value("defaultFormat"), QJsonValue("zip"));
  EXPECT_EQ(d.value("zipEncryption"), QJsonValue("aes256"));
  EXPECT_EQ(d.value("extractFolder"), QJsonValue("whenNeeded"));
  EXPECT_EQ(d.value("readers"), QJsonValue("{}"));
  EXPECT_EQ(d.value("tempFolderPath"), QJsonValue(""));
  EXPECT_EQ(d.value("keepBackup"), QJsonValue(false));
  EXPECT_EQ(d.value("tryOtherTools"), QJsonValue(true));

  // And a restart reads the same defaults.
  expectDefaults(*prefs());
}

// ---- Carry-over from the earlier application ---------------------------------

class CarryOverTest : public PrefsTest {
protected:
  QString earlierPath() const { return dir_.file("config/tarnwell/com.orbelinworks.ferrivan.json"); }
  // Follows the same rule as store(): without an argument nothing is written, so the earlier
  // application has no file unless a test made one.
  std::shared_ptr<UserDefaults> earlier(const QByteArray& json = {}) {
    if (!json.isNull()) test::writeFile(earlierPath(), json);
    return std::make_shared<UserDefaults>(earlierPath());
  }
};

TEST_F(CarryOverTest, CopiesKeysNotSetHereExceptSystemAndOwnKeys) {
  // These two keys are also in the earlier file with other values, and the ones already here have
  // to win.
  const auto mine = store(R"({"confirmDelete": true, "TWPreviousApps": {"zip": "a"}})");
  // Keys that start with "NS" or contain the earlier application's capitalised name are left out,
  // even with that name in the middle as in "lastFerrivanCheck". The match is by case, so
  // "nsLowercase" and "ferrivanLower" are copied. Keys unknown to Prefs, such as "favourite", are
  // copied too, with their JSON type kept.
  const auto old = earlier(R"({
    "level": 3, "customPaths": "{\"rar\":\"/opt/rar\"}", "confirmDelete": false,
    "NSWindow Frame Main": "1 2 3 4", "NSNavLastRootDirectory": "~",
    "FerrivanLastVersion": "2.1", "lastFerrivanCheck": 5, "ferrivanLower": "kept",
    "nsLowercase": 1, "TWPreviousApps": {"zip": "b"}, "favourite": [1, 2]})");
  carryOverOldSettings(*mine, *old);

  EXPECT_EQ(mine->object("carriedOverFromFerrivan"), QJsonValue(true));
  EXPECT_EQ(mine->object("level"), QJsonValue(3));
  EXPECT_EQ(mine->object("customPaths"), QJsonValue(R"({"rar":"/opt/rar"})"));
  EXPECT_EQ(mine->object("confirmDelete"), QJsonValue(true));
  EXPECT_EQ(mine->object("TWPreviousApps").toObject(), (QJsonObject{{"zip", "a"}}));
  EXPECT_EQ(mine->object("ferrivanLower"), QJsonValue("kept"));
  EXPECT_EQ(mine->object("nsLowercase"), QJsonValue(1));
  EXPECT_EQ(mine->object("favourite"), QJsonValue(QJsonArray{1, 2}));
  for (const char* left :
       {"NSWindow Frame Main", "NSNavLastRootDirectory", "FerrivanLastVersion", "lastFerrivanCheck"})
    EXPECT_FALSE(mine->contains(left)) << left;

  // Written to the file, and read by the store like its own values.
  EXPECT_EQ(onDisk().value("level").toInteger(), 3);
  // Reads the file through a new store, which shows that the copied values work as ordinary
  // settings and that the customPaths text can still be parsed.
  const auto p = prefs();
  EXPECT_EQ(p->level(), 3);
  EXPECT_EQ(p->customPaths(), (Prefs::StringMap{{"rar", "/opt/rar"}}));
  EXPECT_TRUE(p->confirmDelete());
  // The earlier application's file is never changed.
  EXPECT_TRUE(test::readFile(earlierPath()).contains("FerrivanLastVersion"));
}

TEST_F(CarryOverTest, GuardIsSetEvenWithoutAnEarlierDomainAndStopsLaterRuns) {
  const auto mine = store();
  carryOverOldSettings(*mine, *earlier());
  // Nothing to copy: the first launch writes no file; the guard waits in
  // memory for the flush.
  EXPECT_EQ(mine->object("carriedOverFromFerrivan"), QJsonValue(true));
  EXPECT_FALSE(QFileInfo::exists(path()));
  EXPECT_TRUE(mine->hasUnwrittenChanges());
  // Only now does the guard reach the disk. Without this flush, or another change that writes the
  // file, the next start would find no guard and run the copy again.
  EXPECT_TRUE(mine->flush());
  EXPECT_FALSE(mine->hasUnwrittenChanges());
  EXPECT_EQ(onDisk(), (QJsonObject{{"carriedOverFromFerrivan", true}}));

  // The earlier application's settings turn up later: nothing is copied.
  const auto old = earlier(R"({"level": 1})");
  // Made without content, so it reads the guard from the file as a real restart would. The guard
  // alone stops the copy, although the earlier file now has a level to offer.
  const auto restarted = store();
  carryOverOldSettings(*restarted, *old);
  EXPECT_FALSE(restarted->contains("level"));
  EXPECT_EQ(onDisk(), (QJsonObject{{"carriedOverFromFerrivan", true}}));
}

TEST_F(CarryOverTest, EmptyOrUnreadableEarlierDomainCopiesNothing) {
  // An empty object, broken JSON and a file of no bytes all count as a domain without keys. In the
  // broken one, the level before the fault is not rescued.
  for (const QByteArray& content : {QByteArray("{}"), QByteArray("{\"level\": 1,,"), QByteArray("")}) {
    SCOPED_TRACE(content.toStdString());
    // The rounds share one path. Without the removal, the guard flushed in the first round would
    // stop the copy in the later ones, and they would test nothing.
    QFile::remove(path());
    const auto mine = store();
    carryOverOldSettings(*mine, *earlier(content));
    EXPECT_FALSE(QFileInfo::exists(path()));
    mine->flush();
    EXPECT_EQ(onDisk(), (QJsonObject{{"carriedOverFromFerrivan", true}}));
  }
}

TEST_F(CarryOverTest, UnwrittenGuardGoesWithTheNextChange) {
  const auto mine = store();
  carryOverOldSettings(*mine, *earlier());
  // set() writes everything still pending along with its own key, so the guard needs no flush of
  // its own.
  mine->set("level", 2);
  EXPECT_FALSE(mine->hasUnwrittenChanges());
  EXPECT_EQ(onDisk(), (QJsonObject{{"carriedOverFromFerrivan", true}, {"level", 2}}));
  // A flush with nothing left to write leaves the file alone.
  QFile::remove(path());
  // With the file removed, a write would create it again. The flush reports success and leaves no
  // file, so it did not write.
  EXPECT_TRUE(mine->flush());
  EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST_F(CarryOverTest, GuardReadAsBoolStopsAtOnce) {
  // The guard is read by the same rules as other Bool settings, so the number 1 and the text "YES"
  // stop the copy just as true does.
  for (const char* guard : {"true", "1", "\"YES\""}) {
    SCOPED_TRACE(guard);
    const auto mine = store(QByteArray("{\"carriedOverFromFerrivan\": ") + guard + "}");
    carryOverOldSettings(*mine, *earlier(R"({"level": 1})"));
    EXPECT_FALSE(mine->contains("level"));
  }
  // A guard that reads false lets the carry-over run.
  const auto mine = store(R"({"carriedOverFromFerrivan": false})");
  // The false guard is also replaced by true, although keys already set here are otherwise kept.
  // If it stayed false, the copy would run at every start.
  carryOverOldSettings(*mine, *earlier(R"({"level": 1})"));
  EXPECT_EQ(mine->object("level"), QJsonValue(1));
  EXPECT_EQ(mine->object("carriedOverFromFerrivan"), QJsonValue(true));
}

TEST(CarryOverDomains, UsesTheStandardAndTheEarlierAppsDomainFiles) {
  // The test main points XDG_CONFIG_HOME at a private folder. Only keys no
  // other test reads are used, since the standard domain is shared.
  const QString folder = UserDefaults::folder();
  test::writeFile(folder + "/com.orbelinworks.ferrivan.json",
                  R"({"oldOnlySetting": "carried", "NSSomething": 1})");
  // The form without arguments finds both files by itself: the earlier domain in the settings
  // folder and the standard store of this application. That is why the file is written to the real
  // domain folder and not to a fixture's path.
  carryOverOldSettings();
  const auto standard = UserDefaults::standard();
  EXPECT_EQ(standard->object("oldOnlySetting"), QJsonValue("carried"));
  EXPECT_FALSE(standard->contains("NSSomething"));
  EXPECT_TRUE(standard->boolValue("carriedOverFromFerrivan"));
  EXPECT_TRUE(test::readFile(folder + "/com.orbelinworks.tarnwell.json").contains("oldOnlySetting"));
}

// ---- The shared store and threads -----------------------------------------

TEST(PrefsShared, UseStoreWorksOnlyBeforeTheFirstUse) {
  // Another test in this program may have made the shared store already;
  // then only the second half applies.
  const auto chosen = std::make_shared<UserDefaults>(QDir::tempPath() + "/shared-prefs/settings.json");
  // The result depends on which tests ran before in the same program, since the shared object is
  // made once and then kept. A refusal is therefore no failure here.
  const bool accepted = Prefs::useStore(chosen);
  Prefs& first = Prefs::shared();
  if (accepted) {
    EXPECT_EQ(first.defaults(), chosen);
  }
  // shared() was called above, so from here on another store must be refused whichever way the
  // first call went.
  EXPECT_FALSE(Prefs::useStore(std::make_shared<UserDefaults>(QDir::tempPath() + "/other.json")));

  std::vector<Prefs*> seen(8, nullptr);
  std::vector<std::thread> threads;
  // Eight threads ask for the shared object at about the same time. Each writes only its own
  // element, and the vector does not grow meanwhile, so the results need no lock. They are read
  // only after all the threads are joined.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &Prefs::shared(); });
  for (auto& t : threads) t.join();
  for (Prefs* p : seen) EXPECT_EQ(p, &first);
}

TEST_F(PrefsTest, ConcurrentReadsSeeOldOrNewValuesAndTheFileEndsWithTheLastOne) {
  const auto p = prefs();
  std::atomic<bool> done{false};
  std::atomic<int> badReads{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    readers.emplace_back([&] {
      while (!done.load()) {
        const int level = p->level();
        // The writers store only 1 + (i + w) % 9, which is 1 to 9, and the default of 6 also lies
        // in that range. Any other number means that a read went wrong.
        if (level < 1 || level > 9) ++badReads;
        const Prefs::StringMap map = p->customPaths();
        // Each map carries its own size in its "7zz" entry, so a mixture of two maps would give
        // itself away: three entries go only with "/bin/3". The empty map is allowed, since it is
        // the value before the first write.
        if (!map.isEmpty() && map.value("7zz") != QString("/bin/%1").arg(map.size())) ++badReads;
        (void)p->tempFolderPath();
        (void)p->memoryMode();
      }
    });
  }
  // Two writers race on the same keys, as the main thread and the
  // self-test's thread may.
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 25; ++i) {
        p->setLevel(1 + (i + w) % 9);
        Prefs::StringMap m;
        // The "7zz" key goes in first with an empty text, so that m.size() already counts it when
        // the real value is set below. For i = 2 the loop adds "7zz", "k1" and "k2", and the value
        // becomes "/bin/3".
        for (int k = 0; k <= (i % 3); ++k) m.insert(k == 0 ? "7zz" : QString("k%1").arg(k), "");
        m["7zz"] = QString("/bin/%1").arg(m.size());
        p->setCustomPaths(m);
        p->setTempFolderPath(QString("/tmp/%1-%2").arg(w).arg(i));
      }
    });
  }
  // The writers are joined first and the flag is set after that, so the readers keep reading for
  // as long as there are changes. The other way round they would wait for a flag that is not set
  // yet.
  for (auto& t : writers) t.join();
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(badReads.load(), 0);
  // Either writer may come last, so no fixed result can be expected. The file has to agree with
  // the memory instead, which fails if two changes reach the file in another order than they
  // reached the memory.
  EXPECT_EQ(onDisk().value("level").toInteger(), p->level());
  EXPECT_EQ(onDisk().value("tempFolderPath").toString(), p->tempFolderPath());
  EXPECT_EQ(prefs()->customPaths(), p->customPaths());
}
