// A change made through the session, by the writer's own edit or by a
// rebuild, keeps what it was not asked to change: the program in front of a
// self-extracting ZIP, and the content of the hard links of a TAR whose
// linked entry it deletes or replaces, or of a new-style cpio whose last
// link (the one that carries the content) it deletes or replaces.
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
  writeFile(dir.file("new/b.txt"), "replaced\n");
  const QStringList both{"t/a.txt", "t/b.txt"};
  const struct {
    const char* name;
    // The tar options that make it; none: a new-style cpio.
    QStringList tarArgs;
    std::vector<EditOp> ops;
    // The links that unpack with the content.
    QStringList linked;
  } rows[] = {
      {"tar, delete", {"-cf"}, {EditOp::remove({"t/hard"})}, both},
      {"tar.gz, replace", {"-czf"}, {EditOp::add({dir.file("new/hard")}, "t")}, both},
      {"tar.gz, delete", {"-czf"}, {EditOp::remove({"t/hard"})}, both},
      {"cpio, delete the last", {}, {EditOp::remove({"t/b.txt"})}, {"t/hard", "t/a.txt"}},
      {"cpio, replace the last", {}, {EditOp::add({dir.file("new/b.txt")}, "t")}, {"t/hard", "t/a.txt"}},
      {"cpio, delete the first", {}, {EditOp::remove({"t/hard"})}, both},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const bool cpio = row.tarArgs.isEmpty();
    const QString archive = dir.file(QString("links-%1.%2")
                                         .arg(&row - rows)
                                         .arg(cpio                      ? "cpio"
                                              : row.tarArgs[0] == "-cf" ? "tar"
                                                                        : "tar.gz"));
    if (cpio)
      runOK("/bin/sh",
            {"-c", "printf 't/hard\\nt/a.txt\\nt/b.txt\\n' | cpio -o -H newc > \"$1\"", "sh", archive}, tree);
    else
      runOK("/usr/bin/tar", row.tarArgs + QStringList{archive, "t/hard", "t/a.txt", "t/b.txt"}, tree);
    {
      ArchiveSession s = session(archive);
      s.load(job);
      s.apply(row.ops, job);
    }
    struct Unpacker {
      const char* name;
      QString program;
      QStringList args;
    };
    std::vector<Unpacker> unpackers{{"bsdtar", "/usr/bin/bsdtar", {"-xf", archive}}};
    if (cpio)
      unpackers.push_back({"GNU cpio", "/bin/sh", {"-c", "cpio -id < \"$1\"", "sh", archive}});
    else
      unpackers.push_back({"GNU tar", "/usr/bin/tar", {"-xf", archive}});
    for (const auto& unpacker : unpackers) {
      SCOPED_TRACE(unpacker.name);
      const QString into = archive + "-" + unpacker.name;
      QDir().mkpath(into);
      runOK(unpacker.program, unpacker.args, into);
      for (const QString& link : row.linked)
        EXPECT_EQ(readFile(into + '/' + link), "linked\n") << link.toStdString();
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
