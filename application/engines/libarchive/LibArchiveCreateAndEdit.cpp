// How the libarchive engine makes archives and changes them in this
// process: a new archive of files and folders (a ZIP's entries packed on
// several cores, a compressed stream compressed on several), and a changed
// copy of an archive, entry by entry, with what the change adds written
// after everything copied. A ZIP and a TAR keep what the change leaves alone
// byte for byte (ZipRewrite, TarRewrite); the rest goes through
// libarchive's reader and writer. The contract is LibArchiveInProcess's.

#include "engines/libarchive/LibArchiveInProcess.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <QSet>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engines/libarchive/LibArchiveReading.h"
#include "engines/libarchive/LibArchiveWriting.h"
#include "engines/libarchive/ParallelZip.h"
#include "formats/cpio/CpioChecksums.h"
#include "formats/cpio/CpioLinks.h"
#include "formats/tar/TarRewrite.h"
#include "formats/zip/ZipRewrite.h"
#include "model/ArchiveError.h"
#include "model/FileDescriptor.h"
#include "model/NativeNames.h"

namespace tarnwell {

namespace {

using namespace reading;
using namespace writing;
using F = ArchiveFormat;

QByteArray native(const QString& path) {
  return NativeNames::encode(path);
}

// The libarchive format name a change writes the archive in, where it is
// not the format's own: an SVR4 cpio ("newc", with or without checksums)
// stays one (its checksums are added afterwards, CpioChecksums). Empty for
// the format's own.
QString writerDialect(const ArchiveRef& ref) {
  if (ref.format != F::cpio) return {};
  const FileDescriptor file(::open(native(ref.url).constData(), O_RDONLY | O_CLOEXEC));
  char magic[6] = {};
  if (file.get() < 0 || ::read(file.get(), magic, sizeof magic) != ssize_t(sizeof magic)) return {};
  const QByteArrayView seen(magic, sizeof magic);
  return seen == "070701" || seen == "070702" ? QStringLiteral("newc") : QString();
}

bool pathMatches(const QString& path, const QString& prefix) {
  return prefix.isEmpty() || path == prefix ||
         (path.size() > prefix.size() && path.startsWith(prefix) && path.at(prefix.size()) == '/');
}

QString renamed(QString path, const std::vector<std::pair<QString, QString>>& renames) {
  for (const auto& [from, to] : renames)
    if (pathMatches(path, from)) path = to + path.mid(from.size());
  return path;
}

}  // namespace

void LibArchiveInProcess::create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                                 const CreateOptions& options, Job& job) const {
  const bool raw = format.isSingleFile();
  if (raw && (inputs.size() != 1 || inputs.first().endsWith('/') || isRealFolder(native(inputs.first()))))
    throw ArchiveError::unsupported(
        format.displayName() + QStringLiteral(" holds exactly one file. Choose ZIP, 7z or TAR for folders or "
                                              "several files."));
  if (format == F::zip) {
    // Each entry on its own: on several cores.
    std::vector<Item> items;
    for (const QString& input : inputs) {
      QString clean = input;
      while (clean.size() > 1 && clean.endsWith('/')) clean.chop(1);
      collectItems(native(clean), native(clean.mid(clean.lastIndexOf('/') + 1)), options.leaveOutJunk, items,
                   job);
    }
    ParallelZip::write(target, target, items, options, job, ParallelZip::workers());
    return;
  }
  Writer writer = openWriter(target, format, options, -1, {}, compressors_, &job);
  try {
    for (const QString& input : inputs) {
      QString clean = input;
      while (clean.size() > 1 && clean.endsWith('/')) clean.chop(1);
      const QString name = clean.mid(clean.lastIndexOf('/') + 1);
      addItem(writer.get(), native(clean), native(name), options, format, job);
    }
    closeWriter(writer.get());
  } catch (...) {
    discardWriter(writer, target);
    throw;
  }
}

