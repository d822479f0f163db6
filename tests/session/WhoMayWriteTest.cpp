// An archive the user may not write opens locked with the reason, and a
// change that goes past the lock is refused with the same text: the file's
// own write permission, and another user's file in a sticky folder. Run as a
// second user, since the tests run as root, who may write anything.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <string>
#include <vector>

#include "OtherUser.h"
#include "SessionTestSupport.h"
#include "session/WritePermission.h"

namespace tarnwell::test {
namespace {

struct UserRun {
  bool ran = false;
  QString output;
};

// Runs the program that opens and changes `archive` as `user`, with a home,
// settings and temporary folder of that user's inside `home`.
UserRun changeAs(const OtherUser& user, const QString& home, const QString& archive, const QString& added,
                 bool make = false) {
  UserRun run;
  const QString outputFile = home + "/../run-output.txt";
  const int out =
      ::open(QFile::encodeName(outputFile).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out < 0) return run;
  std::vector<std::string> strings = {CHANGE_AS_USER, archive.toStdString(), added.toStdString()};
  if (make) strings.insert(strings.begin() + 1, "--make");
  const size_t argCount = strings.size();
  for (const char* name : {"config", "data", "cache", "state", "runtime", "tmp"})
    QDir().mkpath(home + "/" + name);
  for (const QString& item : QDir(home).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    user.own(home + "/" + item);
    ::chmod(QFile::encodeName(home + "/" + item).constData(), 0700);
  }
  user.own(home);
  const std::string h = home.toStdString();
  for (const std::string& e :
       {"HOME=" + h, "XDG_CONFIG_HOME=" + h + "/config", "XDG_DATA_HOME=" + h + "/data",
        "XDG_CACHE_HOME=" + h + "/cache", "XDG_STATE_HOME=" + h + "/state",
        "XDG_RUNTIME_DIR=" + h + "/runtime", "TMPDIR=" + h + "/tmp", std::string("PATH=/usr/bin:/bin"),
        std::string("LC_ALL=C.UTF-8"), std::string("QT_QPA_PLATFORM=offscreen")})
    strings.push_back(e);
  std::vector<char*> argv, envp;
  for (size_t i = 0; i < strings.size(); ++i) (i < argCount ? argv : envp).push_back(strings[i].data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  const pid_t child = user.spawn([&] {
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::execve(argv[0], argv.data(), envp.data());
    return 127;
  });
  ::close(out);
  if (child < 0) return run;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  run.output = QString::fromUtf8(readFile(outputFile));
  run.ran = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

struct Case {
  const char* name;
  const char* path;
  // Owned by the test user (else root), with this mode.
  bool userOwns;
  mode_t mode;
  // The facts the reason is told from; none: the change is made.
  std::optional<WritePermission::Facts> refused;
};

TEST_F(SessionTest, AnArchiveTheUserMayNotWriteIsLockedAndNeverChanged) {
  OtherUser alice;
  SKIP_WITHOUT_OTHER_USER(alice);
  TempDir dir;
  ASSERT_TRUE(OtherUser::letThrough(dir.path()));
  QDir().mkpath(dir.file("home"));
  QDir().mkpath(dir.file("mine"));
  QDir().mkpath(dir.file("shared"));
  QDir().mkpath(dir.file("sticky"));
  ASSERT_TRUE(alice.own(dir.file("mine")));
  ::chmod(QFile::encodeName(dir.file("mine")).constData(), 0755);
  ::chmod(QFile::encodeName(dir.file("shared")).constData(), 0777);
  ::chmod(QFile::encodeName(dir.file("sticky")).constData(), 01777);
  writeFile(dir.file("new.txt"), "new");
  ::chmod(QFile::encodeName(dir.file("new.txt")).constData(), 0644);

  const uid_t a = alice.uid();
  const Case cases[] = {
      {"the user's own read-only file", "mine/ro.zip", true, 0444,
       WritePermission::Facts{EACCES, false, a, a, a}},
      {"another user's file in a folder the user may write", "shared/theirs.zip", false, 0644,
       WritePermission::Facts{EACCES, false, 0, 0, a}},
      {"another user's writable file in a sticky folder", "sticky/theirs.zip", false, 0666,
       WritePermission::Facts{0, true, 0, 0, a}},
      {"the user's own file", "mine/rw.zip", true, 0644, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString archive = dir.file(c.path);
    writeRawArchive(archive, "zip", "", {{"a.txt", RawEntry::file, "a"}});
    if (c.userOwns) ASSERT_TRUE(alice.own(archive));
    ASSERT_EQ(::chmod(QFile::encodeName(archive).constData(), c.mode), 0);
    const QByteArray before = readFile(archive);

    const UserRun run = changeAs(alice, dir.file("home"), archive, dir.file("new.txt"));
    ASSERT_TRUE(run.ran) << run.output.toStdString();
    if (c.refused) {
      const QString reason = *WritePermission::reason(*c.refused, QFileInfo(archive).fileName(),
                                                      c.userOwns ? alice.name() : QStringLiteral("root"));
      EXPECT_EQ(run.output, "reason: " + reason + "\nchange: " + reason + "\n");
      EXPECT_EQ(readFile(archive), before);
      // Nor is a new archive made over it.
      const UserRun made = changeAs(alice, dir.file("home"), archive, dir.file("new.txt"), true);
      ASSERT_TRUE(made.ran) << made.output.toStdString();
      EXPECT_EQ(made.output, "make: " + reason + "\n");
      EXPECT_EQ(readFile(archive), before);
    } else {
      EXPECT_EQ(run.output, "reason: none\nchange: done\n");
      EXPECT_NE(readFile(archive), before);
    }
    struct stat st {};
    ::stat(QFile::encodeName(archive).constData(), &st);
    EXPECT_EQ(st.st_uid, c.userOwns ? alice.uid() : 0u);
    EXPECT_EQ(QDir(QFileInfo(archive).path()).entryList({".tarnwell-*"}, QDir::AllEntries | QDir::Hidden),
              QStringList{});
  }
}

}  // namespace
}  // namespace tarnwell::test
