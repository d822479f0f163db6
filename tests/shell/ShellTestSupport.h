#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <functional>
#include <ostream>

class QSslServer;
class QTcpSocket;

// Readable QString values in test failures.
inline void PrintTo(const QString& s, std::ostream* os) {
  *os << '"' << s.toStdString() << '"';
}

namespace tarnwell::test {

// One scripted HTTP reply.
struct HttpReply {
  HttpReply(int status = 200, QByteArray body = {}, QList<QByteArray> headers = {}, bool silent = false)
      : status(status), body(std::move(body)), headers(std::move(headers)), silent(silent) {}

  int status = 200;
  QByteArray body;
  // Extra header lines, "Name: value" each.
  QList<QByteArray> headers;
  // Reads the request and never answers (for time-outs).
  bool silent = false;
};

// A request as the server read it.
struct HttpRequest {
  QByteArray method;
  QByteArray path;
  // Header names in lower case.
  QMap<QByteArray, QByteArray> headers;
};

// An HTTP server on 127.0.0.1 that answers each path from a table (404 for
// paths it does not know) and notes every request. One request per
// connection; each reply closes it.
class ScriptedHttpServer : public QObject {
  Q_OBJECT
public:
  explicit ScriptedHttpServer(QMap<QByteArray, HttpReply> replies);
  ~ScriptedHttpServer() override;

  bool listening() const { return server_.isListening(); }
  quint16 port() const { return server_.serverPort(); }
  QString base() const;  // "http://127.0.0.1:PORT"

  QMap<QByteArray, HttpReply> replies;
  QList<HttpRequest> requests;

private:
  void serve(QTcpSocket* socket);
  QTcpServer server_;
};

// Writes a fresh self-signed certificate for 127.0.0.1 and its key with
// openssl; false (with a test failure) when it could not.
bool makeSelfSignedCertificate(const QString& certificate, const QString& key);

// Runs the event loop until `done` holds or 30 s have passed; returns
// whether it holds.
bool spinUntil(const std::function<bool()>& done, int limitMs = 30000);

// Every file below `folder` (links as links) with its bytes or link text:
// "path" -> bytes, "path@" -> link target, "path/" for folders.
QMap<QString, QByteArray> snapshotTree(const QString& folder);

}  // namespace tarnwell::test
