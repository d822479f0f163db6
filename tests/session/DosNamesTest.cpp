// A ZIP without the UTF-8 flag whose names are in code page 437, as MS-DOS
// and Windows wrote them: whichever reader lists it, the names show as code
// page 437 reads them ("\x84\x81.txt" is "äü.txt"), every entry is its own,
// and unpacking writes each name byte for byte as stored and finds a chosen
// entry by those bytes.
#include <sys/stat.h>
#include <QDir>
#include <QtEndian>
#include <algorithm>

#include "FixtureMakers.h"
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

// The same archive as written on MS-DOS: the host of every central header 0.
QByteArray madeOnDos(QByteArray zip) {
  const qsizetype end = zip.lastIndexOf(QByteArray("PK\x05\x06", 4));
  const qsizetype size = qFromLittleEndian<quint32>(zip.constData() + end + 12);
  qsizetype p = qFromLittleEndian<quint32>(zip.constData() + end + 16);
  for (const qsizetype stop = p + size; p < stop;) {
    zip[p + 5] = 0;
    // MS-DOS attributes: 0x10 for a folder.
    const bool folder = zip[p + 46 + qFromLittleEndian<quint16>(zip.constData() + p + 28) - 1] == '/';
    qToLittleEndian<quint32>(folder ? 0x10 : 0x20, zip.data() + p + 38);
    p += 46 + qFromLittleEndian<quint16>(zip.constData() + p + 28) + qFromLittleEndian<quint16>(zip.constData() + p + 30) +
         qFromLittleEndian<quint16>(zip.constData() + p + 32);
  }
  return zip;
}

class DosNames : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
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
  Job job;
};

TEST_F(DosNames, ShownInCodePage437ByEveryReaderAndUnpackedAsStored) {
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

      // Unpacked: the stored bytes, in the names and in the files.
      const QString all = dir.file(QString("all-") + archive + reader.rawValue());
      QDir().mkpath(all);
      s.extract(std::nullopt, all, job);
      EXPECT_EQ(storedNamesBelow(QFile::encodeName(all)), stored);
      for (const QByteArray& name : stored)
        EXPECT_EQ(readFileAt(QFile::encodeName(all) + '/' + name), "content of " + name);

      // A chosen entry is found by its stored bytes.
      const QString one = dir.file(QString("one-") + archive + reader.rawValue());
      QDir().mkpath(one);
      const ArchiveEntry* chosen = s.index()->entry(NativeNames::decode(files[0].stored));
      ASSERT_TRUE(chosen);
      s.extract(std::vector<ArchiveEntry>{*chosen}, one, job);
      EXPECT_EQ(storedNamesBelow(QFile::encodeName(one)), QList<QByteArray>{files[0].stored});
      EXPECT_EQ(readFileAt(QFile::encodeName(one) + '/' + files[0].stored), "content of " + files[0].stored);
    }
  }
}

// lsar guesses another encoding for such names, and unar writes its guess:
// chosen as the reader, it is passed over for one that keeps the bytes,
// which lists the names as code page 437 reads them and unpacks them as
// stored.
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
  EXPECT_EQ(storedNamesBelow(QFile::encodeName(all)), stored);
}

}  // namespace
}  // namespace tarnwell::test
