// Names that are not UTF-8 (Latin-1 "café.txt" and "cafè.txt" in a TAR, as
// another system wrote them): each stays its own entry, and unpacking all,
// changing the archive and packing it again keep every one of them byte for
// byte; nothing is dropped or merged.
#include <dirent.h>
#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>

#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const QByteArray acute("caf\xe9.txt");
const QByteArray grave("caf\xe8.txt");

// The names in a folder as the system stores them.
QList<QByteArray> storedNames(const QString& folder) {
  QList<QByteArray> names;
  DIR* dir = ::opendir(QFile::encodeName(folder).constData());
  if (!dir) return names;
  while (const dirent* d = ::readdir(dir))
    if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.append(d->d_name);
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// The names bsdtar lists, byte for byte.
QList<QByteArray> archivedNames(const QString& archive) {
  const Run::Output out =
      Run::run("/usr/bin/bsdtar", {"-tf", archive}, std::nullopt, Run::Sink::capture(), nullptr);
  QList<QByteArray> names = out.out.split('\n');
  names.removeAll(QByteArray());
  // bsdtar prints a byte it cannot show as three octal digits.
  for (QByteArray& n : names) n.replace("\\351", "\xe9").replace("\\350", "\xe8").replace("\\\\", "\\");
  std::sort(names.begin(), names.end());
  return names;
}

class ForeignNames : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    makeTar(dir.file("latin.tar"), {{acute, '0', 0644, "acute"},
                                    {grave, '0', 0644, "grave"},
                                    {"ok.txt", '0', 0644, "ok"},
                                    {"win\\path.txt", '0', 0644, "win"}});
    QDir().mkpath(dir.file("dest"));
    writeFile(dir.file("new.txt"), "new");
  }
  TempDir dir;
  Job job;
};

TEST_F(ForeignNames, TheListingKeepsEveryNameApart) {
  ArchiveSession s(dir.file("latin.tar"));
  s.load(job);
  const auto& all = s.index()->all();
  EXPECT_EQ(std::count_if(all.begin(), all.end(), [](const ArchiveEntry& e) { return !e.synthesized; }), 4);
}

TEST_F(ForeignNames, ExtractAllPlacesEveryOneThroughEachReader) {
  for (EngineID reader : {EngineID::libarchive, EngineID::bsdtar, EngineID::sevenZip}) {
    if (!have(reader)) continue;
    SCOPED_TRACE(reader.rawValue().toStdString());
    Prefs::shared().setReaders({{"tar", reader.rawValue()}});
    const QString dest = dir.file("dest-" + reader.rawValue());
    QDir().mkpath(dest);
    ArchiveSession s(dir.file("latin.tar"));
    s.load(job);
    const QStringList placed = s.extract(std::nullopt, dest, job);
    EXPECT_EQ(placed.size(), storedNames(dest).size());
    const QList<QByteArray> names = storedNames(dest);
    EXPECT_TRUE(names.contains(acute));
    EXPECT_TRUE(names.contains(grave));
    EXPECT_TRUE(names.contains("ok.txt"));
    // "\" is a separator to some readers and a character to others.
    EXPECT_TRUE(names.contains("win\\path.txt") || names.contains("win"));
    EXPECT_EQ(readFile(QFile::decodeName(QFile::encodeName(dest)) + "/ok.txt"), QByteArray("ok"));
    // Nothing of ours is left in the destination.
    for (const QByteArray& n : names) EXPECT_FALSE(n.startsWith(".tarnwell-")) << n.toStdString();
  }
}

TEST_F(ForeignNames, ARebuildKeepsEveryName) {
  if (!have(EngineID::bsdtar)) GTEST_SKIP() << "bsdtar is not available here";
  for (EngineID writer : {EngineID::libarchive, EngineID::bsdtar}) {
    SCOPED_TRACE(writer.rawValue().toStdString());
    QFile::remove(dir.file("copy.tar"));
    QFile::copy(dir.file("latin.tar"), dir.file("copy.tar"));
    // The writer's own edit is left out: everything is unpacked, changed and
    // packed again.
    ForwardingEngine rebuilding(realEngine(writer));
    rebuilding.editsItself = false;
    Engines::EngineList engines;
    for (Engine* e : Engines::all()) engines.push_back(e->id() == writer ? &rebuilding : e);
    Prefs::shared().setWriters({{"tar", writer.rawValue()}});
    ArchiveSession s(dir.file("copy.tar"), std::nullopt, engines);
    s.load(job);
    s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
    const QList<QByteArray> names = archivedNames(dir.file("copy.tar"));
    EXPECT_TRUE(names.contains(acute));
    EXPECT_TRUE(names.contains(grave));
    EXPECT_TRUE(names.contains("ok.txt"));
    EXPECT_TRUE(names.contains("new.txt"));
    const auto& all = s.index()->all();
    EXPECT_GE(std::count_if(all.begin(), all.end(), [](const ArchiveEntry& e) { return !e.synthesized; }), 5);
  }
}

TEST_F(ForeignNames, LibarchivesOwnEditKeepsUntouchedNamesAsStored) {
  ArchiveSession s(dir.file("latin.tar"));
  s.load(job);
  s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
  EXPECT_EQ(archivedNames(dir.file("latin.tar")),
            (QList<QByteArray>{grave, acute, "new.txt", "ok.txt", "win\\path.txt"}));
}

}  // namespace
}  // namespace tarnwell::test
