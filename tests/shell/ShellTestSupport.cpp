/*
 * Gives the shell tests a local HTTP server that answers from a table, a throwaway certificate, a
 * wait that keeps the event loop turning and a snapshot of a folder tree. The server has no thread
 * of its own, so it accepts and replies only while an event loop runs, for instance inside
 * spinUntil. It notes a request before choosing the reply, so unknown paths and silent replies are
 * recorded as well.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpSocket>
#include <QThread>

namespace tarnwell::test {

ScriptedHttpServer::ScriptedHttpServer(QMap<QByteArray, HttpReply> table) : replies(std::move(table)) {
  // Port 0 lets the system pick a free port, which port() and base() then report.
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) serve(socket);
  });
}

ScriptedHttpServer::~ScriptedHttpServer() = default;

QString ScriptedHttpServer::base() const {
  return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void ScriptedHttpServer::serve(QTcpSocket* socket) {
  socket->setParent(this);
  auto buffer = std::make_shared<QByteArray>();
  connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
    buffer->append(socket->readAll());
    // A request may arrive in pieces, so they are gathered until the blank line that ends the
    // headers. A body is not waited for.
    const qsizetype end = buffer->indexOf("\r\n\r\n");
    if (end < 0) return;
    HttpRequest request;
    const QList<QByteArray> lines = buffer->left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.path = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines.at(i).indexOf(':');
      if (colon > 0)
        request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                               lines.at(i).mid(colon + 1).trimmed());
    }
    buffer->clear();
    requests << request;
    const auto it = replies.constFind(request.path);
    HttpReply reply = it != replies.constEnd() ? *it : HttpReply{404, "not here\n", {}, false};
    // The socket stays open, which leaves the client to run into its own time-out.
    if (reply.silent) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply.status) + " Scripted\r\n";
    out += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    out += "Connection: close\r\n";
    for (const QByteArray& header : reply.headers) out += header + "\r\n";
    out += "\r\n" + reply.body;
    socket->write(out);
    // Qt closes the connection only after the pending bytes are written.
    socket->disconnectFromHost();
  });
}

bool makeSelfSignedCertificate(const QString& certificate, const QString& key) {
  QProcess openssl;
  openssl.setProcessChannelMode(QProcess::MergedChannels);
  openssl.start(QStringLiteral("/usr/bin/openssl"),
                {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", certificate});
  if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
      openssl.exitCode() != 0) {
    ADD_FAILURE() << "openssl failed: " << openssl.readAll().toStdString();
    return false;
  }
  return true;
}

// The condition is tested before the clock, so one that already holds returns true without running
// any events.
bool spinUntil(const std::function<bool()>& done, int limitMs) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

QMap<QString, QByteArray> snapshotTree(const QString& folder) {
  QMap<QString, QByteArray> tree;
  QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info(path);
    const QString relative = QDir(folder).relativeFilePath(path);
    // Links come first because isDir() follows them and would take a link to a folder for a
    // folder.
    if (info.isSymLink()) {
      tree.insert(relative + '@', QFile::encodeName(info.symLinkTarget()));
    } else if (info.isDir()) {
      tree.insert(relative + '/', {});
    } else {
      QFile file(path);
      tree.insert(relative, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
    }
  }
  return tree;
}

}  // namespace tarnwell::test
