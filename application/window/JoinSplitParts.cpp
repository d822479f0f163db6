#include "window/JoinSplitParts.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <memory>

#include "model/ArchiveError.h"
#include "model/Job.h"
#include "platform/DesktopServices.h"
#include "session/JobQueue.h"
#include "window/CommandTexts.h"
#include "window/ErrorAlert.h"
#include "window/ProgressController.h"

namespace tarnwell {

namespace joinParts {

namespace {

QString canonicalOf(const QString& path) {
  const QFileInfo info(path);
  const QString canonical = info.canonicalFilePath();
  return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

}  // namespace

std::vector<SetToJoin> setsOf(const QStringList& files) {
  std::vector<SetToJoin> sets;
  QSet<QString> keys;
  for (const QString& given : files) {
    const QString file = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
    std::optional<Splitter::Split> set = Splitter::find(file);
    if (!set) continue;
    // Keyed on the set's first part as the file system knows it: the same
    // set reached through any of its parts (or a link to one) is joined
    // once, while sets that differ only in the case of their names are two.
    const QString key = canonicalOf(set->parts.isEmpty() ? file : set->parts.first());
    if (keys.contains(key)) continue;
    keys.insert(key);
    sets.push_back({std::move(*set), file});
  }
  return sets;
}

QString jobTitle(const std::vector<SetToJoin>& sets) {
  if (sets.size() == 1) return commandText::joiningTitle(sets.front().set.name);
  return commandText::joiningSetsTitle(int(sets.size()));
}

QString folderFor(const SetToJoin& set, const std::optional<QString>& destination) {
  if (destination) return *destination;
  return QFileInfo(set.set.parts.isEmpty() ? set.givenFile : set.set.parts.first()).absolutePath();
}

}  // namespace joinParts

void joinSplitParts(const QStringList& files, const std::optional<QString>& destination,
                    std::function<void()> completion) {
  const std::vector<joinParts::SetToJoin> sets = joinParts::setsOf(files);
  if (sets.empty()) {
    showError(ArchiveError::unsupported(commandText::notSplitPartsText()), commandText::notSplitPartsTitle());
    if (completion) completion();
    return;
  }
  // Filled by the work, read by the completion after the work has ended.
  auto joined = std::make_shared<QStringList>();
  ProgressController::start(
      JobQueue::shared(), joinParts::jobTitle(sets), nullptr,
      [sets, destination, joined](Job& job) {
        for (const joinParts::SetToJoin& set : sets)
          joined->append(Splitter::join(set.set, joinParts::folderFor(set, destination), &job));
      },
      [joined, completion = std::move(completion)](const JobError& error) {
        if (error) showError(error, commandText::couldNotJoin());
        if (!joined->isEmpty()) DesktopServices::shared().reveal(*joined);
        if (completion) completion();
      });
}

}  // namespace tarnwell
