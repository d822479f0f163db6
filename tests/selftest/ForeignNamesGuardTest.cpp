// The self-test empties its folder: a folder whose only items have names
// that are not UTF-8 is a folder with items in it, and is refused, by the
// guard and by the real program, with every item left where it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "TestSupport.h"
#include "selftest/SelfTestFolder.h"

using namespace tarnwell;

namespace {

// Makes the folder with one file and one folder named in Latin-1.
void makeLatinFolder(const QString& folder) {
  QDir().mkpath(folder);
  const QByteArray base = QFile::encodeName(folder);
  const int fd = ::open((base + "/caf\xe9.txt").constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "mine", 4), 4);
  ::close(fd);
  ASSERT_EQ(::mkdir((base + "/r\xe9sum\xe9s").constData(), 0755), 0);
}

bool stillThere(const QString& folder) {
  const QByteArray base = QFile::encodeName(folder);
  return ::access((base + "/caf\xe9.txt").constData(), F_OK) == 0 &&
         ::access((base + "/r\xe9sum\xe9s").constData(), F_OK) == 0;
}

}  // namespace

TEST(SelfTestFolderGuard, NamesThatAreNotUtf8CountAsItems) {
  test::TempDir root;
  const QString folder = root.file("F");
  makeLatinFolder(folder);
  EXPECT_TRUE(selfTestFolderRefusal(folder, root.file("home")).has_value());
  EXPECT_TRUE(stillThere(folder));
}

#ifdef TARNWELL_PROGRAM
TEST(SelfTestFolderGuard, ProgramLeavesAFolderOfLatinNamesAlone) {
  test::TempDir root;
  const QString folder = root.file("Latin");
  makeLatinFolder(folder);
  QProcess p;
  p.start(QStringLiteral(TARNWELL_PROGRAM), {QStringLiteral("--selftest"), folder});
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 2);
  EXPECT_TRUE(stillThere(folder));
}
#endif
