#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace tarnwell::test {

// An X server of the test's own (Xvfb). The server takes the lowest display
// number free when it starts and says which it took once it accepts
// connections (-displayfd), so that servers started at the same moment never
// pick one number. It listens on no TCP port and lets in only the clients
// that show its cookie: the authority file in the test's folder holds it for
// the server's display. The server ends with the object.
class PrivateXServer {
public:
  // `screen` as Xvfb takes it: WIDTHxHEIGHTxDEPTH.
  PrivateXServer(const QString& folder, const QString& screen);
  ~PrivateXServer();
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;

  // Waits until the server accepts connections and its clients' authority
  // file is written; false when it could not start (error() says why).
  bool ready();
  // ":N", once ready.
  const QString& display() const { return display_; }
  // The authority file its clients are given as XAUTHORITY, once ready.
  const QString& authority() const { return authority_; }
  // Why ready() failed, with what the server wrote.
  const QString& error() const { return error_; }
  // DISPLAY and XAUTHORITY of this server set in `environment`.
  void addTo(QProcessEnvironment& environment) const;

  // Xvfb and xauth are installed.
  static bool toolsInstalled();

private:
  bool fail(const QString& why);

  QString folder_;
  QString cookie_;
  QString display_;
  QString authority_;
  QString error_;
  bool asked_ = false;
  bool ready_ = false;
  QProcess server_;
};

}  // namespace tarnwell::test
