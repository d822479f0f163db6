#include "finder-extension/RequestDelivery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <thread>

#include "finder-extension/ProcessStart.h"
#include "platform/PlatformText.h"

namespace tarnwell {

namespace {

void printLine(const QString& text) {
  const QByteArray line = text.toUtf8() + '\n';
  std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
  std::fflush(stderr);
}

// The per-user lock that lets one delivery at a time start the application.
// Held from the moment it is taken until the object goes.
class LaunchLock {
public:
  explicit LaunchLock(QString path) : path_(std::move(path)) {}
  ~LaunchLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  LaunchLock(const LaunchLock&) = delete;
  LaunchLock& operator=(const LaunchLock&) = delete;

  bool take() {
    if (fd_ < 0)
      fd_ = ::open(QFile::encodeName(path_).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    return fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) == 0;
  }

private:
  QString path_;
  int fd_ = -1;
};

}  // namespace

QString notAnsweredMessage() {
  return platformText::fileManagerMenuNotAnswered();
}

bool runDelivery(const DeliverySteps& steps) {
  bool launched = false;
  auto attempt = [&] {
    const SendResult result = steps.send();
    if (result == SendResult::sent) return true;
    // No server, or one that did not take the request in time (still
    // starting, or busy): the application is started, which brings a
    // running copy forward, and the request is tried again.
    if (!launched && steps.takeLaunchLock()) {
      // Another delivery may have started the application and let go of the
      // lock just now; then there is no need for a second copy.
      if (steps.send() == SendResult::sent) return true;
      steps.launch();
      launched = true;
    }
    return false;
  };
  if (attempt()) return true;
  for (int i = 0; i < steps.attempts; ++i) {
    steps.pause();
    if (attempt()) return true;
  }
  return false;
}

bool launchApp(const QString& applicationPath) {
  return startDetached(applicationPath,
                       {QStringLiteral("--finder-request"), QStringLiteral("tarnwell-finder:launch")}, false);
}

bool deliverRequest(const QByteArray& bytes, const std::optional<QString>& applicationPath) {
  const QString socketPath = requestSocketPath();
  const QString folder = QFileInfo(socketPath).path();
  if (const QString problem = privateFolderProblem(folder, true); !problem.isEmpty()) {
    printLine(problem + QStringLiteral(" The request was not sent."));
    return false;
  }
  LaunchLock lock(folder + QStringLiteral("/launch.lock"));
  DeliverySteps steps;
  steps.send = [&] { return sendRequest(bytes, 5000, socketPath); };
  steps.takeLaunchLock = [&] { return lock.take(); };
  steps.launch = [&] {
    if (!applicationPath) {
      printLine(QStringLiteral("Tarnwell was not found beside TarnwellFinder, so it could not be started."));
    } else if (!launchApp(*applicationPath)) {
      printLine(QStringLiteral("Tarnwell (%1) could not be started.").arg(*applicationPath));
    }
  };
  steps.pause = [] {
    std::this_thread::sleep_for(std::chrono::microseconds(100000));
    // An application that ended while we wait leaves no zombie behind.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  };
  if (runDelivery(steps)) return true;
  printLine(notAnsweredMessage());
  return false;
}

std::optional<QString> applicationPath() {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (self.isEmpty()) return std::nullopt;
  const QDir here = QFileInfo(self).dir();
  // Where the application lies relative to this program, in this order.
  static const QStringList candidates{
      QStringLiteral("tarnwell"),  // one folder for both programs
      QStringLiteral("Tarnwell"),
      QStringLiteral("../../bin/tarnwell"),  // <prefix>/lib/tarnwell/, <prefix>/libexec/tarnwell/
      QStringLiteral("../../bin/Tarnwell"),
      QStringLiteral("../application/shell/tarnwell"),  // the build tree
  };
  for (const QString& candidate : candidates) {
    const QFileInfo info(QDir::cleanPath(here.absoluteFilePath(candidate)));
    if (info.isFile() && info.isExecutable() && info.canonicalFilePath() != self)
      return info.absoluteFilePath();
  }
  return std::nullopt;
}

}  // namespace tarnwell
