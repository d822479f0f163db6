#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "engines/commandline/ToolCache.h"
#include "model/Run.h"

namespace tarnwell {

// RARLAB's unrar (or rar in its place) reads; rar makes and changes RAR
// archives, so canWrite(rar) is true only while rar itself is found.
//
// How names reach the tools: rar and unrar read every name as a pattern
// ("*" and "?" are wildcards, there is no escape) and trim the lines of a
// list file. Chosen entries therefore go in a list file ("@list" after
// "--"), and only when each name is passed literally; otherwise extraction
// unpacks the matching superset into a work folder and takes just the wanted
// items, and edit answers false so that the session rebuilds. An empty name
// list never runs a tool: `rar d` with no names deletes the whole archive.
//
// Inputs of create and add are named "./name" in their parent folder and
// packed with -ol, so symbolic links inside them stay links and a link loop
// cannot trap the tool. Inputs whose names rar would read as patterns, or
// that are Mac extras chosen directly (rar's exclusions would drop them),
// are copied into a stage first.
//
// Passwords never go on a command line: a bare -p or -hp, and the password
// on the tool's standard input; "-p-" when there is none.
//
// Threads: the tool lookup (`cache_`, a ToolCache) is filled on job threads
// and reset on the main thread. Everything else is immutable after
// construction.
class RarEngine final : public Engine {
public:
  explicit RarEngine(ToolInfo info);

  EngineID id() const override { return EngineID::rar; }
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

  // The program paths: rar makes and changes archives, unrar reads them.
  struct Tools {
    std::optional<QString> rar;
    std::optional<QString> unrar;
    bool operator==(const Tools&) const = default;
  };

  // Works out rar and unrar from a custom location (a folder holding them,
  // or one of the programs), then from the standard folders; unrar falls
  // back to rar. Runs nothing. Safe from any thread.
  static Tools locate(const std::optional<QString>& customLocation);
  static Tools locate(const std::optional<QString>& customLocation, const Run::ToolPlaces& places);
  // The folder in which RARLAB's licence files are looked for: the location
  // itself when it is a folder, else the folder that holds it; none when the
  // location is absent, empty or not there.
  static std::optional<QString> rarFolder(const std::optional<QString>& customLocation);
  // Whether the program at `path` is RARLAB's: its banner begins "RAR " (rar)
  // or, unless `mustMakeArchives`, "UNRAR " (unrar). Other programs named
  // unrar (unrar-free) print no technical listing and are not used.
  static bool isRarlabTool(const QString& path, bool mustMakeArchives);

  // locate() for the custom location in the settings, with each program
  // checked by isRarlabTool (an unrar that fails the check is replaced by
  // rar); looked up once and cached until resetToolCache().
  Tools tools() const;
  // Puts the tool lookup back to "not looked up yet", so that the next use
  // looks again (the settings window calls it whenever a custom tool
  // location is stored or cleared). Safe from any thread.
  void resetToolCache() const;

  // The rar switches for making or adding: "a", the method from the level,
  // links kept as links, a bare password switch when a password is set (the
  // password itself goes on standard input, see passwordInput), and the
  // Mac-extra exclusions that match whole names at any depth.
  static QStringList createArguments(const CreateOptions& options);

  // The entries of a technical listing ("unrar lt", UTF-8), in listing order.
  static std::vector<ArchiveEntry> parseListing(QByteArrayView utf8);
  // A finished listing run judged: its failure as the error the user sees
  // (a file that is not a RAR archive is unsupported), else its entries.
  static std::vector<ArchiveEntry> listingFromOutput(const Run::Output& output,
                                                     const std::optional<QString>& password);

  // True when rar and unrar match `name` exactly and only it, when it is
  // given in a list file: no wildcard, no line break, no blank at the end.
  static bool isLiteralName(const QString& name);

private:
  ToolInfo info_;
  ToolCache<Tools> cache_;
};

}  // namespace tarnwell
