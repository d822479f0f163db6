// A change may only name places inside the archive: a rename, a new folder
// or a folder to add into that is empty, starts at the root, or has an
// empty, "." or ".." part is refused before any writer runs, in words about
// the change, and the archive stays byte for byte as it was.
#include <QDir>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "model/Run.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

const char* const badTargets[] = {
    "", "/etc/x", "../up.txt", "a/../../up.txt", "a//b", "./a", "a/./b", "a/.", "a/..", ".", ".."};

struct Writer {
  const char* format;
  EngineID writer;
};

const Writer writers[] = {{"zip", EngineID::libarchive}, {"zip", EngineID::sevenZip}, {"rar", EngineID::rar}};

void PrintTo(const Writer& w, std::ostream* os) {
  *os << w.format << "_" << w.writer.rawValue().toStdString();
}

class ChangeTargets : public SessionTest, public ::testing::WithParamInterface<Writer> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    const Writer& w = GetParam();
    if (!have(w.writer)) GTEST_SKIP() << "the writer is not available here";
    writeFile(dir.file("in/a/file.txt"), "file");
    writeFile(dir.file("new.txt"), "new");
    archive = dir.file(QStringLiteral("t.") + w.format);
    if (QLatin1String(w.format) == QLatin1String("rar"))
      runOK(*Run::findTool({"rar"}, std::nullopt, false), {"a", "-r", archive, "a"}, dir.file("in"));
    else
      runOK(*Run::findTool({"7zz"}, std::nullopt, false), {"a", "-tzip", archive, "a"}, dir.file("in"));
    original = readFile(archive);
    Prefs::shared().setWriters({{ArchiveFormat::byName(archive)->rawValue(), w.writer.rawValue()}});
  }
  TempDir dir;
  QString archive;
  QByteArray original;
  Job job;
};

TEST_P(ChangeTargets, PlacesOutsideTheArchiveAreRefused) {
  ArchiveSession s(archive);
  s.load(job);
  ASSERT_TRUE(s.index()->contains("a/file.txt"));
  for (const char* target : badTargets) {
    for (const EditOp& op : {EditOp::rename("a/file.txt", target), EditOp::newFolder(target),
                             EditOp::add({dir.file("new.txt")}, target)}) {
      // Adding at the top is the empty folder path: that one is fine.
      if (op.kind == EditOp::Kind::add && QString(target).isEmpty()) continue;
      SCOPED_TRACE(std::string(target) + " in a change of kind " + std::to_string(int(op.kind)));
      try {
        s.apply({op}, job);
        ADD_FAILURE() << "the change was made";
      } catch (const ArchiveError& e) {
        EXPECT_EQ(e.kind(), ArchiveError::Kind::unsafePath);
        EXPECT_TRUE(e.description().contains("not a place inside an archive"))
            << e.description().toStdString();
        EXPECT_FALSE(e.description().contains("unpacked")) << e.description().toStdString();
      }
      EXPECT_EQ(readFile(archive), original);
    }
  }
  // Nothing was left beside the archive either.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{"new.txt", QFileInfo(archive).fileName()}));
  // A sound change still goes through.
  ASSERT_NO_THROW(s.apply({EditOp::rename("a/file.txt", "a/renamed.txt")}, job));
  EXPECT_TRUE(s.index()->contains("a/renamed.txt"));
}

INSTANTIATE_TEST_SUITE_P(Writers, ChangeTargets, ::testing::ValuesIn(writers), [](const auto& info) {
  return std::string(info.param.format) + "_" + info.param.writer.rawValue().toStdString();
});

}  // namespace
}  // namespace tarnwell::test
