// Archives whose names lead out of the folder they are unpacked into, with
// "\" as the separator that some readers follow, through each reader the
// settings can choose and the fallback behind it: nothing lands outside, the
// user's file next to the archive's stays as it was, and no such unpacking
// is reported as done.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "ZipBuilder.h"
#include "model/Prefs.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

struct Hostile {
  const char* name;
  const char* format;  // "zip" or "tar"
  // The entry whose unpacking alone is tried as well; empty: none.
  const char* chosen;
};

const Hostile hostiles[] = {
    // The first entry makes libarchive and 7-Zip fail, so the session falls
    // back to the readers behind them.
    {"UnknownMethodFirst", "zip", ""},    {"BackslashUpZip", "zip", ""},        {"BackslashUpTar", "tar", ""},
    {"FolderHoldingItZip", "zip", "dir"}, {"FolderHoldingItTar", "tar", "dir"},
};

const EngineID readers[] = {EngineID::libarchive, EngineID::bsdtar, EngineID::sevenZip, EngineID::unar,
                            EngineID::infozip};

enum class Work { extractAll, extractChosen, openChosen, wholeArchiveMode, changeByRebuild };

struct Case {
  Hostile hostile;
  EngineID reader;
  Work work;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  for (const Hostile& h : hostiles)
    for (EngineID reader : readers) {
      // Info-ZIP reads ZIP only.
      if (reader == EngineID::infozip && QLatin1String(h.format) != QLatin1String("zip")) continue;
      for (Work work : {Work::extractAll, Work::extractChosen, Work::openChosen, Work::wholeArchiveMode,
                        Work::changeByRebuild}) {
        if ((work == Work::extractChosen || work == Work::openChosen) && !*h.chosen) continue;
        all.push_back({h, reader, work});
      }
    }
  return all;
}

std::string describe(const Case& c) {
  static const char* const works[] = {"ExtractAll", "ExtractChosen", "OpenChosen", "WholeArchiveMode",
                                      "ChangeByRebuild"};
  return std::string(c.hostile.name) + "_" + c.reader.rawValue().toStdString() + "_" + works[int(c.work)];
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  return describe(info.param);
}

void PrintTo(const Case& c, std::ostream* os) {
  *os << describe(c);
}

class HostileReaders : public SessionTest, public ::testing::WithParamInterface<Case> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    if (!have(GetParam().reader)) GTEST_SKIP() << "the reader is not available here";
    const ArchiveFormat format = QLatin1String(GetParam().hostile.format) == QLatin1String("zip")
                                     ? ArchiveFormat::zip
                                     : ArchiveFormat::tar;
    if (!realEngine(GetParam().reader).canRead(format)) GTEST_SKIP() << "the reader does not read it";

    QDir().mkpath(base.file("dest"));
    writeFile(base.file("dest/keep.txt"), "the user's");
    writeFile(base.file("added.txt"), "added");
    // Far enough up to reach the root from any test folder, then down into
    // the system's temporary folder.
    escaped = "/tmp/ESCAPED-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QByteArray farUp = QByteArray("..\\").repeated(40) + "tmp\\" + QFileInfo(escaped).fileName().toUtf8();

    const QString name = GetParam().hostile.name;
    archive = base.file(QStringLiteral("hostile.") + GetParam().hostile.format);
    if (name == "UnknownMethodFirst") {
      makeZipWithMethod(
          archive,
          {{"first.txt", "first"}, {"..\\keep.txt", "not the user's"}, {farUp, "escaped"}, {"ok.txt", "ok"}},
          "first.txt", 77);
    } else if (name == "BackslashUpZip") {
      makeZip(archive, {{"ok.txt", "ok"}, {"..\\keep.txt", "not the user's"}, {farUp, "escaped"}});
    } else if (name == "BackslashUpTar") {
      writeRawArchive(archive, "paxr", "",
                      {{"ok.txt", RawEntry::file, "ok"},
                       {"..\\keep.txt", RawEntry::file, "not the user's"},
                       {farUp, RawEntry::file, "escaped"}});
    } else if (name == "FolderHoldingItZip") {
      makeZip(archive, {{"dir/", ""}, {"dir/a.txt", "a"}, {"dir/..\\..\\keep.txt", "not the user's"}});
    } else {
      writeRawArchive(archive, "paxr", "",
                      {{"dir/", RawEntry::folder},
                       {"dir/a.txt", RawEntry::file, "a"},
                       {"dir/..\\..\\keep.txt", RawEntry::file, "not the user's"}});
    }
    ASSERT_TRUE(QFileInfo(archive).isFile());
    original = readFile(archive);
    Prefs::shared().setReaders({{format.rawValue(), GetParam().reader.rawValue()}});
  }
  void TearDown() override {
    QFile::remove(escaped);
    SessionTest::TearDown();
  }

  // The registry with a libarchive writer that leaves every change to the
  // rebuild (unpack everything, change, pack again).
  Engines::EngineList engines() {
    Engines::EngineList list;
    for (Engine* e : Engines::all()) list.push_back(e->id() == EngineID::libarchive ? &rebuilding : e);
    return list;
  }

  void expectNothingOutside() {
    EXPECT_FALSE(QFileInfo::exists(escaped)) << escaped.toStdString();
    EXPECT_EQ(readFile(base.file("dest/keep.txt")), QByteArray("the user's"));
    // Nothing was placed, and nothing of the attempts is left behind.
    EXPECT_EQ(itemsBelow(base.file("dest")), QStringList{"keep.txt"});
    EXPECT_EQ(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
              (QStringList{"added.txt", "dest", QFileInfo(archive).fileName()}));
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(base.path()).path() + "/keep.txt"));
    // Work folders are unpacked into below the temp root: nothing of the
    // archive's lands beside them.
    const QStringList rootFiles = QDir(tempRoot()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    EXPECT_FALSE(rootFiles.contains("keep.txt")) << rootFiles.join(", ").toStdString();
    EXPECT_EQ(readFile(archive), original);
  }

  TempDir base;
  ForwardingEngine rebuilding{realEngine(EngineID::libarchive)};
  QString archive;
  QString escaped;
  QByteArray original;
  Job job;
};

