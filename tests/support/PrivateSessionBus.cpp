/*
 * Starts a dbus-daemon on a config written for it and makes its address the session bus of this
 * process. The constructor does everything in order: config, daemon, address line, environment
 * variable. A failure on the way returns early and leaves address_ empty, which is how started()
 * knows.
 */
#include "PrivateSessionBus.h"

#include <QDir>
#include <QFile>
#include <cstdlib>

namespace tarnwell::test {

PrivateSessionBus::PrivateSessionBus(const QString& folder) {
  QDir().mkpath(folder);
  const QString config = folder + QStringLiteral("/session.conf");
  QFile file(config);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
  file.write(
      QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                     " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                     "<busconfig>\n"
                     "  <type>session</type>\n"
                     "  <listen>unix:dir=%1</listen>\n"
                     "  <policy context=\"default\">\n"
                     "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                     "    <allow eavesdrop=\"true\"/>\n"
                     "    <allow own=\"*\"/>\n"
                     "  </policy>\n"
                     "</busconfig>\n")
          .arg(folder)
          .toUtf8());
  // Closing flushes the config, which the daemon reads as soon as it starts.
  file.close();
  // With --nofork the daemon stays our direct child, so the destructor's kill() reaches it.
  daemon_.start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--config-file=") + config, QStringLiteral("--print-address=1"),
                 QStringLiteral("--nofork")});
  if (!daemon_.waitForStarted(5000)) return;
  // Output can arrive in pieces, so this waits for a whole line and gives up when five seconds
  // bring nothing new.
  while (!daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
  }
  const QString line = QString::fromUtf8(daemon_.readLine()).trimmed();
  if (line.isEmpty()) return;
  address_ = line;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8().constData(), 1);
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.kill();
    daemon_.waitForFinished(2000);
  }
}

}  // namespace tarnwell::test
