#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "engines/Engine.h"
#include "formats/streams/Decompressor.h"
#include "formats/streams/StreamCompressor.h"

struct archive;

namespace tarnwell {

// The libarchive engine's work itself, done in the calling process through
// the system's libarchive. The application does not call it directly: its
// LibArchiveEngine runs this code in the helper program tarnwell-libarchive,
// so that no archive can hang, exhaust or crash the application. (The
// functions are defined by concern: the capabilities, listing and reading
// one entry in LibArchiveInProcess.cpp, unpacking and where an entry lands
// in LibArchiveExtracting.cpp (over the run of LibArchiveUnpacking.h),
// testing in LibArchiveTesting.cpp, making and changing archives in
// LibArchiveCreateAndEdit.cpp, the writer's plan and options in
// LibArchiveWriterPlan.cpp.)
//
// No state: every operation opens its own libarchive reader (and writer) and
// frees it before returning, on every path; several operations may run at
// once on different job threads.
//
// Unpacking writes nothing outside the destination: ".." components are
// refused with ArchiveError::unsafePath, a leading "/" is dropped by the
// entries' normal form (the entry lands inside), no file is written through
// a symbolic link (whether an earlier entry made it or not), and hard links
// get their content from the target written before them. The folders of a
// run are opened one name at a time below the destination without following
// links and kept open, so each file costs one create relative to its folder.
class LibArchiveInProcess final : public Engine {
public:
  explicit LibArchiveInProcess(ToolInfo info);
  // Reading compressed TARs and single compressed files (listing and
  // unpacking) through the fastest of `tools` that serves the archive's
  // compression, on cores of their own (Decompressor): the same entries and
  // files, the same errors.
  LibArchiveInProcess(ToolInfo info, DecompressorTools tools);
  // Writing compressed TARs and single compressed files (new ones and
  // changed ones) through `compressors`, on several cores
  // (StreamCompressor): the same archive in a stream every tool reads.
  LibArchiveInProcess(ToolInfo info, DecompressorTools tools, CompressorTools compressors);

  EngineID id() const override { return EngineID::libarchive; }
  const ToolInfo& info() const override { return info_; }
  // Always true: the library is linked in.
  bool isAvailable() const override { return true; }
  // The real path of the libarchive shared library this process loaded.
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
  // The same entries in the same order, given to `take` in pieces of up to
  // `batch` entries as they are read, so that the whole listing is never
  // held (a ZIP's and a cpio's, whose later entries change earlier ones,
  // once read to the end).
  using Batch = std::function<void(std::vector<ArchiveEntry>& entries)>;
  void listInBatches(const ArchiveRef& ref, Job& job, size_t batch, const Batch& take) const;
  // A ZIP's entries are unpacked on up to min(cores, 8) threads, each with
  // its own reader over a run of the entries (by packed size) that sees
  // only its own run's part of the directory, when there is enough work to
  // share and no entry depends on another (a path twice, something below a
  // link or a file): the same files, links, dates and modes as one reader
  // in order, and the same first error.
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  // The same with at most `workers` threads (1: one reader in order).
  // `onWriting` (when given) hears, in place of the status "Unpacking " and
  // the path, which worker (from 0: the readers, then the writers that
  // make the small files) begins which entry's file, one at a time but from
  // the workers' threads.
  using Writing = std::function<void(int worker, const QString& path)>;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job, int workers, const Writing& onWriting = {}) const;

  // The listing and the unpacking of everything into `destination` in one
  // read of the archive, for archives that can only be read from start to
  // end (a compressed TAR): the entries list() gives and the files
  // extract() of everything writes, with the same errors. With `budget`,
  // nothing more is written once the sizes listed so far pass it; the
  // listing goes on to its end, and `unpacked` is false. `onWriting` as for
  // extract().
  struct ListedUnpacking {
    std::vector<ArchiveEntry> entries;
    bool unpacked = true;
  };
  ListedUnpacking listAndExtract(const ArchiveRef& ref, const QString& destination,
                                 std::optional<qint64> budget, Job& job, const Writing& onWriting = {}) const;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  // A ZIP's entries are packed on several threads (ParallelZip), a
  // compressed stream compressed on several (StreamCompressor).
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  // Reads every entry's data the way extract() would, and so as fast: a
  // ZIP on up to min(cores, 8) threads, each with its own reader over a run
  // of the entries, every header checked against the directory; a
  // compressed stream through its decompressor. The same first error as one
  // reader in order.
  void test(const ArchiveRef& ref, Job& job) const override;
  // The same with at most `workers` threads (1: one reader in order).
  void test(const ArchiveRef& ref, Job& job, int workers) const;
  // test() and list() in one read of an archive that is read from start to
  // end (a ZIP is tested and then listed from its directory).
  std::vector<ArchiveEntry> testAndList(const ArchiveRef& ref, Job& job) const override;
  std::vector<ArchiveEntry> testAndList(const ArchiveRef& ref, Job& job, int workers) const;
  // Changes zip, 7z, tar, tgz, tbz2, txz and cpio archives that are not
  // split, copying them entry by entry; false (nothing written) otherwise.
  // The entries a change adds to a ZIP are packed as create() packs them.
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // What the writer is given for a format: the libarchive format name ("raw"
  // for the single-file formats), the filter name (empty for none), the
  // option strings in the order they are set, and whether the password goes
  // in as the passphrase. Throws the refusals (a format libarchive does not
  // make here, a password on a format without passwords) as
  // ArchiveError::unsupported. A filter's compression and level are given
  // apart as well, for a StreamCompressor that takes the filter's place (its
  // options then left out).
  struct WriterPlan {
    QString format;
    QString filter;
    QStringList options;
    bool passphrase = false;
    std::optional<StreamCompressor::Kind> compression;
    int level = 0;
  };
  static WriterPlan writerPlan(ArchiveFormat format, const CreateOptions& options);

  // Hands each option string to a libarchive writer and checks every
  // result: libarchive answers a mistyped or refused option with a warning
  // only, and would go on to write, say, an unencrypted archive. Throws the
  // ArchiveError for the first option not taken.
  static void setWriterOptions(struct archive* writer, const QStringList& options);

  // Where an entry path lands below `destination` (a folder path with its
  // symbolic links already resolved). Throws ArchiveError::unsafePath when
  // the path has a ".." component or begins with "/", or when a folder on
  // the way to it that already exists below the destination is a symbolic
  // link (wherever it points: nothing is written through a link).
  static QString safeTarget(const QString& entryPath, const QString& destination);

private:
  // One way of listInBatches: through `decompressor` (none: libarchive reads
  // the file), the first `drop` entries not handed on again; `handed` counts
  // the entries this way went through.
  void listInBatches(const ArchiveRef& ref, Job& job, size_t batch, const Batch& take,
                     Decompressor* decompressor, size_t& handed, size_t drop) const;

  ToolInfo info_;
  DecompressorTools tools_;
  CompressorTools compressors_;
};

}  // namespace tarnwell
