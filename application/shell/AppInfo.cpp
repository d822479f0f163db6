/*
 * Turns the build's macro texts into strings and URLs. A macro that is not defined gets a default
 * here, and orElse also catches one defined as blank text. The page addresses are built from
 * siteURL by changing the path of a copy.
 */
#include "shell/AppInfo.h"

#ifndef TARNWELL_VERSION
#define TARNWELL_VERSION ""
#endif
#ifndef TARNWELL_BUILD
#define TARNWELL_BUILD ""
#endif
#ifndef TARNWELL_DISPLAY_NAME
#define TARNWELL_DISPLAY_NAME ""
#endif
#ifndef TARNWELL_SITE_URL
#define TARNWELL_SITE_URL "https://tarnwell.example"
#endif
#ifndef TARNWELL_COPYRIGHT
#define TARNWELL_COPYRIGHT ""
#endif

namespace tarnwell::AppInfo {

namespace {

// Trims before the test, so a value of spaces alone gives the fallback too.
QString orElse(const char* value, const char* fallback) {
  const QString text = QString::fromUtf8(value).trimmed();
  return text.isEmpty() ? QString::fromUtf8(fallback) : text;
}

}  // namespace

QString appVersion() {
  return orElse(TARNWELL_VERSION, "Tarnwell");
}

QString appBuild() {
  return orElse(TARNWELL_BUILD, "?");
}

QString appDisplayName() {
  static const QString name = orElse(TARNWELL_DISPLAY_NAME, "Tarnwell");
  return name;
}

QString copyrightLine() {
  return QString::fromUtf8(TARNWELL_COPYRIGHT).trimmed();
}

QUrl siteURL() {
  // Worked out on the first call; the language makes that initialisation happen once even when
  // threads race for it.
  static const QUrl site = [] {
    QUrl url(orElse(TARNWELL_SITE_URL, "https://tarnwell.example"), QUrl::StrictMode);
    // An origin only: whatever path, query or fragment the setting carried
    // goes, so that the derived addresses are the site's own.
    url.setPath(QString());
    // A null string removes the query with its "?", where an empty one would leave a bare "?"
    // behind.
    url.setQuery(QString());
    url.setFragment(QString());
    return url;
  }();
  return site;
}

QUrl withPath(const QUrl& site, const QString& path) {
  QUrl url = site;
  url.setPath(path);
  return url;
}

QUrl productPageURL() {
  return withPath(siteURL(), QStringLiteral("/tarnwell.html"));
}

QUrl downloadURL() {
  return withPath(siteURL(), QStringLiteral("/Tarnwell.zip"));
}

QStringList versionFileNames() {
  return {QStringLiteral("ver_Tarnwell.txt"), QStringLiteral("ver_tarnwell.txt")};
}

}  // namespace tarnwell::AppInfo
