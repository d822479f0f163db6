/*
 * Resolves the running executable through /proc/self/exe and prefers an executable "tarnwell"
 * beside a "tarnwell-app".
 */
#include "platform/ProgramPath.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace tarnwell::ProgramPath {

QString userProgram() {
  const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  const QFileInfo info(self);
  if (info.fileName() == QLatin1String("tarnwell-app")) {
    const QFileInfo front(info.absolutePath() + QStringLiteral("/tarnwell"));
    if (front.isFile() && front.isExecutable()) return front.absoluteFilePath();
  }
  // Empty when the link cannot be resolved; Qt's own path then serves.
  return self.isEmpty() ? QCoreApplication::applicationFilePath() : self;
}

}  // namespace tarnwell::ProgramPath
