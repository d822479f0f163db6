#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engines/ToolInfo.h"
#include "model/ArchiveEntry.h"
#include "model/ArchiveFormat.h"
#include "model/ArchiveRef.h"
#include "model/CreateOptions.h"
#include "model/EditOp.h"
#include "model/EngineID.h"
#include "model/Job.h"

namespace tarnwell {

// One of the seven interchangeable engines: libarchive in our helper
// program, or a command-line tool, each run as a child process. Each engine is one shared
// instance owned by the registry (Engines::all()); callers hold plain
// pointers or references and never delete them.
//
// Threads: engines hold no locks and no mutable state apart from the tool
// lookup cache of the 7-Zip, unar and rar engines, which guards itself. Every
// operation runs on the caller's (job's) thread and returns when its work is
// done; command-line engines block while their tool runs. Long work reads the
// job's cancelled flag at its checkpoints and then throws
// ArchiveError::cancelled(); status texts go to Job::status().
//
// Errors: the working operations (list … edit) throw ArchiveError, or the
// file system's own FileSystemError. Callers answer needsPassword and
// wrongPassword with a password question and a retry of the same engine;
// unsupported, toolMissing and failed by trying the next engine; anything
// else (cancelled, unsafePath, notFound, diskSpace, FileSystemError) is
// final. So an engine maps a refused or missing password to those two
// password cases and a format or feature it cannot handle to unsupported.
// Nothing returns a half-result.
class Engine {
public:
  virtual ~Engine() = default;

  // ---- Identity and capabilities (never throw) -------------------------

  // Which of the seven engines this is; fixed.
  virtual EngineID id() const = 0;
  // The credits row; info().name names the tool in user-facing messages.
  virtual const ToolInfo& info() const = 0;
  // The engine can run now (its tools are present). May look the tools up
  // once (7-Zip, unar, rar cache the answer).
  virtual bool isAvailable() const = 0;
  // Where the engine's tool or library is, for the settings window's tool
  // list; none when nothing was found.
  virtual std::optional<QString> location() const = 0;

  // list, extract, readEntry and test are offered for this format. These
  // four answers do not look at availability (except rar's canWrite, which
  // is true only while the rar tool itself is found).
  virtual bool canRead(ArchiveFormat format) const = 0;
  // create makes this format.
  virtual bool canWrite(ArchiveFormat format) const = 0;
  // create can put a password on this format.
  virtual bool canEncrypt(ArchiveFormat format) const = 0;
  // create writes split volumes of this format itself when
  // CreateOptions::splitMB is 1 or more.
  virtual bool canSplit(ArchiveFormat format) const = 0;

  // ---- Work (may throw) ------------------------------------------------

  // The archive's entries in the order the archive holds them. Each path is
  // in normal form (normalizeEntryPath); an item whose name normalises to
  // nothing is left out; `raw` is the name as the archive or tool gave it;
  // folders carry no size; what the archive does not record stays none.
  virtual std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const = 0;

  // Unpacks into `destination`, an existing folder. `entries` none means
  // everything; otherwise only those entries (callers expand a chosen
  // folder into its entries themselves). Each entry lands below the
  // destination at its path; nothing is ever written outside it (an entry
  // that would leave it fails with ArchiveError::unsafePath).
  virtual void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
                       const QString& destination, Job& job) const = 0;

  // The whole content of one file entry, in memory.
  virtual QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const = 0;

  // Writes a new archive at `target`. Each input (an absolute file or
  // folder path) goes in under its own last path component at the top of
  // the archive, a folder with everything in it. options.splitMB of 1 or
  // more is only passed when canSplit(format) is true; the tool then writes
  // the parts under the format's part names. On failure the engine removes
  // its unfinished file where it can; callers remove what is left.
  virtual void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
                      const CreateOptions& options, Job& job) const = 0;

  // Throws the ArchiveError that create would end with because the engine
  // cannot make `format` with `options` from `inputBytes` of input (none:
  // not known) within the runs' ceilings, so that the user hears it before
  // any work starts (7-Zip at a level whose dictionary takes more memory
  // than allowed). Most engines need little memory to write and accept
  // everything.
  virtual void checkWriting(ArchiveFormat format, const CreateOptions& options,
                            std::optional<qint64> inputBytes) const {}

  // Reads every entry; passes when each could be read, fails on damage or a
  // refused password.
  virtual void test(const ArchiveRef& ref, Job& job) const = 0;

  // test() and then list(): the same passes, failures and entries. An
  // engine that can do both in one read of the archive does so.
  virtual std::vector<ArchiveEntry> testAndList(const ArchiveRef& ref, Job& job) const {
    test(ref, job);
    return list(ref, job);
  }

  // Writes the changed archive to `output` (a new file beside the archive)
  // and answers true; or answers false, before anything is written, when
  // this engine cannot make these changes (the caller then rebuilds the
  // archive by unpacking and create). A thrown error may leave a partial
  // output file, which the caller removes.
  virtual bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
                    const CreateOptions& options, Job& job) const = 0;
};

}  // namespace tarnwell
