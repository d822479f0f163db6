#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

#include "window/Alert.h"
#include "window/AlertSpec.h"

class QNetworkAccessManager;
class QNetworkReply;
class QWidget;

namespace tarnwell {

// What an update alert says: the result ("New version available" or "No
// updates yet") with its five labels and three buttons, or the failure with
// two buttons.
struct UpdateAlert {
  struct Label {
    enum class Role { caption, number, headline };
    QString text;
    Role role = Role::caption;
    // The headline of a newer build shows in green; every other caption
    // and headline in the secondary text colour.
    bool green = false;
  };

  bool failure = false;
  // The available build is newer than this one.
  bool newer = false;
  AlertSpec::Style style = AlertSpec::Style::informational;
  QString message;
  QString informative;
  QStringList buttons;
  // Top to bottom; empty for the failure.
  QList<Label> labels;

  // What the shared alert shows: style, texts and buttons.
  AlertSpec alertSpec() const;
  // Floating, with the labels as its accessory (none for the failure).
  Alert::Options options() const;
};

// The widget that shows an update alert's labels: 320 × 120, one column.
QWidget* makeUpdateAccessory(const UpdateAlert& alert);
// Shows the alert floating above every window (Alert::run with options())
// and returns the button chosen.
int presentUpdateAlert(const UpdateAlert& alert);

// "Check for Updates…": asks the maker's web site for the newest build
// number (the first non-empty line of a small text file, tried under two
// names), compares it with this build and shows the result, offering the
// product page and the download. Nothing is sent but a GET of that file,
// with "Tarnwell" as its User-Agent and no locale; nothing is downloaded or
// installed.
//
// Main thread. The network waits never block it; the alerts are modal. Each
// check is an object of its own; two checks may run at once. finished() is
// emitted once, after the alert's button was carried out.
class UpdateCheck : public QObject {
  Q_OBJECT
public:
  struct Setup {
    // The site's root; the version files lie directly under it, the product
    // page and the download too. https only; http only to 127.0.0.1 and ::1
    // (tests).
    QUrl site;
    QStringList fileNames;
    // Idle time after which an attempt counts as failed.
    int timeoutMs = 10000;
    QString version;
    QString build;
    // Seconds since 1 January 1970 (UTC), for the download address.
    std::function<qint64()> now;
    // Opens an address in the browser.
    std::function<void(const QUrl&)> open;
    // Shows an alert and returns the index of the button chosen.
    std::function<int(const UpdateAlert&)> present;

    // The build's site, names, version and build; the clock; the desktop's
    // browser; presentUpdateAlert.
    static Setup standard();
  };

  // The decoded reply body is read up to this size; more fails the attempt.
  static constexpr qint64 bodyLimit = 64 * 1024;

  explicit UpdateCheck(Setup setup, QObject* parent = nullptr);
  ~UpdateCheck() override;

  // Starts the first attempt; call once.
  void start();
  // How many requests were sent (at most two).
  int requestCount() const { return requests_; }

  // ---- The rules, for tests and the shell ------------------------------

  // An optional "+" or "-" and ASCII digits only, within the signed 64-bit
  // range; anything else (blanks, a point, a comma, a letter) gives none.
  static std::optional<qint64> wholeNumber(const QString& text);
  // The body as strict UTF-8, split at every line break (LF, CR, CR LF, VT,
  // FF, U+0085, U+2028, U+2029); the first non-empty line, trimmed, as a
  // whole number. None for invalid UTF-8 or no such number.
  static std::optional<qint64> buildFromBody(const QByteArray& body);
  // An address the check may fetch: https, or http to 127.0.0.1 or ::1.
  static bool allowedAddress(const QUrl& url);
  // `site` with `name` appended as a path component.
  static QUrl versionFileAddress(const QUrl& site, const QString& name);
  static UpdateAlert resultAlert(const QString& version, qint64 current, qint64 available);
  // The failure, with why it failed: one sentence of its own (none: the
  // reason is not known).
  static UpdateAlert failureAlert(const QString& version, const QString& build,
                                  const std::optional<QString>& reason = std::nullopt);
  // Why an attempt's reply gave no build: the system's words for a request
  // that failed on its way ("Could not reach the update server: Host … not
  // found."), a time-out (`timeoutMs` above 0), the server's status, or what
  // was wrong with its answer.
  static QString replyFailure(const QString& networkError, int httpStatus, const QString& statusText,
                              bool tooLong, bool leftTheSite, int timeoutMs = 0);
  // `download` with exactly the query items build=<available> and
  // nocache=<nowSeconds>.
  static QUrl downloadAddress(const QUrl& download, qint64 available, qint64 nowSeconds);

signals:
  void finished();

private:
  void attempt(int nameIndex);
  void attemptEnded(int nameIndex, std::optional<qint64> available, std::optional<QString> reason);
  void show(const UpdateAlert& alert, std::optional<qint64> available);

  Setup setup_;
  QNetworkAccessManager* network_;
  QPointer<QNetworkReply> reply_;
  int requests_ = 0;
  bool started_ = false;
};

// Starts a check with Setup::standard(); it removes itself when done.
void runUpdateCheck();

}  // namespace tarnwell
