/*
 * Makes a system account for the lifetime of an object and runs work under its ids in a forked
 * child. The constructor either sets made_ or leaves the reason in whyNot_, and own(), spawn() and
 * the destructor check made_ first. letThrough() stands apart: it changes folders with the
 * caller's own rights and needs no account.
 */
#include "OtherUser.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QProcess>
#include <atomic>

namespace tarnwell::test {

namespace {

bool runQuietly(const QString& program, const QStringList& arguments, QString* output) {
  QProcess process;
  // Error output is merged in, so that the reason useradd gives reaches whyNot_.
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  // useradd waits for the lock on /etc/passwd while a parallel run holds it.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished();
    return false;
  }
  if (output) *output = QString::fromLocal8Bit(process.readAll()).trimmed();
  return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace

OtherUser::OtherUser() {
  if (::geteuid() != 0) {
    whyNot_ = "needs root to make a second, unprivileged user with useradd";
    return;
  }
  static std::atomic<int> counter{0};
  // The pid keeps processes apart and the counter keeps objects in one process apart: process 4211
  // makes tnw4211x0, then tnw4211x1.
  name_ = QStringLiteral("tnw%1x%2").arg(::getpid()).arg(counter++);
  QString output;
  if (!runQuietly(
          QStringLiteral("useradd"),
          {QStringLiteral("--system"), QStringLiteral("--no-create-home"), QStringLiteral("--user-group"),
           QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name_},
          &output)) {
    whyNot_ = "useradd could not make a user: " + output.toStdString();
    return;
  }
  const passwd* entry = ::getpwnam(QFile::encodeName(name_).constData());
  if (!entry) {
    whyNot_ = "the user made by useradd is not known";
    // made_ is still false, so the destructor would leave this account behind.
    runQuietly(QStringLiteral("userdel"), {name_}, nullptr);
    return;
  }
  uid_ = entry->pw_uid;
  gid_ = entry->pw_gid;
  made_ = true;
}

OtherUser::~OtherUser() {
  if (made_) runQuietly(QStringLiteral("userdel"), {name_}, nullptr);
}

bool OtherUser::own(const QString& path) const {
  return made_ && ::lchown(QFile::encodeName(path).constData(), uid_, gid_) == 0;
}

bool OtherUser::letThrough(const QString& path) {
  QString folder = path;
  while (!folder.isEmpty() && folder != QStringLiteral("/")) {
    struct stat st {};
    const QByteArray native = QFile::encodeName(folder);
    if (::stat(native.constData(), &st) != 0) return false;
    // Only the missing bit is added: 0700 becomes 0701.
    if ((st.st_mode & S_IXOTH) == 0 && ::chmod(native.constData(), (st.st_mode & 07777) | S_IXOTH) != 0)
      return false;
    // Goes up one level: "/tmp/a" becomes "/tmp", then the empty string, which ends the loop.
    folder = folder.left(folder.lastIndexOf('/'));
  }
  return true;
}

pid_t OtherUser::spawn(const std::function<int()>& work) const {
  if (!made_) return -1;
  const pid_t child = ::fork();
  if (child != 0) return child;
  // The user id goes last, since after setuid() the process may no longer change its groups. If
  // any step fails, the child exits with 125 and `work` is not run.
  if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0) ::_exit(125);
  ::_exit(work());
}

}  // namespace tarnwell::test
