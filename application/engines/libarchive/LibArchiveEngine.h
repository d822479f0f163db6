#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "engines/Engine.h"
#include "engines/libarchive/LibArchiveInProcess.h"

struct archive;

namespace tarnwell {

// The libarchive engine: the first engine of the registry and the default
// reader of every format but ARJ. Its archive work (LibArchiveInProcess)
// runs in the helper program tarnwell-libarchive, started through the
// process runner for each operation, so that a hostile archive that makes
// libarchive loop, grow without end or crash meets the runner's ceilings
// and Stop like any tool, and never harms the application. The request
// (with the password) goes over the helper's standard input; entries,
// bytes, status texts and the outcome come back over its standard output
// (LibArchiveWire). Results and errors are those of the work itself.
//
// Listing and unpacking a compressed TAR or a single compressed file go
// through the fastest decompressor there is for it
// (DecompressorTools::current(), looked up for each request): gzip is
// inflated by ISA-L on a thread of the helper's own, the others by a
// program in the helper's process group, under the same ceilings and Stop;
// the helper reads the plain stream it gives. Writing one (new, or changed)
// compresses its stream on several cores the same way
// (CompressorTools::current()): gzip and xz in the helper, bzip2 by lbzip2
// in its process group.
//
// When the helper ends without answering (Stop, a ceiling, a crash), the
// engine removes what it left unfinished: the files an unpacking was writing
// last (one per worker of a ZIP unpacked on several cores) and a new archive
// or changed copy it had begun. A helper that crashed
// fails with ArchiveError::failed, so the session tries the next reader.
//
// No state apart from the helper's path, found once; any thread.
// (Defined in LibArchiveClient.cpp.)
class LibArchiveEngine final : public Engine {
public:
  explicit LibArchiveEngine(ToolInfo info);
  // With the helper program at `helper` in place of the one beside this
  // program (tests hand in stand-ins).
  LibArchiveEngine(ToolInfo info, QString helper);

  EngineID id() const override { return EngineID::libarchive; }
  const ToolInfo& info() const override { return info_; }
  // True while the helper program is there.
  bool isAvailable() const override;
  // The real path of the libarchive shared library the helper loads (the
  // same one as this process).
  std::optional<QString> location() const override;
  // Every format but arj.
  bool canRead(ArchiveFormat format) const override;
  // zip, 7z, tar, tgz, tbz2, txz, gz, bz2, xz, cpio.
  bool canWrite(ArchiveFormat format) const override;
  // zip only.
  bool canEncrypt(ArchiveFormat format) const override;
  // Never: split sets are cut afterwards.
  bool canSplit(ArchiveFormat format) const override;

  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  // The test and the listing in one read, as LibArchiveInProcess does them.
  std::vector<ArchiveEntry> testAndList(const ArchiveRef& ref, Job& job) const override;
  // Changes zip, 7z, tar, tgz, tbz2, txz and cpio archives that are not
  // split, copying them entry by entry; false (nothing written) otherwise.
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // The listing and the unpacking of everything into `destination` in one
  // read, as LibArchiveInProcess::listAndExtract does it.
  using ListedUnpacking = LibArchiveInProcess::ListedUnpacking;
  ListedUnpacking listAndExtract(const ArchiveRef& ref, const QString& destination,
                                 std::optional<qint64> budget, Job& job) const;

  // The helper program: the one given, else tarnwell-libarchive in the
  // helpers folder beside this program; none when it is not there.
  std::optional<QString> helper() const;

  // The work's own rules, as LibArchiveInProcess states them.
  using WriterPlan = LibArchiveInProcess::WriterPlan;
  static WriterPlan writerPlan(ArchiveFormat format, const CreateOptions& options) {
    return LibArchiveInProcess::writerPlan(format, options);
  }
  static void setWriterOptions(struct archive* writer, const QStringList& options) {
    LibArchiveInProcess::setWriterOptions(writer, options);
  }
  static QString safeTarget(const QString& entryPath, const QString& destination) {
    return LibArchiveInProcess::safeTarget(entryPath, destination);
  }

private:
  ToolInfo info_;
  std::optional<QString> helper_;
  // Answers the capability questions; does no work here.
  LibArchiveInProcess rules_;
};

}  // namespace tarnwell
