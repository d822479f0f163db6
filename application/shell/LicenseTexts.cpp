/*
 * Finds the licence text files that lie beside the program and hands one to a viewer. open() asks
 * file() for a path, which goes through folders() in order and takes the first readable match.
 */
#include "shell/LicenseTexts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/DesktopServices.h"

namespace tarnwell::LicenseTexts {

QStringList titles() {
  return {QStringLiteral("7-Zip License"), QStringLiteral("7-Zip readme"), QStringLiteral("GNU LGPL 2.1"),
          QStringLiteral("GNU LGPL 3")};
}

QStringList folders(const QString& programPath) {
  const QDir here = QFileInfo(programPath).absoluteDir();
  // For a program in /a/b/bin this gives /a/b/share/tarnwell/licenses, then
  // /a/share/tarnwell/licenses. cleanPath works on the text alone, so neither folder has to exist.
  return {QDir::cleanPath(here.absoluteFilePath(QStringLiteral("../share/tarnwell/licenses"))),
          QDir::cleanPath(here.absoluteFilePath(QStringLiteral("../../share/tarnwell/licenses")))};
}

QString thisProgram() {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  // The canonical path is empty when the link cannot be resolved; Qt's own idea of the program's
  // path then stands in.
  return self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
}

std::optional<QString> file(const QString& title, const QString& programPath) {
  // Only the known titles: a title never names another file.
  if (!titles().contains(title)) return std::nullopt;
  for (const QString& folder : folders(programPath)) {
    const QFileInfo info(folder + '/' + title + QStringLiteral(".txt"));
    if (info.isFile() && info.isReadable()) return info.absoluteFilePath();
  }
  return std::nullopt;
}

bool open(const QString& title, const std::function<void(const QUrl&)>& opener) {
  const std::optional<QString> path = file(title);
  if (!path) {
    QApplication::beep();
    return false;
  }
  const QUrl url = QUrl::fromLocalFile(*path);
  if (opener)
    opener(url);
  else
    DesktopServices::shared().openLink(url);
  return true;
}

}  // namespace tarnwell::LicenseTexts
