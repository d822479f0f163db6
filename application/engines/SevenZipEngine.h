#pragma once

#include <QByteArray>
#include <mutex>

#include "engines/Engine.h"
#include "engines/commandline/ToolCache.h"

namespace tarnwell {

// 7-Zip (7zz, 7z or 7za). Lists, unpacks, reads one entry, tests, makes ZIP,
// 7z, TAR, GZ, BZ2 and XZ archives (ZIP and 7z also with passwords and in
// parts) and changes ZIP, 7z and TAR archives in place.
//
// The tool lookup is cached: not looked up yet at start, filled on first use
// by a job thread, put back by resetToolCache() from the main thread (a
// ToolCache, whose lock is never held while a tool runs).
// Nothing else changes after construction.
//
// Passwords never go on 7-Zip's command line. A reading run with the
// archive's password gives no -p switch and writes the password to the
// tool's standard input, where 7-Zip asks for it; a run without one gives
// the fixed placeholder (`placeholderPassword`), so that 7-Zip never waits
// for an answer; a run that writes the archive it opens (delete, rename)
// gives none at all, so that nothing it packs again takes a password the
// archive does not have. Making an archive with a password gives a bare -p and
// writes the password twice (7-Zip asks for it and for its repetition).
// Errors are judged with the archive's own password, never the placeholder.
//
// Names never become switches or list files: chosen names go in a list file
// (-i@list) or after "--", wildcards are switched off (-spd), and the inputs
// of a new archive go in as "./name", run in their shared folder with
// symbolic links kept as links (-snl); inputs from several folders, or
// added into a folder of the archive, are mirrored into a stage of folders
// and hard links first, never of symbolic links to follow.
class SevenZipEngine final : public Engine {
public:
  explicit SevenZipEngine(ToolInfo info);

  EngineID id() const override { return EngineID::sevenZip; }
  const ToolInfo& info() const override { return info_; }
  // A 7-Zip program was found (toolPath()).
  bool isAvailable() const override;
  // toolPath().
  std::optional<QString> location() const override;
  // Every format but tgz, tbz2, txz and xar; RAR only when the program's
  // format list ("7zz i") holds a RAR handler (Debian's 7zz has none).
  bool canRead(ArchiveFormat format) const override;
  // zip, 7z, tar, gz, bz2, xz.
  bool canWrite(ArchiveFormat format) const override;
  // zip, 7z.
  bool canEncrypt(ArchiveFormat format) const override;
  // zip, 7z.
  bool canSplit(ArchiveFormat format) const override;

  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void checkWriting(ArchiveFormat format, const CreateOptions& options,
                    std::optional<qint64> inputBytes) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  // Changes ZIP, 7z and TAR archives that are not opened from volumes;
  // false for everything else, before anything is written.
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // The program to run: the user's own (Settings ▸ Tools), ours in the
  // helpers folder, or a 7zz, 7z or 7za of the system. Looked up once and
  // cached; the lookup runs the program once ("i") to see that it starts.
  std::optional<QString> toolPath() const;

  // Puts the tool lookup back to "not looked up yet", so that the next use
  // resolves the tool again (the settings window calls it whenever a custom
  // tool location is stored or cleared). Safe from any thread.
  void resetToolCache() const;

  // The -p switch of reading runs without a password.
  static const QString placeholderPassword;

  // ---- The pieces, public for the tests ---------------------------------

  // The switches that describe a new archive (create, and the additions of
  // edit): type, level, the encryption switches (a bare "-p": the password
  // goes to standard input), the Mac-extra exclusions and the fixed tail.
  // Throws the refusals as ArchiveError::unsupported.
  static QStringList createArguments(ArchiveFormat format, const CreateOptions& options);

  // The entries of "7zz l -slt -ba" output. `archivePath` names the one
  // entry of a GZ, BZ2 or XZ whose listing gives no path.
  static std::vector<ArchiveEntry> parseListing(const QByteArray& out, ArchiveFormat format,
                                                const QString& archivePath);

  // Whether the format list of "7zz i" holds a RAR handler.
  static bool probeListsRar(const QByteArray& probeOutput);

private:
  struct ToolLookup {
    std::optional<QString> path;
    bool readsRar = false;
    // As SevenZipMemory::version reads it from the probe.
    std::optional<int> version;
  };
  ToolLookup lookup() const;
  // The program, or ArchiveError::toolMissing.
  QString requireTool() const;
  std::vector<ArchiveEntry> listWith(const QString& tool, const ArchiveRef& ref, const QStringList& names,
                                     Job& job) const;

  ToolInfo info_;

  ToolCache<ToolLookup> cache_;
};

}  // namespace tarnwell
