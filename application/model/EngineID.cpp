/*
 * Converts engine ids to their stored text and back through a single string table.
 */
#include "model/EngineID.h"

namespace tarnwell {

const std::array<EngineID, EngineID::count>& EngineID::all() {
  static const std::array<EngineID, count> list = {libarchive, bsdtar, infozip, ditto, sevenZip, unar, rar};
  return list;
}

QString EngineID::rawValue() const {
  // Indexed by the enum value, so the order must match the enumerators: sevenZip is 4, giving
  // "7zz".
  static const char* const ids[count] = {"libarchive", "bsdtar", "infozip", "ditto", "7zz", "unar", "rar"};
  return QString::fromLatin1(ids[value_]);
}

std::optional<EngineID> EngineID::fromRawValue(const QString& text) {
  for (EngineID id : all())
    if (id.rawValue() == text) return id;
  // Empty, unknown or differently cased text ends here.
  return std::nullopt;
}

}  // namespace tarnwell
