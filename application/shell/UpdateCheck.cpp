/*
 * Fetches a short text from the site, takes a build number from its first non-empty line, compares
 * it with the number this copy carries and lets the user choose what to open. start() leads to
 * attempt(), whose reply handler gives attemptEnded() either a number or a reason. That tries the
 * next file name or builds the alert, which show() presents before it acts on the choice and emits
 * finished(). The static functions hold the rules and texts and touch no state of the object. The
 * order of an alert's buttons matters, because show() decides by their index.
 */
#include "shell/UpdateCheck.h"

#include <QDateTime>
#include <QFont>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPalette>
#include <QStringDecoder>
#include <QUrlQuery>
#include <QVBoxLayout>
#include <QWidget>
#include <limits>
#include <memory>

#include "platform/DesktopServices.h"
#include "shell/AppInfo.h"

namespace tarnwell {

namespace {

const QString kBuildJoiner = QStringLiteral("  •  Build ");

bool isLineBreak(QChar c) {
  switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
      return true;
    default:
      return false;
  }
}

}  // namespace

// ---- The rules ---------------------------------------------------------

std::optional<qint64> UpdateCheck::wholeNumber(const QString& text) {
  qsizetype i = 0;
  bool negative = false;
  if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) {
    negative = text.at(i) == '-';
    ++i;
  }
  // Empty text and a lone sign both end here, so the loop has at least one character to judge.
  if (i >= text.size()) return std::nullopt;
  // Accumulated toward the sign, so that the 64-bit minimum fits.
  qint64 value = 0;
  constexpr qint64 max = std::numeric_limits<qint64>::max();
  constexpr qint64 min = std::numeric_limits<qint64>::min();
  for (; i < text.size(); ++i) {
    const char16_t c = text.at(i).unicode();
    // Compared with the ASCII digits rather than by QChar::isDigit(), which would also accept the
    // digits of other scripts.
    if (c < '0' || c > '9') return std::nullopt;
    const int digit = c - '0';
    if (negative) {
      // The test comes before the multiplication because signed overflow is undefined. With
      // -922337203685477580 so far, a digit 8 gives the limit -922337203685477580 and passes,
      // making exactly the minimum; a digit 9 gives -922337203685477579 and is refused.
      if (value < (min + digit) / 10) return std::nullopt;
      value = value * 10 - digit;
    } else {
      // The mirror case: after 922337203685477580 a 7 still fits, while an 8 lowers the limit to
      // 922337203685477579 and gives none.
      if (value > (max - digit) / 10) return std::nullopt;
      value = value * 10 + digit;
    }
  }
  return value;
}

std::optional<qint64> UpdateCheck::buildFromBody(const QByteArray& body) {
  // Stateless makes a character cut off at the end of the body an error, instead of a state kept
  // for a next piece.
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  // decode() returns a lazy result, and the conversion to QString does the work. hasError()
  // therefore has to be asked after this line.
  const QString text = decoder.decode(body);
  if (decoder.hasError()) return std::nullopt;
  qsizetype start = 0;
  while (start < text.size()) {
    qsizetype end = start;
    while (end < text.size() && !isLineBreak(text.at(end))) ++end;
    // The first non-empty line decides, whatever follows it. For CR LF " 123 " LF "x", the two
    // breaks are skipped and the result is 123; a line of blanks counts as non-empty, trims to
    // nothing and gives none.
    if (end > start) return wholeNumber(text.mid(start, end - start).trimmed());
    start = end + 1;  // an empty line (CR LF counts as one break then one empty line)
  }
  return std::nullopt;
}

// attempt() asks this before sending, and its reply handler asks again for the address the reply
// came from. The host must be a literal address: "localhost" does not parse as a QHostAddress, so
// over http it is refused.
bool UpdateCheck::allowedAddress(const QUrl& url) {
  if (!url.isValid() || url.host().isEmpty()) return false;
  if (url.scheme() == QLatin1String("https")) return true;
  if (url.scheme() != QLatin1String("http")) return false;
  const QHostAddress host(url.host());
  return host == QHostAddress(QHostAddress::LocalHost) || host == QHostAddress(QHostAddress::LocalHostIPv6);
}

QUrl UpdateCheck::versionFileAddress(const QUrl& site, const QString& name) {
  QUrl url = site;
  QString path = site.path();
  // The slash keeps the last path component from running into the name: "/a" and "b.txt" give
  // "/a/b.txt", and an empty path gives "/b.txt".
  if (!path.endsWith('/')) path += '/';
  url.setPath(path + name);
  url.setQuery(QString());
  url.setFragment(QString());
  return url;
}

