#pragma once

#include <QString>
#include <array>
#include <optional>

namespace tarnwell {

// The seven engines, in registry order. Stored ids are the values of the
// reader and writer choices and the keys of the tool paths in the settings.
class EngineID {
public:
  enum Value : int { libarchive, bsdtar, infozip, ditto, sevenZip, unar, rar };
  static constexpr int count = 7;

  constexpr EngineID(Value v) : value_(v) {}
  constexpr operator Value() const { return value_; }

  static const std::array<EngineID, count>& all();
  // "libarchive", "bsdtar", "infozip", "ditto", "7zz", "unar", "rar".
  QString rawValue() const;
  static std::optional<EngineID> fromRawValue(const QString& text);

private:
  Value value_;
};

}  // namespace tarnwell
