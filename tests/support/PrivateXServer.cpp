/*
 * Starts an Xvfb that admits clients by a random cookie, and hands the display number and cookie
 * to those clients. The constructor writes the server's authority file and starts the server
 * without waiting for it. ready() does the waiting: it reads the display number from the server's
 * output, then writes a second authority file under that number. A failure at either stage ends up
 * in error_. Call ready() before addTo(), as display_ and authority_ are empty until it succeeds.
 */
#include "PrivateXServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QStandardPaths>

namespace tarnwell::test {

namespace {

// Runs xauth on `file` with the commands on its standard input, never on its
// command line, where every local user could read the cookie.
QString xauth(const QString& file, const QByteArray& commands) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("xauth"),
          {QStringLiteral("-q"), QStringLiteral("-f"), file, QStringLiteral("source"), QStringLiteral("-")});
  if (!p.waitForStarted(30000)) return QStringLiteral("xauth did not start: ") + p.errorString();
  p.write(commands);
  // xauth reads commands until its input ends; left open, it would wait for more until the time
  // limit.
  p.closeWriteChannel();
  if (!p.waitForFinished(60000)) {
    p.kill();
    p.waitForFinished();
    return QStringLiteral("xauth did not finish");
  }
  const QString said = QString::fromLocal8Bit(p.readAll()).trimmed();
  // It says that the file is not there yet before it makes it.
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || !QFile::exists(file))
    return QStringLiteral("xauth failed: ") + said;
  // An empty string means success; the other returns carry the reason.
  return {};
}

}  // namespace

PrivateXServer::PrivateXServer(const QString& folder, const QString& screen) : folder_(folder) {
  QDir().mkpath(folder_);
  // Four 32-bit words give 16 random bytes, written as 32 hex digits for xauth.
  quint32 words[4];
  QRandomGenerator::system()->fillRange(words);
  cookie_ = QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
  // The server lets in every cookie of its file, whatever display it is
  // listed under; the number it will take is not known yet.
  const QString serverAuthority = folder_ + QStringLiteral("/xserver.auth");
  const QString wrote = xauth(serverAuthority, "add :0 . " + cookie_.toLatin1() + "\n");
  if (!wrote.isEmpty()) {
    error_ = wrote;
    return;
  }
  // Standard output carries the display number, so messages go to a file, which fail() quotes.
  server_.setStandardErrorFile(folder_ + QStringLiteral("/xserver.log"));
  server_.start(
      QStringLiteral("Xvfb"),
      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"), QStringLiteral("tcp"),
       QStringLiteral("-screen"), QStringLiteral("0"), screen, QStringLiteral("-auth"), serverAuthority});
}

PrivateXServer::~PrivateXServer() {
  if (server_.state() == QProcess::NotRunning) return;
  // Asked to end first, so that the server can remove its lock file and socket; killed only if
  // that takes over 30 seconds.
  server_.terminate();
  if (!server_.waitForFinished(30000)) {
    server_.kill();
    server_.waitForFinished(10000);
  }
}

// Returns false in every case, so that ready() can record the reason and return in one statement.
bool PrivateXServer::fail(const QString& why) {
  error_ = why;
  QFile log(folder_ + QStringLiteral("/xserver.log"));
  const QString said =
      log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()).trimmed() : QString();
  if (!said.isEmpty()) error_ += QStringLiteral("; it said: ") + said;
  return false;
}

bool PrivateXServer::ready() {
  // Later calls repeat the first result, since the line with the number can be read only once.
  if (asked_) return ready_;
  asked_ = true;
  if (!error_.isEmpty()) return false;
  if (!server_.waitForStarted(30000))
    return fail(QStringLiteral("Xvfb did not start: ") + server_.errorString());
  // It writes the number once it accepts connections. The bound only ends a
  // hang.
  const QDeadlineTimer bound(120000);
  // Waits in slices of 1 ms to 10 seconds, checking the server between them: with 45000 ms left it
  // waits 10000, with 300 left it waits 300.
  while (!server_.canReadLine() && server_.state() == QProcess::Running && !bound.hasExpired())
    server_.waitForReadyRead(int(qBound(qint64(1), bound.remainingTime(), qint64(10000))));
  const QString number = QString::fromLatin1(server_.readLine()).trimmed();
  // Also catches an empty read, after a timeout or an early end of the server.
  if (!QRegularExpression(QStringLiteral("^[0-9]+$")).match(number).hasMatch())
    return fail(server_.state() == QProcess::Running ? QStringLiteral("Xvfb named no display")
                                                     : QStringLiteral("Xvfb ended before it took a display"));
  const QString display = QStringLiteral(":") + number;
  const QString authority = folder_ + QStringLiteral("/Xauthority");
  const QString wrote = xauth(authority, "add " + display.toLatin1() + " . " + cookie_.toLatin1() + "\n");
  if (!wrote.isEmpty()) return fail(wrote);
  // Set only now that every step has worked, so a failed start leaves no half-valid display.
  display_ = display;
  authority_ = authority;
  ready_ = true;
  return true;
}

void PrivateXServer::addTo(QProcessEnvironment& environment) const {
  environment.insert(QStringLiteral("DISPLAY"), display_);
  environment.insert(QStringLiteral("XAUTHORITY"), authority_);
}

bool PrivateXServer::toolsInstalled() {
  return !QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() &&
         !QStandardPaths::findExecutable(QStringLiteral("xauth")).isEmpty();
}

}  // namespace tarnwell::test