UpdateAlert UpdateCheck::resultAlert(const QString& version, qint64 current, qint64 available) {
  UpdateAlert alert;
  // Equal builds, or an older one on the site, count as no update. The three buttons are offered
  // either way.
  alert.newer = current < available;
  alert.style = AlertSpec::Style::informational;
  alert.message = alert.newer ? QStringLiteral("New version available") : QStringLiteral("No updates yet");
  alert.informative = version + kBuildJoiner + QString::number(current);
  using Role = UpdateAlert::Label::Role;
  alert.labels = {
      {QStringLiteral("CURRENT BUILD"), Role::caption, false},
      {QString::number(current), Role::number, false},
      {QStringLiteral("AVAILABLE BUILD"), Role::caption, false},
      {QString::number(available), Role::number, false},
      {alert.message, Role::headline, alert.newer},
  };
  // show() acts on these positions: 1 opens the product page, 2 the download.
  alert.buttons = {QStringLiteral("Close"), QStringLiteral("Website"),
                   QStringLiteral("Download ") + QString::number(available)};
  return alert;
}

// The reason is set between two other sentences, so it must end with its own full stop. labels
// stays empty, which makes options() leave out the accessory, and there is no button 2, so a
// failure offers no download.
UpdateAlert UpdateCheck::failureAlert(const QString& version, const QString& build,
                                      const std::optional<QString>& reason) {
  UpdateAlert alert;
  alert.failure = true;
  alert.style = AlertSpec::Style::warning;
  alert.message = QStringLiteral("Update Check Failed");
  alert.informative = version + kBuildJoiner + build + QStringLiteral("\n\n") +
                      reason.value_or(QStringLiteral("Unknown error contacting update server.")) +
                      QStringLiteral(" Visit Tarnwell website to check manually.");
  alert.buttons = {QStringLiteral("Close"), QStringLiteral("Website")};
  return alert;
}

// The first matching cause wins, and the order matters: an oversized answer is aborted, which the
// caller also reports as a time-out, so tooLong has to be tested before timeoutMs. A status
// outside 2xx comes before the network's words for the same failure.
QString UpdateCheck::replyFailure(const QString& networkError, int httpStatus, const QString& statusText,
                                  bool tooLong, bool leftTheSite, int timeoutMs) {
  if (leftTheSite) return QStringLiteral("The update server sent Tarnwell to an address it does not trust.");
  // Cut off here, which the network calls cancelled.
  if (tooLong) return QStringLiteral("The update server’s answer is far longer than a build number.");
  // 10000 reads as "10 seconds.", 1500 as "1500 milliseconds."
  if (timeoutMs > 0)
    return QStringLiteral("The update server did not answer within ") +
           (timeoutMs % 1000 == 0 ? QString::number(timeoutMs / 1000) + QStringLiteral(" seconds.")
                                  : QString::number(timeoutMs) + QStringLiteral(" milliseconds."));
  // A status of 0 means that no HTTP answer arrived, so the cause is looked for further down.
  if (httpStatus != 0 && (httpStatus < 200 || httpStatus > 299)) {
    QString said = QString::number(httpStatus);
    // HTTP/2 carries no reason phrase, so the number may have to stand alone.
    if (!statusText.trimmed().isEmpty()) said += QLatin1Char(' ') + statusText.trimmed();
    return QStringLiteral("The update server answered “") + said + QStringLiteral("”.");
  }
  if (!networkError.trimmed().isEmpty()) {
    // Full stops at the end are removed so that the sentence closes with exactly one.
    QString why = networkError.trimmed();
    while (why.endsWith(QLatin1Char('.'))) why.chop(1);
    return QStringLiteral("Could not reach the update server: ") + why + QLatin1Char('.');
  }
  return QStringLiteral("The update server’s answer holds no build number.");
}

// Any query `download` had is replaced. Build 42 at second 1700000000 gives
// "?build=42&nocache=1700000000"; the changing second keeps a cache from matching an earlier
// download's address.
QUrl UpdateCheck::downloadAddress(const QUrl& download, qint64 available, qint64 nowSeconds) {
  QUrl url = download;
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("build"), QString::number(available));
  query.addQueryItem(QStringLiteral("nocache"), QString::number(nowSeconds));
  url.setQuery(query);
  if (!url.isValid() || url.isEmpty()) return download;
  return url;
}

// ---- The alert -----------------------------------------------------------

AlertSpec UpdateAlert::alertSpec() const {
  AlertSpec alert;
  alert.style = style;
  alert.message = message;
  alert.informative = informative;
  alert.buttons = buttons;
  return alert;
}

Alert::Options UpdateAlert::options() const {
  Alert::Options options;
  options.floating = true;
  if (!labels.isEmpty()) {
    // The accessory is made when the alert calls the function, so it holds its own copy rather
    // than a pointer to this object.
    const UpdateAlert copy = *this;
    options.accessory = [copy] { return makeUpdateAccessory(copy); };
  }
  return options;
}

