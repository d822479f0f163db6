// Recompressing without a window: an archive unpacked into a work folder
// and packed again as another format, and a chosen part of an archive
// packed into a new 7z archive.
#include "model/Job.h"
#include "model/WorkFolders.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"
#include "selftest/SelfTestSessions.h"

namespace tarnwell {

namespace files = selftestFiles;
namespace sessions = selftestSessions;

namespace {

// A work folder that goes with the scope, whichever way it is left.
class WorkFolder final {
public:
  // Throws out of the constructor if no folder can be made, in which case the destructor doesn't
  // run and there is nothing to remove.
  WorkFolder() : path_(makeWorkFolder(QStringLiteral("recompress"))) {}
  ~WorkFolder() { files::removeQuietly(path_); }
  // A copy would share the path, and whichever object died first would remove the folder under the
  // other.
  WorkFolder(const WorkFolder&) = delete;
  WorkFolder& operator=(const WorkFolder&) = delete;
  const QString& path() const { return path_; }

private:
  QString path_;
};

}  // namespace

void selfTestRecompress(const SelfTestContext& ctx) {
  const QString re = ctx.path(QStringLiteral("re"));
  files::makeFolder(re);
  const QString source = re + QStringLiteral("/source.zip");
  sessions::make(source, ArchiveFormat::zip, {ctx.docs()}, nullptr, sessions::sampleOptions());

  using F = ArchiveFormat;
  // ZIP is among the targets too, so packing again into the source's own format is covered.
  for (const ArchiveFormat target : {F::sevenZip, F::tgz, F::tar, F::txz, F::zip}) {
    const auto s = sessions::opened(source);
    // A new folder for each target, so nothing unpacked for the format before can slip into this
    // archive.
    const WorkFolder work;
    QStringList placed;
    {
      Job job;
      // No selection means the whole archive. The returned paths are what gets packed next, so the
      // new archive's top level is what extract placed, not the work folder itself.
      placed = s->extract(std::nullopt, work.path(), job);
    }
    // The extension keeps the five results apart in one folder, and apart from source.zip.
    const QString made = re + QStringLiteral("/from-zip-to.") + target.extensions().first();
    sessions::make(made, target, placed, nullptr, sessions::sampleOptions());
    const auto t = sessions::opened(made);
    bool all = true;
    for (const QString& p : samplePaths()) {
      if (!sessions::contains(*t, p)) {
        all = false;
        break;
      }
    }
    ctx.report.reportCheck(QStringLiteral("recompress source.zip \u2192 ") + target.rawValue(), all,
                           listForm(sessions::sortedPaths(*t)));
  }

  const auto s = sessions::opened(source);
  std::vector<ArchiveEntry> selection;
  // Picks one folder and one file from the direct children of Docs, so both kinds of entry go
  // through the selection path.
  for (const ArchiveEntry& e : sessions::index(*s)->children(QStringLiteral("Docs")))
    if (e.name() == QLatin1String("Deep") || e.name() == QLatin1String("readme.txt")) selection.push_back(e);
  const WorkFolder work;
  QStringList placed;
  {
    Job job;
    placed = s->extract(selection, work.path(), job);
  }
  const QString picked = re + QStringLiteral("/picked.7z");
  sessions::make(picked, ArchiveFormat::sevenZip, placed, nullptr, sessions::sampleOptions());
  const auto t = sessions::opened(picked);
  // The picked items become the new archive's top level: readme.txt is expected, not
  // Docs/readme.txt. Finding the file inside Deep shows that a chosen folder brings its contents
  // along, and big.txt, which was not chosen, must not appear beside them.
  ctx.report.reportCheck(
      QStringLiteral("compress selection to new 7z"),
      sessions::contains(*t, QStringLiteral("readme.txt")) &&
          sessions::contains(*t, QStringLiteral("Deep/") + QStringLiteral("h\u00E9llo w\u00F6rld [1].txt")) &&
          !sessions::contains(*t, QStringLiteral("big.txt")),
      listForm(sessions::sortedPaths(*t)));
}

}  // namespace tarnwell
