#include "shell/ArchiveJobs.h"

#include <QDir>
#include <QFileInfo>

#include "engines/Engines.h"
#include "model/ArchiveError.h"
#include "model/FileMoves.h"
#include "model/Prefs.h"
#include "platform/DesktopServices.h"
#include "session/ArchiveSession.h"
#include "shell/Panels.h"

namespace tarnwell::archiveJobs {

namespace {

NewArchiveAsker& asker() {
  static NewArchiveAsker a;
  return a;
}

}  // namespace

void setNewArchiveAsker(NewArchiveAsker a) {
  asker() = std::move(a);
}

std::optional<NewArchive> askNewArchive(const QStringList& sources, const QString& title, const QString& prompt) {
  if (asker()) return asker()(sources, title, prompt);
  // The save panel: the format follows the name's extension, else the
  // default format's first one is added; the options are the settings'.
  Prefs& prefs = Prefs::shared();
  ArchiveFormat format = prefs.defaultFormat();
  if (format.isSingleFile() && sources.size() != 1) format = ArchiveFormat::zip;
  QString base = QStringLiteral("Archive");
  QString folder = QDir::homePath();
  if (sources.size() == 1) base = QFileInfo(sources.constFirst()).fileName();
  if (!sources.isEmpty()) folder = QFileInfo(sources.constFirst()).absolutePath();
  PanelSpec spec;
  spec.kind = PanelSpec::Kind::save;
  spec.message = title;
  spec.prompt = prompt;
  spec.startFolder = folder;
  spec.suggestedName = base + '.' + format.extensions().constFirst();
  const std::optional<QStringList> chosen = Panels::run(spec);
  if (!chosen || chosen->isEmpty()) return std::nullopt;
  NewArchive answer;
  answer.path = chosen->constFirst();
  if (const auto named = ArchiveFormat::byName(QFileInfo(answer.path).fileName()))
    format = *named;
  else
    answer.path += '.' + format.extensions().constFirst();
  answer.format = format;
  answer.options = Engines::createOptionsFromPrefs();
  return answer;
}

void extractWholeArchive(Job& job, ArchiveSession& session, const QString& destination, bool forceFolder,
                         QStringList& result) {
  if (!session.listedBy()) session.load(job);
  const std::shared_ptr<const FolderIndex> index = session.index();
  const Prefs::ExtractFolder rule = Prefs::shared().extractFolder();
  const qsizetype topItems = index ? index->children(QString()).size() : 0;
  const bool inFolder = forceFolder || rule == Prefs::ExtractFolder::always ||
                        (rule == Prefs::ExtractFolder::whenNeeded && topItems > 1);
  if (!inFolder) {
    result = session.extract(std::nullopt, destination, job);
    return;
  }
  const QString name = session.split() ? session.split()->name : QFileInfo(session.fileURL()).fileName();
  QString base = ArchiveFormat::baseName(name);
  if (base.isEmpty()) base = QStringLiteral("Archive");
  const QString folder = uniqueURL(QDir(destination).filePath(base));
  if (!QDir().mkpath(folder)) throw ArchiveError::failed(QStringLiteral("The folder “%1” could not be made.").arg(folder));
  session.extract(std::nullopt, folder, job);
  result = QStringList{folder};
}

void finishExtractWhole(const JobError& error, ArchiveSession& session, const QStringList& result,
                        const std::function<void()>& completion) {
  if (error) {
    const QString name = session.split() ? session.split()->name : QFileInfo(session.fileURL()).fileName();
    showError(error, QStringLiteral("“") + name + QStringLiteral("” could not be unpacked."));
  } else if (Prefs::shared().revealAfterExtract() && !result.isEmpty()) {
    DesktopServices::shared().reveal(result);
  }
  if (completion) completion();
}

}  // namespace tarnwell::archiveJobs
