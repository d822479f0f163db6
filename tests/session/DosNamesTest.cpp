// A ZIP without the UTF-8 flag whose names are in code page 437, as MS-DOS
// and Windows wrote them: whichever reader lists it, the names show as code
// page 437 reads them ("\x84\x81.txt" is "äü.txt"), every entry is its own,
// and unpacking writes each name as the list shows it, in UTF-8, whichever
// reader unpacks, for a chosen entry as for the whole archive.
#include <sys/stat.h>
#include <QDir>
#include <algorithm>

#include "FixtureMakers.h"
#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "model/NativeNames.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

struct Name {
  QByteArray stored;
  const char* shown;
};
const Name files[] = {
    {"\x84\x81.txt", "äü.txt"},
    {"\x80\x81\x82.txt", "Çüé.txt"},
    {"\x83\x85\x86.txt", "âàå.txt"},
    {"\x8e/\x81.txt", "Ä/ü.txt"},
};

class DosNames : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    for (const Name& f : files) written << QByteArray(f.shown);
    written << QByteArray("\xc3\x84");  // the folder "Ä"
    std::sort(written.begin(), written.end());
    src = QFile::encodeName(dir.file("src"));
    QDir().mkpath(dir.file("src"));
    ::mkdir((src + "/\x8e").constData(), 0755);
    for (const Name& f : files) {
      stored << f.stored;
      writeFileAt(src + '/' + f.stored, "content of " + f.stored);
    }
    std::sort(stored.begin(), stored.end());
    // zip keeps the bytes of names that are no UTF-8 and sets no flag.
    ASSERT_TRUE(runMaker("/usr/bin/zip", {"-q", "-r", dir.file("unix.zip"), "."}, dir.file("src")));
    writeFile(dir.file("dos.zip"), madeOnDos(readFile(dir.file("unix.zip"))));
  }
  TempDir dir;
  QByteArray src;
  QList<QByteArray> stored;
  // The names on disk: as shown, in UTF-8, folders included.
  QList<QByteArray> written;
  Job job;
};

// The content each file was made with, by the name it is shown under.
QByteArray contentOf(const QByteArray& shownName) {
  for (const Name& f : files)
    if (shownName == f.shown) return "content of " + f.stored;
  return {};
}

TEST_F(DosNames, ShownInCodePage437ByEveryReaderAndUnpackedAsShown) {
  QStringList shown;
  for (const Name& f : files) shown << QString::fromUtf8(f.shown);
  shown << QStringLiteral("Ä");
  shown.sort();
  for (const char* archive : {"unix.zip", "dos.zip"}) {
    for (EngineID reader : {EngineID::libarchive, EngineID::sevenZip, EngineID::infozip}) {
      if (!have(reader)) continue;
      SCOPED_TRACE(std::string(archive) + " " + reader.rawValue().toStdString());
      Prefs::shared().setReaders({{"zip", reader.rawValue()}});
      ArchiveSession s(dir.file(archive));
      s.load(job);
      EXPECT_EQ(s.listedBy()->id(), reader);
      EXPECT_FALSE(s.listingIncomplete());

      // Listed: each entry its own, shown as code page 437 reads it.
      QStringList names;
      for (const ArchiveEntry& e : s.index()->all()) {
        if (e.synthesized) continue;
        EXPECT_TRUE(e.codePage437) << e.path.toStdString();
        names << NativeNames::asCodePage437(e.path);
      }
      names.sort();
      EXPECT_EQ(names, shown);

      // Unpacked: the names as shown, the files as stored.
      const QString all = dir.file(QString("all-") + archive + reader.rawValue());
      QDir().mkpath(all);
      s.extract(std::nullopt, all, job);
      EXPECT_EQ(storedNamesBelow(QFile::encodeName(all), true), written);
      for (const Name& f : files)
        EXPECT_EQ(readFileAt(QFile::encodeName(all) + '/' + f.shown), contentOf(f.shown)) << f.shown;

      // A chosen entry, and one inside a folder, each under its shown name.
      for (const Name& f : {files[0], files[3]}) {
        const QString one = dir.file(QString("one-") + archive + reader.rawValue() + QString::number(f.stored.size()));
        QDir().mkpath(one);
        const ArchiveEntry* chosen = s.index()->entry(NativeNames::decode(f.stored));
        ASSERT_TRUE(chosen);
        s.extract(std::vector<ArchiveEntry>{*chosen}, one, job);
        const QByteArray name = QByteArray(f.shown).mid(QByteArray(f.shown).lastIndexOf('/') + 1);
        EXPECT_EQ(storedNamesBelow(QFile::encodeName(one)), QList<QByteArray>{name});
        EXPECT_EQ(readFileAt(QFile::encodeName(one) + '/' + name), contentOf(f.shown));
      }

      // Opened in another application: the copy bears the shown name.
      const ArchiveEntry* opened = s.index()->entry(NativeNames::decode(files[1].stored));
      ASSERT_TRUE(opened);
      const QString copy = s.openEntry(*opened, job);
      EXPECT_EQ(NativeNames::encode(copy).mid(NativeNames::encode(copy).lastIndexOf('/') + 1),
                QByteArray(files[1].shown));
      EXPECT_EQ(readFileAt(NativeNames::encode(copy)), contentOf(files[1].shown));
    }
  }
}

// lsar guesses another encoding for such names, and unar writes its guess:
// chosen as the reader, it is passed over for one that keeps the bytes,
// which lists the names as code page 437 reads them and unpacks them so.
TEST_F(DosNames, UnarChosenLeavesThemToAReaderThatKeepsTheBytes) {
  if (!have(EngineID::unar)) GTEST_SKIP() << "unar/lsar not installed";
  QStringList shown;
  for (const Name& f : files) shown << QString::fromUtf8(f.shown);
  shown << QStringLiteral("Ä");
  shown.sort();
  Prefs::shared().setReaders({{"zip", "unar"}});
  ArchiveSession s(dir.file("unix.zip"));
  s.load(job);
  ASSERT_TRUE(s.listedBy());
  EXPECT_NE(s.listedBy()->id(), EngineID::unar);
  QStringList names;
  for (const ArchiveEntry& e : s.index()->all())
    if (!e.synthesized) names << (e.codePage437 ? NativeNames::asCodePage437(e.path) : e.path);
  names.sort();
  EXPECT_EQ(names, shown);
  const QString all = dir.file("all-unar");
  QDir().mkpath(all);
  s.extract(std::nullopt, all, job);
  EXPECT_EQ(storedNamesBelow(QFile::encodeName(all), true), written);
}

}  // namespace
}  // namespace tarnwell::test
