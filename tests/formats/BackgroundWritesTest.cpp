// A file's content written on the writer thread lands whole, in order and
// with its date once settled; a write that fails is told by settle() (or
// handed back to a reader that failed itself), never lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cstring>

#include "TestSupport.h"
#include "formats/streams/BackgroundWrites.h"
#include "model/FileSystemError.h"

namespace tarnwell {
namespace {

// Puts `data` into the writer in the pieces it hands out, `step` bytes at
// most at a time.
void feed(BackgroundWrites& writer, const QByteArray& data, size_t step) {
  size_t at = 0;
  while (at < size_t(data.size())) {
    size_t room = 0;
    char* into = writer.room(room);
    const size_t n = std::min({room, step, size_t(data.size()) - at});
    std::memcpy(into, data.constData() + at, n);
    writer.filled(n);
    at += n;
  }
}

TEST(BackgroundWrites, FilesLandWholeInOrderWithTheirDates) {
  test::TempDir dir;
  BackgroundWrites writer;
  QByteArray data;
  for (int i = 0; i < 700000; ++i) data += char('a' + i * 7 % 26);
  const struct {
    const char* name;
    qsizetype size;
    size_t step;
    std::optional<qint64> date;
  } files[] = {
      {"empty", 0, 1, 1400000000},
      {"small", 100, 7, std::nullopt},
      {"pieces", qsizetype(BackgroundWrites::pieceSize) * 3, BackgroundWrites::pieceSize, 1500000000},
      {"odd", 654321, 65536 + 3, 1600000000}};
  for (const auto& f : files) {
    const QString path = dir.file(f.name);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    writer.begin(fd, path);
    feed(writer, data.left(f.size), f.step);
    writer.end(f.date);
    writer.settle();
  }
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(test::readFile(dir.file(f.name)), data.left(f.size));
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.file(f.name)).constData(), &st), 0);
    if (f.date) EXPECT_EQ(qint64(st.st_mtim.tv_sec), *f.date);
  }
}

TEST(BackgroundWrites, AFailedWriteIsToldOnceAndTheNextFileIsWritten) {
  test::TempDir dir;
  BackgroundWrites writer;
  const QByteArray data(qsizetype(BackgroundWrites::pieceSize) * 2 + 5, 'x');
  // Every write to /dev/full fails as a full disk does.
  writer.begin(::open("/dev/full", O_WRONLY | O_CLOEXEC), QStringLiteral("/dev/full"));
  try {
    feed(writer, data, BackgroundWrites::pieceSize);
    writer.end(std::nullopt);
    writer.settle();
    ADD_FAILURE() << "the failed write was not told";
  } catch (const FileSystemError& e) {
    EXPECT_EQ(e.errorNumber(), ENOSPC);
  }
  // Told once: the reader that stops there closes the file as it is.
  EXPECT_FALSE(writer.settleQuietly());
  const QString path = dir.file("next");
  writer.begin(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644), path);
  feed(writer, data, 4096);
  writer.end(std::nullopt);
  writer.settle();
  EXPECT_EQ(test::readFile(path), data);

  // A reader that fails in the middle of a file gets the writer's error,
  // which came first: from its next piece, or when it settles.
  writer.begin(::open("/dev/full", O_WRONLY | O_CLOEXEC), QStringLiteral("/dev/full"));
  int told = 0;
  try {
    feed(writer, data, BackgroundWrites::pieceSize);
  } catch (const FileSystemError&) {
    ++told;
  }
  if (const std::exception_ptr first = writer.settleQuietly()) {
    ++told;
    EXPECT_THROW(std::rethrow_exception(first), FileSystemError);
  }
  EXPECT_EQ(told, 1);
  // None when the writer did well.
  writer.begin(::open(QFile::encodeName(path).constData(), O_WRONLY | O_TRUNC | O_CLOEXEC), path);
  feed(writer, data.left(10), 10);
  EXPECT_FALSE(writer.settleQuietly());
}

}  // namespace
}  // namespace tarnwell
