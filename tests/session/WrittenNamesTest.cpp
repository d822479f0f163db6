// Names on disk are the listed ones whichever reader unpacks: a name a
// reader writes in a form of its own (the stored bytes of a name the list
// decodes, a "\" kept in a name, unar's base64 text of a XAR name, a file
// made up for a ZIP entry of no name) ends up under the listed name or not
// at all, and a reader whose form is not known is passed over for the next.
#include <QDir>
#include <QFileInfo>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "ZipBuilder.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// A name by its bytes, which need not be UTF-8.
QString named(const char* bytes) {
  return NativeNames::decode(QByteArray(bytes));
}

ArchiveEntry listed(const QString& path, std::optional<QString> raw = std::nullopt, bool codePage437 = false) {
  ArchiveEntry e(path);
  e.raw = raw ? raw : std::optional<QString>(path);
  e.codePage437 = codePage437;
  return e;
}

class WrittenNamesTest : public SessionTest {
protected:
  // Extract All of `archive` read by `engines`; what is in the destination.
  QList<QByteArray> extracted(const QString& archive, const Engines::EngineList& engines) {
    const QString out = dir.file("out-" + QString::number(++runs));
    QDir().mkpath(out);
    ArchiveSession s(archive, std::nullopt, engines);
    s.load(job);
    s.extract(std::nullopt, out, job);
    return storedNamesBelow(NativeNames::encode(out), true);
  }
  TempDir dir;
  Job job;
  int runs = 0;
};

