// An archive whose one file lies thousands of folders deep: unpacking it and
// taking the Mac extras out of it keep only a few folders open at a time and
// copy no path per level, so it goes through with the usual limit of open
// files, as bsdtar does.
#include <sys/resource.h>
#include <QDir>
#include <QFileInfo>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

constexpr int depth = 1500;

// Lowers the limit of open files for the test and puts it back.
struct OpenFileLimit {
  explicit OpenFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &old);
    rlimit lower = old;
    lower.rlim_cur = std::min<rlim_t>(soft, old.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &lower);
  }
  ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &old); }
  rlimit old{};
};

class DeepFolders : public SessionTest, public ::testing::WithParamInterface<EngineID> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!have(GetParam())) GTEST_SKIP() << "the reader is not available here";
    QByteArray folder = QByteArray("d/").repeated(depth);
    writeRawArchive(
        dir.file("deep.tar"), "paxr", "",
        {{folder + "x.txt", RawEntry::file, "deep"}, {folder + "._x.txt", RawEntry::file, "junk"}});
    QDir().mkpath(dir.file("dest"));
    Prefs::shared().setLeaveOutMacJunk(true);
    Prefs::shared().setReaders({{"tar", GetParam().rawValue()}});
  }
  TempDir dir;
  Job job;
};

TEST_P(DeepFolders, UnpackAllWithinTheUsualLimitOfOpenFiles) {
  ArchiveSession s(dir.file("deep.tar"));
  s.load(job);
  {
    const OpenFileLimit limit(512);
    s.extract(std::nullopt, dir.file("dest"), job);
  }
  const QString bottom = dir.file("dest/") + QString("d/").repeated(depth);
  EXPECT_EQ(readFile(bottom + "x.txt"), QByteArray("deep"));
  EXPECT_FALSE(QFileInfo::exists(bottom + "._x.txt")) << "the Mac extra was left in";
}

INSTANTIATE_TEST_SUITE_P(Readers, DeepFolders, ::testing::Values(EngineID::libarchive, EngineID::bsdtar),
                         [](const auto& info) { return info.param.rawValue().toStdString(); });

}  // namespace
}  // namespace tarnwell::test
