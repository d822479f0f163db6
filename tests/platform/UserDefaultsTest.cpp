/*
 * Runs UserDefaults against JSON files in temporary folders: typed reads, writes that reach the
 * disk with every change, and what becomes of missing, damaged, linked or blocked files. Most
 * checks look at the object in memory and at the file it leaves, read back on its own, so that a
 * value held in memory cannot hide a failed write. Two tests use the process's config folder
 * instead, where one object is shared per domain name.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <limits>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/UserDefaults.h"

using namespace tarnwell;

namespace {

// Text that does not parse, or that is no object, gives an empty object, so a comparison with
// expected keys fails instead of crashing.
QJsonObject readJsonFile(const QString& path) {
  return QJsonDocument::fromJson(test::readFile(path)).object();
}

// Lists hidden names as well, since a leftover temporary file would start with a dot. The result
// is sorted by name.
QStringList namesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace

TEST(UserDefaults, MissingFileIsAnEmptyDomainAndReadingMakesNoFile) {
  test::TempDir dir;
  const QString path = dir.file("conf/missing.json");
  UserDefaults d(path);
  EXPECT_FALSE(d.exists());
  EXPECT_FALSE(d.wasUnreadable());
  EXPECT_TRUE(d.dictionary().isEmpty());
  EXPECT_FALSE(d.contains("level"));
  // An absent key is undefined here and nullopt in the typed reads, which keeps it apart from a
  // stored false or 0.
  EXPECT_TRUE(d.object("level").isUndefined());
  EXPECT_FALSE(d.boolean("level"));
  EXPECT_FALSE(d.integer("level"));
  EXPECT_FALSE(d.string("level"));
  EXPECT_EQ(d.integerValue("level", 42), 42);
  EXPECT_FALSE(QFileInfo::exists(path));
}

TEST(UserDefaults, ChangeWritesTheFileAtOnceAndValuesKeepTheirType) {
  test::TempDir dir;
  const QString path = dir.file("conf/domain.json");
  // The null sits inside a nested object and has to be kept. A null set directly under a key
  // removes that key instead.
  QJsonObject apps{{"zip", "org.example.Unpacker"}, {"7z", QJsonValue::Null}};
  {
    UserDefaults d(path);
    d.set("flag", false);
    d.set("level", 9);
    d.set("name", "x");
    d.set("TWPreviousApps", apps);
    d.set("list", QJsonArray{1, "two", true});
    EXPECT_TRUE(d.exists());
    EXPECT_TRUE(d.lastWriteSucceeded());
  }
  // On disk, without a second object in between.
  const QJsonObject onDisk = readJsonFile(path);
  EXPECT_TRUE(onDisk.value("flag").isBool());
  // toInteger falls back to -1 for anything but a whole number, so a missing key cannot pass for a
  // value.
  EXPECT_EQ(onDisk.value("level").toInteger(-1), 9);
  // Looks at the raw text, because 9 and 9.0 are the same number once the JSON is parsed.
  EXPECT_FALSE(test::readFile(path).contains("9.0"));
  EXPECT_EQ(onDisk.value("TWPreviousApps").toObject(), apps);

  UserDefaults again(path);
  EXPECT_TRUE(again.exists());
  // Compared as a JSON value, so a false that came back as 0 would fail.
  EXPECT_EQ(again.object("flag"), QJsonValue(false));
  EXPECT_EQ(again.integer("level"), 9);
  EXPECT_EQ(again.object("name"), QJsonValue("x"));
  EXPECT_EQ(again.object("TWPreviousApps").toObject(), apps);
  EXPECT_EQ(again.object("list").toArray(), (QJsonArray{1, "two", true}));
}

TEST(UserDefaults, KeysItDoesNotKnowSurviveEveryWrite) {
  test::TempDir dir;
  const QString path = dir.file("d.json");
  test::writeFile(path, R"({"TWPreviousApps": {"zip": "a", "rar": "b"}, "someone.else": [1, {"x": 2.5}]})");
  UserDefaults d(path);
  // Three changes, each written out at once, with a key added and dropped in between. The entries
  // that were in the file before must come through each of them.
  d.set("level", 3);
  d.remove("level");
  d.set("other", "y");
  const QJsonObject onDisk = readJsonFile(path);
  EXPECT_EQ(onDisk.value("TWPreviousApps").toObject(), (QJsonObject{{"zip", "a"}, {"rar", "b"}}));
  EXPECT_EQ(onDisk.value("someone.else").toArray(), (QJsonArray{1, QJsonObject{{"x", 2.5}}}));
  EXPECT_FALSE(onDisk.contains("level"));
  EXPECT_EQ(onDisk.value("other").toString(), "y");
}

TEST(UserDefaults, ReadingAsATypeFollowsTheDesktopRules) {
  struct Case {
    const char* json;  // the stored value
    std::optional<bool> asBool;
    std::optional<qint64> asInteger;
    std::optional<QString> asString;
  };
  // Numbers are cut towards zero, so -2.9 reads as -2, and 0.25 is true although its integer is 0.
  // Text is read from its leading number, after blanks: " 12 apples" gives 12. Words such as YES
  // or false make a boolean but no integer. Values beyond the range stop at the limits of qint64,
  // and lists and objects read as none of the three types.
  const Case cases[] = {
      {"true", true, 1, QString("1")},
      {"false", false, 0, QString("0")},
      {"0", false, 0, QString("0")},
      {"7", true, 7, QString("7")},
      {"-3", true, -3, QString("-3")},
      {"2.9", true, 2, QString("2.9")},
      {"-2.9", true, -2, QString("-2.9")},
      {"0.25", true, 0, QString("0.25")},
      {"\"7\"", true, 7, QString("7")},
      {"\" 12 apples\"", true, 12, QString(" 12 apples")},
      {"\"-5\"", true, -5, QString("-5")},
      {"\"0\"", false, 0, QString("0")},
      {"\"YES\"", true, std::nullopt, QString("YES")},
      {"\"yes\"", true, std::nullopt, QString("yes")},
      {"\"True\"", true, std::nullopt, QString("True")},
      {"\"NO\"", false, std::nullopt, QString("NO")},
      {"\"false\"", false, std::nullopt, QString("false")},
      {"\"1\"", true, 1, QString("1")},
      {"\"maybe\"", std::nullopt, std::nullopt, QString("maybe")},
      {"\"\"", std::nullopt, std::nullopt, QString("")},
      {"\"99999999999999999999\"", true, std::numeric_limits<qint64>::max(), QString("99999999999999999999")},
      {"\"-99999999999999999999\"", true, std::numeric_limits<qint64>::min(),
       QString("-99999999999999999999")},
      {"1e300", true, std::numeric_limits<qint64>::max(), QString("1e+300")},
      {"[1]", std::nullopt, std::nullopt, std::nullopt},
      {"{\"a\": 1}", std::nullopt, std::nullopt, std::nullopt},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    const QString path = dir.file("typed.json");
    // The value is pasted in as raw JSON, which is why the strings in the table carry their own
    // quotes.
    test::writeFile(path, QByteArray("{\"k\": ") + c.json + "}");
    UserDefaults d(path);
    // The key counts as present even where none of the typed reads can use its value.
    ASSERT_TRUE(d.contains("k"));
    EXPECT_EQ(d.boolean("k"), c.asBool);
    EXPECT_EQ(d.integer("k"), c.asInteger);
    EXPECT_EQ(d.string("k"), c.asString);
    // What cannot be read as the type gives the fallback, never a throw.
    EXPECT_EQ(d.integerValue("k", 1234), c.asInteger.value_or(1234));
    // With true as the fallback, "maybe" gives true and "NO" still gives false, so an unreadable
    // value and a stored false stay distinct.
    EXPECT_EQ(d.boolValue("k", true), c.asBool.value_or(true));
  }
}

TEST(UserDefaults, BadJsonStartsEmptyAndIsKeptAsideAtTheFirstChange) {
  const QByteArray bad = "{\"level\": 5, oops";
  // One text breaks off in the middle, the other two are valid JSON but not an object. They are
  // treated alike.
  for (const QByteArray& content : {bad, QByteArray("[1, 2, 3]"), QByteArray("\"text\"")}) {
    SCOPED_TRACE(content.toStdString());
    test::TempDir dir;
    const QString path = dir.file("d.json");
    test::writeFile(path, content);
    UserDefaults d(path);
    EXPECT_TRUE(d.exists());
    EXPECT_TRUE(d.wasUnreadable());
    EXPECT_TRUE(d.dictionary().isEmpty());
    // Reading alone never touches the file.
    EXPECT_EQ(test::readFile(path), content);

    d.set("level", 2);
    EXPECT_TRUE(d.lastWriteSucceeded());
    // The flag describes the file as it stands now, so a successful write clears it.
    EXPECT_FALSE(d.wasUnreadable());
    EXPECT_EQ(readJsonFile(path), (QJsonObject{{"level", 2}}));
    EXPECT_EQ(test::readFile(path + ".unreadable"), content);

    // Later changes leave the kept copy alone.
    d.set("level", 3);
    EXPECT_EQ(test::readFile(path + ".unreadable"), content);
  }
}

TEST(UserDefaults, EmptyFileIsAnEmptyDomain) {
  test::TempDir dir;
  const QString path = dir.file("d.json");
  // Blank text is no valid JSON either, but it holds nothing worth keeping, so it does not count
  // as unreadable and no copy is put aside.
  test::writeFile(path, "  \n");
  UserDefaults d(path);
  EXPECT_TRUE(d.exists());
  EXPECT_FALSE(d.wasUnreadable());
  d.set("a", 1);
  EXPECT_FALSE(QFileInfo::exists(path + ".unreadable"));
}

TEST(UserDefaults, WritesLeaveNoTemporaryFilesAndArePrivate) {
  test::TempDir dir;
  const QString path = dir.file("conf/d.json");
  UserDefaults d(path);
  for (int i = 0; i < 20; ++i) d.set(QString("k%1").arg(i), i);
  // Comparing the whole listing, hidden names included, catches anything the twenty writes left
  // behind.
  EXPECT_EQ(namesIn(dir.file("conf")), QStringList{"d.json"});
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
  // The mask drops the file type and keeps the permission bits: read and write for the owner,
  // nothing for the others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(UserDefaults, NullOrUndefinedRemovesAndListsRemoveInOneWrite) {
  test::TempDir dir;
  const QString path = dir.file("d.json");
  UserDefaults d(path);
  // Setting an object adds its members as separate keys.
  d.set(QJsonObject{{"a", 1}, {"b", 2}, {"c", 3}, {"keep", true}});
  d.set("a", QJsonValue::Null);
  d.set("b", QJsonValue(QJsonValue::Undefined));
  EXPECT_FALSE(d.contains("a"));
  EXPECT_FALSE(d.contains("b"));
  // A name that is not there is passed over and does not stop the others from being removed.
  d.remove(QStringList{"c", "not-there"});
  EXPECT_EQ(readJsonFile(path), (QJsonObject{{"keep", true}}));
}

TEST(UserDefaults, FailedWriteKeepsTheValueInMemoryAndRetries) {
  test::TempDir dir;
  // A file where the folder should be: no write can succeed, even as root.
  test::writeFile(dir.file("blocked"), "x");
  UserDefaults d(dir.file("blocked/d.json"));
  d.set("level", 4);
  EXPECT_FALSE(d.lastWriteSucceeded());
  EXPECT_EQ(d.integer("level"), 4);

  QFile::remove(dir.file("blocked"));
  // A write covers the whole domain, so the next change also brings "level" to the disk, which had
  // failed before. The missing folder is made on the way.
  d.set("other", 1);
  EXPECT_TRUE(d.lastWriteSucceeded());
  EXPECT_EQ(readJsonFile(dir.file("blocked/d.json")), (QJsonObject{{"level", 4}, {"other", 1}}));
}

TEST(UserDefaults, LinkedSettingsFileStaysALink) {
  test::TempDir dir;
  test::writeFile(dir.file("elsewhere/real.json"), R"({"a": 1})");
  QDir().mkpath(dir.file("conf"));
  ASSERT_TRUE(QFile::link(dir.file("elsewhere/real.json"), dir.file("conf/d.json")));
  UserDefaults d(dir.file("conf/d.json"));
  EXPECT_EQ(d.integer("a"), 1);
  // The write has to go to the target. Moving a new file onto the link's path would replace the
  // link and leave the real file as it was.
  d.set("b", 2);
  EXPECT_TRUE(QFileInfo(dir.file("conf/d.json")).isSymLink());
  EXPECT_EQ(readJsonFile(dir.file("elsewhere/real.json")), (QJsonObject{{"a", 1}, {"b", 2}}));
}

TEST(UserDefaults, DomainsLiveInTheConfigFolderOneObjectEach) {
  const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
  ASSERT_FALSE(config.isEmpty());
  EXPECT_EQ(UserDefaults::folder(), config + "/tarnwell");
  EXPECT_EQ(UserDefaults::standard()->filePath(), config + "/tarnwell/com.orbelinworks.tarnwell.json");
  // Compares the objects, not their contents: asking twice for a name gives the same one.
  EXPECT_EQ(UserDefaults::standard(), UserDefaults::domain("com.orbelinworks.tarnwell"));
  const auto other = UserDefaults::domain("org.example.never-written");
  EXPECT_EQ(other->filePath(), config + "/tarnwell/org.example.never-written.json");
  // Asking for a domain does not create its file.
  EXPECT_FALSE(other->exists());
  EXPECT_EQ(other, UserDefaults::domain("org.example.never-written"));
  // A name never reaches another folder.
  EXPECT_EQ(QFileInfo(UserDefaults::domain("../escape")->filePath()).absolutePath(), config + "/tarnwell");
}

TEST(UserDefaults, ConfigFolderFallsBackToHomeWhenTheVariableIsUnsetOrRelative) {
  const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
  const QString expected = QDir::homePath() + "/.config/tarnwell";
  qputenv("XDG_CONFIG_HOME", "relative/config");
  const QString relative = UserDefaults::folder();
  qunsetenv("XDG_CONFIG_HOME");
  const QString unset = UserDefaults::folder();
  // Restored before the results are compared, so that the tests after this one use the test's
  // config folder again.
  qputenv("XDG_CONFIG_HOME", saved);
  EXPECT_EQ(relative, expected);
  EXPECT_EQ(unset, expected);
}

TEST(UserDefaults, ConcurrentChangesAndReadsAllReachTheFile) {
  test::TempDir dir;
  const QString path = dir.file("d.json");
  UserDefaults d(path);
  constexpr int threads = 4;
  constexpr int perThread = 25;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    // The thread number is captured by value, because the loop goes on changing it while the
    // workers run. The object is shared by reference, which is the point of the test.
    workers.emplace_back([&d, t] {
      for (int i = 0; i < perThread; ++i) {
        // Every worker writes names of its own, such as "t2-7", so no change overwrites another.
        // It then reads a neighbour's key, with the last worker turning to the first; that key may
        // not be there yet, so the result is ignored.
        d.set(QString("t%1-%2").arg(t).arg(i), i);
        (void)d.integer(QString("t%1-%2").arg((t + 1) % threads).arg(i));
        (void)d.dictionary();
      }
    });
  }
  for (auto& w : workers) w.join();
  const QJsonObject onDisk = readJsonFile(path);
  // 4 threads with 25 keys each make 100. A change lost between two writes would leave fewer.
  EXPECT_EQ(onDisk.size(), threads * perThread);
  EXPECT_EQ(onDisk, d.dictionary());
  EXPECT_EQ(namesIn(dir.path()), QStringList{"d.json"});
}

TEST(UserDefaults, RemovingTheDomainDeletesItsFilesAndLaterChangesStayInMemory) {
  test::TempDir dir;
  const QString path = dir.file("conf/d.json");
  test::writeFile(path, "not json");
  // Looks like a write that was cut short: the file's name behind a dot, then six letters and
  // digits. The similar name with the longer ending below belongs to someone else and must
  // survive.
  test::writeFile(dir.file("conf/.d.json.Ab12Cd"), "half a write");
  test::writeFile(dir.file("conf/other.json"), "{}");
  test::writeFile(dir.file("conf/.d.json.long-name"), "not ours");
  UserDefaults d(path);
  d.set("kept", 1);  // keeps the unreadable file aside first
  ASSERT_TRUE(QFile::exists(path + ".unreadable"));
  ASSERT_TRUE(d.persistent());

  QStringList failed;
  const QStringList removed = d.removePersistentDomain(&failed);
  // Compared as sets, since the order in which the files are removed does not matter.
  EXPECT_EQ(QSet<QString>(removed.begin(), removed.end()),
            QSet<QString>({path, path + ".unreadable", dir.file("conf/.d.json.Ab12Cd")}));
  EXPECT_TRUE(failed.isEmpty());
  EXPECT_FALSE(d.persistent());
  EXPECT_EQ(namesIn(dir.file("conf")), QStringList({".d.json.long-name", "other.json"}));

  // From here on changes live in memory alone. They still count as successful writes, and the
  // folder must look the same afterwards.
  d.set("later", true);
  d.remove("kept");
  EXPECT_TRUE(d.lastWriteSucceeded());
  EXPECT_TRUE(d.boolValue("later"));
  EXPECT_FALSE(d.contains("kept"));
  EXPECT_EQ(namesIn(dir.file("conf")), QStringList({".d.json.long-name", "other.json"}));
}

TEST(UserDefaults, RemovingALinkedDomainRemovesTheLinkNotItsTarget) {
  test::TempDir dir;
  test::writeFile(dir.file("elsewhere/real.json"), "{\"a\": 1}");
  QDir().mkpath(dir.file("conf"));
  ASSERT_TRUE(QFile::link(dir.file("elsewhere/real.json"), dir.file("conf/d.json")));
  UserDefaults d(dir.file("conf/d.json"));
  // What is reported is the path of the link, as that is what was removed.
  EXPECT_EQ(d.removePersistentDomain(), QStringList{dir.file("conf/d.json")});
  EXPECT_FALSE(QFileInfo(dir.file("conf/d.json")).isSymLink());
  EXPECT_EQ(test::readFile(dir.file("elsewhere/real.json")), "{\"a\": 1}");
}