// The widget is returned without a parent, so the caller has to take it over; its layout and
// labels belong to it and go with it.
QWidget* makeUpdateAccessory(const UpdateAlert& alert) {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("updateBuilds"));
  box->setFixedSize(320, 120);
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 4, 0, 4);
  column->setSpacing(3);
  const QFont base = box->font();
  // The secondary text colour: the text colour halfway to the background.
  const QColor text = box->palette().color(QPalette::WindowText);
  const QColor back = box->palette().color(QPalette::Window);
  // The mean of each channel, rounded down: text 0 on a background of 255 gives 127.
  const QColor secondary((text.red() + back.red()) / 2, (text.green() + back.green()) / 2,
                         (text.blue() + back.blue()) / 2);
  for (const UpdateAlert::Label& label : alert.labels) {
    auto* text = new QLabel(label.text, box);
    QFont font = base;
    QPalette palette = text->palette();
    switch (label.role) {
      case UpdateAlert::Label::Role::caption:
        font.setBold(true);
        // Sizes are ratios to the widget's own font: at a base of 13 points the caption has 11,
        // the number 22 and the headline 14.
        font.setPointSizeF(base.pointSizeF() * 11.0 / 13.0);
        palette.setColor(QPalette::WindowText, secondary);
        break;
      case UpdateAlert::Label::Role::number:
        font.setWeight(QFont::DemiBold);
        font.setPointSizeF(base.pointSizeF() * 22.0 / 13.0);
        // Digits of one width, so that the two numbers line up.
        font.setStyleHint(QFont::Monospace);
        font.setFamilies({QStringLiteral("DejaVu Sans Mono"), base.family()});
        break;
      case UpdateAlert::Label::Role::headline:
        font.setBold(true);
        font.setPointSizeF(base.pointSizeF() * 14.0 / 13.0);
        palette.setColor(QPalette::WindowText, label.green ? QColor(0x1f, 0x9d, 0x3a) : secondary);
        break;
    }
    text->setFont(font);
    text->setPalette(palette);
    column->addWidget(text, 0, Qt::AlignLeft);
  }
  // Takes up the height left over, so that the labels stay together at the top.
  column->addStretch(1);
  return box;
}

int presentUpdateAlert(const UpdateAlert& alert) {
  return Alert::run(alert.alertSpec(), alert.options());
}

// ---- The check -----------------------------------------------------------

UpdateCheck::Setup UpdateCheck::Setup::standard() {
  // timeoutMs is not set here and keeps its default from the header.
  Setup setup;
  setup.site = AppInfo::siteURL();
  setup.fileNames = AppInfo::versionFileNames();
  setup.version = AppInfo::appVersion();
  setup.build = AppInfo::appBuild();
  setup.now = [] { return QDateTime::currentSecsSinceEpoch(); };
  setup.open = [](const QUrl& url) { DesktopServices::shared().openLink(url); };
  setup.present = presentUpdateAlert;
  return setup;
}

UpdateCheck::UpdateCheck(Setup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)), network_(new QNetworkAccessManager(this)) {}

UpdateCheck::~UpdateCheck() {
  // A check that goes away mid-request ends silently: no attempt follows and
  // no alert shows.
  if (reply_) {
    // Disconnected first because abort() emits finished() at once, and the handler would otherwise
    // start another attempt or show an alert from within the destructor.
    reply_->disconnect(this);
    reply_->abort();
  }
}

void UpdateCheck::start() {
  if (started_) return;
  started_ = true;
  attempt(0);
}

