/*
 * Plays the desktop for tests: it answers from values the test sets and records what it was asked
 * to do. open() and moveToTrash() look at their failure value first, so a refused call is not
 * recorded, while reveal() and openLink() record every call. Installed puts one instance in place
 * through DesktopServices::install() for as long as it lives.
 */
#include "RecordingDesktop.h"

#include <QFileInfo>
#include <filesystem>

namespace tarnwell::test {

std::optional<DesktopServices::App> RecordingDesktop::defaultApp(const QString& mimeType) {
  if (defaults.contains(mimeType)) return defaults.value(mimeType);
  return std::nullopt;
}

QList<DesktopServices::App> RecordingDesktop::apps(const QString& mimeType) {
  QList<App> list = appsByType.value(mimeType);
  // The default app goes first only if the list lacks it; if listed already, it keeps its place.
  if (defaults.contains(mimeType) && !list.contains(defaults.value(mimeType)))
    list.prepend(defaults.value(mimeType));
  return list;
}

std::optional<DesktopServices::App> RecordingDesktop::appFromFile(const QString& path, QString* problem) {
  const QFileInfo file(path);
  // A .desktop file passes without execute permission; any other file needs it.
  if (!file.isFile() || (!path.endsWith(QLatin1String(".desktop")) && !file.isExecutable())) {
    *problem = QStringLiteral("“%1” is not a program.").arg(file.fileName());
    return std::nullopt;
  }
  App app;
  app.name = file.fileName();
  (path.endsWith(QLatin1String(".desktop")) ? app.desktopFile : app.program) = file.absoluteFilePath();
  return app;
}

std::optional<QString> RecordingDesktop::open(const QStringList& paths, const App& app) {
  if (openFailure) return openFailure;
  opened << Opened{paths, app};
  return std::nullopt;
}

std::optional<QString> RecordingDesktop::moveToTrash(const QString& path) {
  if (trashFailure) return trashFailure;
  trashed << path;
  // Errors while removing are dropped, and the path stays recorded as trashed.
  if (trashRemoves) {
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(path.toStdString()), ignored);
  }
  return std::nullopt;
}

bool RecordingDesktop::reveal(const QStringList& paths) {
  revealed << paths;
  return revealWorks;
}

std::optional<QString> RecordingDesktop::openLink(const QUrl& url) {
  links << url;
  return std::nullopt;
}

RecordingDesktop::Installed::Installed() : desktop_(std::make_shared<RecordingDesktop>()) {
  DesktopServices::install(desktop_);
}

RecordingDesktop::Installed::~Installed() {
  DesktopServices::install(nullptr);
}

}  // namespace tarnwell::test
