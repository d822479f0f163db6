// Two entries whose names differ but read as one path ("*" and "\*" in a
// TAR, where some readers take "\" for a separator): the listing shows one
// row, and different readers would give different files for it, so that
// row is never unpacked on its own; the whole archive still unpacks.
#include <QDir>

#include "SessionTestSupport.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

class AmbiguousNames : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    writeRawArchive(dir.file("two.tar"), "paxr", "",
                    {{"*", RawEntry::file, "star"},
                     {"\\*", RawEntry::file, "backslash star"},
                     {"plain.txt", RawEntry::file, "plain"}});
    QDir().mkpath(dir.file("dest"));
  }
  TempDir dir;
  Job job;
};

TEST_F(AmbiguousNames, TheSharedRowIsNotUnpackedOnItsOwn) {
  ArchiveSession s(dir.file("two.tar"));
  s.load(job);
  const ArchiveEntry* star = s.index()->entry("*");
  ASSERT_TRUE(star);
  for (const auto& work : std::vector<std::function<void()>>{
           [&] { s.openEntry(*star, job); },
           [&] { s.extract(std::vector<ArchiveEntry>{*star}, dir.file("dest"), job); },
           [&] {
             s.materialize({{*star, dir.file("dest/picked")}}, job);
           },
       }) {
    try {
      work();
      ADD_FAILURE() << "one of the two was given for both";
    } catch (const ArchiveError& e) {
      EXPECT_TRUE(e.description().contains("stands for several entries")) << e.description().toStdString();
    }
  }
  EXPECT_EQ(itemsBelow(dir.file("dest")), QStringList{});
  // The other rows, and the whole archive, are fine.
  EXPECT_NO_THROW(s.openEntry(*s.index()->entry("plain.txt"), job));
  EXPECT_NO_THROW(s.extract(std::nullopt, dir.file("dest"), job));
  EXPECT_TRUE(itemsBelow(dir.file("dest")).contains("plain.txt"));
}

// "dir/" and "dir" are one folder, not two names for one row; unpacking it
// brings everything below it, however often the archive names the folder.
TEST_F(AmbiguousNames, AFolderAndItsSlashAreOneName) {
  writeRawArchive(
      dir.file("folder.tar"), "paxr", "",
      {{"dir/", RawEntry::folder}, {"dir", RawEntry::folder}, {"dir/a.txt", RawEntry::file, "a"}});
  ArchiveSession s(dir.file("folder.tar"));
  s.load(job);
  EXPECT_NO_THROW(s.extract(std::vector<ArchiveEntry>{*s.index()->entry("dir")}, dir.file("dest"), job));
  EXPECT_EQ(readFile(dir.file("dest/dir/a.txt")), QByteArray("a"));
}

}  // namespace
}  // namespace tarnwell::test
