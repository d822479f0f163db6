// The whole-archive memory mode: an archive listed in it is unpacked at once
// and its files served from memory, so unpacking a folder of it afterwards
// needs no engine.
#include "model/ArchiveError.h"
#include "model/Job.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestGroups.h"
#include "selftest/SelfTestSessions.h"

namespace tarnwell {

namespace files = selftestFiles;
namespace sessions = selftestSessions;

void selfTestWholeArchive(const SelfTestContext& ctx) {
  const QString archive = ctx.path(QStringLiteral("whole.zip"));
  sessions::make(archive, ArchiveFormat::zip, {ctx.docs()}, nullptr, sessions::sampleOptions());
  const auto s = sessions::opened(archive);
  const qint64 held = s->memoryBytes();
  ctx.report.reportCheck(QStringLiteral("whole-archive mode holds memory"), held > 0, QString::number(held));

  const QString out = ctx.path(QStringLiteral("whole-out"));
  files::makeFolderQuietly(out);
  const auto docs = sessions::entry(*s, QStringLiteral("Docs"));
  if (!docs)
    throw ArchiveError::failed(QStringLiteral("The listing of whole.zip holds no folder \u201CDocs\u201D."));
  QStringList placed;
  {
    Job job;
    placed = s->extract(std::vector<ArchiveEntry>{*docs}, out, job);
  }
  ctx.report.reportCheck(QStringLiteral("extract from memory"),
                         files::sameContents(out + QStringLiteral("/Docs/random.bin"),
                                             ctx.docs() + QStringLiteral("/random.bin")),
                         listForm(placed));
  s->close();
}

}  // namespace tarnwell