TEST_F(WrittenNamesTest, EveryKnownFormOfANameEndsUpUnderTheListedName) {
  writeFile(dir.file("a.zip"), "read by the fakes only");
  writeFile(dir.file("a.xar"), "read by the fakes only");
  const QString cafe = named("Caf\x82.txt");
  const QString folder = named("\x8e");
  const struct {
    const char* what;
    QString archive;
    EngineID reader;
    std::vector<ArchiveEntry> entries;
    std::vector<std::pair<QString, QByteArray>> writes;
    QList<QByteArray> placed;
  } cases[] = {
      {"the stored bytes of a name in the DOS code page",
       dir.file("a.zip"),
       EngineID::sevenZip,
       {listed(cafe, std::nullopt, true), listed(folder + "/x.txt", std::nullopt, true)},
       {{named("Caf\x82.txt"), "cafe"}, {named("\x8e/"), ""}, {named("\x8e/x.txt"), "in Ä"}},
       {QByteArray("Café.txt"), QByteArray("Ä"), QByteArray("Ä/x.txt")}},
      {"a \"\\\" kept as a character", dir.file("a.zip"), EngineID::bsdtar,
       {listed("win/path.txt", QStringLiteral("win\\path.txt"))}, {{"win\\path.txt", "back"}},
       {"win", "win/path.txt"}},
      {"unar's base64 text of a XAR name", dir.file("a.xar"), EngineID::unar,
       {listed(QString::fromUtf8("d€r/ünïcödé €.txt")), listed("plain.txt")},
       {{"ZOKCrHI=/", ""}, {"ZOKCrHI=/w7xuw69jw7Zkw6kg4oKsLnR4dA==", "uni"}, {"plain.txt", "plain"}},
       {QByteArray("d€r"), QByteArray("d€r/ünïcödé €.txt"), "plain.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WritingReader reader(c.reader);
    reader.entries = c.entries;
    reader.writes = c.writes;
    EXPECT_EQ(extracted(c.archive, {&reader}), c.placed);
  }
}

// 7-Zip and lsar list and write an entry of no name under the archive's own
// name; the listing leaves it out, and so does Extract All.
TEST_F(WrittenNamesTest, AFileMadeUpForAnEntryOfNoNameIsLeftOut) {
  ZipBuilder().file("a.txt", "alpha").file("", "no name").write(dir.file("empty.zip"));
  for (EngineID id : {EngineID::sevenZip, EngineID::unar}) {
    SCOPED_TRACE(id.rawValue().toStdString());
    const QString invented = "empty";  // the archive's name without ".zip"
    WritingReader reader(id);
    reader.entries = {listed("a.txt"), listed(invented)};
    reader.writes = {{"a.txt", "alpha"}, {invented, "no name"}};
    EXPECT_EQ(extracted(dir.file("empty.zip"), {&reader}), QList<QByteArray>{"a.txt"});
  }
}

// A reader that writes a name in a form not known here (unar's guess at the
// encoding of a ZIP name) is passed over for the next one, and nothing of
// what it wrote is left; without another reader nothing is placed.
TEST_F(WrittenNamesTest, AReaderThatWroteAnotherNameIsPassedOver) {
  writeFile(dir.file("a.zip"), "read by the fakes only");
  const std::vector<ArchiveEntry> entries = {listed(named("Caf\x82.txt"), std::nullopt, true),
                                             listed("plain.txt")};
  WritingReader guessing(EngineID::unar);
  guessing.entries = entries;
  guessing.writes = {{"Caf\xe2\x80\x9a.txt", "cafe"}, {"plain.txt", "plain"}};
  WritingReader keeping(EngineID::libarchive);
  keeping.entries = entries;
  keeping.writes = {{named("Caf\x82.txt"), "cafe"}, {"plain.txt", "plain"}};
  Prefs::shared().setReaders({{"zip", "unar"}});

  EXPECT_EQ(extracted(dir.file("a.zip"), {&guessing, &keeping}), (QList<QByteArray>{"Café.txt", "plain.txt"}));
  EXPECT_EQ(guessing.extractCalls, 1);
  EXPECT_EQ(keeping.extractCalls, 1);

  const QString out = dir.file("alone");
  QDir().mkpath(out);
  ArchiveSession s(dir.file("a.zip"), std::nullopt, {&guessing});
  s.load(job);
  try {
    s.extract(std::nullopt, out, job);
    ADD_FAILURE() << "unpacked under another name";
  } catch (const ArchiveError& e) {
    EXPECT_FALSE(e.isDamage()) << e.description().toStdString();
    EXPECT_TRUE(e.description().contains(QString::fromUtf8("Café.txt"))) << e.description().toStdString();
  }
  EXPECT_TRUE(storedNamesBelow(NativeNames::encode(out), true).isEmpty());
}

// The fallback that wrote XAR names as base64 text: libarchive lists, unar
// unpacks (libarchive's unpacking refused here), and every file gets the
// name the list shows.
TEST_F(WrittenNamesTest, UnarUnpackingAXarListedByLibarchiveWritesTheListedNames) {
  SKIP_WITHOUT(EngineID::unar);
  const Tree files = {{QString::fromUtf8("ünïcödé €.txt"), "1\n"}, {"plain.txt", "2\n"},
                      {QString::fromUtf8("d€r/ñ.txt"), "3\n"}};
  writeTree(dir.file("src"), files);
  ASSERT_TRUE(runMaker("/usr/bin/bsdtar", {"--format", "xar", "-cf", dir.file("u.xar"), "."}, dir.file("src")));
  // libarchive's listing, and no unpacking.
  struct Lister final : EngineStub {
    Engine& real = realEngine(EngineID::libarchive);
    EngineID id() const override { return real.id(); }
    const ToolInfo& info() const override { return real.info(); }
    bool isAvailable() const override { return true; }
    bool canRead(ArchiveFormat) const override { return true; }
    bool canWrite(ArchiveFormat) const override { return false; }
    std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override { return real.list(ref, job); }
    void extract(const ArchiveRef&, const std::optional<std::vector<ArchiveEntry>>&, const QString&,
                 Job&) const override {
      throw ArchiveError::failed(QStringLiteral("not here"));
    }
  } lister;
  const QString out = dir.file("out");
  QDir().mkpath(out);
  ArchiveSession s(dir.file("u.xar"), std::nullopt, {&lister, &realEngine(EngineID::unar)});
  s.load(job);
  EXPECT_EQ(listedPaths(s), (QStringList{QString::fromUtf8("d€r"), QString::fromUtf8("d€r/ñ.txt"), "plain.txt",
                                         QString::fromUtf8("ünïcödé €.txt")}));
  s.extract(std::nullopt, out, job);
  EXPECT_EQ(itemsBelow(out), listedPaths(s));
  for (const auto& [name, data] : files) EXPECT_EQ(readFile(out + '/' + name), data) << name.toStdString();
}

}  // namespace
}  // namespace tarnwell::test
