// A full disk is told as a full disk, not as libarchive's "Write error".
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/Job.h"

namespace tarnwell::test {
namespace {

TEST(LibArchiveFullDisk, WritingOntoAFullDiskSaysSo) {
  if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  writeFile(dir.file("big.bin"), QByteArray(1 << 20, 'x'));
  // Every write to /dev/full fails with "No space left on device".
  ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(dir.file("out.tar")).constData()), 0);
  Job job;
  try {
    Engines::engine(EngineID::libarchive)
        .create(dir.file("out.tar"), ArchiveFormat::tar, {dir.file("big.bin")}, CreateOptions{}, job);
    FAIL() << "written onto a full disk";
  } catch (const ArchiveError& e) {
    EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace) << e.description().toStdString();
    EXPECT_TRUE(e.description().contains("disk is full")) << e.description().toStdString();
    EXPECT_FALSE(e.description().contains("Write error")) << e.description().toStdString();
  }
  EXPECT_TRUE(QFileInfo::exists("/dev/full"));
}

}  // namespace
}  // namespace tarnwell::test
