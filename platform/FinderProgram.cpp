/*
 * Tries a short list of places relative to the application's folder and gives the first that holds
 * an executable file.
 */
#include "platform/FinderProgram.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace tarnwell::FinderProgram {

std::optional<QString> besideApplication(const QString& applicationPath) {
  if (applicationPath.isEmpty()) return std::nullopt;
  const QDir here = QFileInfo(applicationPath).dir();
  static const QStringList candidates{
      QStringLiteral("TarnwellFinder"),
      QStringLiteral("../lib/tarnwell/TarnwellFinder"),
      QStringLiteral("../libexec/tarnwell/TarnwellFinder"),
      QStringLiteral("../../finder-extension/TarnwellFinder"),
  };
  for (const QString& candidate : candidates) {
    // cleanPath works out the ".." parts: from /usr/bin the second candidate becomes
    // /usr/lib/tarnwell/TarnwellFinder.
    const QFileInfo info(QDir::cleanPath(here.absoluteFilePath(candidate)));
    if (info.isFile() && info.isExecutable()) return info.absoluteFilePath();
  }
  return std::nullopt;
}

std::optional<QString> find() {
  // When the link cannot be resolved the path is empty, which besideApplication answers with none.
  return besideApplication(QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
}

}  // namespace tarnwell::FinderProgram
