// The update check against a scripted web site on this machine: what each
// reply leads to, what is sent, time-outs and a certificate nobody vouches
// for; and what its alerts say.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QUrlQuery>
#include <QWidget>
#include <optional>

#include "ShellTestSupport.h"
#include "TestSupport.h"
#include "shell/AppInfo.h"
#include "shell/UpdateCheck.h"
#include "window/Alert.h"

namespace tarnwell::test {
namespace {

// Runs UpdateCheck against scripted replies and compares the alerts, opened addresses and request
// counts that come out. Most tests go through runCheck, which fills a Setup with a fixed clock, a
// recorder for opened addresses and a presenter that answers with a chosen button, then spins the
// event loop until the check has finished. A test keeps its server alive across that call, because
// the check talks to it over loopback while the loop spins. kFirst and kSecond are the paths asked
// for, in that order; they differ only in the case of one letter. The last tests call the address,
// number and alert helpers directly.
const QByteArray kFirst = "/ver_Tarnwell.txt";
const QByteArray kSecond = "/ver_tarnwell.txt";

// One check against `site`, every alert answered with `answer`.
struct CheckRun {
  // A list rather than a single alert, so that a check which reports twice is caught by the size
  // comparisons.
  QList<UpdateAlert> alerts;
  QList<QUrl> opened;
  int requests = 0;
  bool finished = false;
};

// `answer` is an index into the alert's buttons, and -1 stands for none of them. The default 0 is
// Close, which opens nothing.
CheckRun runCheck(const QString& site, const QString& build = QStringLiteral("42"), int timeoutMs = 10000,
                  int answer = 0) {
  // Declared before the check, so it outlives it: the lambdas below hold references to it for as
  // long as the check exists.
  CheckRun run;
  UpdateCheck::Setup setup;
  setup.site = QUrl(site);
  setup.fileNames = AppInfo::versionFileNames();
  setup.timeoutMs = timeoutMs;
  setup.version = QStringLiteral("1.0");
  setup.build = build;
  // A fixed clock makes the `nocache` item of the download address predictable.
  setup.now = [] { return qint64(1700000000); };
  setup.open = [&run](const QUrl& url) { run.opened << url; };
  setup.present = [&run, answer](const UpdateAlert& alert) {
    run.alerts << alert;
    return answer;
  };
  UpdateCheck check(setup);
  // Connected before start(), so that an end signalled during start() itself would still be noted.
  QObject::connect(&check, &UpdateCheck::finished, [&run] { run.finished = true; });
  check.start();
  // EXPECT and not ASSERT, because a fatal assertion can only be used in a function that returns
  // void.
  EXPECT_TRUE(spinUntil([&] { return run.finished; })) << "the check never ended";
  // The check's own count. A redirect that is followed does not add to it, so it can be lower than
  // the number of requests the server saw.
  run.requests = check.requestCount();
  return run;
}

// The build an alert reports, or none for the failure alert.
std::optional<qint64> reportedBuild(const CheckRun& run) {
  // Several alerts, or none at all, also give no build, so a caller that needs to tell these from
  // a failure checks the size first.
  if (run.alerts.size() != 1 || run.alerts.front().failure) return std::nullopt;
  // The labels run: caption, our build, caption, the site's build, headline; index 3 is the
  // site's. value() gives an empty label when the list is shorter, which reads as 0.
  return run.alerts.front().labels.value(3).text.toLongLong();
}

TEST(UpdateCheckReplies, EachReplyGivesABuildOrTheFailureAfterAtMostTwoRequests) {
  // Three bytes of "42\n" and bodyLimit - 3 blanks make exactly bodyLimit bytes, so one more blank
  // in a later case is the smallest body that is too long.
  const QByteArray big = "42\n" + QByteArray(UpdateCheck::bodyLimit - 3, ' ');
  struct Case {
    const char* name;
    QMap<QByteArray, HttpReply> replies;
    // None means that the failure alert is expected.
    std::optional<qint64> build;
    int requests;
  };
  // The number comes from the first line that is not empty, with its blanks trimmed. A line of
  // blanks alone is not empty, so "   \n42\n" holds no number and the second name is asked. Bad
  // UTF-8 anywhere spoils the whole body, even after a good "42" line. 9223372036854775808 is one
  // more than a signed 64-bit number can hold. The redirect chain has six hops, from the first
  // name to /r1 and on to /r6, one more than is followed. Where the second name is not scripted,
  // its request yields no number either.
  const QList<Case> cases = {
      {"blanks around the number", {{kFirst, {200, "   1234   \n"}}}, 1234, 1},
      {"empty lines first", {{kFirst, {200, "\n\r\n\n  77\n"}}}, 77, 1},
      {"other line breaks", {{kFirst, {200, "\x0b\x0c\xc2\x85\xe2\x80\xa8 8\xe2\x80\xa9x"}}}, 8, 1},
      {"a plus sign", {{kFirst, {200, "+42\n"}}}, 42, 1},
      {"a blank line first means no number", {{kFirst, {200, "   \n42\n"}}, {kSecond, {200, "43"}}}, 43, 2},
      {"missing first name, lower case found", {{kSecond, {200, "43\n"}}}, 43, 2},
      {"server error then found", {{kFirst, {500, "42"}}, {kSecond, {200, "44"}}}, 44, 2},
      {"status 299 counts", {{kFirst, {299, "45"}}}, 45, 1},
      {"status 300 does not", {{kFirst, {300, "45"}}, {kSecond, {404, ""}}}, std::nullopt, 2},
      {"a letter after the number", {{kFirst, {200, "42a"}}}, std::nullopt, 2},
      {"a decimal point", {{kFirst, {200, "4.2"}}}, std::nullopt, 2},
      {"a thousands comma", {{kFirst, {200, "1,234"}}}, std::nullopt, 2},
      {"only a sign", {{kFirst, {200, "+"}}}, std::nullopt, 2},
      {"empty body", {{kFirst, {200, ""}}, {kSecond, {200, "\n\n"}}}, std::nullopt, 2},
      {"beyond 64-bit", {{kFirst, {200, "9223372036854775808"}}}, std::nullopt, 2},
      {"invalid UTF-8", {{kFirst, {200, "42\n\xff\xfe"}}}, std::nullopt, 2},
      {"exactly the size limit", {{kFirst, {200, big}}}, 42, 1},
      {"one byte over the limit", {{kFirst, {200, big + ' '}}}, std::nullopt, 2},
      {"redirect on this machine",
       {{kFirst, {302, "", {"Location: /elsewhere"}}}, {"/elsewhere", {200, "46"}}},
       46,
       1},
      {"more than five redirects",
       {{kFirst, {302, "", {"Location: /r1"}}},
        {"/r1", {302, "", {"Location: /r2"}}},
        {"/r2", {302, "", {"Location: /r3"}}},
        {"/r3", {302, "", {"Location: /r4"}}},
        {"/r4", {302, "", {"Location: /r5"}}},
        {"/r5", {302, "", {"Location: /r6"}}},
        {"/r6", {200, "47"}}},
       std::nullopt,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each case, so its list of requests starts empty.
    ScriptedHttpServer server(c.replies);
    ASSERT_TRUE(server.listening());
    const CheckRun run = runCheck(server.base());
    // Fatal, because front() below must not be called on an empty list; it ends the whole test,
    // not just this case.
    ASSERT_EQ(run.alerts.size(), 1);
    EXPECT_EQ(reportedBuild(run), c.build);
    EXPECT_EQ(run.alerts.front().failure, !c.build.has_value());
    EXPECT_EQ(run.requests, c.requests);
    QList<QByteArray> paths;
    for (const HttpRequest& r : server.requests) paths << r.path;
    // The two names, in order, and nothing beyond the redirects.
    ASSERT_FALSE(paths.isEmpty());
    EXPECT_EQ(paths.front(), kFirst);
    if (c.requests == 2) {
      EXPECT_TRUE(paths.contains(kSecond));
    }
    // The second name is counted instead of comparing the length of the list, since the server's
    // list also holds the redirect targets.
    EXPECT_EQ(paths.count(kSecond), c.requests == 2 ? 1 : 0);
  }
}

// The informative text is the version and build, an empty line, the reason and then the hint to
// visit the website. The reason is that of the last attempt: the case with the insecure address
// quotes the lower-case file name, which is tried second.
TEST(UpdateCheckReplies, TheFailureSaysWhyInSentencesOfItsOwn) {
  const QString visit = QStringLiteral(" Visit Tarnwell website to check manually.");
  // A port where nothing listens any more.
  QTcpServer closed;
  // Port 0 lets the system pick a free port. It has to be read before close(), as a server that no
  // longer listens reports port 0.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
  closed.close();
  struct Case {
    const char* name;
    QMap<QByteArray, HttpReply> replies;
    QString site;  // none: the scripted server
    QString why;
  };
  // The bodies that are too long consist of digits only, and the expected reason still speaks of
  // length: the size is judged before the content.
  const QList<Case> cases = {
      {"both names missing",
       {{kFirst, {404, ""}}, {kSecond, {404, ""}}},
       {},
       "The update server answered “404 Scripted”."},
      {"no number in the answer",
       {{kFirst, {200, "soon"}}, {kSecond, {200, "later"}}},
       {},
       "The update server’s answer holds no build number."},
      {"an answer far too long",
       {{kFirst, {200, QByteArray(UpdateCheck::bodyLimit + 10, '4')}},
        {kSecond, {200, QByteArray(UpdateCheck::bodyLimit + 10, '4')}}},
       {},
       "The update server’s answer is far longer than a build number."},
      {"nobody there", {}, refused, "Could not reach the update server: Connection refused."},
      {"an address that is not secure",
       {},
       "http://192.0.2.1",
       "The address of the update server, “http://192.0.2.1/ver_tarnwell.txt”, is not a secure one."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttpServer server(c.replies);
    ASSERT_TRUE(server.listening());
    // A case with a site of its own leaves the scripted server running but unasked.
    const CheckRun run = runCheck(c.site.isEmpty() ? server.base() : c.site);
    ASSERT_EQ(run.alerts.size(), 1);
    EXPECT_TRUE(run.alerts.front().failure);
    EXPECT_EQ(run.alerts.front().informative, "1.0  •  Build 42\n\n" + c.why + visit);
  }
}

TEST(UpdateCheckReplies, SendsAPlainGetWithOurNameAndNothingAboutTheUser) {
  ScriptedHttpServer server({{kFirst, {200, "42"}}});
  const CheckRun run = runCheck(server.base());
  ASSERT_EQ(server.requests.size(), 1);
  const HttpRequest& request = server.requests.front();
  EXPECT_EQ(request.method, "GET");
  // Header names are looked up in lower case, which is how the server's map keys them.
  EXPECT_EQ(request.headers.value("user-agent"), "Tarnwell");
  // No language or locale of the user's: Qt would send them otherwise.
  EXPECT_EQ(request.headers.value("accept-language"), "*");
  EXPECT_EQ(request.headers.value("cache-control"), "no-cache");
  EXPECT_FALSE(request.headers.contains("cookie"));
  EXPECT_FALSE(request.headers.contains("authorization"));
  // Nothing else but what HTTP itself needs.
  const QSet<QByteArray> allowed{"host",       "user-agent",    "accept-language", "accept-encoding",
                                 "connection", "cache-control", "pragma"};
  // Goes through what was really sent, so a header that is added later fails here by name until it
  // is put on the list.
  for (auto it = request.headers.constBegin(); it != request.headers.constEnd(); ++it) {
    EXPECT_TRUE(allowed.contains(it.key())) << it.key().toStdString() << ": " << it.value().toStdString();
  }
}

TEST(UpdateCheckReplies, AnUnansweredRequestTimesOutAndTheLowerCaseNameFollows) {
  ScriptedHttpServer server({{kFirst, {200, "", {}, true}}, {kSecond, {200, "", {}, true}}});
  // The 300 milliseconds hold for each request, not for the whole check: the first one running out
  // still leaves time for the second. The expected text quotes the same figure.
  const CheckRun run = runCheck(server.base(), QStringLiteral("42"), 300);
  ASSERT_EQ(run.alerts.size(), 1);
  EXPECT_TRUE(run.alerts.front().failure);
  EXPECT_EQ(run.requests, 2);
  EXPECT_EQ(server.requests.size(), 2);
  EXPECT_EQ(
      run.alerts.front().informative,
      QStringLiteral("1.0  •  Build 42\n\nThe update server did not answer within 300 milliseconds. Visit "
                     "Tarnwell website to check manually."));
}

// Builds its own Setup because runCheck returns only after the check has ended, while this one has
// to be destroyed before that.
TEST(UpdateCheckReplies, ACheckThatGoesAwayMidRequestShowsNothing) {
  ScriptedHttpServer server({{kFirst, {200, "", {}, true}}});
  int alerts = 0;
  UpdateCheck::Setup setup;
  setup.site = QUrl(server.base());
  setup.fileNames = AppInfo::versionFileNames();
  setup.build = QStringLiteral("42");
  // The comma operator counts the alert and then answers with button 0.
  setup.present = [&alerts](const UpdateAlert&) { return ++alerts, 0; };
  auto check = std::make_unique<UpdateCheck>(setup);
  check->start();
  // Waits until the request has arrived, so that the check is destroyed with a reply outstanding
  // and not before anything was sent.
  ASSERT_TRUE(spinUntil([&] { return !server.requests.isEmpty(); }));
  check.reset();
  // Events that were still queued when the check went away get a chance to run here; one that
  // still reached the check could show an alert or ask for the second name.
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(alerts, 0);
  EXPECT_EQ(server.requests.size(), 1);
}

// The site's reply is good, but "?" is no number to compare it with. Asking for the second name
// could not change that, so a single request is expected.
TEST(UpdateCheckReplies, AnUnusableBuildOfOursFetchesOnceThenFails) {
  ScriptedHttpServer server({{kFirst, {200, "42"}}});
  const CheckRun run = runCheck(server.base(), QStringLiteral("?"));
  ASSERT_EQ(run.alerts.size(), 1);
  EXPECT_TRUE(run.alerts.front().failure);
  EXPECT_EQ(server.requests.size(), 1);
  EXPECT_EQ(
      run.alerts.front().informative,
      QStringLiteral("1.0  •  Build ?\n\nThis copy of Tarnwell has no build number to compare with. Visit "
                     "Tarnwell website to check manually."));
}

// Both scheme and host count: ftp is refused even on loopback, and a host that merely begins with
// "localhost" is not this machine. A refused address still ends in the failure alert, with no
// request made.
TEST(UpdateCheckReplies, AddressesOtherThanHttpsOrThisMachineAreNeverAsked) {
  for (const char* site :
       {"http://192.0.2.1", "ftp://127.0.0.1", "file:///tmp", "http://localhost.invalid"}) {
    SCOPED_TRACE(site);
    const CheckRun run = runCheck(QString::fromLatin1(site));
    EXPECT_EQ(run.requests, 0);
    ASSERT_EQ(run.alerts.size(), 1);
    EXPECT_TRUE(run.alerts.front().failure);
  }
  EXPECT_TRUE(UpdateCheck::allowedAddress(QUrl("https://tarnwell.example/ver_Tarnwell.txt")));
  EXPECT_TRUE(UpdateCheck::allowedAddress(QUrl("http://[::1]:8080/x")));
  EXPECT_TRUE(UpdateCheck::allowedAddress(QUrl("http://127.0.0.1/x")));
  EXPECT_FALSE(UpdateCheck::allowedAddress(QUrl("http://127.0.0.2/x")));
}

// An https server whose certificate no authority signed.
class SelfSignedServer : public QSslServer {
public:
  int handshakes = 0;
  int errors = 0;
  // Goes up only when a complete request head has been decrypted, so 0 means that the check sent
  // nothing over the encrypted connection.
  int requests = 0;
};

TEST(UpdateCheckTls, ASelfSignedServerIsRefused) {
  // Without a TLS backend the check would fail for a reason that has nothing to do with the
  // certificate.
  if (!QSslSocket::supportsSsl()) GTEST_SKIP() << "Qt has no TLS backend here";
  TempDir dir;
  const QString certFile = dir.file("cert.pem");
  const QString keyFile = dir.file("key.pem");
  ASSERT_TRUE(makeSelfSignedCertificate(certFile, keyFile));
  QFile certIn(certFile), keyIn(keyFile);
  ASSERT_TRUE(certIn.open(QIODevice::ReadOnly) && keyIn.open(QIODevice::ReadOnly));
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.setLocalCertificate(QSslCertificate(&certIn, QSsl::Pem));
  // The key's algorithm has to be named here, so the helper must go on making RSA keys.
  config.setPrivateKey(QSslKey(&keyIn, QSsl::Rsa, QSsl::Pem));
  SelfSignedServer server;
  server.setSslConfiguration(config);
  QObject::connect(&server, &QSslServer::startedEncryptionHandshake,
                   [&](QSslSocket*) { ++server.handshakes; });
  QObject::connect(&server, &QSslServer::errorOccurred,
                   [&](QSslSocket*, QAbstractSocket::SocketError) { ++server.errors; });
  // Several connections may be waiting when the signal comes, so the queue is emptied in a loop.
  QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [&] {
    while (QTcpSocket* socket = server.nextPendingConnection()) {
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [&server, socket] {
        if (!socket->readAll().contains("\r\n\r\n")) return;
        ++server.requests;
        // A valid answer on purpose: if the check accepted the certificate, it would read build 42
        // and report a result instead of the failure.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n42");
        socket->disconnectFromHost();
      });
    }
  });
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const CheckRun run = runCheck(QStringLiteral("https://127.0.0.1:%1").arg(server.serverPort()));
  ASSERT_EQ(run.alerts.size(), 1);
  EXPECT_TRUE(run.alerts.front().failure);
  // The refusal counts as an ordinary failed attempt, so the second name is tried too and meets
  // the same certificate.
  EXPECT_EQ(run.requests, 2);
  EXPECT_GE(server.handshakes, 1);  // the check did reach the server
  EXPECT_EQ(server.requests, 0);    // and sent it nothing
}

TEST(UpdateAlerts, ResultAndFailureSayWhatTheBuildsAre) {
  struct Case {
    const char* build;
    bool failure;
    bool newer;
    QString message;
    QString informative;
  };
  const QString unknown = QStringLiteral(
      "\n\nThis copy of Tarnwell has no build number to compare with. Visit Tarnwell website to check "
      "manually.");
  // The site offers 42 throughout. Only 41 is older and gets the new version; 43 is ahead of the
  // site and is told the same as 42, that there is nothing new.
  const QList<Case> cases = {
      {"41", false, true, "New version available", "1.0  •  Build 41"},
      {"42", false, false, "No updates yet", "1.0  •  Build 42"},
      {"43", false, false, "No updates yet", "1.0  •  Build 43"},
      {"?", true, false, "Update Check Failed", "1.0  •  Build ?" + unknown},
  };
  ScriptedHttpServer server({{kFirst, {200, "42\n"}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.build);
    const CheckRun run = runCheck(server.base(), QString::fromLatin1(c.build));
    ASSERT_EQ(run.alerts.size(), 1);
    const UpdateAlert& alert = run.alerts.front();
    EXPECT_EQ(alert.failure, c.failure);
    EXPECT_EQ(alert.newer, c.newer);
    EXPECT_EQ(alert.message, c.message);
    EXPECT_EQ(alert.informative, c.informative);
    if (c.failure) {
      EXPECT_EQ(alert.style, AlertSpec::Style::warning);
      EXPECT_EQ(alert.buttons, QStringList({"Close", "Website"}));
      EXPECT_TRUE(alert.labels.isEmpty());
      continue;
    }
    EXPECT_EQ(alert.style, AlertSpec::Style::informational);
    // The download button carries the site's build, and it is there even when that build is not
    // newer.
    EXPECT_EQ(alert.buttons, QStringList({"Close", "Website", "Download 42"}));
    QStringList texts;
    for (const UpdateAlert::Label& label : alert.labels) texts << label.text;
    // reportedBuild relies on this order when it takes the label at index 3.
    EXPECT_EQ(texts, QStringList({"CURRENT BUILD", QString::fromLatin1(c.build), "AVAILABLE BUILD", "42",
                                  c.message}));
    // The headline is green only when there is something newer to fetch.
    EXPECT_EQ(alert.labels.back().green, c.newer);
    EXPECT_EQ(alert.labels.back().role, UpdateAlert::Label::Role::headline);
  }
}

// The answers are button indexes: 0 Close, 1 Website, 2 Download, and -1 no button. The addresses
// are built from the site in the Setup, so they point at the scripted server here.
TEST(UpdateAlerts, TheButtonsOpenTheProductPageAndTheDownload) {
  ScriptedHttpServer server({{kFirst, {200, "42"}}});
  const QString site = server.base();
  EXPECT_TRUE(runCheck(site, "41", 10000, 0).opened.isEmpty());
  EXPECT_EQ(runCheck(site, "41", 10000, 1).opened, QList<QUrl>{QUrl(site + "/tarnwell.html")});
  // 42 is the site's build, not our 41, and 1700000000 is runCheck's fixed clock.
  EXPECT_EQ(runCheck(site, "41", 10000, 2).opened,
            QList<QUrl>{QUrl(site + "/Tarnwell.zip?build=42&nocache=1700000000")});
  EXPECT_TRUE(runCheck(site, "41", 10000, -1).opened.isEmpty());
  // The failure alert offers the product page only.
  EXPECT_EQ(runCheck(site, "?", 10000, 1).opened, QList<QUrl>{QUrl(site + "/tarnwell.html")});
  // The failure alert has two buttons, so index 2 lies past the end and must open nothing.
  EXPECT_TRUE(runCheck(site, "?", 10000, 2).opened.isEmpty());
}

TEST(UpdateAlerts, TheDownloadAddressCarriesTheBuildAndTheTime) {
  // The time is passed in, so the result depends on the arguments alone.
  const QUrl address = UpdateCheck::downloadAddress(AppInfo::downloadURL(), 42, 1700000000);
  EXPECT_EQ(address.toString(),
            QStringLiteral("https://tarnwell.example/Tarnwell.zip?build=42&nocache=1700000000"));
  const QUrlQuery query(address);
  EXPECT_EQ(query.queryItems().size(), 2);
  EXPECT_EQ(query.queryItems().front().first, QStringLiteral("build"));
  // A download address with a query of its own gets exactly the two items.
  EXPECT_EQ(UpdateCheck::downloadAddress(QUrl("https://a.example/T.zip?x=1"), 7, 9).toString(),
            QStringLiteral("https://a.example/T.zip?build=7&nocache=9"));
}

TEST(UpdateAlerts, TheSharedAlertShowsItFloatingWithTheBuildsBetweenTextsAndButtons) {
  // Centred across: (1000 - 400) / 2 = 300. Down: (800 - 200) / 2 = 300, less a tenth of the
  // screen's height, 80, gives 220.
  EXPECT_EQ(Alert::floatingPosition(QSize(400, 200), QRect(0, 0, 1000, 800)), QPoint(300, 220));
  // The screen's own origin is added: 1920 + 300 = 2220 across, and 30 + 400 - 100 = 330 down.
  EXPECT_EQ(Alert::floatingPosition(QSize(400, 200), QRect(1920, 30, 1000, 1000)), QPoint(2220, 330));

  // What answerers see is the plain alert.
  const UpdateAlert result = UpdateCheck::resultAlert("1.0", 41, 42);
  const AlertSpec alertSpec = result.alertSpec();
  EXPECT_EQ(alertSpec.message, QStringLiteral("New version available"));
  EXPECT_EQ(alertSpec.informative, QStringLiteral("1.0  •  Build 41"));
  EXPECT_EQ(alertSpec.buttons, QStringList({"Close", "Website", "Download 42"}));
  EXPECT_EQ(alertSpec.destructive, -1);
  // A failure has no builds to show, hence no widget between the texts and the buttons.
  EXPECT_FALSE(bool(UpdateCheck::failureAlert("1.0", "?").options().accessory));

  // Shown: on top of every window, where the screen's centre raised by a
  // tenth puts it, the builds under the texts and above the buttons.
  Alert alert(alertSpec, result.options());
  EXPECT_TRUE(alert.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(alert.pos(), Alert::floatingPosition(alert.size(), screen));
  auto* builds = alert.findChild<QWidget*>(QStringLiteral("updateBuilds"));
  ASSERT_NE(builds, nullptr);
  EXPECT_EQ(builds->size(), QSize(320, 120));
  // Shown before anything is measured, so that the layout has put the widgets in their final
  // places.
  alert.show();
  const QWidget* informative = alert.findChild<QWidget*>(QStringLiteral("informative"));
  ASSERT_NE(informative, nullptr);
  // Mapped to the alert's own coordinates, because the widgets compared need not share a parent.
  const int buildsTop = builds->mapTo(&alert, QPoint(0, 0)).y();
  EXPECT_GE(buildsTop, informative->mapTo(&alert, QPoint(0, informative->height())).y());
  EXPECT_LE(buildsTop + builds->height(), alert.button(0)->mapTo(&alert, QPoint(0, 0)).y());
  QStringList texts;
  // findChildren follows the order in which the labels were added to their parent, so this checks
  // the order as well as the texts.
  for (const QLabel* label : builds->findChildren<QLabel*>()) texts << label->text();
  EXPECT_EQ(texts, QStringList({"CURRENT BUILD", "41", "AVAILABLE BUILD", "42", "New version available"}));
}

TEST(UpdateAlerts, TheStandardAlertReachesTheApplicationsAnswerer) {
  QList<AlertSpec> seen;
  // The answerer is shared by the whole process and this one refers to the local `seen`, so it has
  // to be taken out again before the test ends.
  Alert::setAnswerer([&seen](const AlertSpec& alertSpec) {
    seen << alertSpec;
    return 1;
  });
  const UpdateAlert alert = UpdateCheck::resultAlert("1.0", 42, 42);
  // The standard presenter hands back the answerer's choice unchanged, here 1.
  EXPECT_EQ(UpdateCheck::Setup::standard().present(alert), 1);
  Alert::setAnswerer({});
  EXPECT_EQ(seen, QList<AlertSpec>{alert.alertSpec()});
}

TEST(UpdateRules, TheBuildsOwnValuesReachTheProgram) {
  // The expected values are macros set by the build. When they are empty, the version falls back
  // to the program's name and the build to "?", the value that leads to the failure alert in the
  // tests above.
  EXPECT_EQ(AppInfo::appVersion(), QStringLiteral(EXPECTED_VERSION).isEmpty()
                                       ? QStringLiteral("Tarnwell")
                                       : QStringLiteral(EXPECTED_VERSION));
  EXPECT_EQ(AppInfo::appBuild(),
            QStringLiteral(EXPECTED_BUILD).isEmpty() ? QStringLiteral("?") : QStringLiteral(EXPECTED_BUILD));
}

TEST(UpdateRules, WholeNumbersAndSiteAddresses) {
  // Both ends of the signed 64-bit range are still accepted; the replies test covers the first
  // value beyond the upper one.
  EXPECT_EQ(UpdateCheck::wholeNumber("-9223372036854775808"), std::numeric_limits<qint64>::min());
  EXPECT_EQ(UpdateCheck::wholeNumber("9223372036854775807"), std::numeric_limits<qint64>::max());
  EXPECT_EQ(UpdateCheck::wholeNumber("-0"), 0);
  // No blanks are trimmed here, unlike in a reply's line, and digits outside ASCII, prefixes,
  // exponents and a second sign are refused.
  for (const char* bad : {"", " 1", "1 ", "٣", "0x10", "1e3", "--1"})
    EXPECT_FALSE(UpdateCheck::wholeNumber(bad)) << bad;
  EXPECT_EQ(AppInfo::siteURL().toString(), QStringLiteral("https://tarnwell.example"));
  EXPECT_EQ(AppInfo::productPageURL().toString(), QStringLiteral("https://tarnwell.example/tarnwell.html"));
  // The site's address has no path, so the slash before the file name is put in by
  // versionFileAddress.
  EXPECT_EQ(UpdateCheck::versionFileAddress(AppInfo::siteURL(), "ver_tarnwell.txt").toString(),
            QStringLiteral("https://tarnwell.example/ver_tarnwell.txt"));
}

}  // namespace
}  // namespace tarnwell::test
