// A full disk is told as a full disk, not as libarchive's "Write error",
// and the writer that met it is let go with its file.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QFile>
#include <QDir>
#include <QFileInfo>

#include "EngineTestSupport.h"
#include "TestSupport.h"
#include "engines/Engines.h"
#include "engines/libarchive/LibArchiveWriting.h"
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

int openDescriptors() {
  return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A writer whose write failed is let go without being closed, and its file
// goes with it: nothing of it stays open in the process that wrote.
TEST(LibArchiveFullDisk, AWriterWhoseWriteFailedLeavesNoFileOpen) {
  if (!QFileInfo::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
  TempDir dir;
  writeFile(dir.file("big.bin"), randomBytes(qsizetype(4) << 20, 5));
  for (const ArchiveFormat format : {ArchiveFormat::zip, ArchiveFormat::tar, ArchiveFormat::tgz}) {
    SCOPED_TRACE(format.rawValue().toStdString());
    const QString target = dir.file("out." + format.rawValue());
    ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(target).constData()), 0);
    const int before = openDescriptors();
    Job job;
    try {
      writing::Writer writer = writing::openWriter(target, format, CreateOptions{});
      writing::addItem(writer.get(), QFile::encodeName(dir.file("big.bin")), "big.bin", CreateOptions{}, format,
                       job);
      writing::closeWriter(writer.get());
      ADD_FAILURE() << "written onto a full disk";
    } catch (const ArchiveError& e) {
      EXPECT_EQ(e.kind(), ArchiveError::Kind::diskSpace) << e.description().toStdString();
    }
    EXPECT_EQ(openDescriptors(), before);
  }
}

}  // namespace
}  // namespace tarnwell::test
