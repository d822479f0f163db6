/*
 * Removes temporary folders on the user's request, sparing those of open sessions, and reports the
 * bytes freed. It returns none when there is no window machinery, a job is running or the user
 * declines; nothing has been dropped or removed by then.
 */
#include "settings/TempCleanup.h"

#include <QStringList>

#include "model/Formatters.h"
#include "model/WorkFolders.h"
#include "session/ArchiveSession.h"
#include "settings/SettingsServices.h"

namespace tarnwell {

std::optional<qint64> clearTempFiles(SettingsServices& services, QWidget* parent) {
  const std::optional<SettingsServices::LiveWork> live = services.liveWork();
  if (!live) return std::nullopt;
  using Alert = SettingsServices::Alert;
  if (live->jobRunning) {
    Alert busy;
    busy.message = QStringLiteral("Tarnwell is still working.");
    busy.informative = QStringLiteral("Remove the temporary files when the running jobs have finished.");
    services.askUser(parent, busy);
    return std::nullopt;
  }
  const int n = live->windowCount;
  // Without open windows there is nothing to warn about, so the removal starts unasked.
  if (n >= 1) {
    Alert question;
    question.message = QStringLiteral("Remove Tarnwell’s temporary files?");
    question.informative = n == 1 ? QStringLiteral("1 archive window is open: the files it uses are kept.")
                                  : QString::number(n) + QStringLiteral(
                                                             " archive windows are open: the files "
                                                             "they use are kept.");
    question.buttons = {QStringLiteral("Remove"), QStringLiteral("Cancel")};
    question.destructive = 0;
    // Anything but index 0 stops here, including the -1 of an alert closed otherwise.
    if (services.askUser(parent, question) != 0) return std::nullopt;
  }
  QStringList keep;
  for (const std::shared_ptr<ArchiveSession>& session : live->sessions) {
    if (!session) continue;
    // Open sessions give up their caches but keep their folder, whose path must be in the list
    // before the removal below.
    session->dropCaches();
    keep << session->temp();
  }
  const qint64 freed = removeTempFoldersExcept(keep);
  Alert report;
  report.message = QStringLiteral("Temporary files removed.");
  report.informative = byteFormatter().string(freed) + QStringLiteral(" freed.");
  services.askUser(parent, report);
  return freed;
}

}  // namespace tarnwell