void UpdateCheck::attempt(int nameIndex) {
  // value() gives an empty name when the index is past the end, so the address can be built before
  // the index is checked.
  const QUrl url = versionFileAddress(setup_.site, setup_.fileNames.value(nameIndex));
  if (nameIndex >= setup_.fileNames.size() || !allowedAddress(url)) {
    // Ended on the next turn, as a failed request would be.
    const std::optional<QString> why =
        nameIndex < setup_.fileNames.size()
            ? std::optional<QString>(QStringLiteral("The address of the update server, “") +
                                     url.toDisplayString() + QStringLiteral("”, is not a secure one."))
            : std::nullopt;
    // Queued, so finished() is not emitted from inside start(). With `this` as context, the call
    // is dropped if the check is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, nameIndex, why] { attemptEnded(nameIndex, std::nullopt, why); }, Qt::QueuedConnection);
    return;
  }
  QNetworkRequest request(url);
  request.setTransferTimeout(setup_.timeoutMs);
  // The number must be the site's present one: no cached copy answers, and the reply is not stored
  // for later.
  request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
  request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
  // Manual keeps the manager from sending stored cookies or storing those of the reply.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  // Refuses a step from https down to http, but still lets http lead to http on another host. The
  // handler's check of the final address catches that.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setMaximumRedirectsAllowed(5);
  request.setHeader(QNetworkRequest::UserAgentHeader, QStringLiteral("Tarnwell"));
  // Qt fills in the user's locale ("de-DE,en,*") whenever the request names
  // no language, even an empty one; "*" (any language) tells the site
  // nothing about the user.
  request.setRawHeader("Accept-Language", "*");

  ++requests_;
  QNetworkReply* reply = network_->get(request);
  reply_ = reply;
  // Shared by both handlers below, which outlive this call.
  auto body = std::make_shared<QByteArray>();
  auto tooLong = std::make_shared<bool>(false);
  connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLong] {
    if (*tooLong) return;
    // Asks for at most one byte beyond the limit, enough to tell a full body from an oversized
    // one: with 65000 bytes held, it reads up to 537.
    body->append(reply->read(bodyLimit + 1 - body->size()));
    if (body->size() > bodyLimit) {
      *tooLong = true;
      // abort() runs the finished handler before it returns, so the flag has to be set by now.
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this, [this, reply, body, tooLong, nameIndex] {
    // Deleted later because this runs inside the reply's own signal and still reads from it below.
    reply->deleteLater();
    std::optional<qint64> available;
    // Becomes 0 when there was no HTTP answer, which replyFailure() relies on.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The address the reply came from in the end, after any redirect.
    const bool sameRules = allowedAddress(reply->url());
    if (!*tooLong && reply->error() == QNetworkReply::NoError) {
      // Collects what arrived without a readyRead of its own; this too can take the body past the
      // limit, hence the test below.
      body->append(reply->read(bodyLimit + 1 - body->size()));
      if (body->size() <= bodyLimit && status >= 200 && status <= 299 && sameRules)
        available = buildFromBody(*body);
    }
    std::optional<QString> why;
    if (!available) {
      // The transfer's time-out ends a request as cancelled; nothing else
      // cancels one that still reports here.
      const bool timedOut = reply->error() == QNetworkReply::OperationCanceledError ||
                            reply->error() == QNetworkReply::TimeoutError;
      // errorString() has a text even when nothing failed. An empty one is passed then, so that
      // replyFailure() can reach its sentence about a missing number.
      why = replyFailure(reply->error() == QNetworkReply::NoError ? QString() : reply->errorString(), status,
                         reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString(),
                         *tooLong || body->size() > bodyLimit, !sameRules, timedOut ? setup_.timeoutMs : 0);
    }
    attemptEnded(nameIndex, available, why);
  });
}

void UpdateCheck::attemptEnded(int nameIndex, std::optional<qint64> available,
                               std::optional<QString> reason) {
  if (!available) {
    // Any failure moves on to the next name and drops its reason. The second test caps the
    // attempts at two: with three names, index 1 is the last one tried.
    if (nameIndex + 1 < setup_.fileNames.size() && nameIndex + 1 < 2) {
      attempt(nameIndex + 1);
      return;
    }
    // What the last attempt ran into.
    show(failureAlert(setup_.version, setup_.build, reason), std::nullopt);
    return;
  }
  // The same strict rule as for the site's number, so a build such as "12b" ends in the failure
  // alert.
  const std::optional<qint64> current = wholeNumber(setup_.build);
  if (!current) {
    show(failureAlert(setup_.version, setup_.build,
                      QStringLiteral("This copy of Tarnwell has no build number to compare with.")),
         std::nullopt);
    return;
  }
  show(resultAlert(setup_.version, *current, *available), available);
}

void UpdateCheck::show(const UpdateAlert& alert, std::optional<qint64> available) {
  // Without a presenter, -1 matches no button: nothing opens, but finished() is still emitted.
  const int chosen = setup_.present ? setup_.present(alert) : -1;
  // Index 1 is Website in both kinds of alert. Index 2 also needs a number, which attemptEnded()
  // passes along with a result alone.
  if (chosen == 1 && setup_.open) {
    setup_.open(AppInfo::withPath(setup_.site, QStringLiteral("/tarnwell.html")));
  } else if (chosen == 2 && available && setup_.open) {
    const qint64 now = setup_.now ? setup_.now() : QDateTime::currentSecsSinceEpoch();
    setup_.open(
        downloadAddress(AppInfo::withPath(setup_.site, QStringLiteral("/Tarnwell.zip")), *available, now));
  }
  // Comes last, since a receiver may dispose of the check, as runUpdateCheck() does.
  emit finished();
}

void runUpdateCheck() {
  // Has no parent, so the connection below is what frees it. It uses deleteLater because
  // finished() is emitted from the check's own methods.
  auto* check = new UpdateCheck(UpdateCheck::Setup::standard());
  QObject::connect(check, &UpdateCheck::finished, check, &QObject::deleteLater);
  check->start();
}

}  // namespace tarnwell
