/*
 * Compares the programs that the present menu files run with this copy's own, and has the files
 * written anew when none of them matches; a single match leaves them alone.
 */
#include "shell/FinderRegistration.h"

#include <QDir>
#include <QFileInfo>

#include "settings/FinderMenuSwitch.h"

namespace tarnwell::FinderRegistration {

namespace {

QString resolved(const QString& path) {
  // The canonical path is empty for a file that does not exist, such as a removed copy's program;
  // the cleaned path is compared then.
  const QString canonical = QFileInfo(path).canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

}  // namespace

Action decide(const std::optional<QStringList>& programs, const QString& ownFinder) {
  if (!programs || programs->isEmpty()) return Action::leave;
  const QString own = resolved(ownFinder);
  for (const QString& program : *programs)
    if (resolved(program) == own) return Action::leave;
  return Action::rewrite;
}

Action run(const QString& finderProgram) {
  const Action action = decide(FinderMenuSwitch::readPrograms(finderProgram), finderProgram);
  if (action == Action::rewrite) FinderMenuSwitch::write(finderProgram, true);
  return action;
}

}  // namespace tarnwell::FinderRegistration
