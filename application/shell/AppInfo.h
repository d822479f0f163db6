#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace tarnwell {

// What the program says about itself, fixed when it is built (the CMake
// settings TARNWELL_VERSION, TARNWELL_BUILD, TARNWELL_DISPLAY_NAME,
// TARNWELL_SITE_URL and TARNWELL_COPYRIGHT), and the addresses of the
// maker's web site. Plain values; any thread.
namespace AppInfo {

// The version text; "Tarnwell" when the build gave none.
QString appVersion();
// The build number as text; "?" when the build gave none.
QString appBuild();
// The name in menus and window titles; "Tarnwell" when the build gave none.
QString appDisplayName();
// The copyright line at the end of the credits; empty when the build gave
// none.
QString copyrightLine();

// The web site's root: an https origin without a path. The default,
// https://tarnwell.example, is a reserved name that resolves nowhere.
QUrl siteURL();
// siteURL with "/tarnwell.html": the product page.
QUrl productPageURL();
// siteURL with "/Tarnwell.zip": the download.
QUrl downloadURL();
// The two names of the file that holds the newest build number, tried in
// this order: "ver_Tarnwell.txt", "ver_tarnwell.txt".
QStringList versionFileNames();

// `site` with `path` (which starts with "/") as its path.
QUrl withPath(const QUrl& site, const QString& path);

}  // namespace AppInfo

}  // namespace tarnwell