bool LibArchiveInProcess::edit(const ArchiveRef& ref, const std::vector<EditOp>& operations,
                               const QString& output, const CreateOptions& options, Job& job) const {
  if (!canWrite(ref.format) || ref.format.isSingleFile() || !ref.volumes.isEmpty()) return false;

  QStringList deletes;
  std::vector<std::pair<QString, QString>> renames;
  QStringList newFolders;
  struct Added {
    QString file;
    QString name;
  };
  std::vector<Added> added;
  for (const EditOp& op : operations) {
    switch (op.kind) {
      case EditOp::Kind::remove:
        deletes += op.items;
        break;
      case EditOp::Kind::rename:
        renames.emplace_back(op.path, op.to);
        break;
      case EditOp::Kind::newFolder:
        newFolders << op.path;
        break;
      case EditOp::Kind::add:
        for (const QString& file : op.items) {
          QString clean = file;
          while (clean.size() > 1 && clean.endsWith('/')) clean.chop(1);
          const QString leaf = clean.mid(clean.lastIndexOf('/') + 1);
          added.push_back({clean, op.path.isEmpty() ? leaf : op.path + '/' + leaf});
        }
        break;
    }
  }
  QStringList removal = deletes;
  for (const Added& a : added) removal << a.name;

  // New folders, then the added items, after everything copied.
  const auto writeAdditions = [&](archive* w) {
    for (const QString& folder : newFolders) writeNewFolder(w, folder);
    for (const Added& item : added)
      addItem(w, native(item.file), native(item.name), options, ref.format, job);
  };

  // The path each entry gets; none for one the change leaves out.
  const auto fate = [&](const QString& path) -> std::optional<QString> {
    for (const QString& r : removal)
      if (pathMatches(path, r)) return std::nullopt;
    return renamed(path, renames);
  };

  // A ZIP keeps what the change leaves alone byte for byte.
  if (ref.format == F::zip) {
    // The entries the change adds, on several cores.
    const auto pack = [&](const QString& side) {
      std::vector<Item> items;
      for (const QString& folder : newFolders) items.push_back(Item{{}, native(folder), 0});
      for (const Added& item : added)
        collectItems(native(item.file), native(item.name), options.leaveOutJunk, items, job);
      ParallelZip::write(side, output, items, options, job, ParallelZip::workers());
    };
    const bool adds = !newFolders.isEmpty() || !added.empty();
    if (ZipRewrite::edit(ref.url, fate, adds ? ZipRewrite::Pack(pack) : ZipRewrite::Pack(), output, job))
      return true;
  }

  // A TAR, plain or compressed, keeps what the change leaves alone byte
  // for byte.
  if (ref.format == F::tar || ref.format == F::tgz || ref.format == F::tbz2 || ref.format == F::txz) {
    LibArchiveInProcess::writerPlan(ref.format, options);  // its refusals come before the file exists
    if (TarRewrite::edit(ref.url, tools_, compressors_, fate, writeAdditions, options.level, output, job))
      return true;
  }

  const QString dialect = writerDialect(ref);
  // New-style cpio joins hard links by their inode and carries their
  // content with the last one: a link that stays takes it when that one goes.
  const bool newStyleCpio = dialect == QLatin1String("newc");
  const bool withChecksums = newStyleCpio && CpioChecksums::carriedBy(ref.url);
  const CpioLinks cpioLinks =
      newStyleCpio && !removal.isEmpty() ? CpioLinks::plan(ref, fate, job) : CpioLinks();
  // The pieces handed to the writer outlive it.
  const std::unique_ptr<char[]> buffer(new char[pieceSize]);
  Reader reader = openReader(ref);
  Writer writer = openWriter(output, ref.format, options, -1, dialect, compressors_, &job);
  try {
    archive* a = reader.get();
    archive* w = writer.get();
    archive_entry* e = nullptr;
    QSet<QString> removedFiles;
    // How many entries of the archive went into the new one.
    qint64 copied = 0;
    qint64 index = -1;
    while (nextHeader(a, &e)) {
      ++index;
      job.checkCancelled();
      if (!e) continue;
      const auto path = entryPath(a, e, ref);
      // A name that leaves no entry path ("./") names nothing a change can
      // ask for: it stays, under its own name.
      bool removed = false;
      if (path)
        for (const QString& r : removal) removed = removed || pathMatches(*path, r);
      if (removed) {
        if (!hardlinkPath(e) && archive_entry_filetype(e) == AE_IFREG) removedFiles.insert(*path);
        continue;
      }
      const QString newPath = path ? renamed(*path, renames) : QString();
      const QString shown = path ? newPath : headerName(e);
      const std::optional<QString> link = hardlinkPath(e);
      // A link to an entry the change leaves out would lose its content
      // here: the change is refused instead.
      if (link && !newStyleCpio && removedFiles.contains(*link) && archive_entry_size(e) <= 0)
        throw ArchiveError::failed(
            QStringLiteral("“") + shown + QStringLiteral("” is a hard link to “") + *link +
            QStringLiteral("”, which the change leaves out, and libarchive cannot move "
                           "its content here, so the archive was not changed."));
      Entry copy(archive_entry_clone(e));
      if (!copy) continue;
      // An entry the change does not rename keeps its name exactly as it is
      // stored (bytes that are no UTF-8, a "\" in it, a leading "./").
      if (path && newPath != *path) setEntryName(copy.get(), native(newPath));
      // A hard link follows the file it links to when that is renamed.
      if (link) {
        const QString newLink = renamed(*link, renames);
        if (newLink != *link) {
          archive_entry_set_hardlink_utf8(copy.get(), newLink.toUtf8().constData());
          archive_entry_copy_hardlink(copy.get(), native(newLink).constData());
        }
      }
      reportStatus(&job, QStringLiteral("Copying ") + shown);
      if (const std::optional<CpioLinks::Source> moved = cpioLinks.sourceOf(index)) {
        archive_entry_set_size(copy.get(), moved->size);
        writeHeader(w, copy.get(), shown);
        CpioLinks::copyContent(ref, moved->index, w, job);
        if (archive_write_finish_entry(w) < ARCHIVE_WARN) throwWriterError(w);
        ++copied;
        continue;
      }
      const bool regular = archive_entry_filetype(e) == AE_IFREG;
      if (!archive_entry_size_is_set(copy.get()) && !regular) archive_entry_set_size(copy.get(), 0);
      if (!archive_entry_size_is_set(copy.get())) {
        // Some writers need the size before the data; an entry that does not
        // record it (a ZIP entry with a data descriptor) is read first.
        const QByteArray data = readData(a, job, std::nullopt, path ? *path : shown);
        archive_entry_set_size(copy.get(), data.size());
        writeHeader(w, copy.get(), shown);
        if (!data.isEmpty() && archive_write_data(w, data.constData(), size_t(data.size())) < 0)
          throwWriterError(w);
        if (archive_write_finish_entry(w) < ARCHIVE_WARN) throwWriterError(w);
        ++copied;
        continue;
      }
      writeHeader(w, copy.get(), shown);
      if (regular) {
        CancelMeter meter{job};
        const std::optional<qint64> declared = declaredSize(e);
        qint64 total = 0;
        for (;;) {
          const la_ssize_t n = archive_read_data(a, buffer.get(), pieceSize);
          if (n == 0) break;
          if (n < 0) throw readError(a, path ? *path : shown);
          total += n;
          checkWithin(total, declared, shown);
          if (archive_write_data(w, buffer.get(), size_t(n)) < 0) throwWriterError(w);
          meter.add(n);
        }
      }
      if (archive_write_finish_entry(w) < ARCHIVE_WARN) throwWriterError(w);
      ++copied;
    }
    writeAdditions(w);
    closeWriter(w);
    if (withChecksums) CpioChecksums::addTo(output, job);
    if (ref.format == F::zip) ZipRewrite::mendRewritten(ref.url, output, copied);
  } catch (...) {
    discardWriter(writer, output);
    throw;
  }
  return true;
}

}  // namespace tarnwell