TEST_P(HostileReaders, NothingOutsideAndNeverDone) {
  rebuilding.editsItself = false;
  const Work work = GetParam().work;
  if (work == Work::wholeArchiveMode) Prefs::shared().setMemoryMode(Prefs::MemoryMode::wholeArchive);
  ArchiveSession s(archive, std::nullopt, engines());
  bool done = false;
  QString why;
  try {
    s.load(job);
    switch (work) {
      case Work::extractAll:
        s.extract(std::nullopt, base.file("dest"), job);
        break;
      case Work::extractChosen:
      case Work::openChosen: {
        const ArchiveEntry* entry = s.index()->entry(GetParam().hostile.chosen);
        ASSERT_TRUE(entry);
        if (work == Work::extractChosen)
          s.extract(std::vector<ArchiveEntry>{*entry}, base.file("dest"), job);
        else
          s.openEntry(*entry, job);
        break;
      }
      case Work::wholeArchiveMode:
        break;  // the listing itself unpacks everything
      case Work::changeByRebuild:
        s.apply({EditOp::add({base.file("added.txt")}, QString())}, job);
        break;
    }
    done = true;
  } catch (const ArchiveError& e) {
    why = e.description();
    EXPECT_NE(e.kind(), ArchiveError::Kind::cancelled);
  } catch (const std::exception& e) {
    why = QString::fromUtf8(e.what());
  }
  EXPECT_FALSE(done) << "the hostile archive was unpacked as if it were sound";
  // The refusal names an entry that leads out, and nothing was written for it.
  EXPECT_TRUE(why.contains("points outside")) << why.toStdString();
  expectNothingOutside();
}

// A ZIP whose directory names an entry soundly while its local header leads
// out: the listing shows the directory's names, and the folder chosen from
// it is unpacked whole or not at all, through whichever reader the fallback
// reaches, never placed without the entry the listing shows in it.
TEST_F(SessionTest, AFolderChosenFromTheDirectoryIsUnpackedWholeOrRefused) {
  TempDir base;
  const QString archive = base.file("renamed.zip");
  ZipBuilder()
      .folder("dir")
      .file("dir/a.txt", "a")
      .file("dir/keep.txt", "not the user's")
      .localName("dir/../../keep.txt")
      .write(archive);
  const QString dest = base.file("deep/dest");
  QDir().mkpath(dest);
  ArchiveSession s(archive, std::nullopt, Engines::all());
  Job job;
  s.load(job);
  const ArchiveEntry* entry = s.index()->entry("dir");
  ASSERT_TRUE(entry);
  ASSERT_TRUE(s.index()->entry("dir/keep.txt"));
  try {
    s.extract(std::vector<ArchiveEntry>{*entry}, dest, job);
    EXPECT_EQ(readFile(dest + "/dir/keep.txt"), QByteArray("not the user's"));
  } catch (const ArchiveError& e) {
    EXPECT_NE(e.kind(), ArchiveError::Kind::cancelled);
    EXPECT_EQ(QDir(dest).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{});
  }
  EXPECT_FALSE(QFileInfo::exists(base.file("keep.txt")));
  EXPECT_FALSE(QFileInfo::exists(base.file("deep/keep.txt")));
}

INSTANTIATE_TEST_SUITE_P(Readers, HostileReaders, ::testing::ValuesIn(cases()), caseName);

}  // namespace
}  // namespace tarnwell::test
