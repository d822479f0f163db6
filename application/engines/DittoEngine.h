#pragma once

#include "engines/Engine.h"

namespace tarnwell {

// ditto, the macOS copy tool in its archive mode: makes ZIPs only, without
// passwords, and can unpack a whole ZIP; it cannot list one, so it is never
// chosen as a reader. Linux has no ditto: the engine then reports itself
// unavailable. The program's path can be given, so that another program
// taking ditto's command lines can stand in for it.
//
// Threads: no changing state; every call blocks its job's thread while the
// tool runs, and each has its own work folders.
class DittoEngine final : public Engine {
public:
  explicit DittoEngine(ToolInfo info);
  DittoEngine(ToolInfo info, QString exePath);

  EngineID id() const override { return EngineID::ditto; }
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

  // The program this engine runs ("/usr/bin/ditto" unless given).
  const QString exe;

  // The arguments of a create up to (not including) the inputs: "-c", "-k",
  // "--zlibCompressionLevel", the level limited to 0…9, then "--norsrc",
  // "--noextattr", "--noqtn", "--noacl" when Mac extras are left out, else
  // "--sequesterRsrc".
  static QStringList createArguments(const CreateOptions& options);

private:
  // Unpacks the whole archive into `folder` ("-x", "-k", archive, folder).
  void unpack(const ArchiveRef& ref, const QString& folder, Job& job) const;

  ToolInfo info_;
};

}  // namespace tarnwell
