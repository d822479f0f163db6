// Unpacking onto a volume that fills up: the work ends at once with the
// disk-full text, whichever reader met it, and no other reader is tried.
#include <unistd.h>
#include <QDir>
#include <cstring>

#include "MadeArchives.h"
#include "SessionTestSupport.h"
#include "SmallVolume.h"
#include "ZipBuilder.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

// Unpacks the whole archive into `folder`: that must fail as a full disk,
// with a text that starts with `start`.
void expectFullDisk(const QString& archive, const QString& folder, const QString& start) {
  ArchiveSession s(archive);
  Job job;
  s.load(job);
  try {
    s.extract(std::nullopt, folder, job);
    ADD_FAILURE() << "unpacking onto a full volume did not fail";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace) << e.what();
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(start)) << e.what();
  }
}

class FullDisk : public SessionTest, public ::testing::WithParamInterface<EngineID> {};

TEST_P(FullDisk, EndsTheUnpackingAtOnceWithTheDiskFullText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small volume that fills up";
  SKIP_WITHOUT(GetParam());
  TempDir dir;
  // The files fit by their sizes, but the volume has room for few of them
  // (its inodes run out): the free-space check before passes, the writing
  // fails with ENOSPC.
  ZipBuilder zip;
  for (int i = 0; i < 40; ++i) zip.file("f" + QByteArray::number(i) + ".txt", QByteArray(100, 'x'));
  zip.write(dir.file("many.zip"));
  SmallVolume volume(dir.file("small"), "size=4m,nr_inodes=16,mode=0755");
  if (!volume.mounted()) GTEST_SKIP() << "tmpfs could not be mounted here: " << std::strerror(errno);
  Prefs::shared().setMinFreeDiskGB(0);
  Prefs::shared().setReaders({{"zip", GetParam().rawValue()}});

  expectFullDisk(dir.file("many.zip"), dir.file("small"), "The disk is full");
}

// A ZIP whose headers give far smaller sizes than its data holds gets past
// the free-space check; the first reader refuses it as damaged, the next one
// (unzip) fills the volume: that ends the work, told as a full disk.
TEST(FullDiskAfterAFallback, EndsWithTheDiskFullTextNotTheLastReadersCode) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small volume that fills up";
  if (!havePython()) GTEST_SKIP() << "python3 is not installed";
  TempDir dir;
  makeLyingSizeZip(dir.file("lying.zip"), 8, 1000);
  SmallVolume volume(dir.file("small"), "size=1m,mode=0755");
  if (!volume.mounted()) GTEST_SKIP() << "tmpfs could not be mounted here: " << std::strerror(errno);
  Prefs::shared().setMinFreeDiskGB(0);
  expectFullDisk(dir.file("lying.zip"), dir.file("small"), "The disk is full, so ");
}

INSTANTIATE_TEST_SUITE_P(Readers, FullDisk,
                         ::testing::Values(EngineID::libarchive, EngineID::infozip, EngineID::bsdtar,
                                           EngineID::sevenZip),
                         [](const auto& info) {
                           return info.param.rawValue().replace("7zz", "sevenZip").toStdString();
                         });

}  // namespace
}  // namespace tarnwell::test
