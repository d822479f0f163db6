#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "model/ArchiveError.h"
#include "model/Run.h"

namespace tarnwell {

// Info-ZIP zip and unzip: ZIP only, ZipCrypto passwords (whatever
// CreateOptions::zipEncryption says), split ZIPs (.z01, .z02 … and the .zip).
// unzip cannot open AES-encrypted entries.
//
// Passwords never go on a command line: both tools read them only from their
// terminal, so a run that needs one uses the runner's terminal mode (zip asks
// twice, unzip once). Names the tools treat as patterns (unzip's entry names,
// zip -d) are escaped so that they match only themselves and can never be
// read as an option; inputs are handed over as "./name" in their own folder
// with zip's keep-links switch, so symbolic links inside them stay links (and
// a link loop cannot make zip run forever).
//
// Threads: the engine holds no changing state; several operations may run at
// once, each with its own child processes and work folders.
class InfoZipEngine final : public Engine {
public:
  explicit InfoZipEngine(ToolInfo info);
  // With other programs in place of /usr/bin/zip and /usr/bin/unzip.
  InfoZipEngine(ToolInfo info, QString zipPath, QString unzipPath);

  EngineID id() const override { return EngineID::infozip; }
  const ToolInfo& info() const override { return info_; }
  bool isAvailable() const override;
  std::optional<QString> location() const override;
  bool canRead(ArchiveFormat format) const override;
  bool canWrite(ArchiveFormat format) const override;
  bool canEncrypt(ArchiveFormat format) const override;
  bool canSplit(ArchiveFormat format) const override;

  std::vector<ArchiveEntry> list(const ArchiveRef& ref, Job& job) const override;
  void extract(const ArchiveRef& ref, const std::optional<std::vector<ArchiveEntry>>& entries,
               const QString& destination, Job& job) const override;
  QByteArray readEntry(const ArchiveRef& ref, const ArchiveEntry& entry, Job& job) const override;
  void create(const QString& target, ArchiveFormat format, const QStringList& inputs,
              const CreateOptions& options, Job& job) const override;
  void test(const ArchiveRef& ref, Job& job) const override;
  bool edit(const ArchiveRef& ref, const std::vector<EditOp>& operations, const QString& output,
            const CreateOptions& options, Job& job) const override;

  // The listing through unzip's zipinfo mode ("-Z -l -T"), without looking
  // at the ZIP directory first. list() uses it when the directory gives no
  // entries.
  std::vector<ArchiveEntry> listWithUnzip(const ArchiveRef& ref, Job& job) const;

  // The programs this engine runs.
  const QString zip;
  const QString unzip;

  // ---- The pieces of the command lines, for the engine and its tests -----

  // "-q", "-r", "-y" (keep symbolic links as links), "-" + the level limited
  // to 0…9, and "-e" when the options carry a non-empty password (which zip
  // then reads at its terminal).
  static QStringList zipArguments(const CreateOptions& options);

  // What zip leaves out when Mac extras are left out, "-x" first: the bare
  // names and the same names at any depth, each matching a whole name only
  // (so "x.DS_Store" and "a._b.txt" stay).
  static const QStringList& junkExclusions();

  // A name as a pattern that zip and unzip match against exactly that name:
  // "*", "?" and "[" in brackets, "\" doubled, and a leading "-" as "[-]" so
  // that no name is ever read as an option.
  static QString namePattern(const QString& name);
  // The pattern that names the stored name `name` to zip's -d: zip drops a
  // leading "./" or "/" from what it is given, so such a first character is
  // put in brackets.
  static QString deletePattern(const QString& name);

  // The zipinfo listing ("unzip -Z -l -T") as entries, in line order. Lines
  // that are not entry lines (header, summary, messages) are passed over.
  // Unix hosts give 10-character mode texts, FAT and NTFS hosts 7-character
  // ones ("-rw-a--"); both are entries.
  static std::vector<ArchiveEntry> parseZipinfo(const QString& text);

  // The error for a run of unzip that failed: AES entries (exit 81 or the
  // method-99 message) are unsupported, a refused or missing password (exit
  // 82, its messages, or a second password prompt) is wrongPassword or
  // needsPassword, everything else goes to toolError.
  static ArchiveError unzipFailure(const Run::Output& output, const ArchiveRef& ref);

  // Where a run's standard output goes: captured; into a file read after the
  // run (unzip writes a few bytes at a time, and through a pipe each write
  // wakes the reader); or thrown away.
  enum class Collect { capture, file, discard };

private:
  void runZip(const QStringList& args, const std::optional<QString>& workingDir,
              const std::optional<QString>& password, Job& job, bool accept12 = false) const;
  // Answers whether zip wrote the archive split (it can only when one run
  // makes the whole archive).
  bool addInputs(const QString& archive, const QStringList& inputs, const CreateOptions& options, int splitMB,
                 Job& job) const;
  void addIntoFolder(const QString& archive, const QStringList& inputs, const QString& folderPath,
                     const CreateOptions& options, Job& job) const;
  // Runs unzip with `before`, the password's arguments, the archive and the
  // names, its standard output as `collect` says.
  // `maxOutput` bounds what a capture holds (Run::Options::maxOutput).
  Run::Output runUnzip(const ArchiveRef& ref, const QStringList& before, const QStringList& names,
                       Collect collect, Job& job, std::optional<qint64> maxOutput = std::nullopt) const;

  ToolInfo info_;
};

}  // namespace tarnwell
