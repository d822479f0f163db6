// A change of an archive in a folder the user may not write to: the error
// names that folder, not the hidden work file the change would have made.
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>

#include "SessionTestSupport.h"
#include "model/Prefs.h"
#include "session/ArchiveSession.h"

namespace tarnwell::test {
namespace {

TEST_F(SessionTest, AReadOnlyFolderIsNamedInsteadOfTheWorkFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write into any folder";
  TempDir dir;
  QDir().mkpath(dir.file("ro"));
  writeRawArchive(dir.file("ro/a.tar"), "paxr", "", {{"a.txt", RawEntry::file, "a"}});
  writeFile(dir.file("new.txt"), "new");
  const QByteArray original = readFile(dir.file("ro/a.tar"));
  ASSERT_EQ(::chmod(QFile::encodeName(dir.file("ro")).constData(), 0555), 0);
  Job job;
  ArchiveSession s(dir.file("ro/a.tar"));
  s.load(job);
  try {
    s.apply({EditOp::add({dir.file("new.txt")}, QString())}, job);
    ADD_FAILURE() << "changed in a read-only folder";
  } catch (const std::exception& e) {
    const QString text = QString::fromUtf8(e.what());
    EXPECT_TRUE(text.contains(dir.file("ro"))) << text.toStdString();
    EXPECT_FALSE(text.contains(".tarnwell-")) << text.toStdString();
  }
  ::chmod(QFile::encodeName(dir.file("ro")).constData(), 0755);
  EXPECT_EQ(readFile(dir.file("ro/a.tar")), original);
}

}  // namespace
}  // namespace tarnwell::test
