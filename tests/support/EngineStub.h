// The base of the tests' stand-in engines: everything an engine does is
// refused or does nothing, so a test's engine says only what its test
// looks at (its id, credits row, availability, formats and listing).
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>
#include "engines/Engine.h"

namespace tarnwell::test {

class EngineStub : public Engine {
public:
  std::optional<QString> location() const override { return std::nullopt; }
  bool canEncrypt(ArchiveFormat) const override { return false; }
  bool canSplit(ArchiveFormat) const override { return false; }
  void extract(const ArchiveRef&, const std::optional<std::vector<ArchiveEntry>>&, const QString&,
               Job&) const override {}
  QByteArray readEntry(const ArchiveRef&, const ArchiveEntry&, Job&) const override { return {}; }
  void create(const QString&, ArchiveFormat, const QStringList&, const CreateOptions&, Job&) const override {}
  void test(const ArchiveRef&, Job&) const override {}
  bool edit(const ArchiveRef&, const std::vector<EditOp>&, const QString&, const CreateOptions&,
            Job&) const override {
    return false;
  }
};

}  // namespace tarnwell::test
