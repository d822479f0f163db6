#pragma once

#include <QByteArray>
#include <QString>
#include <mutex>
#include <optional>
#include <vector>

#include "engines/Engine.h"
#include "engines/commandline/ToolCache.h"
#include "model/Run.h"

namespace tarnwell {

// The Unarchiver's unar (unpacks) and lsar (lists, tests); read only.
//
// unar and lsar take a password only as an argument, where every user of
// the machine can read it, so they are never given one: with a password set
// every operation answers unsupported and the next reader goes on.
//
// Threads: the tool lookup (`cache_`, a ToolCache) is filled on job threads
// and reset on the main thread. Everything else is immutable after
// construction.
class UnarEngine final : public Engine {
public:
  explicit UnarEngine(ToolInfo info);

  EngineID id() const override { return EngineID::unar; }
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

  struct Tools {
    QString unar;
    QString lsar;
    bool operator==(const Tools&) const = default;
  };
  // unar (from the custom location in the settings, then the standard
  // folders) and lsar (beside a custom unar, then the standard folders),
  // once unar has been seen to start; none when either is missing. Looked up
  // once and cached until resetToolCache().
  std::optional<Tools> tools() const;
  // Puts the tool lookup back to "not looked up yet", so that the next use
  // looks again (the settings window calls it whenever a custom tool
  // location is stored or cleared). Safe from any thread.
  void resetToolCache() const;

  // A finished "lsar -j" run judged: the error the user sees when the
  // listing reports one (a file lsar does not recognise is unsupported),
  // else the entries in listing order. `ref` gives the password and the
  // archive the listing must be of.
  static std::vector<ArchiveEntry> listingFromOutput(const Run::Output& output, const ArchiveRef& ref);

  // lsar writes raw control bytes (NUL among them) inside JSON strings, which
  // JSON does not allow and strict parsers refuse: this gives the same text
  // with each such byte inside a string written as a \u00XX escape. Text that has none comes back
  // unchanged (and uncopied).
  static QByteArray escapeControlBytes(const QByteArray& json);

private:
  ToolInfo info_;
  // Looked up with nothing usable (none), or the two programs.
  ToolCache<std::optional<Tools>> cache_;
};

}  // namespace tarnwell
