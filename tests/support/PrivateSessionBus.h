#pragma once

#include <QProcess>
#include <QString>

namespace tarnwell::test {

// A dbus-daemon of the test's own, with no services to activate, and
// DBUS_SESSION_BUS_ADDRESS pointed at it. Start it before the first use of
// QDBusConnection::sessionBus() in the process: Qt reads the address once.
class PrivateSessionBus {
public:
  explicit PrivateSessionBus(const QString& folder);
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  bool started() const { return !address_.isEmpty(); }
  const QString& address() const { return address_; }

private:
  QProcess daemon_;
  QString address_;
};

}  // namespace tarnwell::test
