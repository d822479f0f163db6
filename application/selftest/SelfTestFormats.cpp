// Every available writer of a format makes an archive of the sample tree and
// every available reader lists it, unpacks it whole, reads one file, unpacks
// that file alone and tests it. The engines are driven directly, so pairs
// the settings would never choose are tried too.
#include <QSet>

#include "engines/Engines.h"
#include "model/ArchiveFormat.h"
#include "model/Job.h"
#include "model/Prefs.h"
#include "selftest/SelfTestFiles.h"
#include "selftest/SelfTestFolder.h"
#include "selftest/SelfTestGroups.h"

namespace tarnwell {

namespace files = selftestFiles;

namespace {

const QString arrow = QStringLiteral(" \u2192 ");

// Lists, unpacks, reads and tests one archive with one reader.
void selfTestReadBack(const SelfTestContext& ctx, const QString& archive, ArchiveFormat format,
                      const Engine& reader, const QString& label) {
  SelfTestReporter& report = ctx.report;
  // The unpack folders go next to the archive. Each writer and format pair has its own folder, so
  // two pairs do not write over each other's results.
  const QString writerFolder = archive.left(archive.lastIndexOf(QLatin1Char('/')));
  const QString rid = reader.id().rawValue();
  const bool single = format.isSingleFile();
  ArchiveRef ref;
  ref.url = archive;
  ref.format = format;

  std::vector<ArchiveEntry> listed;
  {
    // Each engine call in this function gets a fresh Job, so no state of one step carries over
    // into the next.
    Job job;
    listed = reader.list(ref, job);
  }
  QStringList listedFiles;
  // A path may be listed more than once. The set drops the repeats and answers the lookups below,
  // while the list keeps the names for the report.
  QSet<QString> seen;
  for (const ArchiveEntry& e : listed)
    if (!e.isDirectory && !seen.contains(e.path)) {
      seen.insert(e.path);
      listedFiles << e.path;
    }
  bool listOk = true;
  // The archive is called "test." plus the extension, so a single-file format is expected to list
  // "test". Other formats must list all the sample paths; extra files do not fail the check.
  const QStringList expected = single ? QStringList{QStringLiteral("test")} : samplePaths();
  for (const QString& p : expected) listOk = listOk && seen.contains(p);
  // A reader may show another name for the packed file, so exactly one listed file passes whatever
  // it is called.
  if (single && listedFiles.size() == 1) listOk = true;
  report.reportCheck(QStringLiteral("list ") + label, listOk,
                     QStringLiteral("got ") + listForm(plainSorted(listedFiles)));

  const QString unpack = writerFolder + QStringLiteral("/x-") + rid;
  // Starts from an empty folder, so a file left by an earlier unpacking cannot make the check
  // pass.
  files::removeQuietly(unpack);
  files::makeFolder(unpack);
  {
    Job job;
    reader.extract(ref, std::nullopt, unpack, job);
  }
  if (single) {
    // The one file may be named differently by each tool; its bytes must be
    // those of the packed sample.
    const QStringList items = files::names(unpack);
    // The size test comes first because items.first() needs a non-empty list.
    const bool sameBytes =
        items.size() == 1 && files::holds(unpack + QLatin1Char('/') + items.first(), sampleSolo());
    QString detail = QStringLiteral("got ") + listForm(items);
    if (items.size() == 1 && !sameBytes) detail += QStringLiteral(", whose content is not that of solo.txt");
    report.reportCheck(QStringLiteral("extract ") + label, sameBytes, detail);
    // The checks further down look for paths under Docs, which a single-file archive does not
    // have.
    return;
  }
  // These two cover the hard cases: bytes that hardly compress, and a name with accents, a space
  // and brackets two folders down.
  const bool extractOk = files::sameContents(unpack + QStringLiteral("/Docs/random.bin"),
                                             ctx.docs() + QStringLiteral("/random.bin")) &&
                         files::sameContents(unpack + QStringLiteral("/Docs/Deep/") + sampleUnicodeName(),
                                             ctx.docs() + QStringLiteral("/Deep/") + sampleUnicodeName());
  report.reportCheck(QStringLiteral("extract ") + label, extractOk);

  // Points into listed, which must stay unchanged while big is in use.
  const ArchiveEntry* big = nullptr;
  for (const ArchiveEntry& e : listed)
    if (e.path == QLatin1String("Docs/big.txt")) {
      big = &e;
      break;
    }
  // Without this entry the two single-file checks are left out; the list check has already failed,
  // as Docs/big.txt is among the expected paths.
  if (big) {
    QByteArray bytes;
    {
      Job job;
      bytes = reader.readEntry(ref, *big, job);
    }
    const auto sample = files::read(ctx.docs() + QStringLiteral("/big.txt"));
    // An unreadable sample fails the check instead of being compared as empty.
    report.reportCheck(QStringLiteral("data ") + label, sample && bytes == *sample,
                       QStringLiteral("%1 bytes").arg(bytes.size()));

    const QString one = writerFolder + QStringLiteral("/p-") + rid;
    files::removeQuietly(one);
    files::makeFolder(one);
    {
      Job job;
      reader.extract(ref, std::vector<ArchiveEntry>{*big}, one, job);
    }
    // The file is expected under its full path, Docs/big.txt, even though it was unpacked alone.
    report.reportCheck(
        QStringLiteral("extract one ") + label,
        files::sameContents(one + QStringLiteral("/Docs/big.txt"), ctx.docs() + QStringLiteral("/big.txt")));
  }
  {
    Job job;
    reader.test(ref, job);
  }
  // The reader reports damage by throwing, so reaching this line is the success. A throw goes to
  // the guardedGroup around the call.
  report.reportCheck(QStringLiteral("test ") + label, true);
}

}  // namespace

void selfTestFormats(const SelfTestContext& ctx) {
  using F = ArchiveFormat;
  const F formats[] = {F::zip, F::sevenZip, F::rar, F::tar, F::tgz, F::tbz2,
                       F::txz, F::gz,       F::bz2, F::xz,  F::cpio};
  for (const ArchiveFormat format : formats) {
    const QString fid = format.rawValue();
    for (const Engine* writer : Engines::thatWrite(format)) {
      if (!writer->isAvailable()) continue;
      const QString wid = writer->id().rawValue();
      const QString folder = ctx.path(QStringLiteral("w-") + wid + QLatin1Char('-') + fid);
      const QString archive = folder + QStringLiteral("/test.") + format.extensions().first();
      const QString createName = QStringLiteral("create ") + fid + QStringLiteral(" with ") + wid;
      // A failure here is ignored, since creating the archive then fails and is reported under its
      // own name.
      files::makeFolderQuietly(folder);

      const Prefs& prefs = Prefs::shared();
      CreateOptions options;
      options.level = 6;
      options.zipEncryption = prefs.zipEncryption();
      options.encryptNames = prefs.encryptNames();
      options.leaveOutHidden = prefs.leaveOutHidden();
      options.leaveOutJunk = true;
      options.splitMB = 0;
      // Single-file formats hold one stream without a tree, so they get solo.txt instead of the
      // Docs folder.
      const QStringList packed{format.isSingleFile() ? ctx.solo() : ctx.docs()};
      guardedGroup(ctx.report, createName, [&] {
        Job job;
        writer->create(archive, format, packed, options, job);
        // A writer that returns without an error but leaves no file still fails.
        ctx.report.reportCheck(createName, files::exists(archive));
      });

      // Goes by the file and not by the check above: with no archive, the readers would just
      // repeat the writer's failure.
      if (!files::exists(archive)) continue;
      for (const Engine* reader : Engines::thatRead(format)) {
        if (!reader->isAvailable()) continue;
        const QString label = fid + QStringLiteral(": ") + wid + arrow + reader->id().rawValue();
        // One guard for each reader, so a reader that throws loses its remaining checks but the
        // next one still runs.
        guardedGroup(ctx.report, QStringLiteral("list ") + label,
                     [&] { selfTestReadBack(ctx, archive, format, *reader, label); });
      }
    }
  }
}

}  // namespace tarnwell
