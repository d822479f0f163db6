// What the archive says of modes and owners is bounded by the user's own
// rules: unpacked files and folders get no more than the file-creation mask
// allows, no set-id bit and no other owner, whichever reader unpacks them.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

mode_t modeOf(const QString& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
  return st.st_mode & 07777;
}

uid_t ownerOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_uid;
}

// Sets the process's file-creation mask for the test and puts it back.
struct Umask {
  explicit Umask(mode_t mask) : old(::umask(mask)) {}
  ~Umask() { ::umask(old); }
  mode_t old;
};

class UnpackedModes : public SessionTest, public ::testing::WithParamInterface<EngineID> {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    if (!havePython()) GTEST_SKIP() << "python3 is not installed";
    if (!have(GetParam())) GTEST_SKIP() << "the reader is not available here";
    makeTar(dir.file("modes.tar"), {
                                       {"open/", '5', 0777},
                                       {"open/all.txt", '0', 0777, "all"},
                                       {"open/rw.txt", '0', 0666, "rw"},
                                       {"setid.sh", '0', 04755, "#!/bin/sh\n", {}, 1234},
                                   });
    QDir().mkpath(dir.file("out"));
  }
  TempDir dir;
  Job job;
};

TEST_P(UnpackedModes, TheUserMaskIsApplied) {
  const Umask mask(077);
  const ArchiveRef ref{dir.file("modes.tar"), ArchiveFormat::tar, {}, std::nullopt};
  realEngine(GetParam()).extract(ref, std::nullopt, dir.file("out"), job);
  EXPECT_EQ(modeOf(dir.file("out/open/all.txt")), 0700u);
  EXPECT_EQ(modeOf(dir.file("out/open/rw.txt")), 0600u);
  EXPECT_EQ(modeOf(dir.file("out/open")) & 077, 0u);
  // No set-user-id bit and no owner of the archive's, even for root.
  EXPECT_EQ(modeOf(dir.file("out/setid.sh")) & 07000, 0u);
  EXPECT_EQ(ownerOf(dir.file("out/setid.sh")), ::geteuid());
}

INSTANTIATE_TEST_SUITE_P(Readers, UnpackedModes,
                         ::testing::Values(EngineID::libarchive, EngineID::bsdtar, EngineID::sevenZip,
                                           EngineID::unar),
                         [](const auto& info) { return info.param.rawValue().toStdString(); });

}  // namespace
}  // namespace tarnwell::test
