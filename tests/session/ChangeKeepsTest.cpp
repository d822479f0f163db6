// A change made through the session, by the writer's own edit or by a
// rebuild, keeps what it was not asked to change: the program in front of a
// self-extracting ZIP, and the content of the hard links of a TAR whose
// linked entry it deletes or replaces.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "FixtureMakers.h"
#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

class ChangeKeeps : public SessionTest, public ::testing::WithParamInterface<bool> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    Prefs::shared().setVerifyAfterEdit(true);
  }
  // The libarchive engine, editing or (with the parameter) leaving the
  // change to the rebuild.
  ArchiveSession session(const QString& archive) {
    engine.editsItself = !GetParam();
    return ArchiveSession(archive, std::nullopt, Engines::EngineList{&engine});
  }
  TempDir dir;
  Job job;
  ForwardingEngine engine{realEngine(EngineID::libarchive)};
};

TEST_P(ChangeKeeps, TheContentOfHardLinks) {
  const QString tree = dir.file("tree");
  writeFile(tree + "/t/hard", "linked\n");
  hardLink(tree + "/t/hard", tree + "/t/a.txt");
  hardLink(tree + "/t/hard", tree + "/t/b.txt");
  writeFile(dir.file("new/hard"), "replaced\n");
  const struct {
    const char* name;
    QStringList tarArgs;
    std::vector<EditOp> ops;
  } rows[] = {
      {"tar, delete", {"-cf"}, {EditOp::remove({"t/hard"})}},
      {"tar.gz, replace", {"-czf"}, {EditOp::add({dir.file("new/hard")}, "t")}},
      {"tar.gz, delete", {"-czf"}, {EditOp::remove({"t/hard"})}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const QString archive =
        dir.file(QString("links-%1.%2").arg(&row - rows).arg(row.tarArgs[0] == "-cf" ? "tar" : "tar.gz"));
    runOK("/usr/bin/tar", row.tarArgs + QStringList{archive, "t/hard", "t/a.txt", "t/b.txt"}, tree);
    {
      ArchiveSession s = session(archive);
      s.load(job);
      s.apply(row.ops, job);
    }
    for (const QString& unpacker : {QStringLiteral("/usr/bin/tar"), QStringLiteral("/usr/bin/bsdtar")}) {
      const QString into = archive + "-" + QFileInfo(unpacker).fileName();
      QDir().mkpath(into);
      runOK(unpacker, {"-xf", archive, "-C", into}, dir.path());
      EXPECT_EQ(readFile(into + "/t/a.txt"), "linked\n") << unpacker.toStdString();
      EXPECT_EQ(readFile(into + "/t/b.txt"), "linked\n") << unpacker.toStdString();
    }
  }
}

class ChangeKeepsZip : public SessionTest {
protected:
  TempDir dir;
  Job job;
};

// (A rebuild packs the files anew, without what stood in front of them.)
TEST_F(ChangeKeepsZip, TheProgramInFrontOfASelfExtractingZip) {
  writeFile(dir.file("src/a.txt"), "a");
  writeFile(dir.file("src/b.txt"), "b");
  runOK("/usr/bin/zip", {"-q", dir.file("plain.zip"), "a.txt", "b.txt"}, dir.file("src"));
  ASSERT_TRUE(makeSelfExtracting(dir.file("plain.zip"), dir.file("sfx.zip")));
  const QByteArray before = readFile(dir.file("sfx.zip"));
  const qsizetype stub = before.size() - readFile(dir.file("plain.zip")).size();
  ASSERT_GT(stub, 0);
  {
    ArchiveSession s(dir.file("sfx.zip"));
    s.load(job);
    s.apply({EditOp::remove({"a.txt"})}, job);
  }
  const QByteArray after = readFile(dir.file("sfx.zip"));
  EXPECT_TRUE(after.left(stub) == before.left(stub));
  EXPECT_TRUE(QFileInfo(dir.file("sfx.zip")).permissions() & QFile::ExeOwner) << "it still runs";
  const Run::Output tested =
      Run::run("/usr/bin/unzip", {"-tq", dir.file("sfx.zip")}, dir.path(), Run::Sink::capture());
  EXPECT_EQ(tested.status, 0) << tested.text().toStdString();
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangeKeeps, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Rebuild" : "LibarchiveEdit"; });

}  // namespace
}  // namespace tarnwell::test
